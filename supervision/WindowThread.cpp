// Not built yet.
#include "client/ClientMediaServer.h"
CClientMediaServer* s_window_client = 0;
os::thread_t s_window_thread = 0;
void CClientMediaServer::ResetConnection(bool connected) { m_connected = connected; }

// ---- TEMPORARY stubs added by the client spine, to be replaced by the
// window thread itself: they keep construction and destruction linking.
void StartWindowThread(CClientMediaServer* client) { s_window_client = client; }
void StopWindowThread(CClientMediaServer* client) {
    if (client->m_stop_event) os::SignalEvent(client->m_stop_event);
    if (s_window_client == client) s_window_client = 0;
}
