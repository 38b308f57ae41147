// Not built yet: every operation here returns MS_RC_FAIL.
#include "client/ClientMediaServer.h"

int CClientMediaServer::GetVirtualURLfromPath(const OV_WCHAR* /*file_path*/, OV_WCHAR* /*url*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetVirtualURLfromPath(const char* /*file_path*/, char* /*url*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetURLfromPath(const OV_WCHAR* /*file_path*/, OV_WCHAR* /*url*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetURLfromPath(const char* /*file_path*/, char* /*url*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetResfromPath(const OV_WCHAR* /*file_path*/, const unsigned char* /*tn_data*/, int /*tn_size*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetResfromPath(const char* /*file_path*/, const unsigned char* /*tn_data*/, int /*tn_size*/) { return MS_RC_FAIL; }
