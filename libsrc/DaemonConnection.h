// The daemon's connection entries: listening services (kind 1) that accept
// peers and hand out connection objects from a pool, and connections (kind
// 2 and up) that the loop reads, runs jobs for and sends for.
//
// Ownership.  A program owns its listening services and destroys them after
// the daemon that serves them.  A service owns the connections in its free
// list; a connection in use is kept alive by its references (the table holds
// one while it is an entry) and goes back to its pool, or is deleted when it
// has none, when the last one is dropped.  Jobs and protocol handlers belong
// to the program; the loop only calls them.
//
// The loop and a connection.  The daemon table asks each connection what it
// waits for (WaitsFor) and tells it what became ready (Ready); the
// connection changes its own state.  Only this file's code changes a
// connection's state, and the ends of a connection follow one set of rules:
//   - Close (any thread) marks it CONN_SHUT_BY_SERVER and wakes the loop; a
//     peer that closed marks it CONN_SHUT_BY_PEER.  A mark is never undone.
//   - The table removes a marked entry on its next pass: it shuts the
//     socket down (Shutdown), takes the entry out, then drops the table's
//     reference.
//   - The last reference closes a socket still held, tells the handler
//     (CONN_NOTIFY_RELEASED) and returns the connection to its pool, or
//     deletes it when it has none.
#ifndef LIBSRC_DAEMONCONNECTION_H
#define LIBSRC_DAEMONCONNECTION_H

#include <atomic>
#include <cstdint>

#include "libsrc/Daemon.h"
#include "libsrc/RoleLex.h"
#include "os/os.h"

enum {
    CONN_FREE = 0,            // in its pool's free list, not in the table
    CONN_CONNECTING = 1,      // waiting for the socket to become ready
    CONN_ACCEPTING = 2,       // accepts one peer on its own socket
    CONN_PAUSED = 3,          // left alone by the loop
    CONN_ACTIVE = 4,          // reads, runs jobs, sends its queue
    CONN_SHUT_BY_SERVER = 5,  // removed from the table on the next pass
    CONN_SHUT_BY_PEER = 6     // removed from the table on the next pass
};

// Codes of CConnHandler::Notify.
const int CONN_NOTIFY_RELEASED = 4;  // the last reference was dropped
const int CONN_NOTIFY_IDLE = 7;      // the handler's period passed without input

class CConnection;

// What a table entry is; the kind tells which.
class CDaemonEntry {
public:
    static const int kListenService = 1;
    static const int kConnection = 2;  // and up: kinds of connection
    explicit CDaemonEntry(int kind) : m_kind(kind) {}
    int Kind() const { return m_kind; }

protected:
    ~CDaemonEntry() {}

private:
    int m_kind;
};

// A piece of work on a connection.  Run may call the connection's
// AwaitInput(this) to wait for more input: the loop then calls DataArrived
// when bytes arrive, instead of asking the handler for the next job.
class CJob {
public:
    virtual ~CJob() {}
    virtual void Run(CConnection* connection) = 0;
    virtual void DataArrived(CConnection* connection) = 0;
};

// A connection's protocol.  NextJob gives the job for the input buffered in
// the connection's reader, or null when there is none; it may set *close to
// have the connection closed.
class CConnHandler {
public:
    explicit CConnHandler(int period_seconds = 0) : m_period(period_seconds) {}
    virtual ~CConnHandler() {}
    virtual CJob* NextJob(CConnection* connection, bool* close) = 0;
    virtual void Notify(CConnection* connection, int code) = 0;
    // Seconds without input before Notify(CONN_NOTIFY_IDLE); 0 none.
    int Period() const { return m_period; }

private:
    int m_period;
};

class CListenService;

class CConnection : public CDaemonEntry {
public:
    explicit CConnection(int kind = kConnection);
    // First in the table of virtual operations: the shutdown, which the
    // loop calls when it removes the entry.  This one closes the socket.
    virtual void Shutdown();
    virtual ~CConnection();

    // Marks the connection for removal; any thread.
    void Close();
    void Retain();
    // Drops one reference; the last one notifies the handler, then returns
    // the connection to its pool or deletes it.
    void Unref();

    // Appends bytes to the send queue; any thread.  The loop sends them as
    // the socket takes them and the rate limit allows.  False when the
    // queue cannot grow.
    bool Queue(const void* data, int length);
    // The job to run once the queue has been sent; any thread.
    void SetNotifyJob(CJob* job);
    // Bytes per second, 0 for none.  The allowance counts from this call.
    void SetRateLimit(int bytes_per_second);
    int Pending();    // bytes queued and not yet sent
    int SendCount();  // sends made so far

