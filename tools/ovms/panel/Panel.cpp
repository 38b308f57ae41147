/*
 * Serves the control panel: it checks each HTTP request, routes it to a method, calls the media
 * server library and answers in JSON, page files, pictures or an event stream. Library calls from
 * the routes and the watcher thread run one at a time under m_calls, and most routes then pass the
 * result to Noticed, which keeps m_present in step with the agent. Events from the library go into
 * m_log, from which the streams and the wait for a file's details are fed. Start must make the
 * token before the server listens; Stop must end the watcher and wake the log's waiters before the
 * server is stopped. RunPanel ties these steps to the life of the library object.
 */
#include "tools/ovms/panel/Panel.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "os/os.h"
#include "os/tools.h"
#include "tools/common/AgentInfo.h"
#include "tools/common/Extensions.h"
#include "tools/common/Failures.h"
#include "tools/common/MediaTypes.h"
#include "tools/common/Paths.h"
#include "tools/ovms/panel/Assets.h"
#include "tools/ovms/panel/Explain.h"
#include "tools/ovms/panel/FolderPicker.h"
#include "tools/ovms/panel/Guard.h"
#include "tools/ovms/panel/MediaFiles.h"

namespace panel {

namespace {

using nlohmann::json;

// The longest the watcher sleeps between two looks at the agent; Noticed can wake it earlier.
const int kWatchMs = 2000;
const int kResultWaitMs = 5000;
const std::size_t kReplayEntries = 100;
// A stream keeps its connection's thread until it ends, so their number is bounded apart from
// ordinary requests.
const int kMaxStreams = 8;
const std::size_t kMaxThumbnails = 64;
const std::size_t kMaxText = 1023;  // the library formats a path into 1024 bytes

// Scripts and styles load only from the panel's own address, so inline ones in the page do not
// run. Pictures and media may also come from any loopback port, while the page's own requests can
// go to the panel alone.
const char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self' http://127.0.0.1:* http://localhost:*; "
    "media-src http://127.0.0.1:* http://localhost:*; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page that asks for the token, for a browser that the panel opened
// without it: a form, sent to this panel alone, and nothing else.
const char kTokenPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>OVMS control panel</title></head><body>\n"
    "<h1>OVMS control panel</h1>\n"
    "<p>Enter the token that <code>ovms panel</code> printed in its terminal.</p>\n"
    "<form method=\"get\" action=\"/\"><label for=\"token\">Token</label> "
    "<input id=\"token\" name=\"token\" autocomplete=\"off\" autofocus required "
    "pattern=\"[0-9a-f]{32}\" size=\"34\"> <button id=\"enter\" type=\"submit\">Open</button>"
    "</form>\n</body></html>\n";
// The main policy forbids every form, so the token page needs its own: this one lets the form be
// sent to the panel and loads nothing.
const char kTokenPagePolicy[] =
    "default-src 'none'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// Paths and names may hold bytes that are not UTF-8. By default dump throws on them; the replace
// handler writes a replacement character instead, so one odd file name cannot fail a whole answer.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

CHttpResponse Json(const json& value, int status = 200) {
    CHttpResponse response;
    response.status = status;
    response.body = Dump(value) + "\n";
    return response;
}

// A request the panel cannot pass on: what was wrong, in words.
CHttpResponse BadInput(const std::string& why) {
    return Json(json{{"ok", false}, {"error", why}}, 400);
}

// A library call that failed still goes out with HTTP status 200: the page reads ok and result.
// Status 400 is kept for requests that never reached the library.
json Outcome(const char* operation, int result) {
    const CMeaning meaning = ExplainResult(result);
    return json{{"operation", operation},     {"ok", result == MS_RC_OK},
                {"result", result},           {"result_name", meaning.name},
                {"meaning", meaning.meaning}, {"action", meaning.action}};
}

// A text the protocol can carry: one line of at most kMaxText bytes.
bool Carryable(const std::string& text) {
    // Texts are handed on as C strings, so a zero byte inside would silently cut a path and make
    // the call act on another one. The limit counts bytes, not characters.
    return text.size() <= kMaxText && text.find_first_of("\r\n") == std::string::npos &&
           text.find('\0') == std::string::npos;
}

// With exceptions off, broken JSON yields a discarded value. Valid JSON that is not an object,
// such as [1], is refused too, so callers can look up members at once.
bool ParseBody(const std::string& body, json* out) {
    *out = json::parse(body, nullptr, false);
    return !out->is_discarded() && out->is_object();
}

// A missing member and one of another type are treated alike: false, with *out left as it was.
bool TextMember(const json& object, const char* key, std::string* out) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    *out = found->get<std::string>();
    return true;
}

// "Key: value" lines of a resource answer.
json ResultFields(const std::string& text) {
    json fields = json::object();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first ": " splits the line, so "Title: Part 1: Start" gives the key Title and the
        // value "Part 1: Start". Lines without it, or with nothing before it, are dropped, and a
        // repeated key keeps its last value.
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
        start = end + 1;
    }
    return fields;
}

