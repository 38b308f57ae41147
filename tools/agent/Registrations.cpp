#include "tools/agent/Registrations.h"

#include "os/os.h"

namespace agent {

namespace {

bool IsLoopback(std::uint32_t ip) { return ip == 0 || (ip >> 24) == 127; }

bool BindsFreely(std::uint32_t ip, std::uint16_t port) {
    const os::socket_t probe = os::UdpSocket();
    if (probe == os::kNoSocket) return false;
    const bool bound = os::Bind(probe, ip, port);
    os::CloseSocket(probe);
    return bound;
}

bool SameHost(const CClientPort& a, const CClientPort& b) {
    return a.ip == b.ip && a.port == b.port;
}

}  // namespace

bool PortAbandoned(const CClientPort& registration) {
    if (registration.port <= 0 || registration.port > 65535) return true;
    if (!IsLoopback(registration.ip)) return false;  // another machine's port cannot be probed
    // A bind that succeeds shows that no socket holds the port.  Both forms
    // are tried: Windows lets a bind to one address succeed beside a socket
    // of the same account on the wildcard address, and a wildcard bind
    // beside one on a single address; the client's event socket is on one
    // of the two.  A port the agent may not bind (a privileged one) counts
    // as held.
    const std::uint16_t port = static_cast<std::uint16_t>(registration.port);
    return BindsFreely(os::kAnyAddress, port) && BindsFreely(os::kLoopback, port);
}

bool PruneRegistrations(std::vector<CClientPort>* list, const GoneTest& gone) {
    // From the newest back, so that a long list from an agent without the
    // bound is probed only until the bound is full.
    std::vector<CClientPort> kept;
    for (std::size_t i = list->size(); i-- > 0 && kept.size() < kMaxRegistrations;) {
        const CClientPort& registration = (*list)[i];
        bool duplicate = false;
        for (const CClientPort& newer : kept)
            duplicate = duplicate || SameHost(newer, registration);
        if (!duplicate && !gone(registration)) kept.push_back(registration);
    }
    if (kept.size() == list->size()) return false;  // nothing dropped: the order is the same
    list->assign(kept.rbegin(), kept.rend());
    return true;
}

bool Register(std::vector<CClientPort>* list, const CClientPort& registration,
              const GoneTest& gone) {
    const bool was_newest = !list->empty() && SameHost(list->back(), registration);
    std::vector<CClientPort> others;
    others.reserve(list->size());
    for (const CClientPort& known : *list)
        if (!SameHost(known, registration)) others.push_back(known);
    const bool known = others.size() != list->size();
    bool changed = PruneRegistrations(&others, gone) || (known && !was_newest);
    // A port that nothing holds is no host's: not entered (and dropped if
    // it was known).
    if (gone(registration)) {
        list->swap(others);
        return changed || known;
    }
    if (others.size() >= kMaxRegistrations) {
        others.erase(others.begin());
        changed = true;
    }
    others.push_back(registration);
    changed = changed || !known;
    list->swap(others);
    return changed;
}

}  // namespace agent
