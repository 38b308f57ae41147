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
               [&](Exchanged& e) {
                   CopyBounded(e, client.Reply().m_file_url, url, OV_MS_URL_BUFFER_SIZE);
               },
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
                       ToUtf16Bounded(client.Reply().m_file_url.c_str(), -1, url, OV_MS_WURL_UNITS);
               },
               id, path.c_str())
        .result;
}

// ---------------------------------------------------------------- resources
const int kPathBufferSize = 1024;
const int kNameSize = 16;  // "%d.jpg" of a non-negative int and its terminator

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

// The thumbnail's file name for `serial` in `tn_name` and its path in the
// album-art folder in `tn_path`: the RS hash of the path, "_" and the
// serial's low byte (zero included).  The data directory holds at most 259
// characters, so the name fits; a name that did not would be sent empty
// rather than cut.
void ThumbnailName(const char* folder, const std::string& utf8_path, int serial, char* tn_name,
                   char* tn_path) {
    std::string key = utf8_path;
    key += '_';
    key += static_cast<char>(static_cast<unsigned>(serial) & 0xFFu);
    const int hash = RSHash(key.data(), static_cast<int>(key.size()));
    std::snprintf(tn_name, kNameSize, "%d.jpg", hash);
    const int length = std::snprintf(tn_path, kPathBufferSize, "%s" OS_SEP "%s", folder, tn_name);
    if (length < 0 || length >= kPathBufferSize) tn_path[0] = 0;
}

// The file is created new under a temporary name in the album-art folder,
// reached without following a link, and renamed into place: a link planted
// at the thumbnail's name, which anyone can foresee, is replaced and never
// written through.  A file that cannot be written is not reported: the
// agent is told its name all the same.
void WriteThumbnail(const char* data_dir, const char* tn_name, const char* tn_path,
                    const unsigned char* tn_data, int tn_size) {
    if (!tn_path[0]) return;
    os::WriteNewFileInside(data_dir, kAlbumArtFolder, tn_name, tn_data,
                           static_cast<std::size_t>(tn_size));
}

// Under the request mutex from the first check to the reply.  The request is
// formatted with the thumbnail's name before anything is written: a request
// too long for the buffer is refused (MS_RC_TYPE_CONFLIC) with no log line,
// no file and the serial left alone.  MS_RC_NO_ART_FOLDER, likewise with
// nothing written, when there is no data directory or no album-art folder.
int Resource(CClientMediaServer& client, const std::string& utf8_path, const unsigned char* tn_data,
             int tn_size, bool wide) {
    CExchangeFrame frame(client);
    const int port = client.EventPort();
    char tn_path[kPathBufferSize] = "";
    char tn_name[kNameSize] = "";
    char folder[kPathBufferSize];
    std::snprintf(folder, sizeof folder, "%s%s", client.DataDirectory(), kAlbumArtFolder);
    const bool has_folder = client.DataDirectory()[0] && os::IsDirectory(folder);
    for (;;) {
        const int current = s_thumbnail_serial.load();
        if (tn_data && has_folder) ThumbnailName(folder, utf8_path, current + 1, tn_name, tn_path);
        const int formatted = frame.Format(kReqGetResfromPath, utf8_path.c_str(), port,
                                           static_cast<const char*>(tn_path));
        if (formatted != MS_RC_OK) return formatted;
        if (!tn_data || !has_folder) break;
        // The serial is the process's: another client object may have
        // taken this one meanwhile, and the name goes with the serial.
        int expected = current;
        if (s_thumbnail_serial.compare_exchange_strong(expected, current + 1)) break;
    }
    Log(kResEnter, wide);
    if (tn_data) {
        if (!has_folder) return MS_RC_NO_ART_FOLDER;
        WriteThumbnail(client.DataDirectory(), tn_name, tn_path, tn_data, tn_size);
    }
    Log(kResCreated, wide);
    Exchanged r;
    r.result = frame.Send(&r.sent);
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
        return Resource(*this, path, tn_data, tn_size, true);
    });
}

int CClientMediaServer::GetResfromPath(const char* file_path, const unsigned char* tn_data,
                                       int tn_size) {
    return Guard([&] {
        if (!ThumbnailArgumentsValid(file_path, tn_data, tn_size)) return MS_RC_TYPE_CONFLIC;
        const std::string path = file_path;
        return Resource(*this, path, tn_data, tn_size, false);
    });
}
