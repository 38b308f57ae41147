// The bounded table of the protocol connections the agent accepted.  The
// protocol server runs a thread per connection; the table keeps their
// number bounded and tells which connection has been idle longest, so that
// the listener can make room for a new client instead of turning it away
// while idle peers hold every slot, and which account holds how many, so
// that no local account keeps the others out by holding them all.
#ifndef TOOLS_AGENT_CONNECTIONS_H
#define TOOLS_AGENT_CONNECTIONS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"
#include "tools/agent/Common.h"

namespace agent {

class CConnectionTable {
public:
    // One connection's entry, shared by the table and the connection's own
    // thread.  The thread marks its requests on it with atomic stores and
    // never takes the table's lock: hosts that send requests back to back
    // do not wait on each other, nor on the listener, for the marks.
    class CEntry {
    public:
        CEntry(os::socket_t socket, std::string account, std::uint32_t now)
            : m_socket(socket), m_account(std::move(account)), m_idle_since(now) {}
        CEntry(const CEntry&) = delete;
        CEntry& operator=(const CEntry&) = delete;
        // Busy from a complete request until its answer has been handled;
        // idle again, from now, afterwards, and then it has completed an
        // exchange.  A connection that only trickles part of a request, or
        // does not read its replies, stays idle since its last answer.
        void SetBusy(bool busy);

    private:
        friend class CConnectionTable;
        const os::socket_t m_socket;
        const std::string m_account;              // "" when it could not be told
        std::atomic<std::uint32_t> m_idle_since;  // TickCount
        std::atomic<bool> m_busy{false};
        std::atomic<bool> m_exchanged{false};  // a request of it has been answered
    };
    typedef std::shared_ptr<CEntry> Handle;

    // A connection that has completed an exchange is closed to make room
    // only once it has been idle for evict_after_idle_ms.
    explicit CConnectionTable(int capacity, std::uint32_t evict_after_idle_ms = 0)
        : m_capacity(capacity), m_evict_after_idle_ms(evict_after_idle_ms) {}
    CConnectionTable(const CConnectionTable&) = delete;
    CConnectionTable& operator=(const CConnectionTable&) = delete;

    // Enters a connection that was just accepted, idle since now, of the
    // local account `account` (os::PeerAccount; "" for all that cannot be
    // told, counted as one account); null when the table is full.  With
    // make_room, a full table first shuts down one connection in the middle
    // of no request and forgets it (its thread then sees the end of its
    // stream and ends).  It may be one of the same account's, or of an
    // account that holds more connections than the new one's: never one of
    // an account that holds as many or fewer.  Of those:
    //   1. the oldest of those that never completed an exchange and have no
    //      request waiting to be read: a client that only connects (in a
    //      loop, perhaps) pushes out its own connections first;
    //   2. else the one idle longest of those that completed an exchange,
    //      once idle for evict_after_idle_ms: a host that uses its
    //      connection every few seconds keeps it;
    //   3. else, when an account holds at least two more connections than
    //      the new one's, the one idle longest of the account that holds
    //      the most, however briefly idle: one account's busy hosts cannot
    //      keep another account out; the slots end up shared, no account
    //      holding more than one above another that asks.
    // With none, the new connection is refused (null).  *evicted_idle_ms
    // tells how long the closed connection had been idle (-1: none was
    // closed), *evicted_exchanged whether it had completed an exchange.
    Handle Add(os::socket_t socket, const std::string& account, bool make_room,
               long long* evicted_idle_ms, bool* evicted_exchanged = nullptr);
    // Called by the connection's own thread before it closes the socket.
    void Remove(const Handle& entry);
    // Shuts down every connection (their threads end and remove them).
    void ShutdownAll();
    int Count() const;
    int Capacity() const { return m_capacity; }

private:
    const int m_capacity;
    const std::uint32_t m_evict_after_idle_ms;
    // Taken only to enter, remove or choose a connection; never per request.
    mutable CMutex m_mutex;  // guards what follows
    std::vector<Handle> m_entries;
};

}  // namespace agent

#endif  // TOOLS_AGENT_CONNECTIONS_H
