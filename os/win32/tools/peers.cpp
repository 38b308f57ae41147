// The account behind an accepted connection (Win32): the process that owns
// the peer's socket in GetExtendedTcpTable (IPv4 and IPv6), and AccessCheck of the folder's
// security descriptor against that process's token.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <cstddef>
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

// One of the system's tables of connections with their owning processes,
// read within kMaxTableBytes.
bool ReadRawTable(ULONG family, std::vector<unsigned char>* table) {
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD result =
            ::GetExtendedTcpTable(table->empty() ? nullptr : table->data(), &size, FALSE, family,
                                  TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (result == NO_ERROR && !table->empty()) return table->size() >= sizeof(DWORD);
        if (result != ERROR_INSUFFICIENT_BUFFER && result != NO_ERROR) return false;
        if (size > kMaxTableBytes) return false;
        size += 4096;  // room for connections made in between
        table->assign(size, 0);
    }
    return false;
}

// The rows of a table of Table (MIB_TCPTABLE_OWNER_PID, MIB_TCP6TABLE_OWNER_PID)
// as the shared rules take them; Convert makes one.  False when the count
// does not fit the table.
template <typename Table, typename Convert>
bool AddRows(const std::vector<unsigned char>& table, Convert convert,
             std::vector<peers::TcpRow>* rows) {
    const Table* in = reinterpret_cast<const Table*>(table.data());
    const std::size_t room = (table.size() - offsetof(Table, table)) / sizeof in->table[0];
    if (in->dwNumEntries > room) return false;
    for (DWORD i = 0; i < in->dwNumEntries; ++i) {
        peers::TcpRow row;
        // An IPv6 row counts only with IPv4-mapped ends (a dual-stack
        // socket's): no other can be an end of an IPv4 connection.
        if (!convert(in->table[i], &row)) continue;
        row.established = in->table[i].dwState == MIB_TCP_STATE_ESTAB;
        row.held = in->table[i].dwOwningPid != 0;
        row.owner = in->table[i].dwOwningPid;
        rows->push_back(row);
    }
    return true;
}

std::uint16_t PortOf(DWORD port) { return ntohs(static_cast<u_short>(port)); }

// The IPv4 connections with their owning processes.
bool ReadIPv4Table(std::vector<peers::TcpRow>* rows) {
    std::vector<unsigned char> table;
    return ReadRawTable(AF_INET, &table) &&
           AddRows<MIB_TCPTABLE_OWNER_PID>(
               table,
               [](const MIB_TCPROW_OWNER_PID& in, peers::TcpRow* row) {
                   row->local_ip = ntohl(in.dwLocalAddr);
                   row->local_port = PortOf(in.dwLocalPort);
                   row->remote_ip = ntohl(in.dwRemoteAddr);
                   row->remote_port = PortOf(in.dwRemotePort);
                   return true;
               },
               rows);
}

// The IPv6 connections, where a dual-stack socket is listed, by their
// IPv4-mapped ends.
bool ReadIPv6Table(std::vector<peers::TcpRow>* rows) {
    std::vector<unsigned char> table;
    return ReadRawTable(AF_INET6, &table) &&
           AddRows<MIB_TCP6TABLE_OWNER_PID>(
               table,
               [](const MIB_TCP6ROW_OWNER_PID& in, peers::TcpRow* row) {
                   row->local_port = PortOf(in.dwLocalPort);
                   row->remote_port = PortOf(in.dwRemotePort);
                   return peers::MappedIPv4(in.ucLocalAddr, &row->local_ip) &&
                          peers::MappedIPv4(in.ucRemoteAddr, &row->remote_ip);
               },
               rows);
}

// The peer in the IPv4 table, and only where that lists no socket for the
// connection in the IPv6 one: a socket is listed in the table of its own
// family, and each read costs (under Wine a look through every process).
int FindPeer(const peers::Connection& connection, DWORD* pid, std::string* why) {
    std::vector<peers::TcpRow> rows;
    std::uint64_t owner = 0;
    if (!ReadIPv4Table(&rows)) {
        *why = "cannot read the table of connections";
        return kPeerUnknown;
    }
    int found = peers::OwnerOf(rows, connection, &owner, why);
    if (found == peers::kOwnerNone) {
        rows.clear();
        if (!ReadIPv6Table(&rows)) {
            *why = "cannot read the table of IPv6 connections";
            return kPeerUnknown;
        }
        found = peers::OwnerOf(rows, connection, &owner, why);
    }
    if (found != peers::kOwnerFound) return kPeerUnknown;
    *pid = static_cast<DWORD>(owner);
    return kPeerMayRead;
}

// The process at the other end of the connection, held open, and a token
// of its for identification.  The process held open, its id cannot pass to
// another one: if the row still names it, the process opened is the peer.
int PeerToken(socket_t s, CHandle* impersonation, std::string* why) {
    sockaddr_storage local{}, peer{};
    int local_size = sizeof local, peer_size = sizeof peer;
    peers::Connection connection;
    const SOCKET socket = static_cast<SOCKET>(s);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        !peers::ConnectionOf<sockaddr_in, sockaddr_in6>(local, peer, AF_INET, AF_INET6,
                                                        &connection)) {
        *why = peers::kNoIPv4Ends;
        return kPeerUnknown;
    }
    DWORD pid = 0;
    int found = FindPeer(connection, &pid, why);
    if (found != kPeerMayRead) return found;
    CHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.Get() == nullptr) {
        *why = "cannot open the connection's process";
        return kPeerUnknown;
    }
    DWORD again = 0;
    found = FindPeer(connection, &again, why);
    if (found != kPeerMayRead) return found;
    if (again != pid) {
        *why = "the connection's owner changed while it was looked up";
        return kPeerUnknown;
    }
    CHandle token;
    if (!::OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.Receive()) ||
        !::DuplicateToken(token.Get(), SecurityIdentification, impersonation->Receive())) {
        *why = "cannot read the rights of the connection's process";
        return kPeerUnknown;
    }
    return kPeerMayRead;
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
    return peers::Guarded(why, kPeerUnknown, [&](std::string* reason) {
        if (folder == nullptr) {
            *reason = "no folder";
            return kPeerUnknown;
        }
        CHandle token;
        const int found = PeerToken(s, &token, reason);
        if (found != kPeerMayRead) return found;
        return TokenMayRead(token.Get(), folder, reason);
    });
}

namespace {

// The text of the account the token is of (its user's SID).
bool TokenAccount(HANDLE token, std::string* account) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0 || size > kMaxDescriptorBytes) return false;
    std::vector<unsigned char> user(size);
    LPWSTR text = nullptr;
    if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size) ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
        return false;
    std::string narrow;
    try {
        narrow = win32::Narrow(text);
    } catch (...) {
        ::LocalFree(text);
        throw;
    }
    ::LocalFree(text);
    *account = narrow;
    return !narrow.empty();
}

}  // namespace

bool PeerAccount(socket_t s, int ways, std::string* account, std::string* why) {
    return peers::Guarded(why, false, [&](std::string* reason) {
        if (account == nullptr || (ways & kPeerByTables) == 0) {
            *reason = "Windows looks connections up in its tables only";
            return false;
        }
        CHandle token;
        if (PeerToken(s, &token, reason) != kPeerMayRead) return false;
        if (!TokenAccount(token.Get(), account)) {
            *reason = "cannot read the account of the connection's process";
            return false;
        }
        return true;
    });
}

}  // namespace os
