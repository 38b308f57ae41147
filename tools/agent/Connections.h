// The bounded table of the protocol connections the agent accepted.  The
// protocol server runs a thread per connection; the table keeps their
// number bounded and tells which connection has been idle longest, so that
// the listener can make room for a new client instead of turning it away
// while idle peers hold every slot.
#ifndef TOOLS_AGENT_CONNECTIONS_H
#define TOOLS_AGENT_CONNECTIONS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "os/os.h"
#include "tools/agent/Common.h"

namespace agent {

class CConnectionTable {
public:
    typedef std::uint64_t Id;

    // A connection that has completed an exchange is closed to make room
    // only once it has been idle for evict_after_idle_ms.
    explicit CConnectionTable(int capacity, std::uint32_t evict_after_idle_ms = 0)
        : m_capacity(capacity), m_evict_after_idle_ms(evict_after_idle_ms) {}
    CConnectionTable(const CConnectionTable&) = delete;
    CConnectionTable& operator=(const CConnectionTable&) = delete;

    // Enters a connection that was just accepted, idle since now; 0 when
    // the table is full.  With make_room, a full table first shuts down one
    // connection in the middle of no request and forgets it (its thread then
    // sees the end of its stream and ends):
    //   1. the oldest of those that never completed an exchange and have no
    //      request waiting to be read: a client that only connects (in a
    //      loop, perhaps) pushes out its own connections first;
    //   2. else the one idle longest of those that completed an exchange,
    //      once idle for evict_after_idle_ms: a host that uses its
    //      connection every few seconds keeps it.
    // With neither, the new connection is refused (0).  *evicted_idle_ms
    // tells how long the closed connection had been idle (-1: none was
    // closed), *evicted_exchanged whether it had completed an exchange.
    Id Add(os::socket_t socket, bool make_room, long long* evicted_idle_ms,
           bool* evicted_exchanged = nullptr);
    // Called by the connection's own thread before it closes the socket.
    void Remove(Id id);
    // Busy from a complete request until its answer has been handled;
    // idle again, from now, afterwards, and then it has completed an
    // exchange.  A connection that only trickles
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
        bool exchanged;  // a request of it has been answered
    };
    const int m_capacity;
    const std::uint32_t m_evict_after_idle_ms;
    mutable CMutex m_mutex;  // guards what follows
    std::vector<CEntry> m_entries;
    Id m_next_id = 1;
};

}  // namespace agent

#endif  // TOOLS_AGENT_CONNECTIONS_H
