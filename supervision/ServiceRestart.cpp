// Not built yet.
#include "client/ClientMediaServer.h"
void CClientMediaServer::RestartMediaServer() {}
