#include "client/Requests.h"

namespace {

constexpr bool TakesArguments(const char* format) {
    for (; *format; ++format)
        if (*format == '%') return true;
    return false;
}

}  // namespace

#define OV_REQUEST_TEXT(function, lines) \
    "OV_MS_ClientQuery\r\nFunction: " function "\r\n" lines "\r\n"
#define OV_REQUEST(function, lines)                                                     \
    {                                                                                   \
        OV_REQUEST_TEXT(function, lines), sizeof(OV_REQUEST_TEXT(function, lines)) - 1, \
            !TakesArguments(OV_REQUEST_TEXT(function, lines))                           \
    }

const RequestFormat kRequests[kRequestCount] = {
    OV_REQUEST("SetEventHandler", "ClientPort: %d\r\n"),
    OV_REQUEST("StartMediaServer", ""),
    OV_REQUEST("StopMediaServer", ""),
    OV_REQUEST("ShareFolder", "Folder: %s\r\n"),
    OV_REQUEST("RemoveFolderByName", "Folder: %s\r\n"),
    OV_REQUEST("QuerySharedFolders", ""),
    OV_REQUEST("GetServerState", ""),
    OV_REQUEST("SetMinimumSize", "AudioSize: %d\r\nVideoSize: %d\r\nImgSize: %d\r\n"),
    OV_REQUEST("GetMinimumSize", ""),
    OV_REQUEST("ShareFolderEx", "Folder: %s\r\nNonShareFolderList: %s\r\n"),
    OV_REQUEST("QuerySharedFoldersEx", ""),
    OV_REQUEST("QueryNetworkStatus", ""),
    OV_REQUEST("GetStreamState", ""),
    OV_REQUEST("SetQuality", "Quality: %d\r\n"),
    OV_REQUEST("GetQuality", ""),
    OV_REQUEST("NotifyAuthorizationChange", ""),
    OV_REQUEST("ServerSetAwayModeKeyValue", "Value: %d\r\n"),
    OV_REQUEST("QueryWMPStatus", ""),
    OV_REQUEST(
        "AddService",
        "APProtocol: %s\r\nAPListenPort: %d\r\nAPListenURL: %s\r\nAPListenServiceType: %d\r\n"),
    OV_REQUEST("RemoveService", "APListenServiceType: %d\r\n"),
    OV_REQUEST("GetVirtualURLfromPath", "FilePath: %s\r\n"),
    OV_REQUEST("GetURLfromPath", "FilePath: %s\r\n"),
    OV_REQUEST("GetResfromPath", "FilePath: %s\r\nClientPort: %d\r\nTNFilePath: %s\r\n"),
    OV_REQUEST("GetUDN", "UDN: %s\r\n"),
    OV_REQUEST("SetFriendlyName", "FriendlyName: %s\r\n"),
    OV_REQUEST("GetFriendlyName", "FriendlyName: %s\r\n"),
    OV_REQUEST("SetSimPath", "SimPath: %s\r\n"),
    OV_REQUEST("SetProcessPriority", "ProcessPriority: %d\r\n"),
    OV_REQUEST("PauseScanFolder", ""),
    OV_REQUEST("ResumeScanFolder", ""),
    OV_REQUEST("QueryScanState", ""),
    OV_REQUEST("HideSharingFiles", "FilePath: %s\r\n"),
    OV_REQUEST("SetLogState", "LogState: %d\r\n"),
    OV_REQUEST("GetLogState", ""),
    OV_REQUEST("Extension", "ExtCmd: %d\r\nExtParam: %s\r\nExtBufSize: %d\r\n"),
};