// Everything is copied into strings here, while SharedFolders still holds m_calls, so the rows
// stay valid whatever later calls do to the library's arrays. A null entry becomes an empty text,
// and a count of 0 touches neither array.
std::vector<CSharedFolderRow> FolderRows(int count, const char** first, const char** second) {
    std::vector<CSharedFolderRow> rows;
    for (int i = 0; i < count; ++i) {
        CSharedFolderRow row;
        row.path = first[i] != nullptr ? first[i] : "";
        const std::string list = second[i] != nullptr ? second[i] : "";
        row.exclusions = tools::SplitExclusions(list, row.path);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// The routes are filled in here, before Start can let a request in, and are not changed
// afterwards, so the connection threads read them without a lock.
CPanel::CPanel(OVRUDidado::MediaServer* server)
    : m_layer(server),
      m_server(server->Raw()),
      m_http([this](const CHttpRequest& request) { return Handle(request); }),
      m_thumbnails(kMaxThumbnails) {
    AddRoutes();
}

// Opens the event channel and sends its events to m_log. Start and Watch both call it with m_calls
// held, and its result is compared with the MS_RC codes like that of any other call.
int CPanel::Listen() {
    return static_cast<int>(
        m_layer->SetEventHandler([this](const OVRUDidado::Event& event) { m_log.OnEvent(event); }));
}

bool CPanel::Start(std::uint16_t port, std::string* error) {
    // Set before the server starts, since the connection threads read m_token without a lock. An
    // empty token ends the start here, so the panel never runs without one.
    m_token = NewToken();
    if (m_token.empty()) {
        *error = "the system's random source failed; no token for the panel";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_calls);
        const int result = Listen();
        // Only a failure to open the channel ends the start. With no agent there the panel still
        // comes up, with m_present at 0, and Watch registers once the agent answers.
        if (result == MS_RC_FAIL) {
            *error = "the library could not open its event channel";
            return false;
        }
        m_present = result == MS_RC_NOT_CONNECTED ? 0 : 1;
        m_log.AgentPresence(m_present == 1);
    }
    if (!m_http.Start(os::kLoopback, port)) {
        *error = tools::WithCause("cannot listen on 127.0.0.1 port " + std::to_string(port),
                                  m_http.StartError());
        return false;
    }
    m_stop = false;
    try {
        m_watcher = std::thread([this] { Watch(); });
    } catch (...) {
        // The server is already taking connections at this point, so it is stopped before the
        // failure is reported.
        m_http.Stop();
        *error = "cannot start the agent watcher";
        return false;
    }
    return true;
}

// The order matters. m_stop is set first so that whoever is woken sees it; the watcher is joined
// next; m_log.Wake then releases streams waiting for an entry, so that their threads can end when
// the server is stopped. It can also be called after a failed Start, as RunPanel does, since the
// watcher is joined only if it was started.
void CPanel::Stop() {
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_watch_mutex);
        m_watch_wake.notify_all();
    }
    if (m_watcher.joinable()) m_watcher.join();
    m_log.Wake();
    m_http.Stop();
}

std::string CPanel::Url() const {
    return "http://127.0.0.1:" + std::to_string(m_http.Port()) + "/?token=" + m_token;
}

