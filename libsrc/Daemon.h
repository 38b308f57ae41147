// The daemon framework: a select() loop on a thread of its own that owns a
// UDP event socket and, for programs that use them, TCP connection entries,
// plug-in modules, a log and a message table.  It names itself "Daemonlib".
#ifndef LIBSRC_DAEMON_H
#define LIBSRC_DAEMON_H

#include <atomic>
#include <cstdint>

#include "libsrc/Role.h"
#include "os/os.h"

class CDaemon : public CRole {
public:
    // Receiver of the event datagrams, called on the event thread.
    class EventPortHandler {
    public:
        virtual void operator()(int length, const void* data) = 0;

    protected:
        ~EventPortHandler() {}
    };

    CDaemon();
    virtual ~CDaemon();

    virtual int CallRoutine(const char* name, void* arg, void* args);
    virtual void QueryClass(const char* class_name, void** out);
    virtual int OpenPorts();
    virtual void Stop();

    os::thread_t StartThread();
    int Run();
    void Wake(std::int32_t value);

    // Port to bind; once bound, the port in host byte order.  Written once by
    // the event thread and polled by host threads, hence atomic.
    std::atomic<int> m_event_port;
    EventPortHandler* m_port_handler;
    bool m_bind_any;
    os::thread_t m_thread;
    os::socket_t m_wake_socket;
    os::socket_t m_event_socket;
};

#endif  // LIBSRC_DAEMON_H
