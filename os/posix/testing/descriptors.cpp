// Descriptors for tests and fuzzers: files and pipes for a reader's file
// mode, connected pairs that need no network, and many open descriptors.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "os/testing.h"

namespace os {

namespace {
std::vector<int>* s_filler = nullptr;  // descriptors held by OpenManyDescriptors
}

int OpenDescriptor(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

bool MakePipe(int fds[2]) { return ::pipe(fds) == 0; }

bool MakeSocketPair(socket_t pair[2]) {
    int fds[2];
    pair[0] = pair[1] = kNoSocket;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    pair[0] = fds[0];
    pair[1] = fds[1];
    return true;
}

int ReceiveBufferSize(socket_t s) {
    int bytes = 0;
    socklen_t size = sizeof bytes;
    if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0) return -1;
    return bytes;
}

bool MakePacketPipe(int fds[2]) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // One direction only, as a pipe: the reader's end sends nothing.
    ::shutdown(pair[0], SHUT_WR);
    ::shutdown(pair[1], SHUT_RD);
    fds[0] = pair[0];
    fds[1] = pair[1];
    return true;
}

int OpenManyDescriptors(int count) {
    rlimit limit = rlimit();
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (s_filler == nullptr) s_filler = new (std::nothrow) std::vector<int>();
    if (s_filler == nullptr) return 0;
    int opened = 0;
    for (; opened < count; ++opened) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        try {
            s_filler->push_back(fd);
        } catch (...) {
            ::close(fd);
            break;
        }
    }
    return opened;
}

void CloseDescriptors() {
    if (s_filler == nullptr) return;
    for (std::size_t i = 0; i < s_filler->size(); ++i) ::close((*s_filler)[i]);
    s_filler->clear();
}

}  // namespace os
