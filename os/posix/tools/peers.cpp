// The account behind an accepted connection (Linux): the owner of the peer's
// socket in /proc/net/tcp and tcp6, and a folder opened with that account's
// rights, or its rights worked out by the system's rules.
#include <arpa/inet.h>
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

bool Endpoint(const sockaddr_in& address, std::uint32_t* ip, std::uint16_t* port) {
    if (address.sin_family != AF_INET) return false;
    *ip = ntohl(address.sin_addr.s_addr);
    *port = ntohs(address.sin_port);
    return true;
}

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
    std::string ignored;
    if (why == nullptr) why = &ignored;
    if (folder == nullptr || account > static_cast<uid_t>(-1) - 1) {
        *why = "no such account or folder";
        return kPeerUnknown;
    }
    try {
        return CheckedByRules(static_cast<uid_t>(account), folder, why);
    } catch (...) {
        *why = "out of memory";
        return kPeerUnknown;
    }
}

int PeerMayRead(socket_t s, const char* folder, std::string* why) {
    std::string ignored;
    if (why == nullptr) why = &ignored;
    try {
        sockaddr_in local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        std::uint32_t local_ip = 0, peer_ip = 0;
        std::uint16_t local_port = 0, peer_port = 0;
        if (folder == nullptr ||
            ::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &local_size) !=
                0 ||
            ::getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&peer), &peer_size) !=
                0 ||
            !Endpoint(local, &local_ip, &local_port) || !Endpoint(peer, &peer_ip, &peer_port)) {
            *why = "the connection has no IPv4 ends";
            return kPeerUnknown;
        }
        std::vector<peers::TcpRow> rows;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::string text;
            if (!ReadTable(table, &text)) {
                *why = std::string("cannot read ") + table;
                return kPeerUnknown;
            }
            if (!peers::ParseProcTable(text, &rows, kMaxRows)) {
                *why = "too many connections on this machine to look through";
                return kPeerUnknown;
            }
        }
        std::uint64_t owner = 0;
        switch (peers::FindOwner(rows, peer_ip, peer_port, local_ip, local_port, &owner)) {
            case peers::kOwnerFound:
                break;
            case peers::kOwnerNone:
                *why = "the connection comes from no process of this machine";
                return kPeerUnknown;
            default:
                *why = "the connection's owner is not clear (closed, or listed more than once)";
                return kPeerUnknown;
        }
        if (owner > static_cast<uid_t>(-1) - 1) {
            *why = "the connection's owner is no account";
            return kPeerUnknown;
        }
        return MayReadAs(static_cast<uid_t>(owner), folder, why);
    } catch (...) {
        *why = "out of memory";
        return kPeerUnknown;
    }
}

}  // namespace os
