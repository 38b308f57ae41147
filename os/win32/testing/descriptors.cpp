// Descriptors for tests and fuzzers: files and pipes for a reader's file
// mode, connected pairs that need no network.
#include <winsock2.h>

#include <fcntl.h>
#include <io.h>

#include "os/testing.h"

namespace os {

// Binary mode throughout: the C runtime's text mode would turn CR LF into LF.
int OpenDescriptor(const char* path) { return ::_open(path, _O_RDONLY | _O_BINARY); }

bool MakePipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY) == 0; }

// Windows has no socket pair call: a loopback TCP listener accepts the one
// connection and goes.

bool MakeSocketPair(socket_t pair[2]) {
    pair[0] = pair[1] = kNoSocket;
    const socket_t listener = TcpSocket();
    std::uint16_t port = 0;
    bool ok = listener != kNoSocket && Bind(listener, kLoopback, 0) && Listen(listener, 1) &&
              LocalAddress(listener, 0, &port);
    if (ok) {
        pair[0] = TcpSocket();
        ok = pair[0] != kNoSocket && Connect(pair[0], kLoopback, port);
    }
    if (ok) {
        pair[1] = Accept(listener, 0, 0);
        ok = pair[1] != kNoSocket;
    }
    CloseSocket(listener);
    if (!ok) {
        CloseSocket(pair[0]);
        CloseSocket(pair[1]);
        pair[0] = pair[1] = kNoSocket;
    }
    return ok;
}

int ReceiveBufferSize(socket_t s) {
    int bytes = 0;
    int size = sizeof bytes;
    if (::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes),
                     &size) != 0)
        return -1;
    return bytes;
}

// Anonymous pipes are byte streams here; a message-mode named pipe would do,
// but the C runtime's _read does not keep its message boundaries.
bool MakePacketPipe(int fds[2]) {
    fds[0] = fds[1] = -1;
    return false;
}

// Socket handles are not small integers on Windows: there is no descriptor
// limit to cross, so there is nothing to do.
int OpenManyDescriptors(int) { return 0; }

void CloseDescriptors() {}

}  // namespace os
