// Connection objects and listening services: references, pools, the send
// queue and its rate limit, and each connection's answers to the loop: what
// it waits for and what it does with what became ready.
#include "libsrc/DaemonConnection.h"

#include <cstring>
#include <new>

CConnection::CConnection(int kind)
    : CDaemonEntry(kind),
      m_state(CONN_FREE),
      m_daemon(0),
      m_socket(os::kNoSocket),
      m_last_send(0),
      m_idle_deadline(0),
      m_handler(0),
      m_mutex(os::NewMutex()),
      m_refs(0),
      m_send_buf(0),
      m_send_capacity(0),
      m_queued(0),
      m_sent(0),
      m_sending(false),
      m_notify_job(0),
      m_job(0),
      m_rate_limit(0),
      m_pool(0),
      m_next_free(0),
      m_sends(0) {
    m_peer.ip = 0;
    m_peer.port = 0;
}

CConnection::~CConnection() {
    os::CloseSocket(m_socket);
    delete[] m_send_buf;
    os::FreeMutex(m_mutex);
}

void CConnection::Shutdown() {
    if (m_socket == os::kNoSocket) return;
    os::ShutdownSocket(m_socket);
    os::CloseSocket(m_socket);
    m_socket = os::kNoSocket;
}

void CConnection::Close() {
    if (!m_daemon) {
        Shutdown();
        return;
    }
    bool marked = false;
    {
        os::MutexLock lock(m_mutex);
        marked = m_state.load() < CONN_SHUT_BY_SERVER;
        if (marked) m_state.store(CONN_SHUT_BY_SERVER);
    }
    if (marked) m_daemon->Wake(CDaemon::kWakeConnection);
}

void CConnection::Retain() {
    os::MutexLock lock(m_mutex);
    ++m_refs;
}

void CConnection::Unref() {
    bool last = false;
    os::socket_t socket = os::kNoSocket;
    {
        os::MutexLock lock(m_mutex);
        last = --m_refs <= 0;
        if (last) {
            m_state.store(CONN_FREE);
            m_refs = 0;
            socket = m_socket;
            m_socket = os::kNoSocket;
        }
    }
    if (!last) return;
    // The table shuts its entries down before it lets them go, but a
    // connection that never became one (refused by a full table, dropped by
    // the program) still holds its socket: it would be lost with the pool.
    os::CloseSocket(socket);
    if (m_handler) m_handler->Notify(this, CONN_NOTIFY_RELEASED);
    if (m_pool)
        m_pool->Return(this);
    else
        delete this;
}

// The queue grows by doubling; the bytes already sent are dropped when the
// buffer must grow, so that a busy connection does not grow without end.
// It holds at most kMaxQueue bytes, which also keeps every sum below in
// range whatever length a caller passes.
bool CConnection::Queue(const void* data, int length) {
    if (length <= 0) return length == 0;
    const int kMaxQueue = 1 << 29;
    bool was_empty = false;
    bool ok = false;
    {
        os::MutexLock lock(m_mutex);
        was_empty = m_queued == m_sent;
        const int pending = m_queued - m_sent;
        ok = length <= kMaxQueue - pending;
        if (ok && length > m_send_capacity - m_queued) {
            int capacity = m_send_capacity ? m_send_capacity : 4096;
            while (capacity < pending + length) capacity *= 2;
            if (capacity > m_send_capacity) {
                char* buffer = new (std::nothrow) char[capacity];
                if (!buffer) {
                    ok = false;
                } else {
                    if (pending) std::memcpy(buffer, m_send_buf + m_sent, pending);
                    delete[] m_send_buf;
                    m_send_buf = buffer;
                    m_send_capacity = capacity;
                }
            } else {
                std::memmove(m_send_buf, m_send_buf + m_sent, pending);
            }
            if (ok) {
                m_queued = pending;
                m_sent = 0;
            }
        }
        if (ok) {
            std::memcpy(m_send_buf + m_queued, data, length);
            m_queued += length;
            m_sending = true;
        }
    }
    // The loop may be asleep without this socket in its write set.
    if (ok && was_empty && m_daemon) m_daemon->Wake(CDaemon::kWakeConnection);
    return ok;
}

void CConnection::SetNotifyJob(CJob* job) {
    {
        os::MutexLock lock(m_mutex);
        m_notify_job = job;
    }
    if (m_daemon) m_daemon->Wake(CDaemon::kWakeConnection);
}

