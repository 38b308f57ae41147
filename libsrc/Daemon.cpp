// The event loop: construction, the event thread, the ports, the loop, the
// wake datagrams and the stop.  The connection side of the loop is in
// DaemonTable.cpp (the connections themselves in DaemonConnection.cpp), the
// log and the messages in DaemonLog.cpp and Messages.cpp.
#include "libsrc/Daemon.h"

#include <cstring>
#include <new>

#include "libsrc/DaemonConnection.h"

std::atomic<CDaemon*> CDaemon::s_current_daemon(0);

CDaemon::CDaemon()
    : m_table_mutex(os::NewMutex()),
      m_conn_count(0),
      m_wake_socket(os::kNoSocket),
      m_event_socket(os::kNoSocket),
      m_thread(0),
      m_log_fd(-1),
      m_log_path_a(0),
      m_log_path_b(0),
      m_log_use_b(false),
      m_log_written(0),
      m_log_limit(0),
      m_event_port(0),
      m_conn_table(0),
      m_table_room(0),
      m_port_handler(0),
      m_bind_any(false),
      m_trusted_sender(0),
      m_table_limit(kMaxEntries),
      m_stop(false),
      m_thread_id(0),
      m_thread_started(false),
      m_delete_when_loop_ends(false) {
    std::memset(m_messages, 0, sizeof m_messages);
    m_event_addr.ip = 0;
    m_event_addr.port = 0;
    s_current_daemon.store(this);
}

// Stop has run when the flag is set by it, but a thread may have been
// started after that: it is awaited here in any case, so the object never
// goes away under its own thread.
// Destruction on the event thread itself (DeleteWhenLoopEnds) has no thread
// to wait for: the loop has ended, and closing the handle lets the thread
// finish on its own.
CDaemon::~CDaemon() {
    if (!m_stop.load()) {
        Stop();
    } else if (m_thread) {
        if (!OnEventThread()) {
            Wake(kWakeStop);
            os::WaitThread(m_thread, -1);
        }
        os::CloseThread(m_thread);
        m_thread = 0;
    }
    // Connections of a loop that never ran are still in the table.
    ShutdownEntries();
    delete[] m_conn_table;
    os::FreeMutex(m_table_mutex);
    os::CloseSocket(m_wake_socket);
    os::CloseSocket(m_event_socket);
    CloseLog();
    for (int i = 0; i < kMessageCount; ++i) delete[] m_messages[i];
    CDaemon* self = this;
    s_current_daemon.compare_exchange_strong(self, 0);
}

os::thread_t CDaemon::StartThread() {
    if (m_thread_started) return m_thread;
    m_thread_started = true;
    m_thread = os::StartThread(&CDaemon::EventThread, this);
    return m_thread;
}

// Nothing may leave the thread function: the host process would go down.
unsigned OS_CALLBACK CDaemon::EventThread(void* argument) {
    CDaemon* daemon = static_cast<CDaemon*>(argument);
    daemon->m_thread_id.store(os::CurrentThreadId());
    try {
        if (daemon->OpenPorts() == 0) daemon->Run();
    } catch (...) {
        daemon->DaemonLog("Daemonlib[%s]:%d, event thread ended by an exception.\n",
                          "..\\..\\..\\libsrc\\Daemon", __LINE__);
    }
    // The object was ended from this thread; nothing else waits for it.
    if (daemon->m_delete_when_loop_ends.load()) {
        delete daemon;
        return 0;
    }
    // A thread started later may get the same id.
    daemon->m_thread_id.store(0);
    return 0;
}

// A socket made by an earlier call that failed later on is used again
// rather than lost.
int CDaemon::OpenPorts() {
    if (m_wake_socket == os::kNoSocket) m_wake_socket = os::UdpSocket();
    if (m_wake_socket == os::kNoSocket) return os::LastSocketError();
    if (m_event_socket == os::kNoSocket) {
        m_event_socket = os::UdpSocket();
        if (m_event_socket == os::kNoSocket) return os::LastSocketError();
        // Less than asked for is no failure: the burst is then only more
        // likely to lose its tail.
        os::SetReceiveBuffer(m_event_socket, kEventReceiveBuffer);
    }
    m_event_addr.ip = m_bind_any ? os::kAnyAddress : os::kLoopback;
    m_event_addr.port = static_cast<std::uint16_t>(m_event_port.load() & 0xFFFF);
    if (!os::Bind(m_event_socket, m_event_addr.ip, m_event_addr.port)) return os::LastSocketError();
    // m_wake_socket is never bound: its first send gives it a port.
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (!os::LocalAddress(m_event_socket, &ip, &port)) return os::LastSocketError();
    m_event_addr.ip = ip;
    m_event_addr.port = port;
    // Publishing the port also publishes the sockets to Wake on other
    // threads, which reads the port first.
    m_event_port.store(port);
    for (std::size_t i = 0; i < m_modules.size(); ++i)
        m_modules[i]->Open(i < m_module_names.size() ? m_module_names[i].c_str() : "");
    return 0;
}