// Runs on its own thread: asks for the server's state, registers again if the agent has returned,
// logs a change of presence and sleeps. m_calls is released before m_watch_mutex is taken, so the
// two are never held together and requests are not held up by the sleep.
void CPanel::Watch() {
    while (!m_stop) {
        int state = 0;
        int result;
        {
            std::lock_guard<std::mutex> lock(m_calls);
            result = m_server->GetServerState(&state);
            if (result != MS_RC_NOT_CONNECTED && m_present.load() == 0) {
                // The agent is back, perhaps with a new port and without
                // the registrations of its earlier run.
                result = Listen();
            }
        }
        // Noticed changes m_present from the connection threads as well, so the old value is taken
        // and the new one set in one step, and only a change is logged.
        const int was = m_present.exchange(result == MS_RC_NOT_CONNECTED ? 0 : 1);
        if (was != m_present.load()) m_log.AgentPresence(m_present.load() == 1);
        std::unique_lock<std::mutex> lock(m_watch_mutex);
        // No condition is tested after the wait: any wake, even a spurious one, just brings the
        // next look forward.
        m_watch_wake.wait_for(lock, std::chrono::milliseconds(kWatchMs));
    }
}

// Every outcome tells whether the agent is there: a loss is shown at once,
// a return wakes the watcher, which registers again.
void CPanel::Noticed(int result) {
    // exchange lets one thread alone see the change from 1 to 0, so requests that fail together
    // log the loss once.
    if (result == MS_RC_NOT_CONNECTED) {
        if (m_present.exchange(0) != 0) m_log.AgentPresence(false);
    } else if (m_present.load() == 0) {
        std::lock_guard<std::mutex> lock(m_watch_mutex);
        m_watch_wake.notify_all();
    }
}

// No route runs unless CheckRequest allowed the request. The one other page given out is the token
// form. The headers are added at the end, so that refusals, errors and streams carry them just as
// pages do.
CHttpResponse CPanel::Handle(const CHttpRequest& request) {
    const CVerdict verdict = CheckRequest(request, m_http.Port(), m_token);
    CHttpResponse response;
    const char* policy = kSecurityPolicy;
    if (!verdict.allowed && AsksForTheToken(request, m_http.Port())) {
        response.content_type = "text/html; charset=utf-8";
        response.body = kTokenPage;
        policy = kTokenPagePolicy;
    } else if (!verdict.allowed) {
        response.status = 403;
        response.content_type = "text/plain; charset=utf-8";
        response.body = std::string("Refused: ") + verdict.reason +
                        ". Open the address that `ovms panel` printed.\n";
    } else {
        response = m_routes(request);
    }
    // Asset writes the token into the page, so no answer may stay in a cache, and no-referrer
    // keeps an address that holds the token from being passed on.
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Content-Security-Policy", policy);
    return response;
}

void CPanel::AddRoutes() {
    typedef const CHttpRequest& In;
    m_routes.Add("GET", "/",
                 [this](In in) { return Asset(in.path == "/" ? "/index.html" : in.path); });
    m_routes.Add("GET", "/api/status", [this](In) { return Status(); });
    m_routes.Add("GET", "/api/folders", [this](In) { return Folders(); });
    m_routes.Add("GET", "/api/media", [this](In) { return Media(); });
    // Without a usable path the picker is called with an empty text rather than the request being
    // refused.
    m_routes.Add("GET", "/api/browse", [](In in) {
        const std::string* path = in.Query("path");
        return Json(BrowseFolders(path != nullptr && Carryable(*path) ? *path : std::string()));
    });
    m_routes.Add("GET", "/api/resource", [this](In in) { return Resource(in); });
    m_routes.Add("GET", "/api/thumbnail", [this](In in) { return Thumbnail(in); });
    m_routes.Add("GET", "/api/events", [this](In in) { return Events(in); });
    m_routes.Add("POST", "/api/folders/add", [this](In in) { return AddFolder(in.body); });
    m_routes.Add("POST", "/api/folders/remove", [this](In in) { return RemoveFolder(in.body); });
    m_routes.Add("POST", "/api/hide", [this](In in) { return Hide(in.body); });
    m_routes.Add("POST", "/api/server", [this](In in) { return Server(in.body); });
    m_routes.Add("POST", "/api/scan", [this](In in) { return Scan(in.body); });
    m_routes.Add("POST", "/api/name", [this](In in) { return Name(in.body); });
    m_routes.Add("POST", "/api/log", [this](In in) { return Logs(in.body); });
    // Answers for what no route matches, in the same JSON form as other errors, so the page can
    // read them alike.
    m_routes.SetRefusal([](int status) {
        return Json(
            json{{"ok", false}, {"error", status == 405 ? "method not allowed" : "no such page"}},
            status);
    });
}

