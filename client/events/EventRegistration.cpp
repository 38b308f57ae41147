// SetEventHandler: the host's handler, the event thread and its port, the
// client-port list and the registration with the agent.
//
// A second SetEventHandler starts no second thread: the daemon's sockets and
// port exist once per object.  It replaces the host's handler (an event being
// handled at that moment may still reach the old one), enters the same port
// in the list again and registers it with the agent again.
#include "client/ClientMediaServer.h"

namespace {

// Polling interval while the event thread binds its port.
const int kPortPollMs = 5;

}  // namespace

int CClientMediaServer::SetEventHandler(IOV_MS_EventHandler* handler) {
    return Guard([&]() -> int {
        // Stored without a check, as the host passes it.
        m_event_handler.SetHostHandler(handler);
        // The event thread reads the port handler: it is written only before
        // the thread first starts.
        SetPortHandler(&m_event_handler);
        {
            // Event datagrams are taken from the loopback address and, when the
            // host named the agent's host, from that address too.  m_address is
            // cut by ConnectToAgent, under the same lock.
            os::MutexLock lock(m_request_mutex);
            const std::string host = m_address.substr(0, m_address.find(':'));
            std::uint32_t ip = 0;
            if (!host.empty() && os::ParseIPv4(host.c_str(), &ip)) SetTrustedSender(ip);
        }
        const os::thread_t thread = StartThread();
        if (!thread && EventPort() == 0) return MS_RC_FAIL;
        while (EventPort() == 0) {
            // The thread ends without a port when the sockets cannot be had.
            if (os::WaitThread(thread, kPortPollMs)) return MS_RC_FAIL;
        }
        AddClientPort();
        os::MutexLock lock(m_request_mutex);
        return Transact(kReqSetEventHandler, EventPort());
    });
}
