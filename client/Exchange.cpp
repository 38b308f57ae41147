// Not built yet.
#include "client/ClientMediaServer.h"
bool CClientMediaServer::ConnectToAgent() { return false; }
int CClientMediaServer::ReceiveReply() { return MS_RC_NOT_CONNECTED; }
void CClientMediaServer::CloseConnection() {}
int CClientMediaServer::Transact(RequestId, ...) { return MS_RC_NOT_CONNECTED; }
