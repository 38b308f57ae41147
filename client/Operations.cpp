// Not built yet: every operation here returns MS_RC_FAIL.
#include "client/ClientMediaServer.h"

int CClientMediaServer::DropConnection() { return MS_RC_FAIL; }
int CClientMediaServer::StartMediaServer() { return MS_RC_FAIL; }
int CClientMediaServer::StopMediaServer() { return MS_RC_FAIL; }
int CClientMediaServer::ShareFolder(const OV_WCHAR* /*folder*/) { return MS_RC_FAIL; }
int CClientMediaServer::ShareFolder(const char* /*folder*/) { return MS_RC_FAIL; }
int CClientMediaServer::RemoveFolderByName(const OV_WCHAR* /*folder*/) { return MS_RC_FAIL; }
int CClientMediaServer::RemoveFolderByName(const char* /*folder*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetServerState(int* /*state*/) { return MS_RC_FAIL; }
int CClientMediaServer::SetMinimumSize(int /*audio*/, int /*video*/, int /*image*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetMinimumSize(int* /*audio*/, int* /*video*/, int* /*image*/) { return MS_RC_FAIL; }
int CClientMediaServer::QueryNetworkStatus(int* /*status*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetStreamState(int* /*state*/) { return MS_RC_FAIL; }
int CClientMediaServer::SetQuality(int /*quality*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetQuality(int* /*quality*/) { return MS_RC_FAIL; }
int CClientMediaServer::NotifyAuthorizationChange() { return MS_RC_FAIL; }
int CClientMediaServer::ServerSetAwayModeKeyValue(int /*value*/) { return MS_RC_FAIL; }
int CClientMediaServer::QueryWMPStatus(bool* /*exists*/) { return MS_RC_FAIL; }
int CClientMediaServer::AddService(const char* /*protocol*/, int /*port*/, const char* /*url*/, int /*service_type*/) { return MS_RC_FAIL; }
int CClientMediaServer::RemoveService(unsigned int /*service_type*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetUDN(char* /*udn*/) { return MS_RC_FAIL; }
int CClientMediaServer::SetFriendlyName(const OV_WCHAR* /*name*/) { return MS_RC_FAIL; }
int CClientMediaServer::SetFriendlyName(const char* /*name*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetFriendlyName(OV_WCHAR* /*name*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetFriendlyName(char* /*name*/) { return MS_RC_FAIL; }
int CClientMediaServer::SetSimPath(const OV_WCHAR* /*path*/) { return MS_RC_FAIL; }
int CClientMediaServer::SetSimPath(const char* /*path*/) { return MS_RC_FAIL; }
int CClientMediaServer::SetProcessPriority(int /*priority*/) { return MS_RC_FAIL; }
int CClientMediaServer::PauseScanFolder() { return MS_RC_FAIL; }
int CClientMediaServer::ResumeScanFolder() { return MS_RC_FAIL; }
int CClientMediaServer::QueryScanState(int* /*state*/) { return MS_RC_FAIL; }
int CClientMediaServer::SetLogState(int /*flags*/) { return MS_RC_FAIL; }
int CClientMediaServer::GetLogState(int* /*state*/) { return MS_RC_FAIL; }
