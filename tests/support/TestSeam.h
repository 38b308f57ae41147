// The tests' one way into the library's private state: classes name
// TestSeam as a friend, and only tests define it.  Each function says what a
// test sets or reads that no caller of the class may.
#ifndef TESTS_SUPPORT_TESTSEAM_H
#define TESTS_SUPPORT_TESTSEAM_H

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "client/ClientMediaServer.h"
#include "libsrc/Daemon.h"
#include "libsrc/DaemonConnection.h"

// A reply body in a test's message: its text.
inline void PrintTo(const ReplyBody& body, std::ostream* out) { *out << '"' << body.str() << '"'; }

struct TestSeam {
    // ---- the daemon: its port, sockets, thread, stop flag, table and
    // modules as the loop left them
    static std::atomic<int>& EventPort(CDaemon& d) { return d.m_event_port; }
    static os::socket_t EventSocket(CDaemon& d) { return d.m_event_socket; }
    static os::thread_t Thread(CDaemon& d) { return d.m_thread; }
    static bool Stopping(CDaemon& d) { return d.m_stop.load(); }
    static int LogFd(CDaemon& d) { return d.m_log_fd.load(); }
    static bool BindsAny(CDaemon& d) { return d.m_bind_any; }
    static std::uint32_t TrustedSender(CDaemon& d) { return d.m_trusted_sender.load(); }
    static void SetTableLimit(CDaemon& d, int limit) { d.m_table_limit = limit; }
    static CDaemonEntry* Entry(CDaemon& d, int index) { return d.m_conn_table[index]; }
    static const std::vector<CModule*>& Modules(CDaemon& d) { return d.m_modules; }
    static const std::vector<std::string>& ModuleNames(CDaemon& d) { return d.m_module_names; }

    // A connection in a state of the test's choosing (CONN_*), as the loop
    // would have left it.
    static void SetState(CConnection* c, int state) { c->m_state.store(state); }
    // A connection on a socket of the test's, with or without a pool.
    static void SetSocket(CConnection* c, os::socket_t s) { c->m_socket = s; }
    static void SetPool(CConnection* c, CListenService* pool) { c->m_pool = pool; }
    // The unsent bytes of the send queue.
    static const char* Unsent(const CConnection& c) { return c.m_send_buf + c.m_sent; }
    // A listening service on a socket that is not a listening one.
    static void SetSocket(CListenService* service, os::socket_t s) { service->m_socket = s; }

    // ---- the client object: its connection state, settings and steps of
    // an exchange, which the tests drive one by one
    // The reply fields, which only the operations read (Reply()).
    static ReplyFields& Fields(CClientMediaServer& c) { return c; }
    static std::atomic<bool>& Connected(CClientMediaServer& c) { return c.m_connected; }
    static os::socket_t& Socket(CClientMediaServer& c) { return c.m_socket; }
    static CRoleLex& Reader(CClientMediaServer& c) { return c.m_reader; }
    static char* DataDir(CClientMediaServer& c) { return c.m_data_dir; }
    static std::string& Address(CClientMediaServer& c) { return c.m_address; }
    static std::string& SettingsPath(CClientMediaServer& c) { return c.m_settings_path; }
    static int& ReceiveTimeoutMs(CClientMediaServer& c) { return c.m_receive_timeout_ms; }
    static CWindowThread& Window(CClientMediaServer& c) { return c.m_window; }
    static CClientMediaServer::CClientEventHandler& EventHandler(CClientMediaServer& c) {
        return c.m_event_handler;
    }
    static bool ConnectToAgent(CClientMediaServer& c) { return c.ConnectToAgent(); }
    static int ReceiveReply(CClientMediaServer& c) { return c.ReceiveReply(); }
    // Closes the connection as a failed exchange does, under the request mutex.
    static void CloseConnection(CClientMediaServer& c) {
        os::MutexLock lock(c.m_request_mutex);
        c.CloseConnection();
    }
    static os::mutex_t RequestMutex(CClientMediaServer& c) { return c.m_request_mutex; }
    static void ResetConnection(CClientMediaServer& c, bool connected) {
        c.ResetConnection(connected);
    }
    static long AddClientPort(CClientMediaServer& c) { return c.AddClientPort(); }
    static long RemoveClientPort(CClientMediaServer& c) { return c.RemoveClientPort(); }
};

#endif  // TESTS_SUPPORT_TESTSEAM_H