    // The protocol, set before the connection becomes an entry (a service's
    // NewConnection does).
    void SetHandler(CConnHandler* handler) { m_handler = handler; }
    CConnHandler* Handler() const { return m_handler; }
    // What the loop received, for the jobs and the handler (event thread).
    CRoleLex& Reader() { return m_reader; }
    // From a job's Run: bytes that arrive go to job->DataArrived (event thread).
    void AwaitInput(CJob* job) { m_job = job; }
    int State() const { return m_state.load(); }
    os::socket_t Socket() const { return m_socket; }
    const CDaemon::SocketAddress& Peer() const { return m_peer; }
    CDaemon* Daemon() const { return m_daemon; }

    // A connection that a program adds to the table itself, set up before
    // AddEntry: one that accepts its single peer on its own listening
    // socket, and one whose connect the program started on `socket`, closed
    // when it is not ready by `deadline` (seconds since 1970).
    void BeginAccepting(os::socket_t listening);
    void BeginConnecting(os::socket_t socket, std::int64_t deadline);

    // ---- the table's side, event thread only
    enum Wait {
        kWaitNone,            // paused: not in the wait
        kWaitRead,            // the socket in the read set
        kWaitReadWrite,       // in both sets
        kRemoveShutByServer,  // marked: the table removes the entry
        kRemoveShutByPeer
    };
    // What the connection waits for in the next wait; shortens
    // *timeout_seconds (less than 0: none) to what it needs.
    Wait WaitsFor(int* timeout_seconds);
    // After the wait: whether its socket came back readable or writable.
    // The connection connects, accepts, reads and runs its jobs, tells the
    // handler it is idle, sends, or closes, as its state asks.
    void Ready(bool readable, bool writable);
    // The table takes it in: this daemon and one reference.
    void Enter(CDaemon* daemon);
    // Serves a peer that `pool` accepted on `daemon`'s loop: a fresh queue
    // and jobs, active at once, and the table's reference.
    void Serve(os::socket_t peer, const CDaemon::SocketAddress& address, CListenService* pool,
               CDaemon* daemon);

    // ---- the pool's side (CListenService)
    CConnection* NextFree() const { return m_next_free; }
    // In the pool's free list before `next`; the connection is free again.
    void LinkFree(CConnection* next);

private:
    CConnection(const CConnection&);
    CConnection& operator=(const CConnection&);
    friend struct TestSeam;  // tests set states and sockets directly

    void Prepare();     // fresh queue and jobs for a new peer
    void SendQueued();  // the loop's send step
    // From `from` to CONN_ACTIVE, unless another thread closed it meanwhile.
    void Activate(int from);
    bool ReadAndRun();  // the read step of an active connection; false: closed

    std::atomic<int> m_state;
    CDaemon* m_daemon;
    os::socket_t m_socket;
    std::uint32_t m_last_send;     // tick of the last send
    std::int64_t m_idle_deadline;  // seconds since 1970 (CONN_CONNECTING)
    CConnHandler* m_handler;
    os::mutex_t m_mutex;  // sending side, state changes, references
    int m_refs;
    char* m_send_buf;
    int m_send_capacity;
    int m_queued;
    int m_sent;
    bool m_sending;
    CJob* m_notify_job;
    CJob* m_job;        // the current job; event thread only
    CRoleLex m_reader;  // m_last_tick also: the last idle notification
    int m_rate_limit;
    CListenService* m_pool;
    CConnection* m_next_free;
    CDaemon::SocketAddress m_peer;
    int m_sends;
};

class CListenService : public CDaemonEntry {
public:
    explicit CListenService(int max_in_use);
    // First in the table of virtual operations: the factory, a connection
    // for a new peer (TakeFree gives a pooled one) or null to refuse it.
    virtual CConnection* NewConnection() = 0;
    // Closes the socket and deletes the pooled connections.
    virtual ~CListenService();

    // A listening TCP socket at ip:port (port 0: the system picks).
    bool Listen(std::uint32_t ip, std::uint16_t port, int backlog);
    std::uint16_t Port() const;
    os::socket_t Socket() const { return m_socket; }
    CConnection* TakeFree();
    int InUse();
    int FreeCount();
    int MaxInUse() const { return m_max_in_use; }

    // The table's side: a connection for a peer just accepted, counted in
    // use (*in_use: the count with it), or null when the service has as
    // many in use as it may or its factory refuses.
    CConnection* Admit(int* in_use);
    // A connection whose last reference went comes back to the free list.
    void Return(CConnection* connection);

private:
    CListenService(const CListenService&);
    CListenService& operator=(const CListenService&);
    friend struct TestSeam;  // tests put another socket in its place

    os::socket_t m_socket;
    os::mutex_t m_mutex;  // free list and count in use
    CConnection* m_free;
    int m_in_use;
    int m_max_in_use;
};

#endif  // LIBSRC_DAEMONCONNECTION_H
