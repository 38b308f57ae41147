// The account behind an accepted connection (Win32): the process that owns
// the peer's socket in GetExtendedTcpTable, and AccessCheck of the folder's
// security descriptor against that process's token.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "os/peer_rules.inc"
#include "os/tools.h"
#include "os/win32/tools/internal.h"

namespace os {

namespace {

const DWORD kMaxTableBytes = 16u << 20;
const DWORD kMaxDescriptorBytes = 1u << 20;

class CHandle {
public:
    explicit CHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~CHandle() {
        if (m_handle != nullptr) ::CloseHandle(m_handle);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE* Receive() { return &m_handle; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

bool Endpoint(const sockaddr_in& address, std::uint32_t* ip, std::uint16_t* port) {
    if (address.sin_family != AF_INET) return false;
    *ip = ntohl(address.sin_addr.s_addr);
    *port = ntohs(address.sin_port);
    return true;
}

// The IPv4 connections with their owning processes.
bool ReadTable(std::vector<peers::TcpRow>* rows) {
    std::vector<unsigned char> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD result =
            ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                  TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (result == NO_ERROR && !table.empty()) break;
        if (result != ERROR_INSUFFICIENT_BUFFER && result != NO_ERROR) return false;
        if (size > kMaxTableBytes) return false;
        size += 4096;  // room for connections made in between
        table.assign(size, 0);
        if (attempt == 3) return false;
    }
    if (table.size() < sizeof(DWORD)) return false;
    const MIB_TCPTABLE_OWNER_PID* rows_in =
        reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    const std::size_t room =
        (table.size() - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID);
    if (rows_in->dwNumEntries > room) return false;
    for (DWORD i = 0; i < rows_in->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& in = rows_in->table[i];
        peers::TcpRow row;
        row.local_ip = ntohl(in.dwLocalAddr);
        row.local_port = ntohs(static_cast<u_short>(in.dwLocalPort));
        row.remote_ip = ntohl(in.dwRemoteAddr);
        row.remote_port = ntohs(static_cast<u_short>(in.dwRemotePort));
        row.established = in.dwState == MIB_TCP_STATE_ESTAB;
        row.held = in.dwOwningPid != 0;
        row.owner = in.dwOwningPid;
        rows->push_back(row);
    }
    return true;
}

int FindPeer(std::uint32_t peer_ip, std::uint16_t peer_port, std::uint32_t local_ip,
             std::uint16_t local_port, DWORD* pid, std::string* why) {
    std::vector<peers::TcpRow> rows;
    if (!ReadTable(&rows)) {
        *why = "cannot read the table of connections";
        return kPeerUnknown;
    }
    std::uint64_t owner = 0;
    switch (peers::FindOwner(rows, peer_ip, peer_port, local_ip, local_port, &owner)) {
        case peers::kOwnerFound:
            *pid = static_cast<DWORD>(owner);
            return kPeerMayRead;
        case peers::kOwnerNone:
            *why = "the connection comes from no process of this machine";
            return kPeerUnknown;
        default:
            *why = "the connection's owner is not clear (closed, or listed more than once)";
            return kPeerUnknown;
    }
}

int TokenMayRead(HANDLE token, const char* folder, std::string* why) {
    const std::wstring path = win32::Wide(folder);
    const SECURITY_INFORMATION asked =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    ::GetFileSecurityW(path.c_str(), asked, nullptr, 0, &needed);
    if (needed == 0 || needed > kMaxDescriptorBytes) {
        *why = "cannot read the folder's security descriptor";
        return kPeerUnknown;
    }
    std::vector<unsigned char> descriptor(needed);
    if (!::GetFileSecurityW(path.c_str(), asked, descriptor.data(), needed, &needed)) {
        *why = "cannot read the folder's security descriptor";
        return kPeerUnknown;
    }
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    DWORD wanted = FILE_LIST_DIRECTORY | FILE_TRAVERSE;
    ::MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges;
    DWORD privileges_size = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    if (!::AccessCheck(descriptor.data(), token, wanted, &mapping, &privileges, &privileges_size,
                       &granted, &status)) {
        *why = "the access check could not be made";
        return kPeerUnknown;
    }
    if (!status || (granted & wanted) != wanted) {
        *why = "that account may not read the folder";
        return kPeerMayNotRead;
    }
    return kPeerMayRead;
}

}  // namespace

int AccountMayReadByRules(std::uint64_t, const char*, std::string* why) {
    if (why != nullptr) *why = "Windows accounts are no numbers: AccessCheck decides";
    return kPeerUnknown;
}

int PeerMayRead(socket_t s, const char* folder, std::string* why) {
    std::string ignored;
    if (why == nullptr) why = &ignored;
    try {
        sockaddr_in local{}, peer{};
        int local_size = sizeof local, peer_size = sizeof peer;
        std::uint32_t local_ip = 0, peer_ip = 0;
        std::uint16_t local_port = 0, peer_port = 0;
        const SOCKET socket = static_cast<SOCKET>(s);
        if (folder == nullptr ||
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
            ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
            !Endpoint(local, &local_ip, &local_port) || !Endpoint(peer, &peer_ip, &peer_port)) {
            *why = "the connection has no IPv4 ends";
            return kPeerUnknown;
        }
        DWORD pid = 0;
        int found = FindPeer(peer_ip, peer_port, local_ip, local_port, &pid, why);
        if (found != kPeerMayRead) return found;
        CHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (process.Get() == nullptr) {
            *why = "cannot open the connection's process";
            return kPeerUnknown;
        }
        // With the process held open its id cannot pass to another one: if
        // the row still names it, the process opened is the peer.
        DWORD again = 0;
        found = FindPeer(peer_ip, peer_port, local_ip, local_port, &again, why);
        if (found != kPeerMayRead) return found;
        if (again != pid) {
            *why = "the connection's owner changed while it was looked up";
            return kPeerUnknown;
        }
        CHandle token, impersonation;
        if (!::OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.Receive()) ||
            !::DuplicateToken(token.Get(), SecurityIdentification, impersonation.Receive())) {
            *why = "cannot read the rights of the connection's process";
            return kPeerUnknown;
        }
        return TokenMayRead(impersonation.Get(), folder, why);
    } catch (...) {
        *why = "out of memory";
        return kPeerUnknown;
    }
}

}  // namespace os
