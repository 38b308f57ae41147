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
    int m_kind;

protected:
    ~CDaemonEntry() {}
};

// A piece of work on a connection.  Run may set the connection's m_job to
// itself to wait for more input: the loop then calls DataArrived when bytes
// arrive, instead of asking the handler for the next job.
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

    int m_period;  // seconds without input before Notify(CONN_NOTIFY_IDLE); 0 none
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

private:
    CConnection(const CConnection&);
    CConnection& operator=(const CConnection&);

    friend class CDaemon;
    void Prepare();     // fresh queue and jobs for a new peer
    void SendQueued();  // the loop's send step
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
    CConnection* TakeFree();
    int InUse();
    int FreeCount();

    os::socket_t m_socket;
    os::mutex_t m_mutex;  // free list and count in use
    CConnection* m_free;
    int m_in_use;
    int m_max_in_use;

private:
    CListenService(const CListenService&);
    CListenService& operator=(const CListenService&);

    friend class CConnection;
    friend class CDaemon;
    void Return(CConnection* connection);
};

#endif  // LIBSRC_DAEMONCONNECTION_H
