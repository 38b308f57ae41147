// Sockets of another account (Win32): a socket is its process's, and a test
// cannot make one for someone else without that account's password.
// And a dual-stack socket.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/testing.h"

namespace os {

socket_t TcpSocketOfAccount(const char*, const char** why) {
    if (why != nullptr) *why = "Windows makes no socket for another account";
    return kNoSocket;
}

bool AccountNumber(const char*, std::uint64_t*) { return false; }

bool EveryoneMayReach(const char*) { return false; }

bool IsSuperuser() { return false; }

socket_t DualStackConnection(std::uint16_t port, const char** why) {
    const char* ignored = nullptr;
    if (why == nullptr) why = &ignored;
    const SOCKET s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *why = "no IPv6 socket on this system";
        return kNoSocket;
    }
    int only = 0;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&to.sin6_addr);
    bytes[10] = bytes[11] = 0xFF;
    bytes[12] = 127;
    bytes[15] = 1;
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only),
                     sizeof only) != 0) {
        ::closesocket(s);
        *why = "this system makes no dual-stack socket";
        return kNoSocket;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::closesocket(s);
        *why = "the dual-stack socket does not reach 127.0.0.1 by ::ffff:127.0.0.1";
        return kNoSocket;
    }
    return static_cast<socket_t>(s);
}

}  // namespace os
