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
    void Lock() { os::LockMutex(m_mutex); }
    void Unlock() { os::UnlockMutex(m_mutex); }

private:
    os::mutex_t m_mutex;
};

class CLock {
public:
    explicit CLock(CMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CLock() { m_mutex.Unlock(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CMutex& m_mutex;
};

// Runs body on a new thread; null when the thread or its closure cannot be
// made.  The caller waits for and closes the handle.
os::thread_t RunThread(std::function<void()> body);

// Sends all bytes, looping over short sends; false once a send fails.
bool SendAll(os::socket_t socket, const char* data, std::size_t length);

}  // namespace agent

#endif  // TOOLS_AGENT_THREADS_H
