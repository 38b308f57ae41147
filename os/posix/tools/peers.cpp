// The account behind an accepted connection (Linux): the owner of the peer's
// socket in /proc/net/tcp and tcp6, and a folder opened with that account's
// rights, or its rights worked out by the system's rules.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "os/peer_rules.inc"
#include "os/tools.h"

namespace os {

namespace {

// A machine with this many connections is not one the agent can look
// through on each request: the answer is then no answer.
const std::size_t kMaxTableBytes = 16u << 20;
const std::size_t kMaxRows = 100000;
const int kMaxGroups = 4096;

// The whole of a /proc table, read within kMaxTableBytes.
bool ReadTable(const char* path, std::string* out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (out->size() + static_cast<std::size_t>(got) > kMaxTableBytes) {
            ok = false;
            break;
        }
        out->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
}

// The rows of /proc/net/tcp and tcp6, read whole.
int OwnerFromTables(const peers::Connection& connection, std::uint64_t* owner, std::string* why) {
    std::vector<peers::TcpRow> rows;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::string text;
        if (!ReadTable(table, &text)) {
            *why = std::string("cannot read ") + table;
            return peers::kOwnerUnclear;
        }
        if (!peers::ParseProcTable(text, &rows, kMaxRows)) {
            *why = "too many connections on this machine to look through";
            return peers::kOwnerUnclear;
        }
    }
    return peers::OwnerOf(rows, connection, owner, why);
}

// The kernel's socket diagnostics, asked for the one socket whose own end
// is `from` and whose other end is `to`.  False when they give no answer to
// rely on (no such protocol in this kernel, a reply that does not read).
bool AskDiagnostics(int fd, std::uint32_t sequence, int family, std::uint32_t from_ip,
                    std::uint16_t from_port, std::uint32_t to_ip, std::uint16_t to_port,
                    std::vector<peers::TcpRow>* rows) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(from_port);
    message.request.id.idiag_dport = htons(to_port);
    if (family == AF_INET) {
        message.request.id.idiag_src[0] = htonl(from_ip);
        message.request.id.idiag_dst[0] = htonl(to_ip);
    } else {  // the IPv4-mapped form, ::ffff:a.b.c.d
        message.request.id.idiag_src[2] = htonl(0xFFFF);
        message.request.id.idiag_src[3] = htonl(from_ip);
        message.request.id.idiag_dst[2] = htonl(0xFFFF);
        message.request.id.idiag_dst[3] = htonl(to_ip);
    }
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return false;
    // The kernel answers while it takes the request: the reply is there
    // when sendto returns, and nothing here waits for one.
    alignas(nlmsghdr) unsigned char reply[8192];
    sockaddr_nl sender{};
    socklen_t sender_size = sizeof sender;
    ssize_t got;
    do {
        got = ::recvfrom(fd, reply, sizeof reply, MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&sender), &sender_size);
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || static_cast<std::size_t>(got) > sizeof reply || sender.nl_pid != 0)
        return false;
    return peers::ParseDiagReply(reply, static_cast<std::size_t>(got), sequence, rows) ==
           peers::kDiagAnswered;
}

// The socket diagnostics for the peer's socket.  kOwnerUnclear with an
// empty *why when they cannot answer here: the caller reads the tables.
// An answer is relied on only when the same question about the agent's own
// end finds that socket: a kernel without TCP diagnostics answers "no such
// socket" to everything.
int OwnerFromDiagnostics(const peers::Connection& connection, std::uint64_t* owner,
                         std::string* why) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return peers::kOwnerUnclear;
    std::vector<peers::TcpRow> own, rows;
    bool asked = AskDiagnostics(fd, 1, AF_INET, connection.local_ip, connection.local_port,
                                connection.peer_ip, connection.peer_port, &own) &&
                 own.size() == 1;
    // The peer by its IPv4 ends, and where that finds nothing by the
    // IPv4-mapped ones (a dual-stack socket, for kernels that keep them
    // apart): never both, which would list one socket twice.
    if (asked)
        asked = AskDiagnostics(fd, 2, AF_INET, connection.peer_ip, connection.peer_port,
                               connection.local_ip, connection.local_port, &rows);
    if (asked && rows.empty())
        asked = AskDiagnostics(fd, 3, AF_INET6, connection.peer_ip, connection.peer_port,
                               connection.local_ip, connection.local_port, &rows);
    ::close(fd);
    if (!asked) return peers::kOwnerUnclear;
    return peers::OwnerOf(rows, connection, owner, why);
}

