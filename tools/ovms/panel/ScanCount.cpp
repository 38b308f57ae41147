#include "tools/ovms/panel/ScanCount.h"

namespace panel {

namespace {
bool Running(int state) { return state == 1 || state == 2; }
}  // namespace

void CScanCount::Seen(int scan_state, long long count) {
    const bool was_running = Running(m_state);
    if (Running(scan_state)) {
        if (!was_running) m_start = m_idle_count;  // a scan began since the last look
        m_found = m_start >= 0 && count >= 0 ? (count > m_start ? count - m_start : 0) : -1;
    } else if (scan_state == 0) {
        if (was_running)  // ended since the last look: its count is final now
            m_found = m_start >= 0 && count >= 0 ? (count > m_start ? count - m_start : 0) : -1;
        else if (m_state == 0 && m_idle_count >= 0 && count > m_idle_count)
            m_found = count - m_idle_count;  // a scan ran and ended between two looks
        m_idle_count = count;
        m_start = -1;
    } else {
        return;  // a state this panel does not know: nothing learned
    }
    m_state = scan_state;
}

}  // namespace panel
