// Connected descriptor pairs for tests and fuzzers.
#include "os/os.h"

#include <sys/socket.h>
#include <unistd.h>

namespace os {

bool MakeSocketPair(socket_t pair[2]) {
    int fds[2];
    pair[0] = pair[1] = kNoSocket;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    pair[0] = fds[0];
    pair[1] = fds[1];
    return true;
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

}  // namespace os
