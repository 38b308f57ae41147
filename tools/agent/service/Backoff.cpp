/*
 * Works out from the last start and the length of the streak when the next start may come; Started
 * must be called at every start, or Wait measures from an old one.
 */
#include "tools/agent/service/Backoff.h"

namespace agent {

std::uint32_t CRestartBackoff::Delay(std::uint32_t now) const {
    if (!m_started || now - m_last_start >= m_policy.healthy_after_ms) return 0;
    // The streak's k-th start (k >= 1 already made) waits first * 2^(k-1).
    std::uint32_t delay = m_policy.first_delay_ms;
    // With the defaults a streak of 3 doubles twice, to 4000 ms; a streak of 7 reaches 64000 and
    // is cut to 60000.
    for (int i = 1; i < m_streak && delay < m_policy.max_delay_ms; ++i) delay *= 2;
    return delay < m_policy.max_delay_ms ? delay : m_policy.max_delay_ms;
}

std::uint32_t CRestartBackoff::Wait(std::uint32_t now) const {
    const std::uint32_t delay = Delay(now);
    const std::uint32_t since = now - m_last_start;
    return since >= delay ? 0 : delay - since;
}

void CRestartBackoff::Started(std::uint32_t now) {
    if (!m_started || now - m_last_start >= m_policy.healthy_after_ms) m_streak = 0;
    m_started = true;
    m_last_start = now;
    ++m_streak;
}

}  // namespace agent
