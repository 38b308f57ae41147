#include "tools/agent/Connections.h"

namespace agent {

CConnectionTable::Id CConnectionTable::Add(os::socket_t socket, bool make_room,
                                           long long* evicted_idle_ms) {
    *evicted_idle_ms = -1;
    CLock lock(m_mutex);
    const std::uint32_t now = os::TickCount();
    if (static_cast<int>(m_entries.size()) >= m_capacity) {
        if (!make_room) return 0;
        std::size_t oldest = m_entries.size();
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].busy) continue;
            if (oldest == m_entries.size() ||
                now - m_entries[i].idle_since > now - m_entries[oldest].idle_since)
                oldest = i;
        }
        if (oldest == m_entries.size()) return 0;  // every connection is in a request
        *evicted_idle_ms = now - m_entries[oldest].idle_since;
        // The socket is still open: its thread removes the entry before it
        // closes it, and this is the entry.
        os::ShutdownSocket(m_entries[oldest].socket);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(oldest));
    }
    CEntry entry;
    entry.id = m_next_id++;
    entry.socket = socket;
    entry.idle_since = now;
    entry.busy = false;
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
            if (!busy) entry.idle_since = os::TickCount();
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
