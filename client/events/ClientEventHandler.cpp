// Not built yet.
#include "client/ClientMediaServer.h"
void CClientMediaServer::CClientEventHandler::operator()(int, const void*) {}
