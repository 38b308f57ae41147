// Not built yet.
#include "client/ClientMediaServer.h"
void CClientMediaServer::PrepareDataDirectory() { m_data_dir[0] = 0; }
