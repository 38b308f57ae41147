// GENA, the eventing of UPnP, as pure parts: the subscription table with its
// bound and expiry, the reading of CALLBACK and TIMEOUT, and the NOTIFY
// message.  A callback may only lead back to the subscriber's own address,
// so no one can make the server send events to a third host.
#ifndef TOOLS_AGENT_UPNP_GENA_H
#define TOOLS_AGENT_UPNP_GENA_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace agent {
namespace upnp {

const int kMaxSubscriptions = 32;
const int kDefaultSubscriptionSeconds = 1800;
const int kMinSubscriptionSeconds = 60;

struct CSubscription {
    std::string sid;  // "uuid:..."
    int service = 0;  // index in the service table
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::string path;           // of the callback URL, "/" at least
    std::uint32_t expires = 0;  // tick count
    std::uint32_t seq = 0;      // of the next event
};

// The first URL of CALLBACK ("<http://a.b.c.d:port/path>..."): false
// unless it is http with an IPv4 literal equal to peer_ip.
bool ParseCallback(const std::string& header, std::uint32_t peer_ip, std::uint32_t* ip,
                   std::uint16_t* port, std::string* path);
// "Second-N" (N bounded to [kMinSubscriptionSeconds, kDefault...]) or
// "infinite" (taken as the default); a missing or broken header gives the
// default too.
int ParseTimeout(const std::string* header);

class CSubscriptionTable {
public:
    // 200 and *subscription filled; 412 for a callback that is not the
    // subscriber's; 503 when the table is full.
    int Subscribe(int service, const std::string& callback, std::uint32_t peer_ip,
                  const std::string* timeout, std::uint32_t now, const std::string& sid,
                  CSubscription* subscription);
    // 200 with the new time-out, or 412 for an unknown or expired SID.
    int Renew(int service, const std::string& sid, const std::string* timeout, std::uint32_t now,
              int* seconds);
    int Unsubscribe(int service, const std::string& sid);
    void Expire(std::uint32_t now);
    // Every subscription of service that had its initial event, for an
    // event; each one's seq moves on.  One still waiting for its initial
    // event is left out: that event tells it the state as it is then.
    std::vector<CSubscription> TakeForEvent(int service);
    // The one subscription for its initial event (SEQ 0); false when it
    // has gone or had its first event already.
    bool TakeInitial(int service, const std::string& sid, CSubscription* subscription);
    std::size_t Size() const { return m_subscriptions.size(); }

private:
    std::vector<CSubscription> m_subscriptions;
};

// The event message to a subscriber: the NOTIFY head and its propertyset.
std::string EventMessage(const CSubscription& subscription,
                         const std::vector<std::pair<std::string, std::string>>& properties);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_GENA_H
