// The connection side of the loop: building the wait sets from the table,
// servicing the entries that the wait reported, and the shutdown after the
// loop.  Only the event thread runs this code and changes the table, each
// change under m_table_mutex.
#include "libsrc/Daemon.h"

#include "libsrc/DaemonConnection.h"
#include "libsrc/MutexLock.h"

namespace {

const char kSource[] = "..\\..\\..\\libsrc\\Daemon";

CConnection* AsConnection(CDaemonEntry* entry) {
    return entry->m_kind >= CDaemonEntry::kConnection ? static_cast<CConnection*>(entry) : 0;
}

void ShorterTimeout(int* timeout, int seconds) {
    if (*timeout < 0 || seconds < *timeout) *timeout = seconds;
}

// Another thread may Close the connection between the loop's look at its
// state and this change: the close must stand, not be undone.
void Activate(CConnection* connection, int from) {
    connection->m_state.compare_exchange_strong(from, CONN_ACTIVE);
}

}  // namespace

// A connection added here counts as one reference held by the table.
bool CDaemon::AddEntry(CDaemonEntry* entry) {
    if (!entry) return false;
    CConnection* connection = AsConnection(entry);
    if (connection) {
        connection->m_daemon = this;
        connection->Retain();
    }
    os::LockMutex(m_table_mutex);
    const bool added = m_conn_count < m_table_limit && m_conn_count < kMaxEntries;
    if (added) m_conn_table[m_conn_count++] = entry;
    os::UnlockMutex(m_table_mutex);
    if (!added && connection) connection->Unref();
    return added;
}

int CDaemon::ConnectionCount() {
    CMutexLock lock(m_table_mutex);
    return m_conn_count;
}

// Shuts the connection down and takes it out of the table: the last entry
// moves into the freed slot, and the caller examines the slot again, so the
// moved entry is seen in the same pass.  Returns the new count.
int CDaemon::RemoveEntry(int index, CConnection* connection) {
    connection->Shutdown();
    os::LockMutex(m_table_mutex);
    m_conn_table[index] = m_conn_table[m_conn_count - 1];
    m_conn_table[m_conn_count - 1] = 0;
    --m_conn_count;
    const int count = m_conn_count;
    os::UnlockMutex(m_table_mutex);
    // The table's reference goes after the table lock: releasing may call
    // the handler and take the pool's lock.
    connection->Unref();
    return count;
}

void CDaemon::BuildEntrySets(os::SocketSet* read, os::SocketSet* write, int* timeout) {
    int i = 0;
    while (i < m_conn_count) {
        CDaemonEntry* entry = m_conn_table[i];
        CConnection* connection = AsConnection(entry);
        if (!connection) {
            read->Add(static_cast<CListenService*>(entry)->m_socket);
            ++i;
            continue;
        }
        const int state = connection->m_state.load();
        if (state == CONN_SHUT_BY_SERVER || state == CONN_SHUT_BY_PEER) {
            const int count = RemoveEntry(i, connection);
            if (state == CONN_SHUT_BY_SERVER)
                DaemonLog(
                    "Daemonlib[%s]:%d, server shutdown connection OK (idx:%d, connection "
                    "count:%d).\n",
                    kSource, 436, i, count);
            else
                DaemonLog(
                    "Daemonlib[%s]:%d, client shutdown connection OK (idx:%d, connection "
                    "count:%d).\n",
                    kSource, 451, i, count);
            continue;
        }
        if (state == CONN_PAUSED) {
            ++i;
            continue;
        }
        if (state == CONN_CONNECTING) {
            read->Add(connection->m_socket);
            write->Add(connection->m_socket);
            if (*timeout < 0) *timeout = 1;
            ++i;
            continue;
        }
        read->Add(connection->m_socket);
        const int period = connection->m_handler ? connection->m_handler->m_period : 0;
        if (period > 0) ShorterTimeout(timeout, period);
        if (state == CONN_ACTIVE) {
            os::LockMutex(connection->m_mutex);
            const bool wants_write =
                connection->m_queued > connection->m_sent || connection->m_notify_job;
            os::UnlockMutex(connection->m_mutex);
            if (wants_write) write->Add(connection->m_socket);
        }
        ++i;
    }
}

