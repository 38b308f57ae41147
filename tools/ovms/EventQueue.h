// The events of ovms: the C++ layer's event bridge hands each event, on the
// library's event thread, to the queue; the main thread takes, prints and
// counts them, so that a command that waits for events never prints from
// two threads.
#ifndef TOOLS_OVMS_EVENTQUEUE_H
#define TOOLS_OVMS_EVENTQUEUE_H

#include <csignal>
#include <deque>
#include <string>

#include "OVRUDidado.hpp"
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

class CEventQueue {
public:
    CEventQueue();
    ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    // The callback to give MediaServer::SetEventHandler; the queue must
    // outlive the server object's event thread.
    OVRUDidado::EventCallback Callback() {
        return [this](const OVRUDidado::Event& event) { Push(event); };
    }
    void Push(const OVRUDidado::Event& event);

    // The oldest event, waiting up to `milliseconds` for one.  False when
    // none came.
    bool Next(CEvent* out, int milliseconds);

private:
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
