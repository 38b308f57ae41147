// The few Windows functions that the MSVC-ABI test host calls, declared here
// because the host is built without a C runtime or system headers: kernel32
// for output, threads and the exit, Windows Sockets for its scripted agent.
// Types are spelled out in their 32-bit widths.
#ifndef TESTS_MSVC_HOST_WIN32_H
#define TESTS_MSVC_HOST_WIN32_H

typedef unsigned int Socket;  // SOCKET, pointer-sized on the 32-bit target
const Socket kInvalidSocket = ~0u;

struct SocketAddress {  // sockaddr_in
    unsigned short family;
    unsigned short port;   // network byte order
    unsigned int address;  // network byte order
    char zero[8];
};

typedef unsigned long(__stdcall* ThreadStart)(void* argument);

extern "C" {
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) void* __stdcall CreateThread(void* attributes, unsigned long stack_size,
                                                   ThreadStart start, void* argument,
                                                   unsigned long flags, unsigned long* id);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);

__declspec(dllimport) int __stdcall WSAStartup(unsigned short version, void* data);
__declspec(dllimport) Socket __stdcall accept(Socket s, SocketAddress* address, int* length);
__declspec(dllimport) int __stdcall bind(Socket s, const SocketAddress* address, int length);
__declspec(dllimport) int __stdcall closesocket(Socket s);
__declspec(dllimport) int __stdcall getsockname(Socket s, SocketAddress* address, int* length);
__declspec(dllimport) int __stdcall listen(Socket s, int backlog);
__declspec(dllimport) int __stdcall recv(Socket s, char* data, int length, int flags);
__declspec(dllimport) int __stdcall send(Socket s, const char* data, int length, int flags);
__declspec(dllimport) int __stdcall sendto(Socket s, const char* data, int length, int flags,
                                           const SocketAddress* to, int to_length);
__declspec(dllimport) Socket __stdcall socket(int family, int type, int protocol);
}

const unsigned long kStdOutput = static_cast<unsigned long>(-11);
const int kInet = 2;
const int kStream = 1;
const int kDatagram = 2;

// 127.0.0.1 in network byte order, and a port in network byte order.
const unsigned int kLoopback = 0x0100007f;
inline unsigned short NetworkPort(unsigned short port) {
    return static_cast<unsigned short>((port >> 8) | (port << 8));
}

#endif  // TESTS_MSVC_HOST_WIN32_H
