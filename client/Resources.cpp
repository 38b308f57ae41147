// The URL look-ups and GetResfromPath, each in a narrow and a UTF-16 variant.
// The lines of the UTF-16 GetResfromPath go to the UTF-16 entry of the debug
// log, those of the narrow one to the narrow entry.
#include "client/Resources.h"

#include <cstdio>
#include <string>

#include "client/ClientMediaServer.h"
#include "client/OperationFrame.h"
#include "common/Text.h"
#include "log/DebugLog.h"
#include "supervision/RSHash.h"

std::atomic<int> s_thumbnail_serial(0);
const char kAlbumArtFolder[] = "VivovaAlbumArt";

namespace {

// ---------------------------------------------------------------- URLs
// The narrow buffer's size is not passed: the header fixes it
// (OV_MS_URL_BUFFER_SIZE), and a longer URL is not copied.
int NarrowUrl(CClientMediaServer& client, RequestId id, const char* file_path, char* url) {
    if (!file_path || !url) return MS_RC_TYPE_CONFLIC;
    return RunExchange(
               client,
               [&](Exchanged& e) { CopyBounded(e, client.m_file_url, url, OV_MS_URL_BUFFER_SIZE); },
               id, file_path)
        .result;
}

// A URL that does not fit the 1024 units leaves an empty text; the result
// stays the agent's.  `url_checked`: GetVirtualURLfromPath refuses a null
// buffer, GetURLfromPath runs the exchange and writes nothing.
int WideUrl(CClientMediaServer& client, RequestId id, const os::wchar* file_path, os::wchar* url,
            bool url_checked) {
    if (!file_path || (url_checked && !url)) return MS_RC_TYPE_CONFLIC;
    const std::string path = ToUtf8(file_path);
    return RunExchange(
               client,
               [&](Exchanged& e) {
                   if (e.result == MS_RC_OK && url)
                       ToUtf16Bounded(client.m_file_url.c_str(), -1, url, OV_MS_WURL_UNITS);
               },
               id, path.c_str())
        .result;
}

// ---------------------------------------------------------------- resources
const int kPathBufferSize = 1024;

struct LogLine {
    const char* narrow;
    const os::wchar* wide;
};
const LogLine kResEnter = {"[OVRUDidado] GetResfromPath() Enter",
                           OS_W("[OVRUDidado] GetResfromPath(WSTR)  Enter")};
const LogLine kResCreated = {"[OVRUDidado] GetResfromPath() Create TN Success!",
                             OS_W("[OVRUDidado] GetResfromPath(WSTR) Create TN Success!")};
const LogLine kResEnd = {"[OVRUDidado] GetResfromPath() End",
                         OS_W("[OVRUDidado] GetResfromPath(WSTR) End")};

void Log(const LogLine& line, bool wide) {
    if (wide)
        DebugLogW(OS_W("%s"), line.wide);
    else
        DebugLog("%s", line.narrow);
}

bool ThumbnailArgumentsValid(const void* file_path, const unsigned char* tn_data, int tn_size) {
    if (!file_path) return false;
    if (tn_data) return tn_size > 0;
    return tn_size <= 0;
}

// A path that the request would refuse (CR or LF) is refused before the
// thumbnail is written, so that no file is left that the agent never hears of.
bool PathFitsRequest(const std::string& utf8_path) {
    return utf8_path.find_first_of("\r\n") == std::string::npos;
}

// Writes the thumbnail into the album-art folder and names the file in
// `tn_path`.  MS_RC_NO_ART_FOLDER, with nothing written and the serial left
// alone, when there is no data directory or no album-art folder.  A file
// that cannot be created or written is not reported: the agent is told its
// name all the same.
int WriteThumbnail(const CClientMediaServer& client, const std::string& utf8_path,
                   const unsigned char* tn_data, int tn_size, char* tn_path) {
    if (!client.DataDirectory()[0]) return MS_RC_NO_ART_FOLDER;
    char folder[kPathBufferSize];
    std::snprintf(folder, sizeof folder, "%s%s", client.DataDirectory(), kAlbumArtFolder);
    if (!os::IsDirectory(folder)) return MS_RC_NO_ART_FOLDER;

    const int serial = s_thumbnail_serial.fetch_add(1) + 1;
    // The name key: the path, "_" and the serial's low byte, zero included.
    std::string key = utf8_path;
    key += '_';
    key += static_cast<char>(static_cast<unsigned>(serial) & 0xFFu);
    const int hash = RSHash(key.data(), static_cast<int>(key.size()));
    // The data directory holds at most 259 characters, so the name fits; a
    // name that did not would be sent empty rather than cut.
    const int length = std::snprintf(tn_path, kPathBufferSize, "%s" OS_SEP "%d.jpg", folder, hash);
    if (length < 0 || length >= kPathBufferSize) {
        tn_path[0] = 0;
        return MS_RC_OK;
    }

    if (std::FILE* file = os::OpenFile(tn_path, "wb")) {
        std::fwrite(tn_data, 1, static_cast<std::size_t>(tn_size), file);
        std::fclose(file);
    }
    return MS_RC_OK;
}

int Resource(CClientMediaServer& client, const std::string& utf8_path, const unsigned char* tn_data,
             int tn_size, bool wide) {
    char tn_path[kPathBufferSize] = "";
    if (tn_data) {
        const int written = WriteThumbnail(client, utf8_path, tn_data, tn_size, tn_path);
        if (written != MS_RC_OK) return written;
    }
    Log(kResCreated, wide);
    Exchanged r = RunRequest(client, kReqGetResfromPath, utf8_path.c_str(), client.EventPort(),
                             static_cast<const char*>(tn_path));
    if (!r.NotConnected()) Log(kResEnd, wide);
    return r.result;
}

}  // namespace