void CConnection::SetRateLimit(int bytes_per_second) {
    os::MutexLock lock(m_mutex);
    m_rate_limit = bytes_per_second > 0 ? bytes_per_second : 0;
    m_last_send = os::TickCount();
}

int CConnection::Pending() {
    os::MutexLock lock(m_mutex);
    return m_queued - m_sent;
}

int CConnection::SendCount() {
    os::MutexLock lock(m_mutex);
    return m_sends;
}

void CConnection::Prepare() {
    os::MutexLock lock(m_mutex);
    m_queued = m_sent = 0;
    m_sending = false;
    m_notify_job = 0;
    m_job = 0;
    m_last_send = os::TickCount();
    m_sends = 0;
}

// With a rate limit r, the allowance is the time since the last send times
// r, in bytes: counted as ticks * r / 1000 so that rates below 1000 bytes
// per second still send, and the last-send tick only moves when the
// allowance was at least one byte, so that the fractions add up instead of
// being dropped at every tick.
void CConnection::SendQueued() {
    CJob* job = 0;
    {
        os::MutexLock lock(m_mutex);
        int left = m_queued - m_sent;
        if (left > 0) {
            int allowed = left;
            if (m_rate_limit > 0) {
                const std::uint32_t now = os::TickCount();
                const std::uint32_t ticks = now - m_last_send;
                const std::int64_t credit = static_cast<std::int64_t>(ticks) * m_rate_limit / 1000;
                if (credit <= 0) {
                    allowed = 0;
                } else {
                    m_last_send = now;
                    if (credit < allowed) allowed = static_cast<int>(credit);
                }
            }
            if (allowed > 0) {
                const int sent = os::Send(m_socket, m_send_buf + m_sent, allowed);
                ++m_sends;
                if (sent > 0) m_sent += sent;
            }
            left = m_queued - m_sent;
            if (left > 0) return;
            m_sending = false;
        }
        m_queued = m_sent = 0;
        job = m_notify_job;
        m_notify_job = 0;
    }
    // The job runs outside the lock: it may well queue more bytes.
    if (job) job->Run(this);
}

void CConnection::BeginAccepting(os::socket_t listening) {
    m_socket = listening;
    m_state.store(CONN_ACCEPTING);
}

void CConnection::BeginConnecting(os::socket_t socket, std::int64_t deadline) {
    m_socket = socket;
    m_idle_deadline = deadline;
    m_state.store(CONN_CONNECTING);
}

void CConnection::LinkFree(CConnection* next) {
    m_state.store(CONN_FREE);
    m_next_free = next;
}

// ---- the loop's side

// Another thread may Close the connection between the loop's look at its
// state and this change: the close must stand, not be undone.
void CConnection::Activate(int from) { m_state.compare_exchange_strong(from, CONN_ACTIVE); }

void CConnection::Enter(CDaemon* daemon) {
    m_daemon = daemon;
    Retain();
}

void CConnection::Serve(os::socket_t peer, const CDaemon::SocketAddress& address,
                        CListenService* pool, CDaemon* daemon) {
    os::SetNonBlocking(peer);
    m_socket = peer;
    m_peer = address;
    m_pool = pool;
    m_next_free = 0;
    Prepare();
    m_reader.AttachSocket(peer);
    m_state.store(CONN_ACTIVE);
    m_daemon = daemon;
    m_reader.m_last_tick = os::TickCount();
    Retain();
}

namespace {

void ShorterTimeout(int* timeout, int seconds) {
    if (*timeout < 0 || seconds < *timeout) *timeout = seconds;
}

}  // namespace

CConnection::Wait CConnection::WaitsFor(int* timeout_seconds) {
    const int state = m_state.load();
    if (state == CONN_SHUT_BY_SERVER) return kRemoveShutByServer;
    if (state == CONN_SHUT_BY_PEER) return kRemoveShutByPeer;
    if (state == CONN_PAUSED) return kWaitNone;
    if (state == CONN_CONNECTING) {
        // The connect is looked at once a second at least.
        if (*timeout_seconds < 0) *timeout_seconds = 1;
        return kWaitReadWrite;
    }
    const int period = m_handler ? m_handler->Period() : 0;
    if (period > 0) ShorterTimeout(timeout_seconds, period);
    if (state != CONN_ACTIVE) return kWaitRead;
    os::MutexLock lock(m_mutex);
    return m_queued > m_sent || m_notify_job ? kWaitReadWrite : kWaitRead;
}

