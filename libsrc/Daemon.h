// The daemon framework: a select() loop on a thread of its own that owns a
// UDP event socket and, for programs that use them, TCP connection entries
// (DaemonConnection.h), plug-in modules, a log and a message table.  It names
// itself "Daemonlib" in its log lines.
//
// Stopping.  Every daemon holds its own stop flag, and its event thread runs
// the daemon it was started for (StartThread passes the object to the
// thread).  So two daemons in one process never stop each other's loop, and
// destruction always waits for its own thread.  s_current_daemon still names
// the most recently constructed daemon, for code that looks for "the" daemon
// of the process; the loop itself never reads it.
//
// Framework errors.  Two failures end the event thread instead of looping:
//   999  the wait (select) failed for lack of memory;
//   998  accepting a peer on a listening service failed.
// The loop logs the number through DaemonLog, leaves its loop, shuts the
// remaining connections down as after a stop, and Run returns the number.
// Nothing is thrown: the host process goes on, the event port stays bound
// but unserved, and Stop and destruction still work as usual.
#ifndef LIBSRC_DAEMON_H
#define LIBSRC_DAEMON_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "libsrc/Indexer.h"
#include "libsrc/Role.h"
#include "os/os.h"

class CDaemon;
class CConnection;
class CDaemonEntry;
class CListenService;

const int MSG_SERVER_BUSY = 901;

// A plug-in module, as an object of the role engine presents itself when
// asked for the class "CModule".  The daemon owns it once registered.
class CModule {
public:
    CModule() : m_daemon(0) {}
    virtual ~CModule() {}
    // Called on the event thread once the ports are open, in registration
    // order, with the name the module was registered under.
    virtual int Open(const char* name) {
        (void)name;
        return 0;
    }

    CDaemon* m_daemon;
};

class CDaemon : public CRole {
public:
    static const int kMaxEntries = 10000;
    static const int kDatagramSize = 6000;  // longest event datagram
    // The event socket's receive buffer: a scan that finds thousands of new
    // files sends their events in one burst, faster than a host handles them.
    static const int kEventReceiveBuffer = 4 * 1024 * 1024;
    static const int kMessageCount = 1000;
    static const int kLogLineSize = 1024;
    static const int kErrorAcceptFailed = 998;
    static const int kErrorSelectNoMemory = 999;
    // Wake values: a daemon that stops, a connection that needs the loop.
    static const std::int32_t kWakeStop = 6;
    static const std::int32_t kWakeConnection = 3;

    // Receiver of the event datagrams, called on the event thread.
    class EventPortHandler {
    public:
        virtual void operator()(int length, const void* data) = 0;
        // A datagram from a sender that is neither 127.0.0.1 nor
        // m_trusted_sender: it is dropped after this call (a place to log it).
        virtual void OnForeignDatagram(std::uint32_t ip, std::uint16_t port) {
            (void)ip;
            (void)port;
        }

    protected:
        ~EventPortHandler() {}
    };

    struct SocketAddress {
        std::uint32_t ip;    // host byte order
        std::uint16_t port;  // host byte order
    };

    CDaemon();
    virtual ~CDaemon();

    // Slots 3 and 6 of CRole, then the daemon's own two.
    virtual int CallRoutine(const char* name, void* arg, const CRoleList* args);
    virtual void QueryClass(const char* class_name, void** out);
    virtual int OpenPorts();
    virtual void Stop();

    // Starts the event thread once; later calls start no second thread and
    // return the handle of the first (null if it could not be started).
    os::thread_t StartThread();
    // The loop: 0 after a stop, or a framework error number (above).
    int Run();
    // For code that runs on the event thread and ends the object that owns
    // it (a host's handler calling Release): that thread cannot wait for
    // its own end.  On the event thread this stops the loop once the
    // current call returns and has the thread delete the object on its way
    // out, touching nothing of it afterwards; true then.  On any other
    // thread it does nothing and gives false: destroy the object as usual.
    bool DeleteWhenLoopEnds();
    void Wake(std::int32_t value);

    // Table entries: listening services and connections.  Entries are added
    // and removed by the event thread; a program adds its first services
    // before StartThread, or later from code that runs on the event thread
    // (a module's Open, a job).  A connection gets this daemon and one
    // reference, which the table drops when it removes the entry.  False
    // when the table is full.
    bool AddEntry(CDaemonEntry* entry);
    int ConnectionCount();  // m_conn_count, read under m_table_mutex

