// Interfaces and multicast sockets for the media server's discovery.  The
// Windows discovery service (SSDPSRV) holds port 1900 too; with
// SO_REUSEADDR both receive the group's datagrams.
#include "os/tools.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "os/win32/tools/internal.h"

namespace os {

namespace {

// The tools' own socket type, turned back into the SOCKET that Winsock calls take.
SOCKET Handle(socket_t s) { return static_cast<SOCKET>(s); }

in_addr Address(std::uint32_t ip) {
    in_addr address = in_addr();
    address.s_addr = htonl(ip);
    return address;
}

// GetAdaptersAddresses, looked up when first needed: the tools' objects
// then import nothing beyond the system's core DLLs.
typedef ULONG(WINAPI* GetAdaptersAddressesFunction)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES,
                                                    PULONG);

// The module is not freed, so the pointer stays valid for the life of the process.
GetAdaptersAddressesFunction AdaptersFunction() {
    HMODULE module = ::LoadLibraryW(L"iphlpapi.dll");
    if (module == nullptr) return nullptr;
    return reinterpret_cast<GetAdaptersAddressesFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "GetAdaptersAddresses")));
}

}  // namespace

// Adds one entry for each IPv4 address of an adapter that is up, so an adapter with two addresses
// appears twice under one name. True with an empty list means that the query worked and no address
// qualified; false leaves the list empty.
bool ListInterfaces(std::vector<InterfaceAddress>* out) {
    out->clear();
    // Looked up once, on the first call; a failed lookup is kept too, so later calls return false.
    static const GetAdaptersAddressesFunction get_adapters = AdaptersFunction();
    if (get_adapters == nullptr) return false;
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    // Starts as an overflow so that the loop is entered. A call that finds the buffer short stores
    // the needed size, and the next round allocates it.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = get_adapters(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return false;
    for (const IP_ADAPTER_ADDRESSES* adapter =
             reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
             unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) continue;
            InterfaceAddress entry;
            entry.name = win32::Narrow(adapter->FriendlyName);
            entry.ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
            const unsigned prefix = unicast->OnLinkPrefixLength;
            // A shift by 32 is undefined, so prefix 0 is handled apart. Prefix 24 gives 1 << 8 =
            // 256, less one is 255, inverted 0xFFFFFF00.
            entry.mask = prefix == 0    ? 0
                         : prefix >= 32 ? 0xFFFFFFFFu
                                        : ~((1u << (32 - prefix)) - 1);
            out->push_back(entry);
        }
    }
    return true;
}

// Winsock must be started already. The caller owns the socket and closes it.
socket_t SharedUdpSocket(std::uint16_t port) {
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return kNoSocket;
    const BOOL on = TRUE;
    sockaddr_in address = sockaddr_in();
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The option has to come before bind, which would otherwise fail while another program holds
    // the port.
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) !=
            0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    return static_cast<socket_t>(s);
}

// Membership is per interface: to hear the group on several, call this once with the ip of each.
bool JoinMulticastGroup(socket_t s, std::uint32_t group, std::uint32_t interface_ip) {
    ip_mreq request = ip_mreq();
    request.imr_multiaddr = Address(group);
    request.imr_interface = Address(interface_ip);
    return ::setsockopt(Handle(s), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                        reinterpret_cast<const char*>(&request), sizeof request) == 0;
}

// Stops at the first option that fails; those set before it stay set.
bool SetMulticastSender(socket_t s, std::uint32_t interface_ip, int ttl) {
    const in_addr address = Address(interface_ip);
    const DWORD hops = static_cast<DWORD>(ttl);
    const DWORD loop = 1;
    return ::setsockopt(Handle(s), IPPROTO_IP, IP_MULTICAST_IF,
                        reinterpret_cast<const char*>(&address), sizeof address) == 0 &&
           ::setsockopt(Handle(s), IPPROTO_IP, IP_MULTICAST_TTL,
                        reinterpret_cast<const char*>(&hops), sizeof hops) == 0 &&
           ::setsockopt(Handle(s), IPPROTO_IP, IP_MULTICAST_LOOP,
                        reinterpret_cast<const char*>(&loop), sizeof loop) == 0;
}

}  // namespace os
