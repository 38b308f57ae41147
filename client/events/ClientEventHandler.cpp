// The client event handler: decodes one event datagram of the agent and calls
// the host's IOV_MS_EventHandler on the event thread.
//
// Datagram: type, status and text length L (32-bit little-endian each), then
// the text field: the file path in UTF-8 (L - 1 bytes), directly followed by
// the result-file path and one zero byte.
//
// Choices where the protocol leaves the behaviour open (docs/agent-guide.md,
// "Event datagrams", tells agent writers):
// - Each event passes its own texts: a text that the event does not supply,
//   or that cannot be had, reaches the host empty, never as the text of an
//   earlier event.
// - A text longer than its buffer is dropped (passed empty), never cut: a cut
//   path names another file.  Bounds: file path 1023 UTF-16 units, result
//   text 4095 units, result-file path 1023 bytes.
// - A result file is read, and after type 1006 deleted, only when its path
//   is the client's data directory followed by a result file's name
//   (common/ResultFiles.h) and it is a regular file with one name,
//   reached without following a link.  The settings files, the agent's lock
//   and state and the album-art folder never have that name.  It is opened once; the check, the reading and
//   the delete all go through what was opened, so a folder swapped for a
//   link in between leads nowhere.  Any other path is logged and neither
//   read nor deleted; the host is called all the same.  A datagram is
//   outside input, and the data directory lies in a folder that every local
//   user can write: a forged datagram must not make the library read or
//   delete a file of its choosing.
#include <cstring>

#include "client/ClientMediaServer.h"
#include "log/DebugLog.h"
#include "common/ResultFiles.h"

namespace {

const int kHeaderSize = 12;
const int kPathUnits = 1024;
const int kResultUnits = 4096;
const int kResultPathSize = 1024;
// The UTF-8 form of 4095 UTF-16 units takes at most three bytes a unit; a
// file with more bytes cannot fit the result buffer.
const std::size_t kResultBytes = 3 * (kResultUnits - 1);

// Process-wide and used only on the event thread, one datagram at a time.
// The last unit of each text buffer is never written, so a text is always
// terminated within its buffer.
unsigned char s_event[CDaemon::kDatagramSize];
os::wchar s_event_path_w[kPathUnits];
os::wchar s_event_result_w[kResultUnits];
// The bytes of the result file, with room to see that a file is too long and
// for the terminator: no allocation per event.
char s_result_bytes[kResultBytes + 2];

// The 32-bit little-endian field at `offset`, or 0 when the datagram ends
// before it (the rest of s_event still holds an earlier datagram).
std::int32_t Field(int length, int offset) {
    if (length < offset + 4) return 0;
    const unsigned char* b = s_event + offset;
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

// UTF-8 into a text buffer of `units` units, terminator included.  A text that
// does not fit leaves the buffer empty and gives false.
bool ConvertText(const char* utf8, int length, os::wchar* out, int units) {
    out[0] = 0;
    if (length <= 0) return true;
    const int written = os::Utf8ToUtf16(utf8, length, out, units - 1);
    if (written <= 0) {
        out[0] = 0;  // a conversion that does not fit may have written part of it
        return false;
    }
    out[written] = 0;
    return true;
}

// The result file in text mode (CR LF reads as LF) into s_event_result_w.
void ReadResultFile(os::inside_file_t file) {
    const std::size_t read = os::ReadInsideText(file, s_result_bytes, kResultBytes + 1);
    // The text ends at its first zero byte, whatever follows it: only a text
    // longer than the bound is dropped.
    const void* zero = std::memchr(s_result_bytes, 0, read);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - s_result_bytes) : read;
    if (length > kResultBytes) {
        DebugLogW(
            OS_W("[CClientMediaServer::CClientEventHandler] operator() result too long, dropped"));
        return;
    }
    s_result_bytes[length] = 0;
    if (!ConvertText(s_result_bytes, static_cast<int>(length), s_event_result_w, kResultUnits))
        DebugLogW(
            OS_W("[CClientMediaServer::CClientEventHandler] operator() result too long, dropped"));
}

typedef void (IOV_MS_EventHandler::*PathCall)(int status, const OV_WCHAR* file_path);

enum EventCall { kPathOnly, kWakeUp, kPathResult };

struct EventRow {
    std::int32_t type;
    EventCall call;
    PathCall path_call;  // kPathOnly rows
};

// The event types and the host operation each one calls.
const EventRow kEventTable[] = {
    {MS_EVENT_PATH_1, kPathOnly, &IOV_MS_EventHandler::OnNotifyPath1},
    {MS_EVENT_PATH_2, kPathOnly, &IOV_MS_EventHandler::OnNotifyPath2},
    {MS_EVENT_PATH_3, kPathOnly, &IOV_MS_EventHandler::OnNotifyPath3},
    {MS_EVENT_PATH_4, kPathOnly, &IOV_MS_EventHandler::OnNotifyPath4},
    {MS_EVENT_SERVER_WAKEUP, kWakeUp, 0},
    {MS_EVENT_PATH_RESULT, kPathResult, 0},
};

// One host call.  An exception thrown by the host's code stops at this
// boundary: the event thread goes on with the next datagram.
void Dispatch(IOV_MS_EventHandler* host, const EventRow& row, std::int32_t status,
              os::inside_file_t result_file) {
    try {
        switch (row.call) {
            case kPathOnly:
                (host->*row.path_call)(status, s_event_path_w);
                break;
            case kWakeUp:
                DebugLogW(OS_W("[CClientMediaServer::CClientEventHandler] OnNotifyServerWakeUP"));
                host->OnNotifyServerWakeUP(status);
                break;
            case kPathResult:
                host->OnNotifyPathResult(status, s_event_path_w, s_event_result_w);
                break;
        }
    } catch (...) {
        DebugLogW(OS_W("[CClientMediaServer::CClientEventHandler] operator() host handler threw"));
    }
    // After the host has had the text; a failure is ignored.
    if (row.call == kPathResult && result_file) os::RemoveInsideFile(result_file);
}

}  // namespace

