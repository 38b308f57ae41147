/*
 * Admits accepted connections up to a fixed capacity and, when full, picks one to shut down for a
 * newcomer. One mutex guards the list, while the busy, idle and exchanged marks are atomics that
 * the serving code sets without it and Add reads during its scan. A shutdown here never closes the
 * socket: the serving side calls Remove first and closes afterwards, so a socket still listed is
 * still open.
 */
#include "tools/agent/Connections.h"

namespace agent {

namespace {

// Bytes that have arrived and that the connection's thread has not read
// yet: a request on its way in, from a client that has just connected.
bool HasUnreadBytes(os::socket_t socket) {
    os::SocketSet read;
    read.Add(socket);
    // The zero time-out makes this a poll, as Add calls it with the table's lock held.
    return os::WaitSockets(&read, nullptr, 0) > 0;
}

}  // namespace

// The marks are written before the release store, so a scan that sees the connection idle through
// its acquire load also sees them.
void CConnectionTable::CEntry::SetBusy(bool busy) {
    if (!busy) {
        m_idle_since.store(os::TickCount(), std::memory_order_relaxed);
        m_exchanged.store(true, std::memory_order_relaxed);
    }
    m_busy.store(busy, std::memory_order_release);
}

CConnectionTable::Handle CConnectionTable::Add(os::socket_t socket, const std::string& account,
                                               bool make_room, long long* evicted_idle_ms,
                                               bool* evicted_exchanged) {
    *evicted_idle_ms = -1;
    Handle entry;
    std::vector<int> held;  // per entry, how many its account holds
    // Allocating before the lock keeps the critical section short, and the reserved space means
    // filling the counts below cannot throw.
    try {
        entry = std::make_shared<CEntry>(socket, account, os::TickCount());
        held.reserve(static_cast<std::size_t>(m_capacity));
    } catch (...) {
        return Handle();
    }
    CLock lock(m_mutex);
    const std::uint32_t now = os::TickCount();
    if (static_cast<int>(m_entries.size()) >= m_capacity) {
        if (!make_room) return Handle();
        int mine = 0, most = 0;
        for (const Handle& a : m_entries) {
            int count = 0;
            for (const Handle& b : m_entries) count += a->m_account == b->m_account ? 1 : 0;
            held.push_back(count);
            if (count > most) most = count;
            if (a->m_account == account) mine = count;
        }
        const std::size_t none = m_entries.size();
        std::size_t fresh = none, used = none, crowded = none;
        std::uint32_t fresh_idle = 0, used_idle = 0, crowded_idle = 0;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const CEntry& candidate = *m_entries[i];
            if (candidate.m_busy.load(std::memory_order_acquire)) continue;
            // With no connection yet, mine is 0 and every account's entries qualify.
            if (candidate.m_account != account && held[i] <= mine) continue;
            const std::uint32_t idle = now - candidate.m_idle_since.load(std::memory_order_relaxed);
            if (!candidate.m_exchanged.load(std::memory_order_relaxed)) {
                // The poll comes last, so only an entry that would become the best choice costs a
                // system call.
                if ((fresh == none || idle > fresh_idle) && !HasUnreadBytes(candidate.m_socket)) {
                    fresh = i;
                    fresh_idle = idle;
                }
                continue;
            }
            if (idle >= m_evict_after_idle_ms && (used == none || idle > used_idle)) {
                used = i;
                used_idle = idle;
            }
            // With 3 held against 1, closing one leaves 2 and 2; with 2 against 1 it would only
            // swap the imbalance.
            if (held[i] == most && most >= mine + 2 && (crowded == none || idle > crowded_idle)) {
                crowded = i;
                crowded_idle = idle;
            }
        }
        const std::size_t victim = fresh != none ? fresh : used != none ? used : crowded;
        if (victim == none) return Handle();  // every connection is in use
        *evicted_idle_ms = victim == fresh ? fresh_idle : victim == used ? used_idle : crowded_idle;
        if (evicted_exchanged != nullptr) *evicted_exchanged = victim != fresh;
        // The socket is still open: its thread removes the entry before it
        // closes it, and this is the entry.
        os::ShutdownSocket(m_entries[victim]->m_socket);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    try {
        // After an eviction the vector still has its room, so only growth below capacity can fail
        // here.
        m_entries.push_back(entry);
    } catch (...) {
        return Handle();
    }
    return entry;
}

// Matches the entry itself, not its socket number, and does nothing if Add already evicted it.
void CConnectionTable::Remove(const Handle& entry) {
    CLock lock(m_mutex);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i] == entry) {
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// Entries stay listed until their own Remove, which waits for this lock.
void CConnectionTable::ShutdownAll() {
    CLock lock(m_mutex);
    for (const Handle& entry : m_entries) os::ShutdownSocket(entry->m_socket);
}

// An evicted connection is no longer counted, even while its thread is still ending.
int CConnectionTable::Count() const {
    CLock lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

}  // namespace agent
