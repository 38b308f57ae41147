// Small helpers over the OS layer's threads and mutexes for the agent.
#ifndef TOOLS_AGENT_THREADS_H
#define TOOLS_AGENT_THREADS_H

#include <functional>

#include "os/os.h"

namespace agent {

class CMutex {
public:
    CMutex() : m_mutex(os::NewMutex()) {}
    ~CMutex() { os::FreeMutex(m_mutex); }
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    // What the lock guard holds: CLock lock(mutex).
    operator os::mutex_t() const { return m_mutex; }

private:
    os::mutex_t m_mutex;
};

// The library's lock guard, so that the agent and the library hold their
// mutexes one way.
using CLock = os::MutexLock;

// Runs body on a new thread with a stack of stack_bytes (0: the system's
// default); null when the thread or its closure cannot be made.  The
// caller waits for and closes the handle.
os::thread_t RunThread(std::function<void()> body, std::size_t stack_bytes = 0);

// Sends all bytes, looping over short sends; false once a send fails.
bool SendAll(os::socket_t socket, const char* data, std::size_t length);

}  // namespace agent

#endif  // TOOLS_AGENT_THREADS_H
