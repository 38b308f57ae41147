// Winsock 2 behind the socket section of os.h.
//
// An fd_set of Winsock is an array of SOCKET values with a count, 64 long
// unless FD_SETSIZE says otherwise before <winsock2.h>: this file (and only
// this file) makes it hold the 256 sockets of a SocketSet.
#define FD_SETSIZE 256
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/os.h"

#include <cstring>

namespace os {

namespace {

SOCKET Sock(socket_t s) { return static_cast<SOCKET>(s); }

sockaddr_in MakeAddress(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    return address;
}

void ReadAddress(const sockaddr_in& address, std::uint32_t* ip, std::uint16_t* port) {
    if (ip) *ip = ntohl(address.sin_addr.s_addr);
    if (port) *port = ntohs(address.sin_port);
}

socket_t NewSocket(int type, int protocol) {
    const SOCKET s = ::socket(AF_INET, type, protocol);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<socket_t>(s);
}

}  // namespace

bool SocketsStartup() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 0), &data) == 0;
}

socket_t TcpSocket() { return NewSocket(SOCK_STREAM, IPPROTO_TCP); }

socket_t UdpSocket() { return NewSocket(SOCK_DGRAM, IPPROTO_UDP); }

bool SetReceiveTimeout(socket_t s, int milliseconds) {
    const DWORD value = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;  // 0: none
    return ::setsockopt(Sock(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

bool SetReceiveBuffer(socket_t s, int bytes) {
    return ::setsockopt(Sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                        sizeof bytes) == 0;
}

bool Connect(socket_t s, std::uint32_t ip, std::uint16_t port) {
    const sockaddr_in address = MakeAddress(ip, port);
    return ::connect(Sock(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int Send(socket_t s, const void* data, int length) {
    const int sent = ::send(Sock(s), static_cast<const char*>(data), length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int Receive(socket_t s, void* data, int length) {
    const int got = ::recv(Sock(s), static_cast<char*>(data), length, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

int SendTo(socket_t s, const void* data, int length, std::uint32_t ip, std::uint16_t port) {
    const sockaddr_in address = MakeAddress(ip, port);
    const int sent = ::sendto(Sock(s), static_cast<const char*>(data), length, 0,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int ReceiveFrom(socket_t s, void* data, int length, std::uint32_t* ip, std::uint16_t* port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    int size = sizeof address;
    const int got = ::recvfrom(Sock(s), static_cast<char*>(data), length, 0,
                               reinterpret_cast<sockaddr*>(&address), &size);
    if (got == SOCKET_ERROR) return -1;
    ReadAddress(address, ip, port);
    return got;
}

bool Bind(socket_t s, std::uint32_t ip, std::uint16_t port) {
    const sockaddr_in address = MakeAddress(ip, port);
    return ::bind(Sock(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool LocalAddress(socket_t s, std::uint32_t* ip, std::uint16_t* port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    int size = sizeof address;
    if (::getsockname(Sock(s), reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
    ReadAddress(address, ip, port);
    return true;
}

bool Listen(socket_t s, int backlog) { return ::listen(Sock(s), backlog) == 0; }

socket_t Accept(socket_t s, std::uint32_t* ip, std::uint16_t* port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    int size = sizeof address;
    const SOCKET peer = ::accept(Sock(s), reinterpret_cast<sockaddr*>(&address), &size);
    if (peer == INVALID_SOCKET) return kNoSocket;
    ReadAddress(address, ip, port);
    return static_cast<socket_t>(peer);
}

bool ShutdownSocket(socket_t s) { return ::shutdown(Sock(s), SD_BOTH) == 0; }

void CloseSocket(socket_t s) {
    if (s != kNoSocket) ::closesocket(Sock(s));
}

int LastSocketError() { return ::WSAGetLastError(); }

bool IsInterrupted(int error) { return error == WSAEINTR; }

bool IsOutOfMemory(int error) {
    return error == WSAENOBUFS || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

bool ParseIPv4(const char* text, std::uint32_t* ip) {
    if (text == nullptr || ip == nullptr) return false;
    // inet_addr answers INADDR_NONE both for a failure and for the one
    // address whose bits are all set.
    const unsigned long address = ::inet_addr(text);
    if (address == INADDR_NONE && std::strcmp(text, "255.255.255.255") != 0) return false;
    *ip = ntohl(address);
    return true;
}

int WaitSockets(SocketSet* read, SocketSet* write, int timeout_seconds) {
    fd_set read_fds;
    fd_set write_fds;
    FD_ZERO(&read_fds);
    FD_ZERO(&write_fds);
    const int reads = read ? read->Count() : 0;
    const int writes = write ? write->Count() : 0;
    for (int i = 0; i < reads; ++i) FD_SET(Sock(read->At(i)), &read_fds);
    for (int i = 0; i < writes; ++i) FD_SET(Sock(write->At(i)), &write_fds);
    timeval tv;
    tv.tv_sec = timeout_seconds;
    tv.tv_usec = 0;
    // The first argument is ignored by Winsock.
    const int result = ::select(0, read ? &read_fds : nullptr, write ? &write_fds : nullptr,
                                nullptr, timeout_seconds < 0 ? nullptr : &tv);
    if (result == SOCKET_ERROR) return -1;
    for (int i = 0; i < reads; ++i) read->MarkReady(i, FD_ISSET(Sock(read->At(i)), &read_fds) != 0);
    for (int i = 0; i < writes; ++i)
        write->MarkReady(i, FD_ISSET(Sock(write->At(i)), &write_fds) != 0);
    return result;
}

}  // namespace os
