// The connection side of the loop: building the wait sets from the table,
// servicing the entries that the wait reported, and the shutdown after the
// loop.  Only the event thread runs this code and changes the table, each
// change under m_table_mutex.
#include "libsrc/Daemon.h"

#include "libsrc/DaemonConnection.h"

#include <new>

namespace {

const char kSource[] = "..\\..\\..\\libsrc\\Daemon";

CConnection* AsConnection(CDaemonEntry* entry) {
    return entry->Kind() >= CDaemonEntry::kConnection ? static_cast<CConnection*>(entry) : 0;
}

}  // namespace

bool CDaemon::RoomForEntry() {
    if (m_conn_count >= m_table_limit || m_conn_count >= kMaxEntries) return false;
    if (m_conn_count < m_table_room) return true;
    const int room =
        m_table_room == 0 ? 16 : (2 * m_table_room < kMaxEntries ? 2 * m_table_room : kMaxEntries);
    CDaemonEntry** table = new (std::nothrow) CDaemonEntry*[room];
    if (!table) return false;
    for (int i = 0; i < m_conn_count; ++i) table[i] = m_conn_table[i];
    for (int i = m_conn_count; i < room; ++i) table[i] = 0;
    delete[] m_conn_table;
    m_conn_table = table;
    m_table_room = room;
    return true;
}

// A connection added here counts as one reference held by the table.
bool CDaemon::AddEntry(CDaemonEntry* entry) {
    if (!entry) return false;
    CConnection* connection = AsConnection(entry);
    if (connection) connection->Enter(this);
    bool added = false;
    {
        os::MutexLock lock(m_table_mutex);
        added = RoomForEntry();
        if (added) m_conn_table[m_conn_count++] = entry;
    }
    if (!added && connection) connection->Unref();
    return added;
}

int CDaemon::ConnectionCount() {
    os::MutexLock lock(m_table_mutex);
    return m_conn_count;
}

// Takes the connection out of the table: the last entry moves into the
// freed slot, and the caller examines the slot again, so the moved entry is
// seen in the same pass.  Returns the new count.
int CDaemon::RemoveEntry(int index, CConnection* connection) {
    connection->Shutdown();
    int count = 0;
    {
        os::MutexLock lock(m_table_mutex);
        m_conn_table[index] = m_conn_table[m_conn_count - 1];
        m_conn_table[m_conn_count - 1] = 0;
        count = --m_conn_count;
    }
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
            read->Add(static_cast<CListenService*>(entry)->Socket());
            ++i;
            continue;
        }
        const CConnection::Wait wait = connection->WaitsFor(timeout);
        if (wait == CConnection::kRemoveShutByServer || wait == CConnection::kRemoveShutByPeer) {
            const int count = RemoveEntry(i, connection);
            if (wait == CConnection::kRemoveShutByServer)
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
        if (wait != CConnection::kWaitNone) read->Add(connection->Socket());
        if (wait == CConnection::kWaitReadWrite) write->Add(connection->Socket());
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
            if (read.IsReady(service->Socket())) {
                const int error = AcceptPeer(service);
                if (error) return error;
            }
            continue;
        }
        c->Ready(read.IsReady(c->Socket()), write.IsReady(c->Socket()));
    }
    return 0;
}

int CDaemon::AcceptPeer(CListenService* service) {
    SocketAddress address = {0, 0};
    const os::socket_t peer = os::Accept(service->Socket(), &address.ip, &address.port);
    if (peer == os::kNoSocket) {
        DaemonLog("Daemonlib[%s]:%d, accept failed (error %d), event loop ends.\n", kSource,
                  __LINE__, kErrorAcceptFailed);
        return kErrorAcceptFailed;
    }
    CConnection* c = 0;
    int in_use = 0;
    bool room = false;
    {
        os::MutexLock lock(m_table_mutex);
        room = RoomForEntry();
    }
    // Only this thread adds entries: the room is still there below.
    if (room) c = service->Admit(&in_use);
    if (!c) {
        const char* text = GetMessage(MSG_SERVER_BUSY);
        int length = 0;
        while (text[length]) ++length;
        os::Send(peer, text, length);
        os::CloseSocket(peer);
        return 0;
    }
    c->Serve(peer, address, service, this);
    int count = 0;
    {
        os::MutexLock lock(m_table_mutex);
        m_conn_table[m_conn_count++] = c;
        count = m_conn_count;
    }
    DaemonLog("Daemonlib[%s]:%d, accept connection (fd:%d idx:%d service-conn:%d/%d)....\n",
              kSource, 592, static_cast<int>(peer), count, in_use, service->MaxInUse());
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
