// The simple operations of IOV_MS_MediaServer: commands, numeric queries and
// setters, the text setters, the identity texts and the log switches.  Each
// is its checks, then the frame of OperationFrame.h, run through Guard.
#include <cstdio>
#include <cstring>

#include "client/ClientMediaServer.h"
#include "client/OperationFrame.h"
#include "common/Text.h"
#include "log/DebugLog.h"

namespace {

// ---------------------------------------------------------------- traces
// The logged queries and scan commands trace themselves on the UTF-16 entry
// of the debug log: an enter line before the checks, a failure line, and a
// closing line with the result, both written after the mutex is released.
struct WideTrace {
    const os::wchar* owner;  // the bracketed class name; null: not logged
    const os::wchar* name;   // the operation
    bool end_on_ok;          // closing line "End ret = %d" on MS_RC_OK
};

const os::wchar kHandlerOwner[] = OS_W("[CClientMediaServer::CClientEventHandler]");
const os::wchar kClientOwner[] = OS_W("[CClientMediaServer]");
const WideTrace kNoTrace = {0, 0, false};

// The switch is looked at before the call: with the log off (as it
// normally is) an operation pays one load, not a call that formats nothing.
void TraceEnter(const WideTrace& t) {
    if (t.owner && s_dump_msg.load(std::memory_order_relaxed) != 0)
        DebugLogW(OS_W("%s %s() Enter"), t.owner, t.name);
}

void TraceConflict(const WideTrace& t) {
    if (t.owner) DebugLogW(OS_W("%s %s() MS_RC_TYPE_CONFLIC"), t.owner, t.name);
}

// The line that follows the exchange: a failed connect has its own line.
void TraceExit(const WideTrace& t, const Exchanged& r) {
    if (!t.owner || s_dump_msg.load(std::memory_order_relaxed) == 0) return;
    if (r.NotConnected())
        DebugLogW(OS_W("%s %s() MS_RC_NOT_CONNECTED"), t.owner, t.name);
    else if (t.end_on_ok && r.result == MS_RC_OK)
        DebugLogW(OS_W("%s %s() End ret = %d"), t.owner, t.name, r.result);
    else
        DebugLogW(OS_W("%s %s() ret = %d"), t.owner, t.name, r.result);
}

// ---------------------------------------------------------------- numeric queries
// The queries that hand one reply number to the host.
struct NumericQuery {
    RequestId id;
    int ReplyFields::*field;
    WideTrace trace;
};

const NumericQuery kServerState = {
    kReqGetServerState, &ReplyFields::m_state, {kHandlerOwner, OS_W("GetServerState"), true}};
const NumericQuery kScanState = {
    kReqQueryScanState, &ReplyFields::m_scan_state, {kHandlerOwner, OS_W("QueryScanState"), true}};
const NumericQuery kNetworkStatus = {kReqQueryNetworkStatus, &ReplyFields::m_network_status,
                                     kNoTrace};
const NumericQuery kStreamState = {kReqGetStreamState, &ReplyFields::m_stream_state, kNoTrace};
const NumericQuery kQuality = {kReqGetQuality, &ReplyFields::m_quality, kNoTrace};
const NumericQuery kLogState = {kReqGetLogState, &ReplyFields::m_log_state, kNoTrace};

// Allocates nothing: the request is formatted into m_request and the reply
// parsed in the reader's buffer.
int QueryNumber(CClientMediaServer& client, const NumericQuery& query, int* out) {
    TraceEnter(query.trace);
    if (!out) {
        TraceConflict(query.trace);
        return MS_RC_TYPE_CONFLIC;
    }
    Exchanged r = RunExchange(
        client,
        [&](Exchanged& e) {
            if (e.result == MS_RC_OK) *out = client.Reply().*query.field;
        },
        query.id);
    TraceExit(query.trace, r);
    return r.result;
}

// A command without arguments whose result is the agent's status.
int Command(CClientMediaServer& client, RequestId id, const WideTrace& trace) {
    TraceEnter(trace);
    Exchanged r = RunRequest(client, id);
    TraceExit(trace, r);
    return r.result;
}

const WideTrace kPauseTrace = {kClientOwner, OS_W("PauseScanFolder"), false};
const WideTrace kResumeTrace = {kClientOwner, OS_W("ResumeScanFolder"), false};

// ---------------------------------------------------------------- texts
// The narrow text setters that log themselves: "[CClientMediaServer] <name>
// enter", then the value once the pointer is known to be good.
void LogSetterEnter(const char* name) { DebugLog("[CClientMediaServer] %s enter", name); }
void LogSetterValue(const char* value) { DebugLog("[CClientMediaServer]: %s", value); }

// SetFriendlyName's limits: 260 bytes for the narrow variant; for the UTF-16
// one, what the UTF-16 GetFriendlyName can hand back in its buffer of 260
// units with the terminator, so that a name that was set can be read.
const std::size_t kMaxFriendlyName = 260;
const std::size_t kMaxWideFriendlyName = OV_MS_WFRIENDLY_NAME_UNITS - 1;

}  // namespace

