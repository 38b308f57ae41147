// Not built yet: every operation here returns MS_RC_FAIL.
#include "client/ClientMediaServer.h"

int CClientMediaServer::QuerySharedFolders(int* /*count*/, const OV_WCHAR*** /*list*/) { return MS_RC_FAIL; }
int CClientMediaServer::QuerySharedFolders(int* /*count*/, const char*** /*list*/) { return MS_RC_FAIL; }
int CClientMediaServer::ShareFolderEx(const char* /*folder*/, const char* /*non_share_folder_list*/) { return MS_RC_FAIL; }
int CClientMediaServer::ShareFolderEx(const OV_WCHAR* /*folder*/, const OV_WCHAR* /*non_share_folder_list*/) { return MS_RC_FAIL; }
int CClientMediaServer::QuerySharedFoldersEx(int* /*count*/, const char*** /*first*/, const char*** /*second*/) { return MS_RC_FAIL; }
int CClientMediaServer::QuerySharedFoldersEx(int* /*count*/, const OV_WCHAR*** /*first*/, const OV_WCHAR*** /*second*/) { return MS_RC_FAIL; }
int CClientMediaServer::HideSharingFiles(const OV_WCHAR* /*file_path*/) { return MS_RC_FAIL; }
int CClientMediaServer::HideSharingFiles(const char* /*file_path*/) { return MS_RC_FAIL; }
