#include "tools/common/Threads.h"

#include <new>

#include "os/tools.h"

namespace tools {

namespace {

unsigned OS_CALLBACK ThreadBody(void* argument) {
    std::function<void()>* body = static_cast<std::function<void()>*>(argument);
    try {
        (*body)();
    } catch (...) {
        // A thread of the tools never takes the process down with it.
    }
    delete body;
    return 0;
}

}  // namespace

os::thread_t RunThread(std::function<void()> body, std::size_t stack_bytes) {
    std::function<void()>* copy = new (std::nothrow) std::function<void()>(std::move(body));
    if (copy == nullptr) return nullptr;
    os::thread_t thread = os::StartThreadWithStack(&ThreadBody, copy, stack_bytes);
    if (thread == nullptr) delete copy;
    return thread;
}

bool SendAll(os::socket_t socket, const char* data, std::size_t length) {
    while (length > 0) {
        const int chunk = length > 65536 ? 65536 : static_cast<int>(length);
        const int sent = os::Send(socket, data, chunk);
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

os::socket_t OpenListener(std::uint32_t ip, std::uint16_t port, int backlog, std::uint16_t* bound,
                          int* error) {
    if (error != nullptr) *error = 0;
    os::socket_t listener = os::TcpSocket();
    if (listener == os::kNoSocket) {
        if (error != nullptr) *error = os::LastSocketError();
        return os::kNoSocket;
    }
    if (!os::PrepareListener(listener) || !os::Bind(listener, ip, port) ||
        !os::Listen(listener, backlog) || !os::LocalAddress(listener, nullptr, bound)) {
        // Read before the close, which may change it.
        if (error != nullptr) *error = os::LastSocketError();
        os::CloseSocket(listener);
        return os::kNoSocket;
    }
    return listener;
}

void CloseGracefully(os::socket_t socket, int milliseconds) {
    if (os::ShutdownSend(socket)) {
        const std::uint32_t start = os::TickCount();
        char sink[4096];
        // Bounded in reads as well as in time: a peer that keeps sending
        // is not read for ever.
        for (int reads = 0; reads < 64; ++reads) {
            const std::uint32_t spent = os::TickCount() - start;
            if (spent < static_cast<std::uint32_t>(milliseconds)) {
                os::SetReceiveTimeout(socket, static_cast<int>(milliseconds - spent));
            } else {
                // Out of time: only what has arrived already is read.
                os::SocketSet read;
                read.Add(socket);
                if (os::WaitSockets(&read, nullptr, 0) <= 0) break;
            }
            if (os::Receive(socket, sink, sizeof sink) <= 0) break;
        }
    }
    os::CloseSocket(socket);
}

}  // namespace tools
