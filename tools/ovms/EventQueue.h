// The host's event handler of ovms: events are queued on the library's
// event thread and taken, printed and counted on the main thread, so that a
// command that waits for events never prints from two threads.
#ifndef TOOLS_OVMS_EVENTQUEUE_H
#define TOOLS_OVMS_EVENTQUEUE_H

#include <csignal>
#include <deque>
#include <string>

#include "OVRUDidado.h"
#include "os/os.h"
#include "tools/ovms/Output.h"

namespace ovms {

struct CEvent {
    int type = 0;
    const char* handler = "";
    int status = 0;
    bool has_path = false, has_result = false;
    std::string path, result;  // UTF-8
    std::string time;          // when it arrived, local: "2026-12-25 22:31:05.123"
};

class CEventQueue : public IOV_MS_EventHandler {
public:
    CEventQueue();
    ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    void OnNotifyPath1(int status, const OV_WCHAR* path) override;
    void OnNotifyPath2(int status, const OV_WCHAR* path) override;
    void OnNotifyPath3(int status, const OV_WCHAR* path) override;
    void OnNotifyPath4(int status, const OV_WCHAR* path) override;
    void OnNotifyServerWakeUP(int status) override;
    void OnNotifyReserved(int) override {}
    void OnNotifyPathResult(int status, const OV_WCHAR* path, const OV_WCHAR* result) override;

    // The oldest event, waiting up to `milliseconds` for one.  False when
    // none came.
    bool Next(CEvent* out, int milliseconds);

private:
    void Push(int type, const char* handler, int status, const OV_WCHAR* path,
              const OV_WCHAR* result);

    os::mutex_t m_mutex;
    os::event_t m_arrived;
    std::deque<CEvent> m_events;
};

// One event as a line: "22:31:05.123 event 1001 OnNotifyPath1 status=1
// path=..." (its texts escaped), or an object with --json.
void PrintEvent(const COutput& output, const CEvent& event);

// Ctrl+C and SIGTERM end a wait instead of the process, so that the server
// object is released and the debug switch put back.
void CatchInterrupts();
bool Interrupted();
const volatile std::sig_atomic_t* InterruptFlag();  // set by the signal

}  // namespace ovms

#endif  // TOOLS_OVMS_EVENTQUEUE_H