// ---------------------------------------------------------------- connection
// The connection is closed here, not only marked down: the next exchange
// opens a new socket, and the old one would otherwise stay open.  The mutex
// keeps it from being closed under an exchange in progress.
int CClientMediaServer::DropConnection() {
    return Guard([&] {
        os::MutexLock lock(m_request_mutex);
        CloseConnection();
        return MS_RC_OK;
    });
}

// ---------------------------------------------------------------- commands
int CClientMediaServer::StartMediaServer() {
    return Guard([&] { return Command(*this, kReqStartMediaServer, kNoTrace); });
}

int CClientMediaServer::StopMediaServer() {
    return Guard([&] { return Command(*this, kReqStopMediaServer, kNoTrace); });
}

int CClientMediaServer::NotifyAuthorizationChange() {
    return Guard([&] { return Command(*this, kReqNotifyAuthorizationChange, kNoTrace); });
}

int CClientMediaServer::PauseScanFolder() {
    return Guard([&] { return Command(*this, kReqPauseScanFolder, kPauseTrace); });
}

int CClientMediaServer::ResumeScanFolder() {
    return Guard([&] { return Command(*this, kReqResumeScanFolder, kResumeTrace); });
}

// ---------------------------------------------------------------- numeric queries
int CClientMediaServer::GetServerState(int* state) {
    return Guard([&] { return QueryNumber(*this, kServerState, state); });
}

int CClientMediaServer::QueryNetworkStatus(int* status) {
    return Guard([&] { return QueryNumber(*this, kNetworkStatus, status); });
}

int CClientMediaServer::GetStreamState(int* state) {
    return Guard([&] { return QueryNumber(*this, kStreamState, state); });
}

int CClientMediaServer::GetQuality(int* quality) {
    return Guard([&] { return QueryNumber(*this, kQuality, quality); });
}

int CClientMediaServer::QueryScanState(int* state) {
    return Guard([&] { return QueryNumber(*this, kScanState, state); });
}

int CClientMediaServer::GetLogState(int* state) {
    return Guard([&] { return QueryNumber(*this, kLogState, state); });
}

int CClientMediaServer::GetMinimumSize(int* audio, int* video, int* image) {
    return Guard([&] {
        if (!audio || !video || !image) return MS_RC_TYPE_CONFLIC;
        return RunExchange(
                   *this,
                   [&](Exchanged& e) {
                       if (e.result != MS_RC_OK) return;
                       *audio = m_audio_size;
                       *video = m_video_size;
                       *image = m_img_size;
                   },
                   kReqGetMinimumSize)
            .result;
    });
}

// The agent's answer is copied once the request went out, whatever the
// result: a reply that failed leaves the last known value.
int CClientMediaServer::QueryWMPStatus(bool* exists) {
    return Guard([&] {
        if (!exists) return MS_RC_TYPE_CONFLIC;
        return RunExchange(
                   *this,
                   [&](Exchanged& e) {
                       if (e.sent) *exists = m_wmp_exists;
                   },
                   kReqQueryWMPStatus)
            .result;
    });
}

