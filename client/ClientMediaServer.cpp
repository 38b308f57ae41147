// Not built yet.
#include "client/ClientMediaServer.h"
CClientMediaServer::CClientMediaServer() {}
CClientMediaServer::~CClientMediaServer() {}
int CClientMediaServer::AddRef() { return 1; }
int CClientMediaServer::Release() { delete this; return MS_RC_OK; }
extern "C" int OV_MS_EXPORT_CALL CreateMediaServer(const char*, IOV_MS_MediaServer** out) {
    if (!out) return MS_RC_FAIL;
    *out = new CClientMediaServer;
    return MS_RC_OK;
}