    // Message texts by number; "Unknown error code !\n" for an empty slot
    // and for every number outside 0 to 999.  SetMessage copies the text
    // (null empties the slot); false for a number outside the table or
    // when the copy cannot be had.
    const char* GetMessage(int number) const;
    bool SetMessage(int number, const char* text);

    // Turns the log on: lines go to path_a until it would pass limit bytes,
    // then to path_b, and so on alternately.  The first file is truncated.
    // False (log off) when path_a cannot be created.
    bool OpenLog(const char* path_a, const char* path_b, std::int64_t limit);
    void CloseLog();
    void DaemonLog(const char* format, ...) OS_PRINTF(2, 3);

    // The event port: set before the thread first starts, the port to bind
    // (0: the system picks); once bound, the port in host byte order.  0
    // until then.
    int EventPort() const { return m_event_port.load(); }
    // The receiver of the event datagrams; set before the thread first
    // starts (the event thread reads it without a lock).
    void SetPortHandler(EventPortHandler* handler) {
        if (m_port_handler != handler) m_port_handler = handler;
    }
    // The event port listens on every interface instead of 127.0.0.1 alone;
    // set before the thread first starts.
    void SetBindAny(bool any) { m_bind_any = any; }
    // Event datagrams are taken from 127.0.0.1 and, when not 0, from this
    // address too (the agent's, when the host named one).  Host byte order.
    void SetTrustedSender(std::uint32_t ip) { m_trusted_sender.store(ip); }
    bool AcceptsSender(std::uint32_t ip) const;

    static std::atomic<CDaemon*> s_current_daemon;

private:
    friend struct TestSeam;  // tests look at the sockets, the thread and the table

    // Members, in the framework's order.
    os::mutex_t m_table_mutex;
    std::vector<CModule*> m_modules;
    std::vector<std::string> m_module_names;
    std::vector<CRole*> m_owned;  // deleted by Stop; nothing adds to it
    CIndexer<CBaseJobFactory*> m_job_index;
    char* m_messages[kMessageCount];
    int m_conn_count;
    os::socket_t m_wake_socket;
    os::socket_t m_event_socket;
    SocketAddress m_event_addr;
    os::thread_t m_thread;
    std::atomic<int> m_log_fd;
    char* m_log_path_a;
    char* m_log_path_b;
    bool m_log_use_b;
    std::int64_t m_log_written;
    std::int64_t m_log_limit;
    // Port to bind; once bound, the port in host byte order.  Written once by
    // the event thread and polled by host threads, hence atomic.
    std::atomic<int> m_event_port;
    // m_conn_count entries in room for m_table_room, grown on demand up to
    // kMaxEntries (most objects hold a listening service or two).
    CDaemonEntry** m_conn_table;
    int m_table_room;
    EventPortHandler* m_port_handler;
    bool m_bind_any;

    std::atomic<std::uint32_t> m_trusted_sender;  // SetTrustedSender
    // Entries the table takes; kMaxEntries in the product, lowered by tests.
    int m_table_limit;
    std::atomic<bool> m_stop;

    CDaemon(const CDaemon&);
    CDaemon& operator=(const CDaemon&);

    static unsigned OS_CALLBACK EventThread(void* argument);
    // One datagram from the event socket, handed on or dropped.
    void ReceiveDatagram();
    void RegisterModule(const CRoleList* args);

protected:
    // The connection side of the loop (DaemonTable.cpp); event thread only.
    // One building pass removes finished entries and fills the sets.
    void BuildEntrySets(os::SocketSet* read, os::SocketSet* write, int* timeout_seconds);
    int ServiceEntries(const os::SocketSet& read, const os::SocketSet& write);
    void ShutdownEntries();
    // Under m_table_mutex: room for one more entry, the table grown if need
    // be; false when it is full (the limit, or no memory to grow).
    bool RoomForEntry();
    int RemoveEntry(int index, CConnection* connection);
    int AcceptPeer(CListenService* service);

private:
    std::atomic<std::uint32_t> m_thread_id;  // of the event thread, 0 before it runs
    bool m_thread_started;
    bool OnEventThread() const;
    std::atomic<bool> m_delete_when_loop_ends;
    // The receive buffer, one per daemon so that two event threads never
    // share it.  One byte longer than the longest datagram, so that a longer
    // one shows as too long instead of arriving cut to 6000 bytes.
    char m_datagram_buf[kDatagramSize + 1];
};

#endif  // LIBSRC_DAEMON_H
