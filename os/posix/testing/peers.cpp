// Sockets of another account (POSIX): a socket belongs to the file-system
// user and group of the thread that made it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/testing.h"

namespace os {

namespace {

// Carries the account into the MakeSocket thread and the descriptor back; socket stays -1 if any
// step there fails.
struct Maker {
    uid_t uid;
    gid_t gid;
    int socket = -1;
};

#if defined(SYS_setfsuid32)
// Where both forms exist, the plain calls take 16-bit ids, so the 32-bit ones are preferred.
const long kSetFsUid = SYS_setfsuid32;
const long kSetFsGid = SYS_setfsgid32;
#else
const long kSetFsUid = SYS_setfsuid;
const long kSetFsGid = SYS_setfsgid;
#endif

// Runs on a thread of its own because the raw calls change the ids of the calling thread alone.
// The thread ends right after, so nothing has to be set back.
void* MakeSocket(void* context) {
    Maker* maker = static_cast<Maker*>(context);
    ::syscall(kSetFsGid, maker->gid);
    ::syscall(kSetFsUid, maker->uid);
    // setfsuid reports no error, only the previous id. The invalid id -1 changes nothing, so this
    // call returns the id now in force and shows whether the change took.
    if (static_cast<uid_t>(::syscall(kSetFsUid, static_cast<uid_t>(-1))) != maker->uid)
        return nullptr;
    maker->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return nullptr;
}

}  // namespace

socket_t TcpSocketOfAccount(const char* user, const char** why) {
    const char* ignored = nullptr;
    // Lets the failure paths store a reason without testing for null. The reasons are literals,
    // not to be freed, and why is not written on success.
    if (why == nullptr) why = &ignored;
    if (::geteuid() != 0) {
        *why = "only the superuser can make a socket of another account";
        return kNoSocket;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown name is no error for getpwnam_r: it returns 0 and leaves found null, so both are
    // tested.
    if (user == nullptr || ::getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        *why = "no such account";
        return kNoSocket;
    }
    Maker maker;
    maker.uid = found->pw_uid;
    maker.gid = found->pw_gid;
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, MakeSocket, &maker) != 0) {
        *why = "no thread";
        return kNoSocket;
    }
    ::pthread_join(thread, nullptr);
    if (maker.socket < 0) *why = "the socket could not be made as that account";
    return maker.socket < 0 ? kNoSocket : maker.socket;
}

bool AccountNumber(const char* user, std::uint64_t* number) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (user == nullptr || number == nullptr ||
        ::getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    *number = found->pw_uid;
    return true;
}

// Checks the search bit for others on path itself and on each folder above it: "/srv/a", then
// "/srv", then "/". A relative path is refused, since the climb ends only at "/".
bool EveryoneMayReach(const char* path) {
    if (path == nullptr || path[0] != '/') return false;
    std::string walked = path;
    for (;;) {
        struct stat status;
        if (::stat(walked.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
        if (walked == "/") return true;
        const std::size_t slash = walked.find_last_of('/');
        // For "/srv" the slash is at 0 and the substring would be empty, so the root is named
        // outright.
        walked = slash == 0 ? "/" : walked.substr(0, slash);
    }
}

bool IsSuperuser() { return ::geteuid() == 0; }

socket_t DualStackConnection(std::uint16_t port, const char** why) {
    const char* ignored = nullptr;
    if (why == nullptr) why = &ignored;
    const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == -1) {
        *why = "no IPv6 socket on this system";
        return kNoSocket;
    }
    // Turning V6ONLY off lets an IPv6 socket reach IPv4 addresses; the default differs between
    // systems, and it must be set before connect().
    int only = 0;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&to.sin6_addr);
    // With the other bytes zero, this builds the IPv4-mapped form of 127.0.0.1.
    bytes[10] = bytes[11] = 0xFF;
    bytes[12] = 127;
    bytes[15] = 1;
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only),
                     sizeof only) != 0) {
        ::close(s);
        *why = "this system makes no dual-stack socket";
        return kNoSocket;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        *why = "the dual-stack socket does not reach 127.0.0.1 by ::ffff:127.0.0.1";
        return kNoSocket;
    }
    return static_cast<socket_t>(s);
}

}  // namespace os