void CConnection::Ready(bool readable, bool writable) {
    const int state = m_state.load();
    if (state == CONN_CONNECTING) {
        if (readable || writable) {
            m_reader.AttachSocket(m_socket);
            m_reader.m_last_tick = os::TickCount();
            Activate(CONN_CONNECTING);
        } else if (os::UnixTime() > m_idle_deadline) {
            Close();
        }
        return;
    }
    if (state != CONN_ACTIVE && state != CONN_ACCEPTING) return;
    const int period = m_handler ? m_handler->Period() : 0;
    if (readable) {
        if (state == CONN_ACCEPTING) {
            // The one peer takes the place of the listening socket.
            std::uint32_t ip = 0;
            std::uint16_t port = 0;
            const os::socket_t peer = os::Accept(m_socket, &ip, &port);
            if (peer == os::kNoSocket) {
                Close();
                return;
            }
            os::CloseSocket(m_socket);
            os::SetNonBlocking(peer);
            m_socket = peer;
            m_peer.ip = ip;
            m_peer.port = port;
            m_reader.AttachSocket(peer);
            m_reader.m_last_tick = os::TickCount();
            Activate(CONN_ACCEPTING);
            return;
        }
        if (!m_reader.Fill()) {
            Close();
            m_state.store(CONN_SHUT_BY_PEER);
            return;
        }
        m_reader.m_last_tick = os::TickCount();
        if (!ReadAndRun()) return;
    } else if (period > 0 && os::TickCount() - m_reader.m_last_tick >
                                 static_cast<std::uint32_t>(period) * 1000u) {
        m_handler->Notify(this, CONN_NOTIFY_IDLE);
        m_reader.m_last_tick = os::TickCount();
        return;
    }
    if (writable && m_state.load() == CONN_ACTIVE) SendQueued();
}

// The input goes to the job that waits for it, then to the jobs that the
// handler gives for it.  False when the handler asked for the close.
bool CConnection::ReadAndRun() {
    if (m_job) {
        CJob* job = m_job;
        m_job = 0;
        job->DataArrived(this);
    }
    bool close = false;
    while (!m_job && m_handler) {
        CJob* job = m_handler->NextJob(this, &close);
        if (!job) break;
        job->Run(this);
    }
    if (close) Close();
    return !close;
}

// ---- listening services

CListenService::CListenService(int max_in_use)
    : CDaemonEntry(kListenService),
      m_socket(os::kNoSocket),
      m_mutex(os::NewMutex()),
      m_free(0),
      m_in_use(0),
      m_max_in_use(max_in_use) {}

CListenService::~CListenService() {
    os::CloseSocket(m_socket);
    while (m_free) {
        CConnection* next = m_free->NextFree();
        delete m_free;
        m_free = next;
    }
    os::FreeMutex(m_mutex);
}

bool CListenService::Listen(std::uint32_t ip, std::uint16_t port, int backlog) {
    os::CloseSocket(m_socket);
    m_socket = os::TcpSocket();
    if (m_socket == os::kNoSocket) return false;
    if (os::Bind(m_socket, ip, port) && os::Listen(m_socket, backlog)) return true;
    os::CloseSocket(m_socket);
    m_socket = os::kNoSocket;
    return false;
}

std::uint16_t CListenService::Port() const {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (m_socket == os::kNoSocket || !os::LocalAddress(m_socket, &ip, &port)) return 0;
    return port;
}

CConnection* CListenService::TakeFree() {
    os::MutexLock lock(m_mutex);
    CConnection* connection = m_free;
    if (connection) {
        m_free = connection->NextFree();
        connection->LinkFree(0);
    }
    return connection;
}

int CListenService::InUse() {
    os::MutexLock lock(m_mutex);
    return m_in_use;
}

int CListenService::FreeCount() {
    os::MutexLock lock(m_mutex);
    int count = 0;
    for (CConnection* c = m_free; c; c = c->NextFree()) ++count;
    return count;
}

CConnection* CListenService::Admit(int* in_use) {
    {
        os::MutexLock lock(m_mutex);
        if (m_in_use >= m_max_in_use) return 0;
    }
    CConnection* connection = NewConnection();
    if (!connection) return 0;
    os::MutexLock lock(m_mutex);
    *in_use = ++m_in_use;
    return connection;
}

void CListenService::Return(CConnection* connection) {
    os::MutexLock lock(m_mutex);
    connection->LinkFree(m_free);
    m_free = connection;
    if (m_in_use > 0) --m_in_use;
}
