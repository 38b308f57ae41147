// Event datagrams for tests: a builder for the agent's wire format, a UDP
// sender on the loopback address, and a host event handler that records
// every call it gets.
#ifndef TESTS_SUPPORT_EVENTSENDER_H
#define TESTS_SUPPORT_EVENTSENDER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "OVRUDidado.h"
#include "os/os.h"

// type, status and L (32-bit little-endian each), then `text` as given and
// a zero byte when `terminate`.  The text field is the file path followed
// directly by the result-file path: pass them joined.
std::string EventDatagram(std::int32_t type, std::int32_t status, std::int32_t text_length,
                          const std::string& text, bool terminate = true);
// The usual form: L = path bytes + 1, the result path after the path.
std::string EventDatagram(std::int32_t type, std::int32_t status, const std::string& path,
                          const std::string& result_path = std::string());

// A result file's name ("OVMSResult", 32 hexadecimal digits, ".txt") made
// from `tag` (at most 16 bytes): distinct tags give distinct names.
std::string ResultFileName(const std::string& tag);

class EventSender {
public:
    EventSender();
    ~EventSender();
    // One datagram to 127.0.0.1 at `port`.
    bool Send(int port, const std::string& bytes);

private:
    os::socket_t m_socket;
    EventSender(const EventSender&);
    EventSender& operator=(const EventSender&);
};

// One call of the host's handler, its texts in UTF-8.
struct HostCall {
    std::string operation;  // "OnNotifyPath1" ... "OnNotifyPathResult"
    int status;
    std::string path;
    std::string result;
    std::basic_string<OV_WCHAR> path_units;  // the path as it arrived
    bool result_file_present;                // OnNotifyPathResult: the result file still existed
};

class RecordingHost : public IOV_MS_EventHandler {
public:
    // For OnNotifyPathResult: the file whose existence is noted during the call.
    std::string watched_file;

    virtual void OnNotifyPath1(int status, const OV_WCHAR* file_path);
    virtual void OnNotifyPath2(int status, const OV_WCHAR* file_path);
    virtual void OnNotifyPath3(int status, const OV_WCHAR* file_path);
    virtual void OnNotifyPath4(int status, const OV_WCHAR* file_path);
    virtual void OnNotifyServerWakeUP(int status);
    virtual void OnNotifyReserved(int status);
    virtual void OnNotifyPathResult(int status, const OV_WCHAR* file_path, const OV_WCHAR* result);

    // Waits until `count` calls have been recorded.
    bool WaitForCalls(std::size_t count, int milliseconds);
    std::vector<HostCall> Calls();

private:
    void Record(const char* operation, int status, const OV_WCHAR* path, const OV_WCHAR* result);
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<HostCall> m_calls;
};

std::string Utf8Of(const OV_WCHAR* text);

// Sends `marker` (an event of type 1005 with status `marker_status`) and
// waits until the host has it: every datagram sent before it has been
// handled or dropped by then.
bool SendAndSettle(EventSender& sender, int port, RecordingHost& host, int marker_status);

#endif  // TESTS_SUPPORT_EVENTSENDER_H