// Whose the peer's socket is: the diagnostics, else the tables.
int PeerOwner(socket_t s, std::uint64_t* owner, std::string* why, int ways) {
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    peers::Connection connection;
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        !peers::ConnectionOf<sockaddr_in, sockaddr_in6>(local, peer, AF_INET, AF_INET6,
                                                        &connection)) {
        *why = peers::kNoIPv4Ends;
        return peers::kOwnerUnclear;
    }
    if ((ways & kPeerByDiagnostics) != 0) {
        why->clear();
        const int found = OwnerFromDiagnostics(connection, owner, why);
        if (found != peers::kOwnerUnclear || !why->empty() || (ways & kPeerByTables) == 0) {
            if (why->empty()) *why = "the kernel's socket diagnostics give no answer";
            return found;
        }
    }
    return OwnerFromTables(connection, owner, why);
}

// Opens the folder's "." entry: that takes the right to reach into the
// folder and the right to read it, with the calling thread's file-system
// rights.
bool OpensForReading(const std::string& folder) {
    const std::string dot = folder + (folder.empty() || folder.back() != '/' ? "/." : ".");
    const int fd = ::open(dot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

struct AsAccount {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    const std::string* folder;
    int answer = kPeerUnknown;
    const char* why = "the check as that account could not be made";
};

// The raw system calls act on the calling thread alone; the C library's
// setgroups would give every thread of the process the account's groups.
#if defined(SYS_setgroups32)
const long kSetGroups = SYS_setgroups32;
const long kSetFsUid = SYS_setfsuid32;
const long kSetFsGid = SYS_setfsgid32;
#else
const long kSetGroups = SYS_setgroups;
const long kSetFsUid = SYS_setfsuid;
const long kSetFsGid = SYS_setfsgid;
#endif

void* CheckAsAccount(void* context) {
    AsAccount* as = static_cast<AsAccount*>(context);
    // Each step is read back: a thread left with part of the account's
    // rights and part of the superuser's answers nothing.
    if (::syscall(kSetGroups, as->groups.size(), as->groups.data()) != 0) return nullptr;
    ::syscall(kSetFsGid, as->gid);
    if (static_cast<gid_t>(::syscall(kSetFsGid, static_cast<gid_t>(-1))) != as->gid) return nullptr;
    ::syscall(kSetFsUid, as->uid);
    if (static_cast<uid_t>(::syscall(kSetFsUid, static_cast<uid_t>(-1))) != as->uid) return nullptr;
    if (OpensForReading(*as->folder)) {
        as->answer = kPeerMayRead;
    } else {
        as->answer = kPeerMayNotRead;
        as->why = "that account may not read the folder";
    }
    return nullptr;
}

// The account's primary group and its groups, from the user database.
bool AccountGroups(uid_t uid, gid_t* gid, std::vector<gid_t>* groups, std::string* why) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        *why = "the account has no entry in the user database";
        return false;
    }
    *gid = found->pw_gid;
    int count = 64;
    for (;;) {
        groups->resize(static_cast<std::size_t>(count));
        const int asked = count;
        if (::getgrouplist(found->pw_name, found->pw_gid, groups->data(), &count) >= 0) break;
        if (count <= asked) count = asked * 2;
        if (count > kMaxGroups) {
            *why = "the account is in too many groups";
            return false;
        }
    }
    groups->resize(static_cast<std::size_t>(count));
    return true;
}

// The superuser: the check as the account, in a thread of its own.
int CheckedInThread(uid_t uid, const std::string& folder, std::string* why) {
    AsAccount as;
    as.uid = uid;
    as.folder = &folder;
    if (!AccountGroups(uid, &as.gid, &as.groups, why)) return kPeerUnknown;
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, CheckAsAccount, &as) != 0) {
        *why = "no thread for the check";
        return kPeerUnknown;
    }
    ::pthread_join(thread, nullptr);
    if (as.answer != kPeerMayRead) *why = as.why;
    return as.answer;
}

// Whether the account may do `wanted` to what fd (an O_PATH descriptor)
// names: its owner, group, mode and access list.  -1 when they cannot be read.
int Grants(const peers::Account& account, int fd, unsigned wanted) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string acl(8 + 64 * 8, '\0');
    const ssize_t got = ::getxattr(self.c_str(), "system.posix_acl_access", &acl[0], acl.size());
    if (got >= 0) {
        acl.resize(static_cast<std::size_t>(got));
    } else if (errno == ENODATA || errno == ENOTSUP) {
        acl.clear();
    } else {
        return -1;  // ERANGE: a list longer than any the agent reads
    }
    return peers::RightsGrant(account, status.st_uid, status.st_gid, status.st_mode & 07777, acl,
                              wanted)
               ? 1
               : 0;
}

