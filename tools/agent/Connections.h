// The agent's listening sockets and the bounded tables of the connections
// they accepted.  Both servers of the agent (the protocol and HTTP) run a
// thread per connection; a table keeps their number bounded and tells which
// connection has been idle longest, so that the protocol listener can make
// room for a new client instead of turning it away while idle peers hold
// every slot.
#ifndef TOOLS_AGENT_CONNECTIONS_H
#define TOOLS_AGENT_CONNECTIONS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "os/os.h"
#include "tools/agent/Threads.h"

namespace agent {

// The stack of a connection thread.  Both servers' threads need a few
// kilobytes of buffers and a shallow call chain; the systems' defaults
// (1 MiB reserved on Windows, 8 MiB on Linux) would let a few hundred
// threads fill the 2 GiB of a 32-bit process.
const std::size_t kConnectionStackBytes = 256 * 1024;

// A listening TCP socket on ip:port (port 0: one the system picks) that an
// agent started again after a kill can take at once, and that no other
// program can share while it listens.  kNoSocket on failure; *bound is the
// port.
os::socket_t OpenListener(std::uint32_t ip, std::uint16_t port, int backlog, std::uint16_t* bound);

// Ends a connection politely: our side of the stream is closed first, then
// whatever the peer still sends is read and dropped until it closes too or
// milliseconds pass.  Closing with unread bytes would send a reset, which
// can cut the last response short at the peer; and a connection closed by
// both sides no longer holds an exclusive listener's port (Windows).
void CloseGracefully(os::socket_t socket, int milliseconds);

class CConnectionTable {
public:
    typedef std::uint64_t Id;

    explicit CConnectionTable(int capacity) : m_capacity(capacity) {}
    CConnectionTable(const CConnectionTable&) = delete;
    CConnectionTable& operator=(const CConnectionTable&) = delete;

    // Enters a connection that was just accepted, idle since now; 0 when
    // the table is full.  With make_room, a full table first shuts down the
    // connection that has been idle longest (in the middle of no request)
    // and forgets it; its thread then sees the end of its stream and ends.
    // *evicted_idle_ms tells how long that connection had been idle (-1:
    // none was closed).
    Id Add(os::socket_t socket, bool make_room, long long* evicted_idle_ms);
    // Called by the connection's own thread before it closes the socket.
    void Remove(Id id);
    // Busy from a complete request until its answer has been handled;
    // idle again, from now, afterwards.  A connection that only trickles
    // part of a request, or does not read its replies, stays idle since
    // its last answer.
    void SetBusy(Id id, bool busy);
    // Shuts down every connection (their threads end and remove them).
    void ShutdownAll();
    int Count() const;
    int Capacity() const { return m_capacity; }

private:
    struct CEntry {
        Id id;
        os::socket_t socket;
        std::uint32_t idle_since;  // TickCount
        bool busy;
    };
    const int m_capacity;
    mutable CMutex m_mutex;  // guards what follows
    std::vector<CEntry> m_entries;
    Id m_next_id = 1;
};

}  // namespace agent

#endif  // TOOLS_AGENT_CONNECTIONS_H
