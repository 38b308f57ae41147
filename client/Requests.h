// The 35 requests of the agent protocol, indexed as the protocol numbers them.
#ifndef CLIENT_REQUESTS_H
#define CLIENT_REQUESTS_H

enum RequestId {
    kReqSetEventHandler,
    kReqStartMediaServer,
    kReqStopMediaServer,
    kReqShareFolder,
    kReqRemoveFolderByName,
    kReqQuerySharedFolders,
    kReqGetServerState,
    kReqSetMinimumSize,
    kReqGetMinimumSize,
    kReqShareFolderEx,
    kReqQuerySharedFoldersEx,
    kReqQueryNetworkStatus,
    kReqGetStreamState,
    kReqSetQuality,
    kReqGetQuality,
    kReqNotifyAuthorizationChange,
    kReqServerSetAwayModeKeyValue,
    kReqQueryWMPStatus,
    kReqAddService,
    kReqRemoveService,
    kReqGetVirtualURLfromPath,
    kReqGetURLfromPath,
    kReqGetResfromPath,
    kReqGetUDN,
    kReqSetFriendlyName,
    kReqGetFriendlyName,
    kReqSetSimPath,
    kReqSetProcessPriority,
    kReqPauseScanFolder,
    kReqResumeScanFolder,
    kReqQueryScanState,
    kReqHideSharingFiles,
    kReqSetLogState,
    kReqGetLogState,
    kReqExtension,
    kRequestCount
};

// The complete printf format of each request: "OV_MS_ClientQuery", the
// function line, the argument lines (%d a signed decimal, %s text inserted
// byte for byte) and the empty line, every line ended by CR LF.  A request
// without arguments is its own text: `length` bytes, copied as they stand.
struct RequestFormat {
    const char* format;
    int length;
    bool plain;  // no argument: the format is the request
};
extern const RequestFormat kRequests[kRequestCount];

#endif  // CLIENT_REQUESTS_H
