// How soon the supervisor may start the agent's worker again.  A worker
// that keeps failing is restarted after 0 s, then 1 s, 2 s, 4 s ... up to a
// minute after the start before; once a worker has run for a minute, the
// next failure counts as the first again.  Whatever asks for restarts (a
// host that sets the restart event in a loop, a worker that crashes at
// once), they come no faster than this.
#ifndef TOOLS_AGENT_SERVICE_BACKOFF_H
#define TOOLS_AGENT_SERVICE_BACKOFF_H

#include <cstdint>

namespace agent {

struct CBackoffPolicy {
    std::uint32_t first_delay_ms = 1000;  // the second restart of a streak
    std::uint32_t max_delay_ms = 60000;
    std::uint32_t healthy_after_ms = 60000;  // a worker this old ends the streak
};

class CRestartBackoff {
public:
    explicit CRestartBackoff(const CBackoffPolicy& policy = CBackoffPolicy()) : m_policy(policy) {}

    // A worker was started at `now` (milliseconds of any steady clock;
    // differences wrap as TickCount does).
    void Started(std::uint32_t now);
    // Milliseconds until the next start is allowed, 0 when it is now.
    std::uint32_t Wait(std::uint32_t now) const;
    // The delay the next start must keep after the previous one.
    std::uint32_t Delay(std::uint32_t now) const;
    int Streak() const { return m_streak; }

private:
    CBackoffPolicy m_policy;
    bool m_started = false;
    std::uint32_t m_last_start = 0;
    int m_streak = 0;  // starts of this streak, the first included
};

}  // namespace agent

#endif  // TOOLS_AGENT_SERVICE_BACKOFF_H