// Any other user: the account's rights worked out from each folder on the
// canonical path (which holds no link: one found is no answer), as the
// system's rules have them for a process without privileges.
int CheckedByRules(uid_t uid, const std::string& folder, std::string* why) {
    if (uid == 0) return kPeerMayRead;  // the superuser reads every folder
    peers::Account account;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    if (!AccountGroups(uid, &gid, &groups, why)) return kPeerUnknown;
    account.uid = uid;
    account.groups.assign(groups.begin(), groups.end());
    account.groups.push_back(gid);
    if (folder.empty() || folder[0] != '/') {
        *why = "the folder's path is not absolute";
        return kPeerUnknown;
    }
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t at = 1;
    int answer = kPeerMayRead;
    while (fd >= 0 && answer == kPeerMayRead) {
        std::size_t end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        const bool last = end >= folder.size();
        const std::string name = folder.substr(at, end - at);
        if (name.empty() && !last) {
            at = end + 1;
            continue;
        }
        // Every folder on the way must let the account search it; the
        // folder itself, also read it.
        const int granted = Grants(account, fd, peers::kMaySearch);
        if (granted < 0) answer = kPeerUnknown;
        if (granted == 0) answer = kPeerMayNotRead;
        if (answer != kPeerMayRead) break;
        if (name.empty()) break;  // the root folder itself
        const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (last) break;
        at = end + 1;
    }
    if (fd < 0 && answer == kPeerMayRead) {
        *why = "the folder cannot be reached without a link (or not by the agent)";
        return kPeerUnknown;
    }
    if (answer == kPeerMayRead) {
        const int granted = Grants(account, fd, peers::kMayRead | peers::kMaySearch);
        answer = granted < 0 ? kPeerUnknown : granted == 0 ? kPeerMayNotRead : kPeerMayRead;
    }
    if (fd >= 0) ::close(fd);
    if (answer == kPeerMayNotRead) *why = "that account may not read the folder";
    if (answer == kPeerUnknown) *why = "the folder's rights cannot be read";
    return answer;
}

int MayReadAs(uid_t uid, const std::string& folder, std::string* why) {
    if (uid == ::geteuid()) {
        if (OpensForReading(folder)) return kPeerMayRead;
        *why = "that account may not read the folder";
        return kPeerMayNotRead;
    }
    if (::geteuid() == 0) return CheckedInThread(uid, folder, why);
    return CheckedByRules(uid, folder, why);
}

}  // namespace

int AccountMayReadByRules(std::uint64_t account, const char* folder, std::string* why) {
    return peers::Guarded(why, kPeerUnknown, [&](std::string* reason) {
        if (folder == nullptr || account > static_cast<uid_t>(-1) - 1) {
            *reason = "no such account or folder";
            return kPeerUnknown;
        }
        return CheckedByRules(static_cast<uid_t>(account), folder, reason);
    });
}

int PeerMayRead(socket_t s, const char* folder, std::string* why) {
    return peers::Guarded(why, kPeerUnknown, [&](std::string* reason) {
        std::uint64_t owner = 0;
        if (folder == nullptr) {
            *reason = "no folder";
            return kPeerUnknown;
        }
        if (PeerOwner(s, &owner, reason, kPeerByDiagnostics | kPeerByTables) != peers::kOwnerFound)
            return kPeerUnknown;
        if (owner > static_cast<uid_t>(-1) - 1) {
            *reason = "the connection's owner is no account";
            return kPeerUnknown;
        }
        return MayReadAs(static_cast<uid_t>(owner), folder, reason);
    });
}

bool PeerAccount(socket_t s, int ways, std::string* account, std::string* why) {
    return peers::Guarded(why, false, [&](std::string* reason) {
        std::uint64_t owner = 0;
        if (account == nullptr || (ways & (kPeerByDiagnostics | kPeerByTables)) == 0) {
            *reason = "no way to look the account up";
            return false;
        }
        if (PeerOwner(s, &owner, reason, ways) != peers::kOwnerFound) return false;
        *account = std::to_string(owner);
        return true;
    });
}

}  // namespace os
