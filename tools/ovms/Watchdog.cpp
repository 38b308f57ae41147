/*
 * Runs a thread that wakes at short intervals, or when the destructor signals it, and while armed
 * compares the time since Arm with both limits.
 */
#include "tools/ovms/Watchdog.h"

#include <utility>

namespace ovms {

namespace {

const std::uint32_t kWaitingLineMs = 1000;

}  // namespace

CWatchdog::CWatchdog(int seconds, std::function<void()> waiting, std::function<void()> expired)
    : m_seconds(seconds), m_waiting(std::move(waiting)), m_expired(std::move(expired)) {
    m_wake = os::NewEvent();
    if (m_wake != nullptr) m_thread = os::StartThread(&CWatchdog::Main, this);
}

CWatchdog::~CWatchdog() {
    m_stop = true;
    if (m_thread != nullptr) {
        os::SignalEvent(m_wake);
        os::WaitThread(m_thread, -1);
        os::CloseThread(m_thread);
    }
    os::FreeEvent(m_wake);
}

void CWatchdog::Arm() {
    // Stored before m_armed, so a loop that sees the flag set also sees this start time.
    m_since = os::TickCount();
    m_armed = true;
}

void CWatchdog::Disarm() { m_armed = false; }

unsigned OS_CALLBACK CWatchdog::Main(void* self) {
    static_cast<CWatchdog*>(self)->Loop();
    return 0;
}

void CWatchdog::Loop() {
    while (!m_stop) {
        os::WaitEvents(&m_wake, 1, 100);
        if (m_stop || !m_armed) continue;
        const std::uint32_t elapsed = os::TickCount() - m_since;
        // Arm does not clear m_said, so the line comes once in the watchdog's life, not once for
        // each operation.
        if (elapsed >= kWaitingLineMs && !m_said.exchange(true) && m_waiting) m_waiting();
        if (m_seconds > 0 && elapsed >= static_cast<std::uint32_t>(m_seconds) * 1000u &&
            m_expired) {
            m_expired();
            return;
        }
    }
}

}  // namespace ovms