int CDaemon::Run() {
    os::SocketSet read;
    os::SocketSet write;
    int result = 0;
    while (!m_stop.load()) {
        read.Clear();
        write.Clear();
        // The event socket takes its place first, so that a table with
        // hundreds of sockets can never crowd out the datagrams that stop
        // the loop.
        read.Add(m_event_socket);
        int timeout = -1;
        BuildEntrySets(&read, &write, &timeout);
        if (read.Count() == 1 && write.Count() == 0 && timeout < 0) {
            // The event socket alone, without a time-out (the client's case):
            // the receive itself is the wait.  It returns as the wait would,
            // on the next datagram (the wake datagram of Stop among them),
            // and takes every datagram that is ready without waiting again
            // in between: one call per datagram instead of two.
            ReceiveDatagram();
            continue;
        }

        const int ready = os::WaitSockets(&read, write.Count() ? &write : 0, timeout);
        if (m_stop.load()) break;
        if (ready < 0) {
            const int error = os::LastSocketError();
            if (os::IsOutOfMemory(error)) {
                DaemonLog(
                    "Daemonlib[%s]:%d, select failed for lack of memory (error %d), "
                    "event loop ends.\n",
                    "..\\..\\..\\libsrc\\Daemon", __LINE__, kErrorSelectNoMemory);
                result = kErrorSelectNoMemory;
                break;
            }
            continue;  // interrupted, or any other failure: try again
        }
        if (read.IsReady(m_event_socket)) {
            ReceiveDatagram();
            continue;  // entries wait for the next iteration
        }
        const int error = ServiceEntries(read, write);
        if (error) {
            result = error;
            break;
        }
    }
    ShutdownEntries();
    return result;
}

// Hand-off rule: at least four bytes, at most kDatagramSize, the first
// 32-bit integer (little-endian, signed) 1000 or more, and a sender that
// may speak for the agent.  Everything else is dropped, among it the wake
// datagrams.
void CDaemon::ReceiveDatagram() {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    const int length =
        os::ReceiveFrom(m_event_socket, m_datagram_buf, kDatagramSize + 1, &ip, &port);
    // A stop asked for while the receive waited ends the loop before any
    // datagram is handed on, as it would after a wait.
    if (m_stop.load()) return;
    if (length < 4 || length > kDatagramSize) return;
    EventPortHandler* handler = m_port_handler;
    if (!AcceptsSender(ip)) {
        if (handler) handler->OnForeignDatagram(ip, port);
        return;
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(m_datagram_buf);
    const std::int32_t type = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    if (type < 1000 || !handler) return;
    (*handler)(length, m_datagram_buf);
}

bool CDaemon::OnEventThread() const { return m_thread_id.load() == os::CurrentThreadId(); }

bool CDaemon::DeleteWhenLoopEnds() {
    if (!OnEventThread()) return false;
    m_delete_when_loop_ends.store(true);
    m_stop.store(true);
    return true;
}

bool CDaemon::AcceptsSender(std::uint32_t ip) const {
    const std::uint32_t trusted = m_trusted_sender.load();
    return ip == os::kLoopback || (trusted != 0 && ip == trusted);
}

// With the wildcard bound, the address read back is no destination: the
// wake goes to the loopback address at the event port, where the socket
// listens in either case.  Before the port is published there is no socket
// to wake, and none is needed: the loop reads the stop flag before it first
// waits.
void CDaemon::Wake(std::int32_t value) {
    const int port = m_event_port.load();
    if (port == 0 || m_wake_socket == os::kNoSocket) return;
    unsigned char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);  // host byte order
    os::SendTo(m_wake_socket, bytes, 4, os::kLoopback, static_cast<std::uint16_t>(port));
}

void CDaemon::Stop() {
    m_stop.store(true);
    // The loop may also run on a thread of the program's ("Start"), which
    // Stop does not wait for but must wake all the same.  Without ports
    // there is nothing to wake.
    Wake(kWakeStop);
    // A Stop from the event thread itself (a module, a job, the handler)
    // cannot wait for its own end; the loop sees the flag when the call
    // returns.  m_thread belongs to the host thread that started it.
    if (!OnEventThread() && m_thread) {
        os::WaitThread(m_thread, -1);
        os::CloseThread(m_thread);
        m_thread = 0;
    }
    while (!m_owned.empty()) {
        CRole* object = m_owned.back();
        m_owned.pop_back();
        delete object;
    }
    while (!m_modules.empty()) {
        CModule* module = m_modules.back();
        m_modules.pop_back();
        delete module;
    }
}

int CDaemon::CallRoutine(const char* name, void*, const CRoleList* args) {
    if (!name) return 0;
    if (std::strcmp(name, "StartThread") == 0) {
        StartThread();
    } else if (std::strcmp(name, "Start") == 0) {
        // The loop in the calling thread needs the sockets that the event
        // thread would have opened: without them it would wait on nothing,
        // for ever (or fail at once, over and over).
        if (m_event_port.load() != 0 || OpenPorts() == 0) Run();
    } else if (std::strcmp(name, "PluginModule") == 0) {
        RegisterModule(args);
    }
    return 0;
}

// The first argument must be an object that is a module; the second, when
// it is a text, names it.  The lists are grown before anything is stored,
// so that a lack of memory registers nothing rather than half a module.
void CDaemon::RegisterModule(const CRoleList* args) {
    if (!args || args->count < 1 || !args->values) return;
    const CRoleValue& first = args->values[0];
    if (first.type != CRoleValue::kObject || !first.object) return;
    void* found = 0;
    first.object->QueryClass("CModule", &found);
    if (!found) return;
    CModule* module = static_cast<CModule*>(found);
    const char* name = "";
    if (args->count >= 2 && args->values[1].type == CRoleValue::kText && args->values[1].text)
        name = args->values[1].text;
    try {
        m_modules.reserve(m_modules.size() + 1);
        m_module_names.reserve(m_module_names.size() + 1);
        m_module_names.push_back(name);
    } catch (...) {
        return;
    }
    module->m_daemon = this;
    m_modules.push_back(module);  // cannot throw: room was reserved
}

void CDaemon::QueryClass(const char* class_name, void** out) {
    if (class_name && out && std::strcmp(class_name, "CDaemon") == 0) *out = this;
}
