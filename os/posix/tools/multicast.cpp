// Interfaces and multicast sockets for the media server's discovery.
#include "os/tools.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace os {

namespace {

int Fd(socket_t s) { return static_cast<int>(s); }

in_addr Address(std::uint32_t ip) {
    in_addr address = in_addr();
    address.s_addr = htonl(ip);
    return address;
}

}  // namespace

bool ListInterfaces(std::vector<InterfaceAddress>* out) {
    out->clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0)
            continue;
        InterfaceAddress address;
        address.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        address.ip = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        if (entry->ifa_netmask != nullptr)
            address.mask =
                ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        out->push_back(address);
    }
    ::freeifaddrs(list);
    return true;
}

socket_t SharedUdpSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    const int on = 1;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    ok = ok && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
    sockaddr_in address = sockaddr_in();
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!ok || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

bool JoinMulticastGroup(socket_t s, std::uint32_t group, std::uint32_t interface_ip) {
    ip_mreq request = ip_mreq();
    request.imr_multiaddr = Address(group);
    request.imr_interface = Address(interface_ip);
    return ::setsockopt(Fd(s), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool SetMulticastSender(socket_t s, std::uint32_t interface_ip, int ttl) {
    const in_addr address = Address(interface_ip);
    const unsigned char hops = static_cast<unsigned char>(ttl);
    const unsigned char loop = 1;
    return ::setsockopt(Fd(s), IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) == 0 &&
           ::setsockopt(Fd(s), IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) == 0 &&
           ::setsockopt(Fd(s), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
}

}  // namespace os
