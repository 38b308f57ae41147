// BSD sockets behind the socket section of os.h.  Descriptors are opened
// close-on-exec, sends never raise SIGPIPE, and WaitSockets uses poll() so
// that a descriptor of any value can be waited on.
#include "os/os.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace os {

namespace {

int Fd(socket_t s) { return static_cast<int>(s); }

sockaddr_in MakeAddress(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in address = sockaddr_in();
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    return address;
}

void ReadAddress(const sockaddr_in& address, std::uint32_t* ip, std::uint16_t* port) {
    if (ip) *ip = ntohl(address.sin_addr.s_addr);
    if (port) *port = ntohs(address.sin_port);
}

socket_t NewSocket(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return fd < 0 ? kNoSocket : fd;
}

}  // namespace

bool SocketsStartup() { return true; }

socket_t TcpSocket() { return NewSocket(SOCK_STREAM); }

socket_t UdpSocket() { return NewSocket(SOCK_DGRAM); }

bool SetReceiveTimeout(socket_t s, int milliseconds) {
    // 0 (or less) means no time-out, as with the DWORD of Winsock.
    timeval tv = timeval();
    if (milliseconds > 0) {
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
    }
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool SetReceiveBuffer(socket_t s, int bytes) {
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool Connect(socket_t s, std::uint32_t ip, std::uint16_t port) {
    const sockaddr_in address = MakeAddress(ip, port);
    return ::connect(Fd(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int Send(socket_t s, const void* data, int length) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    // A peer that has closed must give an error, not end the process.
    const ssize_t sent = ::send(Fd(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int Receive(socket_t s, void* data, int length) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    // EINTR is passed up unchanged in errno; the caller decides to retry.
    const ssize_t got = ::recv(Fd(s), data, static_cast<size_t>(length), 0);
    return got < 0 ? -1 : static_cast<int>(got);
}

int SendTo(socket_t s, const void* data, int length, std::uint32_t ip, std::uint16_t port) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    const sockaddr_in address = MakeAddress(ip, port);
    const ssize_t sent = ::sendto(Fd(s), data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int ReceiveFrom(socket_t s, void* data, int length, std::uint32_t* ip, std::uint16_t* port) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_in address = sockaddr_in();
    socklen_t size = sizeof address;
    const ssize_t got = ::recvfrom(Fd(s), data, static_cast<size_t>(length), 0,
                                   reinterpret_cast<sockaddr*>(&address), &size);
    if (got < 0) return -1;
    ReadAddress(address, ip, port);
    return static_cast<int>(got);
}

bool Bind(socket_t s, std::uint32_t ip, std::uint16_t port) {
    const sockaddr_in address = MakeAddress(ip, port);
    return ::bind(Fd(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool LocalAddress(socket_t s, std::uint32_t* ip, std::uint16_t* port) {
    sockaddr_in address = sockaddr_in();
    socklen_t size = sizeof address;
    if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
    ReadAddress(address, ip, port);
    return true;
}

bool Listen(socket_t s, int backlog) { return ::listen(Fd(s), backlog) == 0; }

socket_t Accept(socket_t s, std::uint32_t* ip, std::uint16_t* port) {
    sockaddr_in address = sockaddr_in();
    socklen_t size = sizeof address;
    const int fd = ::accept4(Fd(s), reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    if (fd < 0) return kNoSocket;
    ReadAddress(address, ip, port);
    return fd;
}

bool ShutdownSocket(socket_t s) { return ::shutdown(Fd(s), SHUT_RDWR) == 0; }

void CloseSocket(socket_t s) {
    if (s != kNoSocket) ::close(Fd(s));
}

int LastSocketError() { return errno; }

bool IsInterrupted(int error) { return error == EINTR; }

bool IsOutOfMemory(int error) { return error == ENOMEM || error == ENOBUFS; }

bool ParseIPv4(const char* text, std::uint32_t* ip) {
    // inet_aton takes the forms of inet_addr (a.b.c.d, a.b.c, a.b, a; octal
    // and hex parts) and, unlike it, tells 255.255.255.255 from a failure.
    if (text == nullptr || ip == nullptr) return false;
    in_addr address = in_addr();
    if (::inet_aton(text, &address) == 0) return false;
    *ip = ntohl(address.s_addr);
    return true;
}

int WaitSockets(SocketSet* read, SocketSet* write, int timeout_seconds) {
    const int reads = read ? read->Count() : 0;
    const int writes = write ? write->Count() : 0;
    pollfd fds[2 * SocketSet::kCapacity];
    for (int i = 0; i < reads; ++i) {
        fds[i].fd = Fd(read->At(i));
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }
    for (int i = 0; i < writes; ++i) {
        fds[reads + i].fd = Fd(write->At(i));
        fds[reads + i].events = POLLOUT;
        fds[reads + i].revents = 0;
    }
    int timeout = -1;
    if (timeout_seconds >= 0)
        timeout = timeout_seconds > INT_MAX / 1000 ? INT_MAX : timeout_seconds * 1000;
    const int result = ::poll(fds, static_cast<nfds_t>(reads + writes), timeout);
    if (result < 0) return -1;
    // select() reports a socket with an error or a hang-up as ready (the
    // next call on it tells what happened); a descriptor that is not open
    // fails the whole wait, as select() does with EBADF.
    for (int i = 0; i < reads + writes; ++i) {
        if (fds[i].revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
    }
    int ready = 0;
    for (int i = 0; i < reads; ++i) {
        const bool on = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        read->MarkReady(i, on);
        ready += on ? 1 : 0;
    }
    for (int i = 0; i < writes; ++i) {
        const bool on = (fds[reads + i].revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
        write->MarkReady(i, on);
        ready += on ? 1 : 0;
    }
    return ready;
}

}  // namespace os
