/*
 * Keeps the table of event subscriptions of the UPnP services and writes the messages that go to
 * them. A SUBSCRIBE passes through ParseCallback and ParseTimeout into the table. The new entry
 * starts at SEQ 0, TakeInitial hands it out once for its first event, and from then on
 * TakeForEvent hands it out and counts SEQ on. EventMessage turns such a copy into a complete
 * NOTIFY request. Times are 32-bit millisecond ticks passed in by the caller, and nothing here
 * locks, so the caller must serialise access to a table.
 */
#include "tools/agent/upnp/Gena.h"

#include "tools/agent/upnp/Ssdp.h"
#include "tools/agent/upnp/Xml.h"

namespace agent {
namespace upnp {

namespace {

// Accepts exactly four decimal numbers with dots between them and puts the first into the top
// byte. *ip is written only on success.
bool ParseIp(const std::string& text, std::uint32_t* ip) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        std::uint32_t part = 0;
        // Up to four digits are read so that a four-digit number is seen whole and refused below;
        // the bound also keeps part from overflowing.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            part = part * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at, ++digits;
        }
        if (digits == 0 || digits > 3 || part > 255) return false;
        value = (value << 8) | part;
        if (++parts < 4) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
    }
    // Text left after the fourth number is refused, so a port has to be cut off before the call.
    if (at != text.size()) return false;
    *ip = value;
    return true;
}

// The signed difference keeps the order right when the tick count wraps: with expires 0x10 and now
// 0xFFFFFFF0 it is -32, so 32 ms are left. This holds for distances below 2^31 ms, far above the
// longest time-out of 1800 s.
bool Expired(const CSubscription& subscription, std::uint32_t now) {
    return static_cast<std::int32_t>(now - subscription.expires) >= 0;
}

}  // namespace

// Cuts the first URL into address, port and path and checks each. The outputs are written only at
// the end, so a refusal leaves them as they were.
bool ParseCallback(const std::string& header, std::uint32_t peer_ip, std::uint32_t* ip,
                   std::uint16_t* port, std::string* path) {
    const std::size_t open = header.find('<');
    // Searched from the '<' on, so that a '>' standing before it does not count as its end.
    const std::size_t close = header.find('>', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return false;
    const std::string url = header.substr(open + 1, close - open - 1);
    if (url.compare(0, 7, "http://") != 0) return false;
    const std::size_t slash = url.find('/', 7);
    // Without a slash the count is npos, which takes all the rest as authority.
    const std::string authority = url.substr(7, slash == std::string::npos ? slash : slash - 7);
    const std::size_t colon = authority.find(':');
    std::uint32_t host = 0;
    if (!ParseIp(authority.substr(0, colon), &host) || host != peer_ip) return false;
    std::uint32_t number = 80;
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        // Five digits at most, so number stays below 100000 and cannot overflow before the range
        // check.
        if (digits.empty() || digits.size() > 5) return false;
        number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (number == 0 || number > 65535) return false;
    }
    std::string rest = slash == std::string::npos ? "/" : url.substr(slash);
    // EventMessage puts the path unchanged into the request line, where a blank or a line break
    // would end it early.
    for (char c : rest)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    *ip = host;
    *port = static_cast<std::uint16_t>(number);
    *path = rest;
    return true;
}

int ParseTimeout(const std::string* header) {
    if (header == nullptr || header->compare(0, 7, "Second-") != 0)
        return kDefaultSubscriptionSeconds;
    const std::string digits = header->substr(7);
    // Nine digits are the most that surely fit an int; a longer number counts as broken and gives
    // the default.
    if (digits.empty() || digits.size() > 9) return kDefaultSubscriptionSeconds;
    int seconds = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultSubscriptionSeconds;
        seconds = seconds * 10 + (c - '0');
    }
    // "Second-5" gives 60, "Second-300" stays 300 and "Second-7200" gives 1800: the default is
    // also the upper bound.
    if (seconds < kMinSubscriptionSeconds) return kMinSubscriptionSeconds;
    return seconds > kDefaultSubscriptionSeconds ? kDefaultSubscriptionSeconds : seconds;
}