int CDaemon::ServiceEntries(const os::SocketSet& read, const os::SocketSet& write) {
    // Entries appended during the pass were not in the wait: they start
    // with the next one.
    const int count = m_conn_count;
    for (int i = 0; i < count; ++i) {
        CDaemonEntry* entry = m_conn_table[i];
        CConnection* c = AsConnection(entry);
        if (!c) {
            CListenService* service = static_cast<CListenService*>(entry);
            if (read.IsReady(service->m_socket)) {
                const int error = AcceptPeer(service);
                if (error) return error;
            }
            continue;
        }
        const int state = c->m_state.load();
        const bool readable = read.IsReady(c->m_socket);
        const bool writable = write.IsReady(c->m_socket);
        if (state == CONN_CONNECTING) {
            if (readable || writable) {
                c->m_reader.AttachSocket(c->m_socket);
                c->m_reader.m_last_tick = os::TickCount();
                Activate(c, CONN_CONNECTING);
            } else if (os::UnixTime() > c->m_idle_deadline) {
                c->Close();
            }
            continue;
        }
        if (state != CONN_ACTIVE && state != CONN_ACCEPTING) continue;
        const int period = c->m_handler ? c->m_handler->m_period : 0;
        if (readable) {
            if (state == CONN_ACCEPTING) {
                std::uint32_t ip = 0;
                std::uint16_t port = 0;
                const os::socket_t peer = os::Accept(c->m_socket, &ip, &port);
                if (peer == os::kNoSocket) {
                    c->Close();
                    continue;
                }
                os::CloseSocket(c->m_socket);
                os::SetNonBlocking(peer);
                c->m_socket = peer;
                c->m_peer.ip = ip;
                c->m_peer.port = port;
                c->m_reader.AttachSocket(peer);
                c->m_reader.m_last_tick = os::TickCount();
                Activate(c, CONN_ACCEPTING);
                continue;
            }
            if (!c->m_reader.Fill()) {
                c->Close();
                c->m_state.store(CONN_SHUT_BY_PEER);
                continue;
            }
            c->m_reader.m_last_tick = os::TickCount();
            if (c->m_job) {
                CJob* job = c->m_job;
                c->m_job = 0;
                job->DataArrived(c);
            }
            bool close = false;
            while (!c->m_job && c->m_handler) {
                CJob* job = c->m_handler->NextJob(c, &close);
                if (!job) break;
                job->Run(c);
            }
            if (close) {
                c->Close();
                continue;
            }
        } else if (period > 0 && os::TickCount() - c->m_reader.m_last_tick >
                                     static_cast<std::uint32_t>(period) * 1000u) {
            c->m_handler->Notify(c, CONN_NOTIFY_IDLE);
            c->m_reader.m_last_tick = os::TickCount();
            continue;
        }
        if (writable && c->m_state.load() == CONN_ACTIVE) c->SendQueued();
    }
    return 0;
}

int CDaemon::AcceptPeer(CListenService* service) {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    const os::socket_t peer = os::Accept(service->m_socket, &ip, &port);
    if (peer == os::kNoSocket) {
        DaemonLog("Daemonlib[%s]:%d, accept failed (error %d), event loop ends.\n", kSource,
                  __LINE__, kErrorAcceptFailed);
        return kErrorAcceptFailed;
    }
    CConnection* c = 0;
    bool room = m_conn_count < m_table_limit && m_conn_count < kMaxEntries;
    if (room) {
        os::LockMutex(service->m_mutex);
        room = service->m_in_use < service->m_max_in_use;
        os::UnlockMutex(service->m_mutex);
    }
    if (room) c = service->NewConnection();
    if (!c) {
        const char* text = GetMessage(MSG_SERVER_BUSY);
        int length = 0;
        while (text[length]) ++length;
        os::Send(peer, text, length);
        os::CloseSocket(peer);
        return 0;
    }
    os::LockMutex(service->m_mutex);
    ++service->m_in_use;
    const int in_use = service->m_in_use;
    os::UnlockMutex(service->m_mutex);

    os::SetNonBlocking(peer);
    c->m_socket = peer;
    c->m_peer.ip = ip;
    c->m_peer.port = port;
    c->m_pool = service;
    c->m_next_free = 0;
    c->Prepare();
    c->m_reader.AttachSocket(peer);
    c->m_state.store(CONN_ACTIVE);
    c->m_daemon = this;
    c->m_reader.m_last_tick = os::TickCount();
    c->Retain();
    os::LockMutex(m_table_mutex);
    m_conn_table[m_conn_count++] = c;
    const int count = m_conn_count;
    os::UnlockMutex(m_table_mutex);
    DaemonLog("Daemonlib[%s]:%d, accept connection (fd:%d idx:%d service-conn:%d/%d)....\n",
              kSource, 592, static_cast<int>(peer), count, in_use, service->m_max_in_use);
    return 0;
}

// Connections still in the table are shut down and lose the table's
// reference, so that they go back to their pools instead of being lost;
// listening services stay, they belong to the program.
void CDaemon::ShutdownEntries() {
    int i = 0;
    while (i < m_conn_count) {
        CConnection* connection = AsConnection(m_conn_table[i]);
        if (!connection) {
            ++i;
            continue;
        }
        RemoveEntry(i, connection);
    }
}
