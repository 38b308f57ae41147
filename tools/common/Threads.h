// Small helpers over the OS layer's threads, mutexes and sockets for the
// tools.
#ifndef TOOLS_COMMON_THREADS_H
#define TOOLS_COMMON_THREADS_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "os/os.h"

namespace tools {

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

// The library's lock guard, so that the tools and the library hold their
// mutexes one way.
using CLock = os::MutexLock;

// The stack of a connection thread.  The servers' threads need a few
// kilobytes of buffers and a shallow call chain; the systems' defaults
// (1 MiB reserved on Windows, 8 MiB on Linux) would let a few hundred
// threads fill the 2 GiB of a 32-bit process.
const std::size_t kConnectionStackBytes = 256 * 1024;

// Runs body on a new thread with a stack of stack_bytes (0: the system's
// default); null when the thread or its closure cannot be made.  The
// caller waits for and closes the handle.
os::thread_t RunThread(std::function<void()> body, std::size_t stack_bytes = 0);

// Sends all bytes, looping over short sends; false once a send fails.
bool SendAll(os::socket_t socket, const char* data, std::size_t length);

// A listening TCP socket on ip:port (port 0: one the system picks) that a
// program started again after a kill can take at once, and that no other
// program can share while it listens.  kNoSocket on failure, with the
// system's error number in *error (os::SystemErrorText words it); *bound is
// the port.
os::socket_t OpenListener(std::uint32_t ip, std::uint16_t port, int backlog, std::uint16_t* bound,
                          int* error = nullptr);

// Ends a connection politely: our side of the stream is closed first, then
// whatever the peer still sends is read and dropped until it closes too or
// milliseconds pass.  Closing with unread bytes would send a reset, which
// can cut the last response short at the peer; and a connection closed by
// both sides no longer holds an exclusive listener's port (Windows).
void CloseGracefully(os::socket_t socket, int milliseconds);

}  // namespace tools

#endif  // TOOLS_COMMON_THREADS_H
