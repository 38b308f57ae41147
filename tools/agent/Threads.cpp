/*
 * Runs a closure on a new thread and sends whole buffers over a socket. RunThread moves the
 * closure to the heap, where it outlives the call; ThreadBody deletes it after running it, or
 * RunThread does when no thread starts.
 */
#include "tools/agent/Threads.h"

#include <new>

namespace agent {

namespace {

unsigned OS_CALLBACK ThreadBody(void* argument) {
    std::function<void()>* body = static_cast<std::function<void()>*>(argument);
    try {
        (*body)();
    } catch (...) {
        // A thread of the agent never takes the process down with it.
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
        // os::Send takes an int, so long buffers go in pieces: 150000 bytes are offered as 65536,
        // 65536 and 18928 if each is sent whole.
        const int chunk = length > 65536 ? 65536 : static_cast<int>(length);
        const int sent = os::Send(socket, data, chunk);
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace agent
