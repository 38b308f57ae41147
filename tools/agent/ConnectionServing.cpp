// The protocol connections once accepted: their requests read, handled and
// answered, in one of two ways.
//
// A thread waits on each connection: where the agent may use several CPUs,
// the threads of busy hosts run side by side.  On one CPU that costs a
// switch between threads for every request, so there (and on the system's
// ready set, Linux's) a worker serves the connections instead: every idle
// connection waits in the ready set; the worker takes one that is ready,
// reads what it sent, answers every whole request in it and arms it again,
// then takes the next one.  While hosts keep it busy it goes from one to the
// next without sleeping.  While a worker is at a request, a watch looks
// every few milliseconds whether the workers are all stuck on one request
// (a state file's write, a reply the peer does not take) while connections
// wait, and starts one more then, so that no request holds up the others
// for long; a worker beyond the first ends once it sees another one waiting.  A connection is armed again only
// after its worker has done with it, so two workers never serve it at once.
// (With several CPUs the workers' one shared wait does not keep up with the
// threads: every arming takes the set's lock.)
#include <new>

#include "tools/agent/Agent.h"

namespace agent {

namespace {

// A worker's wait, after which it looks whether the agent stops and whether
// it may end.
const int kWorkerWaitMs = 1000;
// How long every worker may be at one request before one more is started.
const int kStuckMs = 10;
// The watch's look while no worker is at a request.
const int kIdleWatchMs = 200;

}  // namespace

struct CAgent::CConnection {
    CConnection(os::socket_t s, std::uint32_t ip, const CConnectionTable::Handle& e, int g)
        : socket(s), peer_ip(ip), entry(e), generation(g) {}
    const os::socket_t socket;
    const std::uint32_t peer_ip;
    const CConnectionTable::Handle entry;
    const int generation;  // the listener's when it was accepted
    std::string pending;   // bytes of a request not yet whole
    // Raised before the connection is armed, read by the worker the ready
    // set hands it to: what one worker left in the connection is the next
    // one's to read (the ready set's own ordering is the system's, which a
    // thread checker does not see).
    std::atomic<unsigned> handoffs{0};
};

void CAgent::Serve(os::socket_t socket, std::uint32_t peer_ip,
                   const CConnectionTable::Handle& entry) {
    CConnection* connection =
        new (std::nothrow) CConnection(socket, peer_ip, entry, m_generation.load());
    if (connection == nullptr) {
        m_connections.Remove(entry);
        os::CloseSocket(socket);
        return;
    }
    ++m_served_connections;
    os::SetSendTimeout(socket, kReplySendTimeoutMs);
    if (m_ready != nullptr) {
        if ((m_workers.load() > 0 || StartWorker()) && Arm(connection)) return;
        EndConnection(connection);
        return;
    }
    os::thread_t thread = RunThread(
        [this, connection] {
            ServeConnection(connection);
            EndConnection(connection);
        },
        kConnectionStackBytes);
    if (thread == nullptr)
        EndConnection(connection);
    else
        os::CloseThread(thread);
}

bool CAgent::ServeReadable(CConnection* connection) {
    char buffer[4096];
    const int received = os::Receive(connection->socket, buffer, sizeof buffer);
    if (received <= 0) return false;  // the client closed, perhaps in the middle of a request
    std::string& pending = connection->pending;
    pending.append(buffer, static_cast<std::size_t>(received));
    const os::socket_t socket = connection->socket;
    CConnectionTable::CEntry* entry = connection->entry.get();
    for (;;) {
        CRequest request;
        std::size_t consumed = 0;
        const ParseResult result =
            ParseRequest(pending.data(), pending.size(), &request, &consumed);
        if (result == ParseResult::kIncomplete) return true;
        if (result != ParseResult::kComplete) {
            // Where the next request starts cannot be known: answer and close.
            const int status =
                result == ParseResult::kTooLong ? kStatusRequestTooLong : kStatusMalformed;
            Log("refused a request (" + std::to_string(status) + "), connection closed");
            const std::string reply = CReply(status).Serialize();
            SendAll(socket, reply.data(), reply.size());
            return false;
        }
        pending.erase(0, consumed);
        // Busy while the request is handled; while its reply is being sent
        // the connection counts as idle again, so a peer that does not read
        // its replies cannot hold its slot against eviction.
        entry->SetBusy(true);
        request.caller_may_read = [socket](const std::string& folder, std::string* why) {
            return os::PeerMayRead(socket, folder.c_str(), why);
        };
        std::function<void()> after;
        const std::string reply = Handle(request, connection->peer_ip, &after).Serialize();
        entry->SetBusy(false);
        if (!SendAll(socket, reply.data(), reply.size())) return false;
        if (after) {
            entry->SetBusy(true);
            after();
            entry->SetBusy(false);
        }
    }
}

void CAgent::ServeConnection(CConnection* connection) {
    for (;;) {
        // Waiting in select() with a time-out, not in recv(): a shutdown from
        // another thread does not wake a blocked recv() on every system.
        os::SocketSet read;
        read.Add(connection->socket);
        const int ready = os::WaitSockets(&read, nullptr, 1);
        if (m_stop || m_generation.load() != connection->generation || ready < 0) return;
        if (ready > 0 && !ServeReadable(connection)) return;
    }
}

bool CAgent::StartWorker() {
    // Each worker beyond the first serves one connection while it is busy.
    if (m_workers.load() > m_options.max_connections) return false;
    ++m_workers;
    os::thread_t thread = RunThread([this] { WorkerLoop(); }, kConnectionStackBytes);
    if (thread == nullptr) {
        --m_workers;
        return false;
    }
    os::CloseThread(thread);
    return true;
}

void CAgent::WorkerLoop() {
    for (;;) {
        void* key = nullptr;
        ++m_waiting_workers;
        const int ready = os::WaitReady(m_ready, kWorkerWaitMs, &key);
        const int others_waiting = --m_waiting_workers;
        if (ready > 0) {
            CConnection* connection = static_cast<CConnection*>(key);
            connection->handoffs.load(std::memory_order_acquire);
            if (m_stop || m_generation.load() != connection->generation ||
                !ServeReadable(connection) || !Arm(connection))
                EndConnection(connection);
            m_progress.fetch_add(1, std::memory_order_relaxed);
            // One started for a request that took long, and another one
            // waits already.
            if (m_workers.load() > 1 && m_waiting_workers.load() > 0) break;
            continue;
        }
        if (ready < 0) os::SleepMs(10);  // no memory for the wait, perhaps
        if (m_stop) {
            if (m_served_connections.load() == 0) break;
            continue;
        }
        // Idle a whole wait while another waits too: one fewer.  Of two that
        // look at once, the second sees the first as no longer waiting, so
        // one always stays.
        if (ready == 0 && others_waiting > 0) break;
    }
    --m_workers;
}

void CAgent::WatchWorkers() {
    unsigned seen = m_progress.load();
    while (!m_stop) {
        // Woken at once when the agent stops.  While every worker waits
        // (no connection, or idle hosts) it looks seldom.
        if (m_served_connections.load() == 0 || m_waiting_workers.load() >= m_workers.load()) {
            os::WaitEvents(&m_watch_wake, 1, kIdleWatchMs);
            continue;
        }
        os::WaitEvents(&m_watch_wake, 1, kStuckMs);
        const unsigned now = m_progress.load();
        // Nobody waits for the next ready connection, and no worker has
        // finished one since the last look.
        if (now == seen && m_waiting_workers.load() == 0 && m_workers.load() > 0) StartWorker();
        seen = now;
    }
}

bool CAgent::Arm(CConnection* connection) {
    connection->handoffs.fetch_add(1, std::memory_order_release);
    return os::ArmSocket(m_ready, connection->socket, connection);
}

void CAgent::EndConnection(CConnection* connection) {
    if (m_ready != nullptr) os::ForgetSocket(m_ready, connection->socket);
    m_connections.Remove(connection->entry);
    os::CloseSocket(connection->socket);
    delete connection;
    --m_served_connections;
}

bool CAgent::StartWorkers() {
    if (m_options.serving == ConnectionServing::kThreads ||
        (m_options.serving == ConnectionServing::kByCpus && os::UsableCpus() > 1))
        return true;
    m_ready = os::OpenReadySet();
    if (m_ready == nullptr) return true;  // a thread on each connection
    m_watch_wake = os::NewEvent();
    if (m_watch_wake != nullptr) m_watch_thread = RunThread([this] { WatchWorkers(); });
    if (m_watch_thread != nullptr) return true;
    os::FreeEvent(m_watch_wake);
    m_watch_wake = nullptr;
    os::CloseReadySet(m_ready);
    m_ready = nullptr;
    return false;
}

void CAgent::StopWorkers() {
    if (m_ready == nullptr) return;
    os::SignalEvent(m_watch_wake);
    os::WaitThread(m_watch_thread, -1);
    os::CloseThread(m_watch_thread);
    m_watch_thread = nullptr;
    os::FreeEvent(m_watch_wake);
    m_watch_wake = nullptr;
    os::EndReadyWaits(m_ready);
    while (m_workers.load() > 0) os::SleepMs(5);
    os::CloseReadySet(m_ready);
    m_ready = nullptr;
}

}  // namespace agent