// ---------------------------------------------------------------- numeric setters
// The upper bound is the only limit: zero and negative sizes are sent.
int CClientMediaServer::SetMinimumSize(int audio, int video, int image) {
    return Guard([&] {
        const int kMaxSize = 1073741824;
        if (audio > kMaxSize || video > kMaxSize || image > kMaxSize) return MS_RC_OUT_OF_RANGE;
        return RunRequest(*this, kReqSetMinimumSize, audio, video, image).result;
    });
}

int CClientMediaServer::SetQuality(int quality) {
    return Guard([&] { return RunRequest(*this, kReqSetQuality, quality).result; });
}

int CClientMediaServer::ServerSetAwayModeKeyValue(int value) {
    return Guard([&] { return RunRequest(*this, kReqServerSetAwayModeKeyValue, value).result; });
}

int CClientMediaServer::SetProcessPriority(int priority) {
    return Guard([&] {
        DebugLog("[CClientMediaServer] SetProcessPriority enter");
        if (priority == 0) return MS_RC_TYPE_CONFLIC;
        DebugLog("[CClientMediaServer]: %d", priority);
        return RunRequest(*this, kReqSetProcessPriority, priority).result;
    });
}

// The log switches are written for the agent to read at its next start, so
// they are written even when the agent cannot be reached now.  With no data
// directory they are not written at all: a bare file name would put the file
// wherever the system looks for unqualified profile files.
int CClientMediaServer::SetLogState(int flags) {
    return Guard([&] {
        CExchangeFrame frame(*this);
        if (m_data_dir[0]) {
            char path[kDataDirSize + 32];
            std::snprintf(path, sizeof path, "%sOVMediaServer.ini", m_data_dir);
            os::WriteProfileString("MediaServer", "LogDiscovery", (flags & 1) ? "Yes" : "No", path);
            os::WriteProfileString("MediaServer", "LogStreaming", (flags & 2) ? "Yes" : "No", path);
        }
        return frame.Exchange(kReqSetLogState, flags).result;
    });
}

// ---------------------------------------------------------------- services
// The client-port list entry is written before the exchange; its outcome does
// not change the result.
int CClientMediaServer::AddService(const char* protocol, int port, const char* url,
                                   int service_type) {
    return Guard([&] {
        if (!protocol || port <= 0 || !url || service_type < 0) return MS_RC_TYPE_CONFLIC;
        AddClientPort();
        return RunRequest(*this, kReqAddService, protocol, port, url, service_type).result;
    });
}

int CClientMediaServer::RemoveService(unsigned int service_type) {
    return Guard([&] {
        if (service_type > 2) return MS_RC_TYPE_CONFLIC;
        RemoveClientPort();
        return RunRequest(*this, kReqRemoveService, static_cast<int>(service_type)).result;
    });
}

// ---------------------------------------------------------------- folders
int CClientMediaServer::ShareFolder(const OV_WCHAR* folder) {
    return Guard([&] { return SendBounded(*this, kReqShareFolder, folder); });
}

int CClientMediaServer::ShareFolder(const char* folder) {
    return Guard([&] { return SendText(*this, kReqShareFolder, folder); });
}

int CClientMediaServer::RemoveFolderByName(const OV_WCHAR* folder) {
    return Guard([&] { return SendBounded(*this, kReqRemoveFolderByName, folder); });
}

int CClientMediaServer::RemoveFolderByName(const char* folder) {
    return Guard([&] { return SendText(*this, kReqRemoveFolderByName, folder); });
}

// ---------------------------------------------------------------- text setters
int CClientMediaServer::SetFriendlyName(const OV_WCHAR* name) {
    return Guard([&] {
        LogSetterEnter("SetFriendlyName");
        if (!name) return MS_RC_TYPE_CONFLIC;
        std::string utf8 = ToUtf8(name);
        LogSetterValue(utf8.c_str());
        if (os::WideLength(name) > kMaxWideFriendlyName) return MS_RC_NAME_TOO_LONG;
        return RunRequest(*this, kReqSetFriendlyName, utf8.c_str()).result;
    });
}