CHttpResponse CPanel::Asset(const std::string& path) {
    const CAsset* asset = FindAsset(path);
    if (asset == nullptr) return Json(json{{"ok", false}, {"error", "no such page"}}, 404);
    CHttpResponse response;
    response.content_type = AssetType(path);
    response.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    if (path == "/index.html") {
        // The page's own files are asked for with the token too.
        const std::string mark = "%TOKEN%";
        // The search goes on behind the inserted token, so the replaced text is not looked at
        // again and the loop ends.
        for (std::size_t at = response.body.find(mark); at != std::string::npos;
             at = response.body.find(mark, at + m_token.size()))
            response.body.replace(at, mark.size(), m_token);
    }
    return response;
}

// All questions are put under one lock, so no other request's call falls between them. When the
// agent is absent only the first is asked, and the members scan, name, udn and logs are missing
// from the answer, which is why each is looked for before its value is added.
CHttpResponse CPanel::Status() {
    json status = json::object();
    int state = 0, scan = 0, logs = 0;
    char name[OV_MS_FRIENDLY_NAME_BUFFER_SIZE] = {0};
    char udn[OV_MS_UDN_BUFFER_SIZE] = {0};
    char info[512] = {0};
    int result;
    long long found = -1;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        result = m_server->GetServerState(&state);
        status["server"] = Outcome("GetServerState", result);
        if (result != MS_RC_NOT_CONNECTED) {
            status["scan"] = Outcome("QueryScanState", LookAtScan(&scan));
            found = m_scan_count.Found();
            status["name"] = Outcome("GetFriendlyName", m_server->GetFriendlyName(name));
            status["udn"] = Outcome("GetUDN", m_server->GetUDN(udn));
            status["logs"] = Outcome("GetLogState", m_server->GetLogState(&logs));
            // One byte is held back for the closing zero: the buffer has 512 bytes and the call is
            // told 511.
            int size = static_cast<int>(sizeof info) - 1;
            // A failed call may not leave half an answer behind, so the text is emptied before it
            // is parsed below.
            if (m_server->Extension(tools::kExtInfo, "", info, &size) != MS_RC_OK) info[0] = '\0';
        }
    }
    Noticed(result);
    status["agent_present"] = result != MS_RC_NOT_CONNECTED;
    if (status["server"]["ok"]) {
        status["server"]["state"] = state;
        status["server"]["text"] = ServerStateText(state);
    }
    if (status.contains("scan") && status["scan"]["ok"]) {
        status["scan"]["state"] = scan;
        status["scan"]["text"] = ScanStateText(scan);
        // The files this scan found (or the last one, when idle); -1 not known.
        status["scan"]["found"] = found;
    }
    if (status.contains("name") && status["name"]["ok"]) status["name"]["value"] = name;
    if (status.contains("udn") && status["udn"]["ok"]) status["udn"]["value"] = udn;
    if (status.contains("logs") && status["logs"]["ok"]) {
        // The same two bits that Logs sends: 1 for discovery and 2 for streaming, so a value of 3
        // means both.
        status["logs"]["discovery"] = (logs & 1) != 0;
        status["logs"]["streaming"] = (logs & 2) != 0;
    }
    // The networks players find the server on, as the reference agent keeps
    // them; absent for an agent that does not say.
    std::vector<std::string> interfaces;
    if (tools::UpnpInterfacesOfInfo(info, &interfaces)) status["upnp_interfaces"] = interfaces;
    return Json(status);
}