int CSubscriptionTable::Subscribe(int service, const std::string& callback, std::uint32_t peer_ip,
                                  const std::string* timeout, std::uint32_t now,
                                  const std::string& sid, CSubscription* subscription) {
    CSubscription entry;
    if (!ParseCallback(callback, peer_ip, &entry.ip, &entry.port, &entry.path)) return 412;
    // Entries that have run out go first, so they do not fill places a new subscriber could have.
    Expire(now);
    if (m_subscriptions.size() >= static_cast<std::size_t>(kMaxSubscriptions)) return 503;
    entry.sid = sid;
    entry.service = service;
    entry.expires = now + static_cast<std::uint32_t>(ParseTimeout(timeout)) * 1000u;
    m_subscriptions.push_back(entry);
    *subscription = entry;
    return 200;
}

// Expiring first makes a renewal that comes too late fail with 412 instead of reviving the entry.
// A renewal moves only the expiry; seq runs on.
int CSubscriptionTable::Renew(int service, const std::string& sid, const std::string* timeout,
                              std::uint32_t now, int* seconds) {
    Expire(now);
    for (CSubscription& entry : m_subscriptions)
        if (entry.sid == sid && entry.service == service) {
            *seconds = ParseTimeout(timeout);
            entry.expires = now + static_cast<std::uint32_t>(*seconds) * 1000u;
            return 200;
        }
    return 412;
}

int CSubscriptionTable::Unsubscribe(int service, const std::string& sid) {
    for (std::size_t i = 0; i < m_subscriptions.size(); ++i)
        if (m_subscriptions[i].sid == sid && m_subscriptions[i].service == service) {
            m_subscriptions.erase(m_subscriptions.begin() + static_cast<std::ptrdiff_t>(i));
            return 200;
        }
    return 412;
}

// Walks from the back, so that an erase does not shift entries still to be looked at.
void CSubscriptionTable::Expire(std::uint32_t now) {
    for (std::size_t i = m_subscriptions.size(); i-- > 0;)
        if (Expired(m_subscriptions[i], now))
            m_subscriptions.erase(m_subscriptions.begin() + static_cast<std::ptrdiff_t>(i));
}

// The copies carry the SEQ to send, while the table already holds the next one. Counting happens
// on taking, whether or not the event is delivered later.
std::vector<CSubscription> CSubscriptionTable::TakeForEvent(int service) {
    std::vector<CSubscription> taken;
    for (CSubscription& entry : m_subscriptions)
        if (entry.service == service && entry.seq != 0) {  // 0: its initial event is due
            taken.push_back(entry);
            // SEQ wraps to 1, never to 0: 0 marks the initial event.
            entry.seq = entry.seq == 0xFFFFFFFFu ? 1 : entry.seq + 1;
        }
    return taken;
}

bool CSubscriptionTable::TakeInitial(int service, const std::string& sid,
                                     CSubscription* subscription) {
    for (CSubscription& entry : m_subscriptions)
        if (entry.service == service && entry.sid == sid && entry.seq == 0) {
            *subscription = entry;
            // Moving to 1 marks the initial event as taken: a second call finds nothing, and
            // TakeForEvent includes the entry from now on.
            entry.seq = 1;
            return true;
        }
    return false;
}

// The body is built first because CONTENT-LENGTH needs its size in bytes. Values are escaped, but
// property names are written as they are and must be valid element names.
std::string EventMessage(const CSubscription& subscription,
                         const std::vector<std::pair<std::string, std::string>>& properties) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    for (const auto& property : properties)
        body += "<e:property><" + property.first + ">" + XmlEscape(property.second) + "</" +
                property.first + "></e:property>";
    body += "</e:propertyset>\n";
    const std::uint32_t ip = subscription.ip;
    const std::string host = IpText(ip) + ":" + std::to_string(subscription.port);
    return "NOTIFY " + subscription.path + " HTTP/1.1\r\nHOST: " + host +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\nNTS: "
           "upnp:propchange\r\nSID: " +
           subscription.sid + "\r\nSEQ: " + std::to_string(subscription.seq) +
           "\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

}  // namespace upnp
}  // namespace agent
