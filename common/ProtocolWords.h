// The agent protocol's words, one list each, read by the library, the
// reference agent, the tools and the tests' fakes: the requests (in the
// order the protocol numbers them, each with the argument lines the library
// sends) and the reply keys.  Adding a request is one row here and its
// handler in the agent (CAgent::On<Name>).
#ifndef COMMON_PROTOCOLWORDS_H
#define COMMON_PROTOCOLWORDS_H

// X(Name, argument lines): "Function: Name", then the lines as a printf
// format (%d a signed decimal, %s text inserted byte for byte), each ended
// by CR LF.
#define OV_PROTOCOL_REQUESTS(X)                                                               \
    X(SetEventHandler, "ClientPort: %d\r\n")                                                  \
    X(StartMediaServer, "")                                                                   \
    X(StopMediaServer, "")                                                                    \
    X(ShareFolder, "Folder: %s\r\n")                                                          \
    X(RemoveFolderByName, "Folder: %s\r\n")                                                   \
    X(QuerySharedFolders, "")                                                                 \
    X(GetServerState, "")                                                                     \
    X(SetMinimumSize, "AudioSize: %d\r\nVideoSize: %d\r\nImgSize: %d\r\n")                    \
    X(GetMinimumSize, "")                                                                     \
    X(ShareFolderEx, "Folder: %s\r\nNonShareFolderList: %s\r\n")                              \
    X(QuerySharedFoldersEx, "")                                                               \
    X(QueryNetworkStatus, "")                                                                 \
    X(GetStreamState, "")                                                                     \
    X(SetQuality, "Quality: %d\r\n")                                                          \
    X(GetQuality, "")                                                                         \
    X(NotifyAuthorizationChange, "")                                                          \
    X(ServerSetAwayModeKeyValue, "Value: %d\r\n")                                             \
    X(QueryWMPStatus, "")                                                                     \
    X(AddService,                                                                             \
      "APProtocol: %s\r\nAPListenPort: %d\r\nAPListenURL: %s\r\nAPListenServiceType: %d\r\n") \
    X(RemoveService, "APListenServiceType: %d\r\n")                                           \
    X(GetVirtualURLfromPath, "FilePath: %s\r\n")                                              \
    X(GetURLfromPath, "FilePath: %s\r\n")                                                     \
    X(GetResfromPath, "FilePath: %s\r\nClientPort: %d\r\nTNFilePath: %s\r\n")                 \
    X(GetUDN, "UDN: %s\r\n")                                                                  \
    X(SetFriendlyName, "FriendlyName: %s\r\n")                                                \
    X(GetFriendlyName, "FriendlyName: %s\r\n")                                                \
    X(SetSimPath, "SimPath: %s\r\n")                                                          \
    X(SetProcessPriority, "ProcessPriority: %d\r\n")                                          \
    X(PauseScanFolder, "")                                                                    \
    X(ResumeScanFolder, "")                                                                   \
    X(QueryScanState, "")                                                                     \
    X(HideSharingFiles, "FilePath: %s\r\n")                                                   \
    X(SetLogState, "LogState: %d\r\n")                                                        \
    X(GetLogState, "")                                                                        \
    X(Extension, "ExtCmd: %d\r\nExtParam: %s\r\nExtBufSize: %d\r\n")

// X(Name, "key"): the keys of the replies' header lines (besides
// Content-Length, which frames the body), compared byte for byte.
#define OV_PROTOCOL_REPLY_KEYS(X)                 \
    X(Count, "COUNT")                             \
    X(State, "STATE")                             \
    X(FolderSn, "FOLDER_SN")                      \
    X(IsExist, "ISEXIST")                         \
    X(AudioSize, "AUDIOSIZE")                     \
    X(VideoSize, "VIDEOSIZE")                     \
    X(ImgSize, "IMGSIZE")                         \
    X(NetworkStatus, "NETWORKSTATUS")             \
    X(StreamState, "STREAMSTATE")                 \
    X(Quality, "QUALITY")                         \
    X(IsWmpExists, "ISWMPEXISTS")                 \
    X(PrRevocation, "PRRevocation")               \
    X(PrIndividualization, "PRIndividualization") \
    X(FileUrl, "FileURL")                         \
    X(Udn, "UDN")                                 \
    X(FriendlyName, "FriendlyName")               \
    X(ScanState, "SCANSTATE")                     \
    X(LogState, "LogState")                       \
    X(ExtBuf, "ExtBuf")                           \
    X(ExtBufSize, "ExtBufSize")

namespace protocol {

// kReplyCount = "COUNT", ...
#define OV_REPLY_KEY_CONSTANT(name, text) constexpr char kReply##name[] = text;
OV_PROTOCOL_REPLY_KEYS(OV_REPLY_KEY_CONSTANT)
#undef OV_REPLY_KEY_CONSTANT

}  // namespace protocol

#endif  // COMMON_PROTOCOLWORDS_H