// The caller must hold m_calls, which covers both the library calls and m_scan_count. A state or a
// count that could not be had is passed on as -1, and the result is that of QueryScanState alone,
// so an agent without the count extension still reports its scan.
int CPanel::LookAtScan(int* scan) {
    const int result = m_server->QueryScanState(scan);
    char count[64] = {0};
    int size = static_cast<int>(sizeof count) - 1;
    const long long files =
        m_server->Extension(tools::kExtCatalogCount, "", count, &size) == MS_RC_OK
            ? tools::FileCountOfAnswer(count)
            : -1;
    m_scan_count.Seen(result == MS_RC_OK ? *scan : -1, files);
    return result;
}

// When the query fails the rows stay empty: the page gets an empty list beside an outcome that
// says why.
CHttpResponse CPanel::Folders() {
    std::vector<CSharedFolderRow> rows;
    const int result = SharedFolders(&rows);
    json answer = Outcome("QuerySharedFoldersEx", result);
    json folders = json::array();
    for (const CSharedFolderRow& row : rows)
        folders.push_back(json{{"path", row.path}, {"exclusions", row.exclusions}});
    answer["folders"] = folders;
    return Json(answer);
}

// Exclusions arrive as an array and leave as one text joined with '|': "/m/a" and "/m/b" become
// "/m/a|/m/b". An item holding '|' would be taken for two folders and is refused, while empty
// items are skipped. The joined text has to meet the same 1023-byte limit as the path.
CHttpResponse CPanel::AddFolder(const std::string& body) {
    json request;
    std::string folder;
    if (!ParseBody(body, &request) || !TextMember(request, "path", &folder) || folder.empty())
        return BadInput("Enter the folder's full path.");
    if (!Carryable(folder)) return BadInput("The path must be one line of at most 1023 bytes.");
    std::string list;
    auto exclusions = request.find("exclusions");
    if (exclusions != request.end() && exclusions->is_array()) {
        for (const json& item : *exclusions) {
            if (!item.is_string()) return BadInput("Each exclusion is a folder path.");
            const std::string text = item.get<std::string>();
            if (text.empty()) continue;
            if (text.find('|') != std::string::npos)
                return BadInput("A folder path cannot hold '|'.");
            list += (list.empty() ? "" : "|") + text;
        }
    }
    if (!Carryable(list)) return BadInput("The exclusions are too long for one request.");
    int result;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        // The count the scan that sharing starts is counted from.
        int scan = 0;
        // Its result is not needed: the call is made for what it records in m_scan_count, and must
        // come before sharing, under the same lock.
        LookAtScan(&scan);
        result = list.empty() ? m_server->ShareFolder(folder.c_str())
                              : m_server->ShareFolderEx(folder.c_str(), list.c_str());
    }
    Noticed(result);
    return Json(Outcome(list.empty() ? "ShareFolder" : "ShareFolderEx", result));
}

CHttpResponse CPanel::RemoveFolder(const std::string& body) {
    json request;
    std::string folder;
    if (!ParseBody(body, &request) || !TextMember(request, "path", &folder) || folder.empty() ||
        !Carryable(folder))
        return BadInput("Name the shared folder to remove.");
    int result;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        result = m_server->RemoveFolderByName(folder.c_str());
    }
    Noticed(result);
    return Json(Outcome("RemoveFolderByName", result));
}

CHttpResponse CPanel::Hide(const std::string& body) {
    json request;
    std::string path;
    if (!ParseBody(body, &request) || !TextMember(request, "path", &path) || path.empty() ||
        !Carryable(path))
        return BadInput("Name the file or folder to hide.");
    int result;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        result = m_server->HideSharingFiles(path.c_str());
    }
    Noticed(result);
    return Json(Outcome("HideSharingFiles", result));
}

CHttpResponse CPanel::Server(const std::string& body) {
    json request;
    std::string action;
    // Only the two known words pass, so below, whatever is not start must be stop.
    if (!ParseBody(body, &request) || !TextMember(request, "action", &action) ||
        (action != "start" && action != "stop"))
        return BadInput("The action is start or stop.");
    int result;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        result = action == "start" ? m_server->StartMediaServer() : m_server->StopMediaServer();
    }
    Noticed(result);
    return Json(Outcome(action == "start" ? "StartMediaServer" : "StopMediaServer", result));
}

