// Not built yet.
#include "client/ClientMediaServer.h"
CClientMediaServer* s_window_client = 0;
os::thread_t s_window_thread = 0;
void CClientMediaServer::ResetConnection(bool connected) { m_connected = connected; }