int CClientMediaServer::SetFriendlyName(const char* name) {
    return Guard([&] {
        LogSetterEnter("SetFriendlyName");
        if (!name) return MS_RC_TYPE_CONFLIC;
        LogSetterValue(name);
        if (std::strlen(name) > kMaxFriendlyName) return MS_RC_NAME_TOO_LONG;
        return RunRequest(*this, kReqSetFriendlyName, name).result;
    });
}

int CClientMediaServer::SetSimPath(const OV_WCHAR* path) {
    return Guard([&] {
        LogSetterEnter("SetSimPath");
        if (!path) return MS_RC_TYPE_CONFLIC;
        std::string utf8 = ToUtf8(path);
        LogSetterValue(utf8.c_str());
        return RunRequest(*this, kReqSetSimPath, utf8.c_str()).result;
    });
}

int CClientMediaServer::SetSimPath(const char* path) {
    return Guard([&] {
        LogSetterEnter("SetSimPath");
        if (!path) return MS_RC_TYPE_CONFLIC;
        LogSetterValue(path);
        return RunRequest(*this, kReqSetSimPath, path).result;
    });
}

// ---------------------------------------------------------------- identity texts
// The host's buffer goes out as the request's argument and receives the
// reply's value.  The interface does not pass the buffer's size: the header
// fixes it, and a value that does not fit is not copied (MS_RC_VALUE_TOO_LONG).
// The argument is the buffer's text: no byte past the buffer's size is read,
// and a buffer that holds no terminator within it (or a null one) fails the
// check, MS_RC_TYPE_CONFLIC, with nothing sent.
namespace {
bool BufferText(const char* buffer, std::size_t size, std::string* text) {
    if (!buffer) return false;
    for (std::size_t i = 0; i < size; ++i)
        if (buffer[i] == 0) {
            text->assign(buffer, i);
            return true;
        }
    return false;
}
}  // namespace
int CClientMediaServer::GetUDN(char* udn) {
    return Guard([&] {
        std::string argument;
        if (!BufferText(udn, OV_MS_UDN_BUFFER_SIZE, &argument)) return MS_RC_TYPE_CONFLIC;
        return RunExchange(
                   *this, [&](Exchanged& e) { CopyBounded(e, m_udn, udn, OV_MS_UDN_BUFFER_SIZE); },
                   kReqGetUDN, argument.c_str())
            .result;
    });
}

int CClientMediaServer::GetFriendlyName(char* name) {
    return Guard([&] {
        std::string argument;
        if (!BufferText(name, OV_MS_FRIENDLY_NAME_BUFFER_SIZE, &argument))
            return MS_RC_TYPE_CONFLIC;
        return RunExchange(
                   *this,
                   [&](Exchanged& e) {
                       CopyBounded(e, m_friendly_name, name, OV_MS_FRIENDLY_NAME_BUFFER_SIZE);
                   },
                   kReqGetFriendlyName, argument.c_str())
            .result;
    });
}

// The argument is read within the buffer's 260 units, as the narrow one is
// within its bytes: a buffer without a terminator there fails the check.
// The name is converted aside first, so that one that does not fit the 260
// units leaves the host's buffer as it was.
int CClientMediaServer::GetFriendlyName(OV_WCHAR* name) {
    return Guard([&] {
        if (!name) return MS_RC_TYPE_CONFLIC;
        std::size_t units = 0;
        while (units < OV_MS_WFRIENDLY_NAME_UNITS && name[units] != 0) ++units;
        if (units == OV_MS_WFRIENDLY_NAME_UNITS) return MS_RC_TYPE_CONFLIC;
        std::string utf8 = ToUtf8(name);
        return RunExchange(
                   *this,
                   [&](Exchanged& e) {
                       if (e.result != MS_RC_OK) return;
                       os::wchar converted[OV_MS_WFRIENDLY_NAME_UNITS];
                       if (!ToUtf16Bounded(m_friendly_name.c_str(), -1, converted,
                                           OV_MS_WFRIENDLY_NAME_UNITS)) {
                           e.result = MS_RC_VALUE_TOO_LONG;
                           return;
                       }
                       std::memcpy(name, converted,
                                   (os::WideLength(converted) + 1) * sizeof(os::wchar));
                   },
                   kReqGetFriendlyName, utf8.c_str())
            .result;
    });
}