CHttpResponse CPanel::Scan(const std::string& body) {
    json request;
    std::string action;
    if (!ParseBody(body, &request) || !TextMember(request, "action", &action) ||
        (action != "pause" && action != "resume"))
        return BadInput("The action is pause or resume.");
    int result;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        result = action == "pause" ? m_server->PauseScanFolder() : m_server->ResumeScanFolder();
    }
    Noticed(result);
    return Json(Outcome(action == "pause" ? "PauseScanFolder" : "ResumeScanFolder", result));
}

CHttpResponse CPanel::Name(const std::string& body) {
    json request;
    std::string name;
    if (!ParseBody(body, &request) || !TextMember(request, "name", &name) || name.empty())
        return BadInput("Enter a name.");
    if (!Carryable(name)) return BadInput("The name must be one line.");
    int result;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        result = m_server->SetFriendlyName(name.c_str());
    }
    Noticed(result);
    return Json(Outcome("SetFriendlyName", result));
}

CHttpResponse CPanel::Logs(const std::string& body) {
    json request;
    if (!ParseBody(body, &request)) return BadInput("Say which logs to switch on.");
    auto discovery = request.find("discovery");
    auto streaming = request.find("streaming");
    // Both switches must be given, because SetLogState takes them as one number: a missing one
    // could not be told from one that is off.
    if (discovery == request.end() || !discovery->is_boolean() || streaming == request.end() ||
        !streaming->is_boolean())
        return BadInput("Say which logs to switch on.");
    // Discovery off and streaming on gives 0 | 2 = 2.
    const int flags = (discovery->get<bool>() ? 1 : 0) | (streaming->get<bool>() ? 2 : 0);
    int result;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        result = m_server->SetLogState(flags);
    }
    Noticed(result);
    return Json(Outcome("SetLogState", result));
}

CHttpResponse CPanel::Media() {
    std::vector<CSharedFolderRow> rows;
    const int result = SharedFolders(&rows);
    json answer = Outcome("QuerySharedFoldersEx", result);
    std::size_t total = 0;
    json files = json::array();
    for (const CMediaItem& item : ListMedia(rows, &total))
        files.push_back(json{{"path", item.path},
                             {"name", item.name},
                             {"folder", item.folder},
                             {"kind", item.kind},
                             {"size", item.size}});
    answer["files"] = files;
    answer["total"] = total;  // files in the shared folders; more than listed when cut
    answer["truncated"] = total > files.size();
    return Json(answer);
}

// *rows is filled only on MS_RC_OK and is otherwise left as the caller passed it. Noticed is
// called after the lock is released, as in the other routes.
int CPanel::SharedFolders(std::vector<CSharedFolderRow>* rows) {
    int result;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        int count = 0;
        const char** first = nullptr;
        const char** second = nullptr;
        result = m_server->QuerySharedFoldersEx(&count, &first, &second);
        if (result == MS_RC_OK) *rows = FolderRows(count, first, second);
    }
    Noticed(result);
    return result;
}

// Answers with the file's address and details in one reply, although the details come as an event:
// the log is told to expect them, the agent is asked, and AwaitResource waits on this connection's
// thread. A path is taken only if FindShare accepts it and it has a media extension.
CHttpResponse CPanel::Resource(const CHttpRequest& request) {
    const std::string* path = request.Query("path");
    if (path == nullptr || path->empty() || !Carryable(*path)) return BadInput("Name a file.");
    // Only files of the shared folders: the panel reads their pictures.
    std::vector<CSharedFolderRow> rows;
    const int result = SharedFolders(&rows);
    if (result != MS_RC_OK) return Json(Outcome("QuerySharedFoldersEx", result));
    // Judged as the agent judges what it serves: the file opened, links
    // resolved, inside a share and in none of its exclusions.
    CSharedFolderRow share;
    std::string root;
    if (!FindShare(rows, *path, &share, &root) || tools::MediaKind(*path) == tools::kKindNone)
        return BadInput("This file is not a media file of a shared folder.");
    std::string picture;
    const bool has_picture = FindThumbnail(*path, share, root, &picture);
    // Read before the agent is asked, so that an entry logged earlier for the same path is not
    // taken for the answer to this request.
    const std::uint64_t before = m_log.LastSeq();
    m_log.Asking(*path);  // before the call: its answer may come before it returns
    // Asking is undone with NotAsked when the call fails, and by AwaitResource when the wait runs
    // out, so the log does not go on expecting an answer nobody waits for.
    json answer = AskForResource(*path, has_picture ? &picture : nullptr);
    if (answer["resource"]["ok"])
        AwaitResource(*path, before, has_picture ? &picture : nullptr, &answer);
    else
        m_log.NotAsked(*path);
    return Json(answer);
}

