// Not built yet.
#include "libsrc/Daemon.h"
CDaemon::CDaemon() : m_event_port(0), m_port_handler(0), m_bind_any(false), m_thread(0),
    m_wake_socket(os::kNoSocket), m_event_socket(os::kNoSocket) {}
CDaemon::~CDaemon() {}
int CDaemon::CallRoutine(const char*, void*, void*) { return 0; }
void CDaemon::QueryClass(const char*, void**) {}
int CDaemon::OpenPorts() { return -1; }
void CDaemon::Stop() {}
os::thread_t CDaemon::StartThread() { return 0; }
int CDaemon::Run() { return 0; }
void CDaemon::Wake(std::int32_t) {}
