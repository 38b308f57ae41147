#include "tools/agent/Connections.h"

namespace agent {

namespace {

// Bytes that have arrived and that the connection's thread has not read
// yet: a request on its way in, from a client that has just connected.
bool HasUnreadBytes(os::socket_t socket) {
    os::SocketSet read;
    read.Add(socket);
    return os::WaitSockets(&read, nullptr, 0) > 0;
}

}  // namespace

CConnectionTable::Id CConnectionTable::Add(os::socket_t socket, bool make_room,
                                           long long* evicted_idle_ms, bool* evicted_exchanged) {
    *evicted_idle_ms = -1;
    CLock lock(m_mutex);
    const std::uint32_t now = os::TickCount();
    if (static_cast<int>(m_entries.size()) >= m_capacity) {
        if (!make_room) return 0;
        const std::size_t none = m_entries.size();
        std::size_t fresh = none, used = none;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const CEntry& entry = m_entries[i];
            if (entry.busy) continue;
            const std::uint32_t idle = now - entry.idle_since;
            if (!entry.exchanged) {
                if ((fresh == none || idle > now - m_entries[fresh].idle_since) &&
                    !HasUnreadBytes(entry.socket))
                    fresh = i;
            } else if (idle >= m_evict_after_idle_ms &&
                       (used == none || idle > now - m_entries[used].idle_since)) {
                used = i;
            }
        }
        const std::size_t victim = fresh != none ? fresh : used;
        if (victim == none) return 0;  // every connection is in use
        *evicted_idle_ms = now - m_entries[victim].idle_since;
        if (evicted_exchanged != nullptr) *evicted_exchanged = m_entries[victim].exchanged;
        // The socket is still open: its thread removes the entry before it
        // closes it, and this is the entry.
        os::ShutdownSocket(m_entries[victim].socket);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    CEntry entry;
    entry.id = m_next_id++;
    entry.socket = socket;
    entry.idle_since = now;
    entry.busy = false;
    entry.exchanged = false;
    try {
        m_entries.push_back(entry);
    } catch (...) {
        return 0;
    }
    return entry.id;
}

void CConnectionTable::Remove(Id id) {
    CLock lock(m_mutex);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].id == id) {
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void CConnectionTable::SetBusy(Id id, bool busy) {
    CLock lock(m_mutex);
    for (CEntry& entry : m_entries)
        if (entry.id == id) {
            entry.busy = busy;
            if (!busy) {
                entry.idle_since = os::TickCount();
                entry.exchanged = true;
            }
            return;
        }
}

void CConnectionTable::ShutdownAll() {
    CLock lock(m_mutex);
    for (const CEntry& entry : m_entries) os::ShutdownSocket(entry.socket);
}

int CConnectionTable::Count() const {
    CLock lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

}  // namespace agent