// GetURLfromPath and GetResfromPath; without an album-art folder the
// details are asked for without the picture.
json CPanel::AskForResource(const std::string& path, const std::string* picture) {
    char url[OV_MS_URL_BUFFER_SIZE] = {0};
    int url_result, res_result;
    {
        std::lock_guard<std::mutex> lock(m_calls);
        // The address and the details are separate outcomes: a failure here does not stop the
        // second call, and the page is shown both.
        url_result = m_server->GetURLfromPath(path.c_str(), url);
        const unsigned char* data =
            picture != nullptr ? reinterpret_cast<const unsigned char*>(picture->data()) : nullptr;
        res_result = m_server->GetResfromPath(
            path.c_str(), data, picture != nullptr ? static_cast<int>(picture->size()) : 0);
        if (res_result == MS_RC_NO_ART_FOLDER)
            res_result = m_server->GetResfromPath(path.c_str(), nullptr, 0);
    }
    Noticed(res_result);
    json answer = json::object();
    answer["url"] = Outcome("GetURLfromPath", url_result);
    if (url_result == MS_RC_OK) answer["url"]["value"] = url;
    answer["resource"] = Outcome("GetResfromPath", res_result);
    answer["thumbnail"] = false;
    return answer;
}

// The details come as the 1006 event of this path after `after`; the
// picture is kept for the page once the agent says it took it.
void CPanel::AwaitResource(const std::string& path, std::uint64_t after, const std::string* picture,
                           json* answer) {
    CEntry entry;
    json& resource = (*answer)["resource"];
    // The wait is made without m_calls, so other requests and the watcher go on meanwhile. After 5
    // seconds the outcome is turned from ok into a failure, with its own words for the page.
    if (!m_log.WaitResult(path, after, kResultWaitMs, &entry)) {
        m_log.NotAsked(path);
        resource["ok"] = false;
        resource["meaning"] = "The agent did not send the file's details in time.";
        resource["action"] = "Try again; check that UDP events reach this program.";
        return;
    }
    const json fields = ResultFields(entry.result);
    resource["status"] = entry.status;
    resource["fields"] = fields;
    resource["event_seq"] = entry.seq;
    // Three things must hold: the event reports status 0, a picture was found, and the answer has
    // a Thumbnail field. Otherwise the page is told there is none and does not ask for it.
    if (entry.status == 0 && picture != nullptr && fields.contains("Thumbnail")) {
        m_thumbnails.Keep(path, *picture);
        (*answer)["thumbnail"] = true;
    }
}

// Gives out only what AwaitResource has kept; it opens no file, so a path that was not asked for
// before, or is no longer kept, gets 404. The type comes from the bytes, since the picture may
// have another format than the file it stands for.
CHttpResponse CPanel::Thumbnail(const CHttpRequest& request) {
    const std::string* path = request.Query("path");
    std::string bytes = path != nullptr ? m_thumbnails.Find(*path) : std::string();
    if (bytes.empty()) return Json(json{{"ok", false}, {"error", "no thumbnail"}}, 404);
    CHttpResponse response;
    response.content_type = PictureType(bytes);
    response.body = std::move(bytes);
    return response;
}

