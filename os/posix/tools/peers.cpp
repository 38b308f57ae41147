// The account behind an accepted connection (Linux): the owner of the peer's
// socket in /proc/net/tcp and tcp6, and a folder opened with that account's
// rights.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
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

int MayReadAs(uid_t uid, const std::string& folder, std::string* why) {
    if (uid == ::geteuid()) {
        if (OpensForReading(folder)) return kPeerMayRead;
        *why = "that account may not read the folder";
        return kPeerMayNotRead;
    }
    if (::geteuid() != 0) {
        *why = "the agent runs as another account and cannot check this one's rights";
        return kPeerUnknown;
    }
    AsAccount as;
    as.uid = uid;
    as.folder = &folder;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        *why = "the account has no entry in the user database";
        return kPeerUnknown;
    }
    as.gid = found->pw_gid;
    int count = 64;
    for (;;) {
        as.groups.resize(static_cast<std::size_t>(count));
        const int asked = count;
        if (::getgrouplist(found->pw_name, found->pw_gid, as.groups.data(), &count) >= 0) break;
        if (count <= asked) count = asked * 2;
        if (count > kMaxGroups) {
            *why = "the account is in too many groups";
            return kPeerUnknown;
        }
    }
    as.groups.resize(static_cast<std::size_t>(count));
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, CheckAsAccount, &as) != 0) {
        *why = "no thread for the check";
        return kPeerUnknown;
    }
    ::pthread_join(thread, nullptr);
    if (as.answer != kPeerMayRead) *why = as.why;
    return as.answer;
}

}  // namespace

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