int CClientMediaServer::GetVirtualURLfromPath(const OV_WCHAR* file_path, OV_WCHAR* url) {
    return Guard([&] { return WideUrl(*this, kReqGetVirtualURLfromPath, file_path, url, true); });
}

int CClientMediaServer::GetVirtualURLfromPath(const char* file_path, char* url) {
    return Guard([&] { return NarrowUrl(*this, kReqGetVirtualURLfromPath, file_path, url); });
}

int CClientMediaServer::GetURLfromPath(const OV_WCHAR* file_path, OV_WCHAR* url) {
    return Guard([&] { return WideUrl(*this, kReqGetURLfromPath, file_path, url, false); });
}

int CClientMediaServer::GetURLfromPath(const char* file_path, char* url) {
    return Guard([&] { return NarrowUrl(*this, kReqGetURLfromPath, file_path, url); });
}

// The checks come first, before any log line or file work.
int CClientMediaServer::GetResfromPath(const OV_WCHAR* file_path, const unsigned char* tn_data,
                                       int tn_size) {
    return Guard([&] {
        if (!ThumbnailArgumentsValid(file_path, tn_data, tn_size)) return MS_RC_TYPE_CONFLIC;
        const std::string path = ToUtf8(file_path);
        if (!PathFitsRequest(path)) return MS_RC_TYPE_CONFLIC;
        Log(kResEnter, true);
        return Resource(*this, path, tn_data, tn_size, true);
    });
}

int CClientMediaServer::GetResfromPath(const char* file_path, const unsigned char* tn_data,
                                       int tn_size) {
    return Guard([&] {
        if (!ThumbnailArgumentsValid(file_path, tn_data, tn_size)) return MS_RC_TYPE_CONFLIC;
        const std::string path = file_path;
        if (!PathFitsRequest(path)) return MS_RC_TYPE_CONFLIC;
        Log(kResEnter, false);
        return Resource(*this, path, tn_data, tn_size, false);
    });
}
