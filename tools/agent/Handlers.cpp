// The 35 requests of the protocol, one row each, and what this agent does
// for them.  Every change to what the host set is written to the state file
// before the reply goes out.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "supervision/RSHash.h"
#include "common/ProtocolWords.h"
#include "common/ResultFiles.h"
#include "tools/agent/Agent.h"
#include "tools/agent/Events.h"
#include "os/tools.h"
#include "tools/agent/NewFiles.h"
#include "tools/agent/Registrations.h"
#include "tools/common/AgentInfo.h"
#include "tools/common/HiddenPages.h"

namespace agent {

namespace {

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

// A path of the host's: absolute, since a relative one would be taken from
// the agent's working directory, which the host knows nothing of.
bool AbsolutePath(const CRequest& request, const char* key, std::string* out, CReply* error) {
    if (!NonEmpty(request, key, out, error)) return false;
    if (!os::IsAbsolutePathUtf8(out->c_str())) {
        *error = CReply(kStatusNotAbsolute);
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

// A line of the extended folder list is "folder,exclusion|exclusion" and
// ends in CR LF, and the client splits it at the first ',': a path with
// ',' or '|' in it, or a line end, would reach the host cut in two.
bool Listable(const std::string& path) { return path.find_first_of(",|\r\n") == std::string::npos; }

bool Listable(const CSharedFolder& folder) {
    if (!Listable(folder.path)) return false;
    for (const std::string& exclusion : folder.exclusions)
        if (!Listable(exclusion)) return false;
    return true;
}

bool HasLineEnd(const std::string& path) { return path.find_first_of("\r\n") != std::string::npos; }

}  // namespace

#define OV_AGENT_ROW(name, lines) {#name, &CAgent::On##name},
const CAgent::CRow CAgent::kRows[] = {
    OV_PROTOCOL_REQUESTS(OV_AGENT_ROW)
#undef OV_AGENT_ROW
        {nullptr, nullptr},
};

// ---------------------------------------------------------------- helpers

// A change is made in m_state and kept only once it is on disk: when the
// file cannot be written the state goes back to what the file holds, so
// that the agent never answers with what a restart would not find.
CReply CAgent::Saved(CReply reply) {
    const std::size_t size = StateToJson(m_state).size();
    if (size > kStateBudgetBytes && size > m_saved_bytes) {
        Log("the state would take " + std::to_string(size) + " bytes, more than " +
            std::to_string(kStateBudgetBytes) + "; the change is refused");
        m_state = m_saved_state;
        return CReply(kStatusStateFull);
    }
    if (!SaveState(m_state_path, m_state)) {
        Log("cannot write the state file " + m_state_path + "; the change is undone");
        m_state = m_saved_state;
        return CReply(kStatusStateNotSaved);
    }
    m_saved_state = m_state;
    m_saved_bytes = size;
    MediaChanged();
    return reply;
}

// ---------------------------------------------------------------- server

CReply CAgent::OnSetEventHandler(const CRequest& request, std::uint32_t peer_ip, After*) {
    CReply error;
    int port = 0;
    if (!Number(request, "ClientPort", &port, &error)) return error;
    if (port <= 0 || port > 65535) return CReply(kStatusBadArgument);
    CClientPort entry;
    entry.ip = peer_ip;
    entry.port = port;
    CLock lock(m_mutex);
    m_last_prune = os::TickCount();  // Register looks for hosts gone
    const bool changed = Register(&m_state.client_ports, entry, PortAbandoned);
    bool entered = false;
    for (const CClientPort& known : m_state.client_ports)
        entered = entered || (known.port == port && known.ip == peer_ip);
    if (!entered)
        Log("port " + std::to_string(port) + " is held by no socket here: no events go there");
    else if (changed)
        Log("events go to port " + std::to_string(port));
    return changed ? Saved(CReply()) : CReply();
}

CReply CAgent::OnStartMediaServer(const CRequest&, std::uint32_t, After* after) {
    CLock lock(m_mutex);
    m_state.server_state = 1;
    CReply reply = Saved(CReply());
    if (reply.Status() != kStatusOk) return reply;
    Log("media server started");
    *after = [this] {
        SendEvent(EventTargets(), BuildEventDatagram(1005, 1, std::string(), std::string()));
    };
    return reply;
}

CReply CAgent::OnStopMediaServer(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    m_state.server_state = 0;
    Log("media server stopped");
    return Saved(CReply());
}

CReply CAgent::OnGetServerState(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    return Value(protocol::kReplyState, m_state.server_state);
}

CReply CAgent::OnQueryNetworkStatus(const CRequest&, std::uint32_t, After*) {
    return Value(protocol::kReplyNetworkStatus, ListenerUp() ? 1 : 0);  // 1: the agent is reachable
}

CReply CAgent::OnGetStreamState(const CRequest&, std::uint32_t, After*) {
    return Value(protocol::kReplyStreamState, m_http.Transfers());  // files being sent now
}

CReply CAgent::OnQueryWMPStatus(const CRequest&, std::uint32_t, After*) {
    return Value(protocol::kReplyIsWmpExists, 0);  // no Windows Media Player behind this agent
}

CReply CAgent::OnNotifyAuthorizationChange(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    if (m_state.authorization_changes < INT_MAX) ++m_state.authorization_changes;
    CReply reply;
    reply.Add(protocol::kReplyPrRevocation, 0);
    reply.Add(protocol::kReplyPrIndividualization, 1);
    return Saved(reply);
}

// ---------------------------------------------------------------- folders

// A folder is shared for the account behind the request only when that
// account may read it: the protocol itself names nobody.  The check is made
// on the canonical root recorded in checked, and the share then takes that
// root only while it is still the directory that was checked.
bool CAgent::CallerMayShare(const CRequest& request, CSharedFolder* checked, CReply* refusal) {
    if (!RecordRoot(checked)) {
        *refusal = CReply(kStatusNotADirectory);
        return false;
    }
    std::string why = "no account is known for the request";
    const int answer =
        request.caller_may_read ? request.caller_may_read(checked->root, &why) : os::kPeerUnknown;
    if (answer == os::kPeerMayRead) return true;
    Log("refused to share " + checked->path + " (" + std::to_string(kStatusNotPermitted) +
        "): " + why);
    *refusal = CReply(kStatusNotPermitted);
    return false;
}

namespace {

// The root that was checked, as long as it is still there (under m_mutex).
bool TakeCheckedRoot(const CSharedFolder& checked, CSharedFolder* target) {
    std::string now;
    if (!CurrentRoot(checked, &now)) return false;
    target->root = checked.root;
    target->root_volume = checked.root_volume;
    target->root_file = checked.root_file;
    return true;
}

}  // namespace

CReply CAgent::OnShareFolder(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    std::string folder;
    if (!AbsolutePath(request, "Folder", &folder, &error)) return error;
    if (!Listable(folder)) return CReply(kStatusNotListable);
    if (os::PathKindUtf8(folder.c_str()) != os::kPathDirectory) return CReply(kStatusNotADirectory);
    CSharedFolder checked;
    checked.path = folder;
    if (!CallerMayShare(request, &checked, &error)) return error;
    CLock lock(m_mutex);
    // Sharing a folder again records its root as it is now.
    for (CSharedFolder& shared : m_state.folders)
        if (SamePath(shared.path, folder)) {
            std::string root;
            if (CurrentRoot(shared, &root)) return CReply();
            if (!TakeCheckedRoot(checked, &shared)) return CReply(kStatusNotADirectory);
            Log("shared " + folder + " again: its root is now " + shared.root);
            return Saved(CReply());
        }
    if (m_state.folders.size() >= kMaxFolders) return CReply(kStatusTooManyFolders);
    CSharedFolder shared;
    shared.path = folder;
    if (!TakeCheckedRoot(checked, &shared)) return CReply(kStatusNotADirectory);
    m_state.folders.push_back(shared);
    Log("shared " + folder);
    CReply reply = Saved(CReply());
    m_scanner->Rescan();
    return reply;
}

CReply CAgent::OnShareFolderEx(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    std::string folder, list;
    if (!AbsolutePath(request, "Folder", &folder, &error) ||
        !Text(request, "NonShareFolderList", &list, &error))
        return error;
    if (!Listable(folder)) return CReply(kStatusNotListable);
    std::vector<std::string> exclusions = SplitExclusions(list, folder);
    for (const std::string& exclusion : exclusions)
        if (!Listable(exclusion)) return CReply(kStatusNotListable);
    if (os::PathKindUtf8(folder.c_str()) != os::kPathDirectory) return CReply(kStatusNotADirectory);
    CSharedFolder checked;
    checked.path = folder;
    if (!CallerMayShare(request, &checked, &error)) return error;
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
    CSharedFolder shared = *target;
    if (!TakeCheckedRoot(checked, &shared)) {
        m_state = m_saved_state;
        return CReply(kStatusNotADirectory);
    }
    *target = shared;
    target->exclusions = std::move(exclusions);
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
    // A relative folder stored by an older agent can still be unshared by
    // its text, above; any other relative path names nothing here.
    return CReply(os::IsAbsolutePathUtf8(folder.c_str()) ? kStatusNotFound : kStatusNotAbsolute);
}

CReply CAgent::OnQuerySharedFolders(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    std::string body;
    long long count = 0;
    // A folder that came from an older state file with a line end in its
    // name is left out rather than listed as two.
    for (const CSharedFolder& folder : m_state.folders) {
        if (HasLineEnd(folder.path)) continue;
        body += folder.path + "\r\n";
        ++count;
    }
    CReply reply;
    reply.Add(protocol::kReplyCount, count);
    reply.SetBody(body);
    return reply;
}

CReply CAgent::OnQuerySharedFoldersEx(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    std::string body;
    long long count = 0;
    for (const CSharedFolder& folder : m_state.folders) {
        if (!Listable(folder)) continue;  // from an older state file: see Listable
        body += folder.path + "," + JoinExclusions(folder.exclusions) + "\r\n";
        ++count;
    }
    CReply reply;
    reply.Add(protocol::kReplyCount, count);
    reply.SetBody(body);
    return reply;
}

CReply CAgent::OnHideSharingFiles(const CRequest& request, std::uint32_t, After*) {
    CReply error;
    std::string path;
    if (!AbsolutePath(request, "FilePath", &path, &error)) return error;
    // Every entry can be listed and undone with the extension commands: the
    // list codes '|', and CR or LF could not come back in a request line.
    if (path.find_first_of("\r\n") != std::string::npos) return CReply(kStatusNotListable);
    if (path.size() > kMaxHiddenPathBytes) return CReply(kStatusTooManyHidden);
    // Another spelling of the same file is the same entry; a path that names
    // nothing has no other spelling, and the list is compared as text.
    std::string canonical;
    const bool exists = os::CanonicalPathUtf8(path.c_str(), &canonical);
    CLock lock(m_mutex);
    std::size_t bytes = path.size();
    for (const std::string& hidden : m_state.hidden) {
        std::string form;
        if (hidden == path ||
            (exists && os::CanonicalPathUtf8(hidden.c_str(), &form) && form == canonical))
            return CReply();
        bytes += hidden.size();
    }
    if (m_state.hidden.size() >= kMaxHidden || bytes > kMaxHiddenBytes) {
        Log("the hidden list is full (" + std::to_string(m_state.hidden.size()) +
            " entries): " + path + " is not hidden");
        return CReply(kStatusTooManyHidden);
    }
    m_state.hidden.push_back(path);
    Log("hidden " + path);
    CReply reply = Saved(CReply());
    m_scanner->Rescan();
    return reply;
}

// From entry from on, as many as fit a buffer of buffer_size bytes (its
// terminator included) and the reply's header; at least one, so that a
// client with a buffer too small learns from ExtBufSize what it needs.
std::string CAgent::ListHidden(std::size_t from, int buffer_size) {
    CLock lock(m_mutex);
    const std::size_t room = std::min<std::size_t>(
        buffer_size > 1 ? static_cast<std::size_t>(buffer_size) - 1 : 0, kMaxReplyHeaderBytes / 2);
    std::string list = std::to_string(m_state.hidden.size());
    for (std::size_t i = from; i < m_state.hidden.size(); ++i) {
        const std::string entry = "|" + tools::HiddenEntry(m_state.hidden[i]);
        if (i > from && list.size() + entry.size() > room) break;
        list += entry;
    }
    return list;
}

CReply CAgent::Unhide(const std::string& path) {
    CLock lock(m_mutex);
    for (std::size_t i = 0; i < m_state.hidden.size(); ++i) {
        if (m_state.hidden[i] != path) continue;
        m_state.hidden.erase(m_state.hidden.begin() + static_cast<std::ptrdiff_t>(i));
        Log("shown again " + path);
        CReply reply = Saved(CReply());
        if (reply.Status() != kStatusOk) return reply;
        m_scanner->Rescan();
        reply.Add("ExtBuf", std::string("shown again"));
        reply.Add("ExtBufSize", static_cast<long long>(sizeof "shown again"));
        return reply;
    }
    return CReply(kStatusNotFound);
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
    reply.Add(protocol::kReplyAudioSize, m_state.audio_min);
    reply.Add(protocol::kReplyVideoSize, m_state.video_min);
    reply.Add(protocol::kReplyImgSize, m_state.image_min);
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
    return Value(protocol::kReplyQuality, m_state.quality);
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
    reply.Add(protocol::kReplyUdn, m_state.udn);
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
    reply.Add(protocol::kReplyFriendlyName, m_state.friendly_name);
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
    return Value(protocol::kReplyLogState, m_state.log_state);
}

// ---------------------------------------------------------------- scanning

CReply CAgent::OnPauseScanFolder(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    m_state.scan_paused = true;
    CReply reply = Saved(CReply());
    if (reply.Status() == kStatusOk) m_scanner->Pause();
    return reply;
}

CReply CAgent::OnResumeScanFolder(const CRequest&, std::uint32_t, After*) {
    CLock lock(m_mutex);
    m_state.scan_paused = false;
    CReply reply = Saved(CReply());
    if (reply.Status() == kStatusOk) m_scanner->Resume();
    return reply;
}

CReply CAgent::OnQueryScanState(const CRequest&, std::uint32_t, After*) {
    CReply reply;
    reply.Add(protocol::kReplyScanState, m_scanner->State());
    reply.Add(protocol::kReplyCount, static_cast<long long>(m_scanner->Count()));
    return reply;
}

// ---------------------------------------------------------------- media files

// Both look-ups answer a servable file's URL in "FileURL": its path under
// /files/, or its virtual name under /virtual/.
CReply CAgent::UrlReply(const CRequest& request, bool virtual_url) {
    CReply error;
    std::string path, canonical;
    if (!AbsolutePath(request, "FilePath", &path, &error)) return error;
    if (!ServerStarted()) return CReply(kStatusServerStopped);
    std::int64_t size = 0;
    std::FILE* file = OpenServable(path, &canonical, &size);
    if (file == nullptr) return CReply(kStatusNotFound);
    std::fclose(file);
    CLock lock(m_mutex);
    CReply reply;
    reply.Add(protocol::kReplyFileUrl, virtual_url ? VirtualUrl(canonical) : FileUrl(canonical));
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
    if (!AbsolutePath(request, "FilePath", &path, &error) ||
        !Number(request, "ClientPort", &port, &error) ||
        !Text(request, "TNFilePath", &thumbnail, &error))
        return error;
    long long thumbnail_bytes = -1;
    CPicture picture;
    if (!thumbnail.empty() && !ReadThumbnail(thumbnail, &thumbnail_bytes, &picture))
        return CReply(kStatusThumbnailUnreadable);
    if (!ServerStarted()) return CReply(kStatusServerStopped);
    std::int64_t size = 0;
    std::FILE* file = OpenServable(path, &canonical, &size);
    if (file == nullptr) return CReply(kStatusNotFound);
    std::fclose(file);
    bool art_changed = false;
    CLock lock(m_mutex);
    // A picture players can show becomes the file's album art.
    if (!picture.mime.empty() &&
        (m_thumbnails.size() < kMaxThumbnails || m_thumbnails.count(canonical) != 0)) {
        CThumbnail& art = m_thumbnails[canonical];
        art_changed = art.path != thumbnail || art.picture.mime != picture.mime ||
                      art.picture.width != picture.width || art.picture.height != picture.height;
        art.path = thumbnail;
        art.picture = picture;
        if (art_changed) ++m_art_version;
    }
    std::string text = "FilePath: " + canonical + "\r\nURL: " + FileUrl(canonical) +
                       "\r\nVirtualURL: " + VirtualUrl(canonical) +
                       "\r\nMimeType: " + MimeType(canonical) +
                       "\r\nSize: " + std::to_string(size) + "\r\n";
    if (thumbnail_bytes >= 0)
        text += "Thumbnail: " + thumbnail + " (" + std::to_string(thumbnail_bytes) + " bytes)\r\n";
    CClientPort target;
    target.ip = peer_ip;
    target.port = port;
    *after = [this, text, path, target, art_changed] {
        if (art_changed) MediaChanged();
        const std::string result_path = m_results.Create(text);
        if (result_path.empty()) {
            Log("cannot create a result file in " + m_data_dir);
            return;
        }
        const std::string datagram = BuildEventDatagram(1006, kStatusOk, path, result_path);
        if (datagram.empty()) {
            m_results.Remove(result_path);
            return;
        }
        std::vector<CClientPort> targets;
        if (target.port > 0 && target.port < 65536)
            targets.push_back(target);
        else
            targets = EventTargets();
        SendEvent(targets, datagram);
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
        case kExtInfo: {
            std::vector<std::string> interfaces;
            {
                CLock lock(m_mutex);
                interfaces = m_state.upnp_interfaces;
            }
            result = std::string("ovms-agent ") + kAgentVersion + "; port " +
                     std::to_string(Port()) + "; http " + std::to_string(HttpPort()) + "; files " +
                     std::to_string(m_scanner->Count()) + "; " + tools::UpnpInfoField(interfaces);
            break;
        }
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
        case kExtListHidden: {
            int from = 0;
            if (!parameter.empty() && (!ParseNumber(parameter, &from) || from < 0))
                return CReply(kStatusBadArgument);
            result = ListHidden(static_cast<std::size_t>(from), size);
            break;
        }
        case kExtUnhide:
            return Unhide(parameter);
        default:
            return CReply(kStatusUnknownExtension);
    }
    CReply reply;
    reply.Add(protocol::kReplyExtBuf, result);
    // What the result needs, terminator included; the client copies it
    // only when its buffer is larger than the text.
    reply.Add(protocol::kReplyExtBufSize, static_cast<long long>(result.size() + 1));
    return reply;
}

}  // namespace agent