void CClientMediaServer::CClientEventHandler::operator()(int length, const void* data) {
    IOV_MS_EventHandler* host = m_host_handler.load();
    if (!host || !data) return;
    if (length < 0) length = 0;
    if (length > CDaemon::kDatagramSize) length = CDaemon::kDatagramSize;
    std::memcpy(s_event, data, static_cast<std::size_t>(length));
    DebugLogW(OS_W("[CClientMediaServer::CClientEventHandler] operator() Enter"));

    char result_path[kResultPathSize];
    result_path[0] = 0;
    os::inside_file_t result_file = 0;
    s_event_path_w[0] = 0;
    s_event_result_w[0] = 0;
    const std::int32_t type = Field(length, 0);
    const std::int32_t status = Field(length, 4);

    if (length >= kHeaderSize) {
        const std::int32_t text_length = Field(length, 8);  // L
        const char* text = reinterpret_cast<const char*>(s_event + kHeaderSize);
        const std::size_t field = static_cast<std::size_t>(length - kHeaderSize);
        const char* zero = static_cast<const char*>(std::memchr(text, 0, field));
        const std::size_t s_length = zero ? static_cast<std::size_t>(zero - text) : field;  // S
        if (text_length > 0) {
            std::size_t path_bytes = static_cast<std::size_t>(text_length) - 1;
            if (path_bytes > s_length) path_bytes = s_length;
            if (!ConvertText(text, static_cast<int>(path_bytes), s_event_path_w, kPathUnits))
                DebugLogW(OS_W(
                    "[CClientMediaServer::CClientEventHandler] operator() path too long, dropped"));
        }
        if (text_length > 0 && field >= static_cast<std::size_t>(text_length) &&
            static_cast<std::size_t>(text_length) - 1 <= s_length) {
            const std::size_t from = static_cast<std::size_t>(text_length) - 1;
            std::size_t bytes = s_length - from;
            if (bytes > field - 1) bytes = field - 1;  // at most length - 13
            if (bytes >= sizeof result_path) {
                DebugLogW(
                    OS_W("[CClientMediaServer::CClientEventHandler] operator() result path too "
                         "long, dropped"));
            } else {
                std::memcpy(result_path, text + from, bytes);
                result_path[bytes] = 0;
            }
        }
        if (result_path[0]) {
            const char* data_dir = m_data_dir != nullptr ? m_data_dir : "";
            if (NamesResultFile(data_dir, result_path))
                result_file = os::OpenFileInside(data_dir, result_path);
            if (result_file)
                ReadResultFile(result_file);
            else
                DebugLogW(OS_W("[CClientMediaServer::CClientEventHandler] operator() result file "
                               "refused:%hs"),
                          result_path);
            DebugLogW(OS_W("[CClientMediaServer::CClientEventHandler] operator() status:%d, "
                           "FilePath:%s, Res:%s"),
                      status, s_event_path_w, s_event_result_w);
        }
    }

    for (std::size_t i = 0; i < sizeof kEventTable / sizeof kEventTable[0]; ++i) {
        const EventRow& row = kEventTable[i];
        if (row.type != type) continue;
        Dispatch(host, row, status, result_file);
        break;
    }
    os::CloseInsideFile(result_file);
    DebugLogW(OS_W("[CClientMediaServer::CClientEventHandler] operator() End"));
}

void CClientMediaServer::CClientEventHandler::OnForeignDatagram(std::uint32_t ip,
                                                                std::uint16_t port) {
    DebugLog("[CClientMediaServer::CClientEventHandler] datagram from %u.%u.%u.%u:%u dropped",
             static_cast<unsigned>(ip >> 24), static_cast<unsigned>((ip >> 16) & 0xFF),
             static_cast<unsigned>((ip >> 8) & 0xFF), static_cast<unsigned>(ip & 0xFF),
             static_cast<unsigned>(port));
}
