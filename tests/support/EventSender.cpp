#include "support/EventSender.h"
#include "os/testing.h"

#include <chrono>

namespace {

void PutInt(std::string* out, std::int32_t value) {
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string EventDatagram(std::int32_t type, std::int32_t status, std::int32_t text_length,
                          const std::string& text, bool terminate) {
    std::string bytes;
    PutInt(&bytes, type);
    PutInt(&bytes, status);
    PutInt(&bytes, text_length);
    bytes += text;
    if (terminate) bytes.push_back('\0');
    return bytes;
}

std::string ResultFileName(const std::string& tag) {
    static const char kHex[] = "0123456789abcdef";
    std::string digits;
    for (unsigned char c : tag.substr(0, 16)) {
        digits += kHex[c >> 4];
        digits += kHex[c & 15];
    }
    digits.resize(32, '0');
    return "OVMSResult" + digits + ".txt";
}

std::string EventDatagram(std::int32_t type, std::int32_t status, const std::string& path,
                          const std::string& result_path) {
    return EventDatagram(type, status, static_cast<std::int32_t>(path.size() + 1),
                         path + result_path);
}

EventSender::EventSender() : m_socket(os::UdpSocket()) {}

EventSender::~EventSender() { os::CloseSocket(m_socket); }

bool EventSender::Send(int port, const std::string& bytes) {
    return os::SendTo(m_socket, bytes.data(), static_cast<int>(bytes.size()), os::kLoopback,
                      static_cast<std::uint16_t>(port)) == static_cast<int>(bytes.size());
}

std::string Utf8Of(const OV_WCHAR* text) {
    if (!text) return "(null)";
    const int units = static_cast<int>(os::WideLength(text));
    if (units == 0) return std::string();
    std::string out(static_cast<std::size_t>(units) * 3 + 1, '\0');
    const int n = os::Utf16ToUtf8(text, units, &out[0], static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

void RecordingHost::Record(const char* operation, int status, const OV_WCHAR* path,
                           const OV_WCHAR* result) {
    HostCall call;
    call.operation = operation;
    call.status = status;
    call.path = path ? Utf8Of(path) : std::string();
    if (path) call.path_units = path;
    call.result = result ? Utf8Of(result) : std::string();
    call.result_file_present = !watched_file.empty() && os::PathExists(watched_file.c_str());
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(call);
    m_changed.notify_all();
}

void RecordingHost::OnNotifyPath1(int status, const OV_WCHAR* file_path) {
    Record("OnNotifyPath1", status, file_path, 0);
}
void RecordingHost::OnNotifyPath2(int status, const OV_WCHAR* file_path) {
    Record("OnNotifyPath2", status, file_path, 0);
}
void RecordingHost::OnNotifyPath3(int status, const OV_WCHAR* file_path) {
    Record("OnNotifyPath3", status, file_path, 0);
}
void RecordingHost::OnNotifyPath4(int status, const OV_WCHAR* file_path) {
    Record("OnNotifyPath4", status, file_path, 0);
}
void RecordingHost::OnNotifyServerWakeUP(int status) {
    Record("OnNotifyServerWakeUP", status, 0, 0);
}
void RecordingHost::OnNotifyReserved(int status) { Record("OnNotifyReserved", status, 0, 0); }
void RecordingHost::OnNotifyPathResult(int status, const OV_WCHAR* file_path,
                                       const OV_WCHAR* result) {
    Record("OnNotifyPathResult", status, file_path, result);
}

bool RecordingHost::WaitForCalls(std::size_t count, int milliseconds) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                              [&] { return m_calls.size() >= count; });
}

std::vector<HostCall> RecordingHost::Calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
}

bool SendAndSettle(EventSender& sender, int port, RecordingHost& host, int marker_status) {
    const std::size_t before = host.Calls().size();
    if (!sender.Send(port, EventDatagram(MS_EVENT_SERVER_WAKEUP, marker_status, std::string())))
        return false;
    // Datagrams on the loopback interface arrive in order, one at a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<HostCall> calls = host.Calls();
        for (std::size_t i = before; i < calls.size(); ++i)
            if (calls[i].operation == "OnNotifyServerWakeUP" && calls[i].status == marker_status)
                return true;
        host.WaitForCalls(calls.size() + 1, 20);
    }
    return false;
}
