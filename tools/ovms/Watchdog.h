// The bound on each answer of the agent (--timeout): a thread that watches
// the operation in hand.  After about a second without an answer it says on
// a terminal whom ovms waits for; once the bound has passed it ends the run
// with an error that tells a hung agent from one that is not there, since
// the library's own wait is 30 s and cannot be cut short from outside.
#ifndef TOOLS_OVMS_WATCHDOG_H
#define TOOLS_OVMS_WATCHDOG_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "os/os.h"

namespace ovms {

class CWatchdog {
public:
    // Expired runs on the watchdog's thread once an operation has taken
    // `seconds` (0: never; the library's own time-out ends the wait); it
    // must end the process.  Waiting prints the "waiting for" line.
    CWatchdog(int seconds, std::function<void()> waiting, std::function<void()> expired);
    ~CWatchdog();
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    // An operation begins (or a long wait made progress): the clock starts
    // again.
    void Arm();
    // No operation in hand: a command that waits for events of its own.
    void Disarm();

private:
    static unsigned OS_CALLBACK Main(void* self);
    void Loop();

    int m_seconds;
    std::function<void()> m_waiting, m_expired;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_said{false};
    std::atomic<std::uint32_t> m_since{0};
    std::atomic<bool> m_stop{false};
    os::event_t m_wake = nullptr;
    os::thread_t m_thread = nullptr;
};

}  // namespace ovms

#endif  // TOOLS_OVMS_WATCHDOG_H
