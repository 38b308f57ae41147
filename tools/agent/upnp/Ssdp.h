// SSDP as pure functions over datagrams: reading a message's head, deciding
// which answers an M-SEARCH draws, and the NOTIFY and answer texts.  The
// sockets, delays and rate limits live in SsdpServer.
#ifndef TOOLS_AGENT_UPNP_SSDP_H
#define TOOLS_AGENT_UPNP_SSDP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace agent {
namespace upnp {

const char kSsdpAddress[] = "239.255.255.250";
const unsigned short kSsdpPort = 1900;
// A datagram longer than this is ignored whole.
const std::size_t kMaxSsdpBytes = 2048;
// The largest MX honoured, in seconds: a larger one is taken as this.
const int kMaxSearchDelay = 5;
const int kMaxAge = 1800;

// What the device announces: its UDN ("uuid:..."), its type and its
// services' types.
struct CSsdpIdentity {
    std::string udn;
    std::string device_type;
    std::vector<std::string> service_types;
};

struct CSsdpMessage {
    std::string method;                                        // "M-SEARCH", "NOTIFY"
    std::vector<std::pair<std::string, std::string>> headers;  // names in upper case
    const std::string* Header(const char* upper_name) const;
};

// False for a datagram over kMaxSsdpBytes, one without a complete head
// (a blank line ends it), one whose request line is not "<method> *
// HTTP/1.x", or one with a malformed or repeated header line.
bool ParseSsdp(const char* data, std::size_t length, CSsdpMessage* out);

// One answer or announcement: the notification (or search) target and the
// unique service name that goes with it.
struct CSsdpTarget {
    std::string type;  // NT or ST
    std::string usn;
};

// Every target the device announces, in the order NOTIFY sends them: root
// device, UDN, device type, each service type.
std::vector<CSsdpTarget> NotifyTargets(const CSsdpIdentity& identity);

// The answers an M-SEARCH draws: none unless MAN is "ssdp:discover"
// (quoted or not) and MX is a whole number of seconds; *delay_seconds is
// MX capped at kMaxSearchDelay.  ST "ssdp:all" draws every target;
// "upnp:rootdevice", the UDN, the device type and a service type draw
// their own, a type also when it asks for an earlier version.
std::vector<CSsdpTarget> SearchAnswers(const CSsdpMessage& search, const CSsdpIdentity& identity,
                                       int* delay_seconds);

// The datagrams themselves.  server: the SERVER header's value.
std::string NotifyAlive(const CSsdpTarget& target, const std::string& location,
                        const std::string& server, int max_age = kMaxAge);
std::string NotifyByebye(const CSsdpTarget& target);
// "a.b.c.d" of an address in host byte order.
std::string IpText(std::uint32_t ip);

// An HTTP date (RFC 9110 IMF-fixdate) of seconds since 1970.
std::string HttpDate(long long unix_seconds);

std::string SearchResponse(const CSsdpTarget& target, const std::string& location,
                           const std::string& server, const std::string& date,
                           int max_age = kMaxAge);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_SSDP_H