// Picks the place in the log to begin from, takes one of the stream places and returns a response
// whose stream function runs later, on the connection's thread. A new page gets up to 100 recent
// entries: with the last at 250 it starts after 150. A browser that reconnects names the last id
// it saw and goes on from there.
CHttpResponse CPanel::Events(const CHttpRequest& request) {
    std::uint64_t since = 0;
    const std::uint64_t last = m_log.LastSeq();
    since = last > kReplayEntries ? last - kReplayEntries : 0;
    const std::string* resume = request.Header("last-event-id");
    // At most 19 digits, and nothing but digits: the largest such number, 19 nines, fits in 64
    // bits, so stoull below cannot throw. Any other value is ignored and the usual replay is sent.
    if (resume != nullptr && !resume->empty() && resume->size() < 20 &&
        resume->find_first_not_of("0123456789") == std::string::npos)
        since = std::stoull(*resume);
    // The place is taken now, so that streams opened at once cannot all
    // pass, and given back when the stream is gone, whether it ran or not.
    if (m_streams.fetch_add(1) >= kMaxStreams) {
        --m_streams;
        return Json(json{{"ok", false}, {"error", "too many event streams open"}}, 503);
    }
    class CSlot {
    public:
        explicit CSlot(std::atomic<int>* count) : m_count(count) {}
        ~CSlot() { --*m_count; }
        CSlot(const CSlot&) = delete;
        CSlot& operator=(const CSlot&) = delete;

    private:
        std::atomic<int>* m_count;
    };
    // A std::function has to be copyable, so the slot is shared between its copies; the place is
    // given back once, when the last copy goes.
    const std::shared_ptr<CSlot> slot = std::make_shared<CSlot>(&m_streams);
    CHttpResponse response;
    response.content_type = "text/event-stream; charset=utf-8";
    response.stream = [this, since, slot](IStream* stream) {
        std::uint64_t seq = since;
        int quiet = 0;
        bool open = stream->Write("retry: 2000\n\n");
        while (open && !m_stop && stream->Open()) {
            const std::vector<CEntry> entries = m_log.Since(seq, 50);
            for (const CEntry& entry : entries) {
                // After a failed write the rest of the batch is skipped through the short circuit,
                // and the outer loop ends. The id sent here is what the browser returns as
                // last-event-id.
                open = open && stream->Write("id: " + std::to_string(entry.seq) + "\nevent: " +
                                             entry.kind + "\ndata: " + EntryJson(entry) + "\n\n");
                seq = entry.seq;
            }
            // A backlog goes out in batches of 50 without waiting; only an empty batch leads to
            // the wait below.
            if (!entries.empty()) continue;
            // Each wait that ends without an entry counts, and the fifteenth sends a comment line,
            // which browsers ignore. The wait is kept short so that the loop also looks at m_stop
            // and Open regularly.
            if (!m_log.WaitAfter(seq, 1000) && ++quiet >= 15) {
                open = stream->Write(": still here\n\n");  // finds a browser that went away
                quiet = 0;
            }
        }
    };
    return response;
}

// Runs the panel on the calling thread until *stop is set. The panel keeps a pointer to server,
// and its event handler points back at the panel, so both ways out stop the panel first and reset
// server before returning, while the panel still exists.
bool RunPanel(OVRUDidado::MediaServer server, const CPanelOptions& options,
              const volatile std::sig_atomic_t* stop, std::string* error) {
    CPanel panel(&server);
    if (!panel.Start(options.port, error)) {
        panel.Stop();
        server.Reset();
        return false;
    }
    const std::string url = panel.Url();
    std::printf("ovms panel: the control panel is at this address (Ctrl+C ends it):\n%s\n",
                url.c_str());
    // When stdout is not a terminal it is usually buffered in full; without the flush the address
    // could stay unseen for as long as the panel runs.
    std::fflush(stdout);
    // The browser is given the address without the token: a program's
    // command line is there for every user of the machine to read.
    const std::string entry = "http://127.0.0.1:" + std::to_string(panel.Port()) + "/";
    if (options.open)
        std::printf("ovms panel: your browser opens %s; enter the token %s there\n", entry.c_str(),
                    panel.Token().c_str());
    std::fflush(stdout);
    // A browser that does not start is no failure: the panel goes on and the printed address can
    // be opened by hand.
    if (options.open && !os::OpenInBrowser(entry.c_str()))
        std::fprintf(stderr, "ovms panel: no browser could be started; open the address above\n");
    while (!*stop) os::SleepMs(100);
    // Ends the watcher and the connections while the library object they call is still there.
    panel.Stop();
    // The event thread ends here, before the panel's handler goes.
    server.Reset();
    return true;
}

}  // namespace panel
