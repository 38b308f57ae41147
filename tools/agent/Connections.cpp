#include "tools/agent/Connections.h"

#include "os/tools.h"

namespace agent {

os::socket_t OpenListener(std::uint32_t ip, std::uint16_t port, int backlog, std::uint16_t* bound) {
    os::socket_t listener = os::TcpSocket();
    if (listener == os::kNoSocket) return os::kNoSocket;
    if (!os::PrepareListener(listener) || !os::Bind(listener, ip, port) ||
        !os::Listen(listener, backlog) || !os::LocalAddress(listener, nullptr, bound)) {
        os::CloseSocket(listener);
        return os::kNoSocket;
    }
    return listener;
}

void CloseGracefully(os::socket_t socket, int milliseconds) {
    if (os::ShutdownSend(socket)) {
        const std::uint32_t start = os::TickCount();
        char sink[4096];
        // Bounded in reads as well as in time: a peer that keeps sending
        // is not read for ever.
        for (int reads = 0; reads < 64; ++reads) {
            const std::uint32_t spent = os::TickCount() - start;
            if (spent < static_cast<std::uint32_t>(milliseconds)) {
                os::SetReceiveTimeout(socket, static_cast<int>(milliseconds - spent));
            } else {
                // Out of time: only what has arrived already is read.
                os::SocketSet read;
                read.Add(socket);
                if (os::WaitSockets(&read, nullptr, 0) <= 0) break;
            }
            if (os::Receive(socket, sink, sizeof sink) <= 0) break;
        }
    }
    os::CloseSocket(socket);
}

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
