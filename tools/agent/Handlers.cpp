// The 35 requests of the protocol, one row each, and what this agent does
// for them.  Every change to what the host set is written to the state file
// before the reply goes out.
#include <cstdio>

#include "supervision/RSHash.h"
#include "tools/agent/Agent.h"
#include "tools/agent/Events.h"
#include "tools/agent/Http.h"
#include "os/tools.h"

namespace agent {

namespace {

const std::size_t kMaxFolders = 256;  // the library's list storage holds 256

typedef std::function<void()> After;

bool Text(const CRequest& request, const char* key, std::string* out, CReply* error) {
    const std::string* value = request.Find(key);
    if (value == nullptr) {
        *error = CReply(kStatusMissingArgument);
        return false;
    }
    *out = *value;
    return true;
}

bool NonEmpty(const CRequest& request, const char* key, std::string* out, CReply* error) {
    if (!Text(request, key, out, error)) return false;
    if (out->empty()) {
        *error = CReply(kStatusBadArgument);
        return false;
    }
    return true;
}

bool Number(const CRequest& request, const char* key, int* out, CReply* error) {
    const std::string* value = request.Find(key);
    if (value == nullptr) {
        *error = CReply(kStatusMissingArgument);
        return false;
    }
    if (!ParseNumber(*value, out)) {
        *error = CReply(kStatusBadArgument);
        return false;
    }
    return true;
}

CReply Value(const char* key, long long number) {
    CReply reply;
    reply.Add(key, number);
    return reply;
}

bool SamePath(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::string ca, cb;
    return os::CanonicalPathUtf8(a.c_str(), &ca) && os::CanonicalPathUtf8(b.c_str(), &cb) &&
           ca == cb;
}

std::string Relative(const std::string& path, const std::string& folder) {
    std::string rest = path.substr(folder.size());
    while (!rest.empty() && (rest[0] == '/' || rest[0] == OS_SEP_CHAR)) rest.erase(0, 1);
    for (char& c : rest)
        if (c == OS_SEP_CHAR) c = '/';
    return rest;
}

int FolderId(const std::string& canonical) {
    return RSHash(canonical.data(), static_cast<int>(canonical.size()));
}

}  // namespace

const CAgent::CRow CAgent::kRows[] = {
    {"SetEventHandler", &CAgent::OnSetEventHandler},
    {"StartMediaServer", &CAgent::OnStartMediaServer},
    {"StopMediaServer", &CAgent::OnStopMediaServer},
    {"ShareFolder", &CAgent::OnShareFolder},
    {"RemoveFolderByName", &CAgent::OnRemoveFolderByName},
    {"QuerySharedFolders", &CAgent::OnQuerySharedFolders},
    {"GetServerState", &CAgent::OnGetServerState},
    {"SetMinimumSize", &CAgent::OnSetMinimumSize},
    {"GetMinimumSize", &CAgent::OnGetMinimumSize},
    {"ShareFolderEx", &CAgent::OnShareFolderEx},
    {"QuerySharedFoldersEx", &CAgent::OnQuerySharedFoldersEx},
    {"QueryNetworkStatus", &CAgent::OnQueryNetworkStatus},
    {"GetStreamState", &CAgent::OnGetStreamState},
    {"SetQuality", &CAgent::OnSetQuality},
    {"GetQuality", &CAgent::OnGetQuality},
    {"NotifyAuthorizationChange", &CAgent::OnNotifyAuthorizationChange},
    {"ServerSetAwayModeKeyValue", &CAgent::OnServerSetAwayModeKeyValue},
    {"QueryWMPStatus", &CAgent::OnQueryWMPStatus},
    {"AddService", &CAgent::OnAddService},
    {"RemoveService", &CAgent::OnRemoveService},
    {"GetVirtualURLfromPath", &CAgent::OnGetVirtualURLfromPath},
    {"GetURLfromPath", &CAgent::OnGetURLfromPath},
    {"GetResfromPath", &CAgent::OnGetResfromPath},
    {"GetUDN", &CAgent::OnGetUDN},
    {"SetFriendlyName", &CAgent::OnSetFriendlyName},
    {"GetFriendlyName", &CAgent::OnGetFriendlyName},
    {"SetSimPath", &CAgent::OnSetSimPath},
    {"SetProcessPriority", &CAgent::OnSetProcessPriority},
    {"PauseScanFolder", &CAgent::OnPauseScanFolder},
    {"ResumeScanFolder", &CAgent::OnResumeScanFolder},
    {"QueryScanState", &CAgent::OnQueryScanState},
    {"HideSharingFiles", &CAgent::OnHideSharingFiles},
    {"SetLogState", &CAgent::OnSetLogState},
    {"GetLogState", &CAgent::OnGetLogState},
    {"Extension", &CAgent::OnExtension},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------- helpers

CReply CAgent::Saved(CReply reply) {
    if (!SaveState(m_state_path, m_state)) {
        Log("cannot write the state file " + m_state_path);
        return CReply(kStatusStateNotSaved);
    }
    return reply;
}

// 0 when the path is a file the agent may serve (canonical set), else the
// status for the protocol: kStatusNotFound; *canonical is then "" when the
// file does not exist and set when it exists but is not shared.
int CAgent::ServableStatus(const std::string& path, std::string* canonical) const {
    canonical->clear();
    std::string resolved;
    if (!os::CanonicalPathUtf8(path.c_str(), &resolved) ||
        os::PathKindUtf8(resolved.c_str()) != os::kPathFile)
        return kStatusNotFound;
    *canonical = resolved;
    bool inside = false;
    for (const CSharedFolder& folder : m_state.folders) {
        std::string root;
        if (!os::CanonicalPathUtf8(folder.path.c_str(), &root) || !PathWithin(resolved, root))
            continue;
        bool excluded = false;
        for (const std::string& exclusion : folder.exclusions) {
            std::string form;
            if (PathWithin(resolved, exclusion) ||
                (os::CanonicalPathUtf8(exclusion.c_str(), &form) && PathWithin(resolved, form)))
                excluded = true;
        }
        if (!excluded) inside = true;
    }
    for (const std::string& hidden : m_state.hidden) {
        std::string form;
        if (PathWithin(resolved, hidden) ||
            (os::CanonicalPathUtf8(hidden.c_str(), &form) && PathWithin(resolved, form)))
            inside = false;
    }
    return inside ? kStatusOk : kStatusNotFound;
}

std::string CAgent::FileUrl(const std::string& canonical) const {
    for (const CSharedFolder& folder : m_state.folders) {
        std::string root;
        if (os::CanonicalPathUtf8(folder.path.c_str(), &root) && PathWithin(canonical, root))
            return "http://127.0.0.1:" + std::to_string(HttpPort()) + "/files/" +
                   std::to_string(FolderId(root)) + "/" + PercentEncode(Relative(canonical, root));
    }
    return std::string();
}

std::string CAgent::VirtualUrl(const std::string& canonical) {
    const int id = FolderId(canonical);
    m_virtual[id] = canonical;
    const std::size_t dot = canonical.find_last_of('.');
    const std::string extension = dot == std::string::npos ? std::string() : canonical.substr(dot);
    return "http://127.0.0.1:" + std::to_string(HttpPort()) + "/virtual/" + std::to_string(id) +
           PercentEncode(extension);
}

// The URL's path, decoded: "/files/<folder id>/<path below it>" or
// "/virtual/<id>.<ext>".  Whatever it names must pass the same sharing rules
// as a look-up, checked now: "..", links out of the folder and unshared,
// excluded or hidden files all end outside and get 403.
int CAgent::ResolveUrl(const std::string& target, std::string* file) {
    CLock lock(m_mutex);
    if (m_state.server_state != 1) return 503;
    std::string path;
    if (target.compare(0, 7, "/files/") == 0) {
        const std::size_t slash = target.find('/', 7);
        int id = 0;
        if (slash == std::string::npos || !ParseNumber(target.substr(7, slash - 7), &id))
            return 404;
        for (const CSharedFolder& folder : m_state.folders) {
            std::string root;
            if (os::CanonicalPathUtf8(folder.path.c_str(), &root) && FolderId(root) == id) {
                std::string rest = target.substr(slash + 1);
                for (char& c : rest)
                    if (c == '/') c = OS_SEP_CHAR;
                path = root + (root.back() == OS_SEP_CHAR ? "" : OS_SEP) + rest;
                break;
            }
        }
    } else if (target.compare(0, 9, "/virtual/") == 0) {
        int id = 0;
        const std::string name = target.substr(9);
        if (ParseNumber(name.substr(0, name.find('.')), &id)) {
            auto found = m_virtual.find(id);
            if (found != m_virtual.end()) path = found->second;
        }
    }
    if (path.empty()) return 404;
    std::string canonical;
    if (ServableStatus(path, &canonical) != kStatusOk) {
        Log("HTTP refused " + target);
        return canonical.empty() ? 404 : 403;
    }
    *file = canonical;
    return 200;
}

// ---------------------------------------------------------------- server

CReply CAgent::OnSetEventHandler(const CRequest& request, std::uint32_t peer_ip, After*) {
    CReply error;
    int port = 0;
    if (!Number(request, "ClientPort", &port, &error)) return error;
    if (port <= 0 || port > 65535) return CReply(kStatusBadArgument);
    CLock lock(m_mutex);
    for (const CClientPort& known : m_state.client_ports)
        if (known.port == port && known.ip == peer_ip) return CReply();
    CClientPort entry;
    entry.ip = peer_ip;
    entry.port = port;
    m_state.client_ports.push_back(entry);
    Log("events go to port " + std::to_string(port));
    return Saved(CReply());
}

CReply CAgent::OnStartMediaServer(const CRequest&, std::uint32_t, After* after) {
    CLock lock(m_mutex);
    m_state.server_state = 1;
    Log("media server started");
    *after = [this] {
        SendEvent(EventTargets(), BuildEventDatagram(1005, 1, std::string(), std::string()));
    };
    return Saved(CReply());
}

CReply CAgent::OnStopMediaServer(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    m_state.server_state = 0;
    Log("media server stopped");
    return Saved(CReply());
}

CReply CAgent::OnGetServerState(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    return Value("STATE", m_state.server_state);
}

CReply CAgent::OnQueryNetworkStatus(const CRequest&, std::uint32_t, After*) {
    return Value("NETWORKSTATUS", ListenerUp() ? 1 : 0);  // 1: the agent is reachable
}

CReply CAgent::OnGetStreamState(const CRequest&, std::uint32_t, After*) {
    return Value("STREAMSTATE", m_http.ActiveTransfers());  // files being sent now
}

CReply CAgent::OnQueryWMPStatus(const CRequest&, std::uint32_t, After*) {
    return Value("ISWMPEXISTS", 0);  // no Windows Media Player behind this agent
}

CReply CAgent::OnNotifyAuthorizationChange(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    ++m_state.authorization_changes;
    CReply reply;
    reply.Add("PRRevocation", 0);
    reply.Add("PRIndividualization", 1);
    return Saved(reply);
}

// ---------------------------------------------------------------- folders

CReply CAgent::OnShareFolder(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    std::string folder;
    if (!NonEmpty(request, "Folder", &folder, &error)) return error;
    if (os::PathKindUtf8(folder.c_str()) != os::kPathDirectory) return CReply(kStatusNotADirectory);
    CLock lock(m_mutex);
    for (const CSharedFolder& shared : m_state.folders)
        if (SamePath(shared.path, folder)) return CReply();
    if (m_state.folders.size() >= kMaxFolders) return CReply(kStatusTooManyFolders);
    CSharedFolder shared;
    shared.path = folder;
    m_state.folders.push_back(shared);
    Log("shared " + folder);
    CReply reply = Saved(CReply());
    m_scanner->Rescan();
    return reply;
}

CReply CAgent::OnShareFolderEx(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    std::string folder, list;
    if (!NonEmpty(request, "Folder", &folder, &error) ||
        !Text(request, "NonShareFolderList", &list, &error))
        return error;
    if (os::PathKindUtf8(folder.c_str()) != os::kPathDirectory) return CReply(kStatusNotADirectory);
    CLock lock(m_mutex);
    CSharedFolder* target = nullptr;
    for (CSharedFolder& shared : m_state.folders)
        if (SamePath(shared.path, folder)) target = &shared;
    if (target == nullptr) {
        if (m_state.folders.size() >= kMaxFolders) return CReply(kStatusTooManyFolders);
        m_state.folders.push_back(CSharedFolder());
        target = &m_state.folders.back();
        target->path = folder;
    }
    target->exclusions = SplitExclusions(list, folder);
    Log("shared " + folder +
        (list.empty() ? "" : " without " + JoinExclusions(target->exclusions)));
    CReply reply = Saved(CReply());
    m_scanner->Rescan();
    return reply;
}

CReply CAgent::OnRemoveFolderByName(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    std::string folder;
    if (!NonEmpty(request, "Folder", &folder, &error)) return error;
    CLock lock(m_mutex);
    for (std::size_t i = 0; i < m_state.folders.size(); ++i) {
        if (!SamePath(m_state.folders[i].path, folder)) continue;
        m_state.folders.erase(m_state.folders.begin() + static_cast<std::ptrdiff_t>(i));
        Log("unshared " + folder);
        CReply reply = Saved(CReply());
        m_scanner->Rescan();
        return reply;
    }
    return CReply(kStatusNotFound);
}

CReply CAgent::OnQuerySharedFolders(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    std::string body;
    for (const CSharedFolder& folder : m_state.folders) body += folder.path + "\r\n";
    CReply reply;
    reply.Add("COUNT", static_cast<long long>(m_state.folders.size()));
    reply.SetBody(body);
    return reply;
}

CReply CAgent::OnQuerySharedFoldersEx(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    std::string body;
    for (const CSharedFolder& folder : m_state.folders)
        body += folder.path + "," + JoinExclusions(folder.exclusions) + "\r\n";
    CReply reply;
    reply.Add("COUNT", static_cast<long long>(m_state.folders.size()));
    reply.SetBody(body);
    return reply;
}

CReply CAgent::OnHideSharingFiles(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    std::string path;
    if (!NonEmpty(request, "FilePath", &path, &error)) return error;
    CLock lock(m_mutex);
    for (const std::string& hidden : m_state.hidden)
        if (SamePath(hidden, path)) return CReply();
    m_state.hidden.push_back(path);
    Log("hidden " + path);
    CReply reply = Saved(CReply());
    m_scanner->Rescan();
    return reply;
}

CReply CAgent::OnSetMinimumSize(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    int audio = 0, video = 0, image = 0;
    if (!Number(request, "AudioSize", &audio, &error) ||
        !Number(request, "VideoSize", &video, &error) ||
        !Number(request, "ImgSize", &image, &error))
        return error;
    if (audio < 0 || video < 0 || image < 0) return CReply(kStatusBadArgument);
    CLock lock(m_mutex);
    m_state.audio_min = audio;
    m_state.video_min = video;
    m_state.image_min = image;
    CReply reply = Saved(CReply());
    m_scanner->Rescan();
    return reply;
}

CReply CAgent::OnGetMinimumSize(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    CReply reply;
    reply.Add("AUDIOSIZE", m_state.audio_min);
    reply.Add("VIDEOSIZE", m_state.video_min);
    reply.Add("IMGSIZE", m_state.image_min);
    return reply;
}

// ---------------------------------------------------------------- settings

CReply CAgent::OnSetQuality(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    int quality = 0;
    if (!Number(request, "Quality", &quality, &error)) return error;
    CLock lock(m_mutex);
    m_state.quality = quality;
    return Saved(CReply());
}

CReply CAgent::OnGetQuality(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    return Value("QUALITY", m_state.quality);
}

CReply CAgent::OnServerSetAwayModeKeyValue(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    int value = 0;
    if (!Number(request, "Value", &value, &error)) return error;
    CLock lock(m_mutex);
    m_state.away_mode = value;
    return Saved(CReply());
}

CReply CAgent::OnAddService(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    CService service;
    if (!NonEmpty(request, "APProtocol", &service.protocol, &error) ||
        !Number(request, "APListenPort", &service.port, &error) ||
        !Text(request, "APListenURL", &service.url, &error) ||
        !Number(request, "APListenServiceType", &service.type, &error))
        return error;
    if (service.port <= 0 || service.port > 65535 || service.type < 0)
        return CReply(kStatusBadArgument);
    CLock lock(m_mutex);
    for (CService& known : m_state.services)
        if (known.type == service.type) {
            known = service;
            return Saved(CReply());
        }
    m_state.services.push_back(service);
    return Saved(CReply());
}

CReply CAgent::OnRemoveService(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    int type = 0;
    if (!Number(request, "APListenServiceType", &type, &error)) return error;
    CLock lock(m_mutex);
    for (std::size_t i = 0; i < m_state.services.size(); ++i)
        if (m_state.services[i].type == type) {
            m_state.services.erase(m_state.services.begin() + static_cast<std::ptrdiff_t>(i));
            return Saved(CReply());
        }
    return CReply(kStatusNotFound);
}

CReply CAgent::OnGetUDN(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    CReply reply;
    reply.Add("UDN", m_state.udn);
    return reply;
}

CReply CAgent::OnSetFriendlyName(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    std::string name;
    if (!NonEmpty(request, "FriendlyName", &name, &error)) return error;
    CLock lock(m_mutex);
    m_state.friendly_name = name;
    return Saved(CReply());
}

CReply CAgent::OnGetFriendlyName(const CRequest&, std::uint32_t, After*) {
    // The request carries the host's buffer; the stored name is the answer.
    CLock lock(m_mutex);
    CReply reply;
    reply.Add("FriendlyName", m_state.friendly_name);
    return reply;
}

CReply CAgent::OnSetSimPath(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    std::string path;
    if (!Text(request, "SimPath", &path, &error)) return error;
    CLock lock(m_mutex);
    m_state.sim_path = path;
    return Saved(CReply());
}

CReply CAgent::OnSetProcessPriority(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    int priority = 0;
    if (!Number(request, "ProcessPriority", &priority, &error)) return error;
    CLock lock(m_mutex);
    m_state.priority = priority;  // recorded; this agent does not change its own priority
    return Saved(CReply());
}

CReply CAgent::OnSetLogState(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    int flags = 0;
    if (!Number(request, "LogState", &flags, &error)) return error;
    CLock lock(m_mutex);
    m_state.log_state = flags;
    return Saved(CReply());
}

CReply CAgent::OnGetLogState(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    return Value("LogState", m_state.log_state);
}

// ---------------------------------------------------------------- scanning

CReply CAgent::OnPauseScanFolder(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    m_state.scan_paused = true;
    m_scanner->Pause();
    return Saved(CReply());
}

CReply CAgent::OnResumeScanFolder(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    m_state.scan_paused = false;
    m_scanner->Resume();
    return Saved(CReply());
}

CReply CAgent::OnQueryScanState(const CRequest&, std::uint32_t, After*) {
    CReply reply;
    reply.Add("SCANSTATE", m_scanner->State());
    reply.Add("COUNT", static_cast<long long>(m_scanner->Count()));
    return reply;
}

// ---------------------------------------------------------------- media files

// Both look-ups answer a servable file's URL in "FileURL": its path under
// /files/, or its virtual name under /virtual/.
CReply CAgent::UrlReply(const CRequest& request, bool virtual_url) {
    CReply error;
    std::string path, canonical;
    if (!NonEmpty(request, "FilePath", &path, &error)) return error;
    CLock lock(m_mutex);
    if (m_state.server_state != 1) return CReply(kStatusServerStopped);
    if (ServableStatus(path, &canonical) != kStatusOk) return CReply(kStatusNotFound);
    CReply reply;
    reply.Add("FileURL", virtual_url ? VirtualUrl(canonical) : FileUrl(canonical));
    return reply;
}

CReply CAgent::OnGetURLfromPath(const CRequest& request, std::uint32_t, After*) {
    return UrlReply(request, false);
}

CReply CAgent::OnGetVirtualURLfromPath(const CRequest& request, std::uint32_t, After*) {
    return UrlReply(request, true);
}

// Answers first, then describes the resource in a result file of the data
// directory (UTF-8) and names it in a type 1006 event to the port of the
// request; the client deletes the file once it has read it.
CReply CAgent::OnGetResfromPath(const CRequest& request, std::uint32_t peer_ip, After* after) {
    CReply error;
    std::string path, thumbnail, canonical;
    int port = 0;
    if (!NonEmpty(request, "FilePath", &path, &error) ||
        !Number(request, "ClientPort", &port, &error) ||
        !Text(request, "TNFilePath", &thumbnail, &error))
        return error;
    long long thumbnail_bytes = -1;
    if (!thumbnail.empty()) {
        // The client writes the thumbnail in the system's code page.
        std::FILE* file = os::OpenFile(thumbnail.c_str(), "rb");
        if (file == nullptr) return CReply(kStatusThumbnailUnreadable);
        char buffer[4096];
        std::size_t n;
        thumbnail_bytes = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            thumbnail_bytes += static_cast<long long>(n);
        std::fclose(file);
    }
    CLock lock(m_mutex);
    if (m_state.server_state != 1) return CReply(kStatusServerStopped);
    if (ServableStatus(path, &canonical) != kStatusOk) return CReply(kStatusNotFound);
    std::string text = "FilePath: " + canonical + "\r\nURL: " + FileUrl(canonical) +
                       "\r\nVirtualURL: " + VirtualUrl(canonical) +
                       "\r\nMimeType: " + MimeType(canonical) +
                       "\r\nSize: " + std::to_string(os::FileSizeUtf8(canonical.c_str())) + "\r\n";
    if (thumbnail_bytes >= 0)
        text += "Thumbnail: " + thumbnail + " (" + std::to_string(thumbnail_bytes) + " bytes)\r\n";
    const std::string result_path =
        m_data_dir + "OVMSResult" + std::to_string(++m_result_serial) + ".txt";
    CClientPort target;
    target.ip = peer_ip;
    target.port = port;
    *after = [this, text, result_path, path, target] {
        std::FILE* file = os::OpenFile(result_path.c_str(), "wb");
        if (file == nullptr) {
            Log("cannot write the result file " + result_path);
            return;
        }
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        std::fclose(file);
        if (!written) return;
        std::vector<CClientPort> targets;
        if (target.port > 0 && target.port < 65536)
            targets.push_back(target);
        else
            targets = EventTargets();
        SendEvent(targets, BuildEventDatagram(1006, kStatusOk, path, result_path));
    };
    return CReply();
}

// ---------------------------------------------------------------- extension commands

CReply CAgent::OnExtension(const CRequest& request, std::uint32_t, After* after) {
    CReply error;
    int command = 0, size = 0;
    std::string parameter;
    if (!Number(request, "ExtCmd", &command, &error) ||
        !Text(request, "ExtParam", &parameter, &error) ||
        !Number(request, "ExtBufSize", &size, &error))
        return error;
    std::string result;
    switch (command) {
        case kExtEcho:
            result = parameter;
            break;
        case kExtInfo:
            result = std::string("ovms-agent ") + kAgentVersion + "; port " +
                     std::to_string(Port()) + "; http " + std::to_string(HttpPort()) + "; files " +
                     std::to_string(m_scanner->Count());
            break;
        case kExtListenerDown:
            result = "listener down";
            *after = [this] { m_want_down = true; };
            break;
        case kExtRescan:
            m_scanner->Rescan();
            result = "scan started";
            break;
        case kExtCatalogCount:
            result = std::to_string(m_scanner->Count());
            break;
        case kExtSendEvent: {
            // "type,status,path"
            const std::size_t first = parameter.find(',');
            const std::size_t second =
                first == std::string::npos ? first : parameter.find(',', first + 1);
            int type = 0, status = 0;
            if (second == std::string::npos || !ParseNumber(parameter.substr(0, first), &type) ||
                !ParseNumber(parameter.substr(first + 1, second - first - 1), &status))
                return CReply(kStatusBadArgument);
            const std::string datagram =
                BuildEventDatagram(type, status, parameter.substr(second + 1), std::string());
            if (datagram.empty()) return CReply(kStatusBadArgument);
            *after = [this, datagram] { SendEvent(EventTargets(), datagram); };
            result = "event sent";
            break;
        }
        default:
            return CReply(kStatusUnknownExtension);
    }
    CReply reply;
    reply.Add("ExtBuf", result);
    // What the result needs, terminator included; the client copies it
    // only when its buffer is larger than the text.
    reply.Add("ExtBufSize", static_cast<long long>(result.size() + 1));
    return reply;
}

}  // namespace agent
