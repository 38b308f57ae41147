// Not built yet: every operation here returns MS_RC_FAIL.
#include "client/ClientMediaServer.h"

int CClientMediaServer::SetEventHandler(IOV_MS_EventHandler* /*handler*/) { return MS_RC_FAIL; }
