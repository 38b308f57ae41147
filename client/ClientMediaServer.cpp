// The entry point and the life of the client object.
#include "client/ClientMediaServer.h"

#include <new>

#include "supervision/DataPaths.h"

CClientMediaServer::CClientMediaServer()
    : m_connected(false),
      m_socket(os::kNoSocket),
      m_request_mutex(0),
      m_request_len(0),
      m_data_dir(),
      m_event_handler(m_data_dir),
      m_receive_timeout_ms(30000) {
    m_request[0] = 0;

    m_request_mutex = os::NewMutex();
    PrepareDataDirectory();
    // Without a data directory there is no settings file: a bare file name
    // would be looked up in whatever the current directory happens to be.
    if (m_data_dir[0]) {
        m_settings_path = m_data_dir;
        m_settings_path += "OVMSServer.ini";
    }
    m_window.CreateEvents();
    // Last: the window thread may use the object as soon as it runs.
    m_window.Start(this);
}

void CClientMediaServer::PrepareDataDirectory() {
    if (ComputeDataDirectory(m_data_dir, kDataDirSize)) CreatePath(m_data_dir);
}

void CClientMediaServer::OnResume() { ResetConnection(false); }

// The socket is closed by Release, before destruction begins.
CClientMediaServer::~CClientMediaServer() {
    RemoveClientPort();
    // The window thread is told to end first, so that it winds down while
    // the event thread is being stopped: the two waits overlap.
    m_window.RequestStop();
    // The event thread calls m_event_handler, a member, and through the
    // host's handler may run operations on this object: it ends here, before
    // the mutex and the members go, not in the daemon base.
    Stop();
    m_window.Stop();
    // Release closed the socket before destruction began, but both threads
    // could still reach the agent until they ended just now: the window
    // thread's ResetConnection reconnects, and a host handler running on the
    // event thread may call an operation.  A connection they opened would
    // otherwise outlive the object.
    CloseConnection();
    // Only now: the window thread's ResetConnection takes the mutex.
    os::FreeMutex(m_request_mutex);
    m_request_mutex = 0;
    // m_window frees its events after this body.
}

// There is no reference count: one Release ends the object.
int CClientMediaServer::AddRef() { return 1; }

int CClientMediaServer::Release() {
    {
        // The window thread's reset after a resume closes and reopens the
        // socket under the request mutex: closing it here without the mutex
        // could close one descriptor twice, or a reused one.
        os::MutexLock lock(m_request_mutex);
        os::CloseSocket(m_socket);
        m_socket = os::kNoSocket;
        m_connected = false;
    }
    // From the host's handler, on the event thread: that thread cannot wait
    // for itself.  It ends its loop when the handler returns and deletes
    // the object on its way out.
    if (DeleteWhenLoopEnds()) return MS_RC_OK;
    delete this;
    return MS_RC_OK;
}

extern "C" OV_MS_EXPORT int OV_MS_EXPORT_CALL CreateMediaServer(const char* address,
                                                                IOV_MS_MediaServer** out) {
    return CClientMediaServer::Create(address, out);
}

int CClientMediaServer::Create(const char* address, IOV_MS_MediaServer** out) {
    if (!out) return MS_RC_FAIL;
    // Every successful call starts Windows Sockets once more; the library
    // never stops it, since a host may keep using sockets of its own.
    if (!os::SocketsStartup()) {
        os::ShowErrorBox("WSAStartup failed!", "Error");
        return MS_RC_FAIL;
    }
    CClientMediaServer* client = 0;
    try {
        client = new (std::nothrow) CClientMediaServer;
        if (!client) return MS_RC_FAIL;
        // Without its mutex or events the object could not run an exchange
        // or stop its window thread: creation fails instead.
        if (!client->m_request_mutex || !client->m_window.HasEvents()) {
            client->Release();
            return MS_RC_FAIL;
        }
        if (address) {
            // An empty address counts: the default host is used, and the event
            // port listens on every interface.
            client->m_address = address;
            client->SetBindAny(true);
        }
    } catch (...) {
        if (client) client->Release();
        return MS_RC_FAIL;
    }
    *out = client;
    return MS_RC_OK;
}
