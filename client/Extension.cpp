// Not built yet: every operation here returns MS_RC_FAIL.
#include "client/ClientMediaServer.h"

int CClientMediaServer::Extension(int /*ext_cmd*/, const OV_WCHAR* /*ext_param*/, OV_WCHAR* /*ext_buf*/, int* /*ext_buf_size*/) { return MS_RC_FAIL; }
int CClientMediaServer::Extension(int /*ext_cmd*/, const char* /*ext_param*/, char* /*ext_buf*/, int* /*ext_buf_size*/) { return MS_RC_FAIL; }
