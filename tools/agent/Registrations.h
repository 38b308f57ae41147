// The event ports that hosts announce with SetEventHandler, and the rule
// that keeps them from piling up.  Nothing tells the agent that a host has
// gone (the protocol has no farewell), so:
//   - at most kMaxRegistrations ports are kept, in the order of their last
//     registration; a new one beyond the bound drops the one registered
//     longest ago;
//   - a host that registers again (every SetEventHandler, and every resume
//     from sleep) moves to the newest place;
//   - a port on this machine that no socket holds any more belongs to a
//     host that has ended: it is dropped before any live one.
// The list lives in the state file, oldest first.
#ifndef TOOLS_AGENT_REGISTRATIONS_H
#define TOOLS_AGENT_REGISTRATIONS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/agent/State.h"

namespace agent {

const std::size_t kMaxRegistrations = 64;

// Whether a registration's host has gone.  The production rule is
// PortAbandoned; tests may pass their own.
typedef std::function<bool(const CClientPort&)> GoneTest;

// True for a port of this machine (a loopback registration) that no UDP
// socket holds: the event socket it named has been closed.
bool PortAbandoned(const CClientPort& registration);

// Drops the registrations whose host has gone, then the oldest beyond the
// bound.  True when the list changed.
bool PruneRegistrations(std::vector<CClientPort>* list, const GoneTest& gone);

// Enters a registration as the newest (moving it when known), after a
// prune that leaves room for it.  True when the list changed.
bool Register(std::vector<CClientPort>* list, const CClientPort& registration,
              const GoneTest& gone);

}  // namespace agent

#endif  // TOOLS_AGENT_REGISTRATIONS_H
