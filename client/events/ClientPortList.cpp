// Not built yet.
#include "client/ClientMediaServer.h"
long CClientMediaServer::AddClientPort() { return 0; }
long CClientMediaServer::RemoveClientPort() { return 0; }
