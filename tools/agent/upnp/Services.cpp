/*
 * Constant tables describe a UPnP media server's three services, and three small lookups read
 * them. Each service row points to its action rows, each action row to its argument rows, and each
 * argument names a state variable that the same service's variable table lists. Control enters
 * through a service name or the whole service array, then goes on to an action within the service
 * found. The tables are constant and have static storage, so the pointers handed out stay valid
 * for the program's whole run and nobody frees them.
 */
#include "tools/agent/upnp/Services.h"

namespace agent {
namespace upnp {

// The header's extern declaration gives this const array external linkage; without that include it
// would be private to this file and other users would fail to link.
const char kMediaServerType[] = "urn:schemas-upnp-org:device:MediaServer:1";

namespace {

// Fills two neighbouring fields, the pointer and the element count, so a count follows its table
// when rows are added: ARGS(kBrowse) gives kBrowse and 10. It needs a real array, as sizeof on a
// pointer would give a wrong count.
#define ARGS(list) list, static_cast<int>(sizeof list / sizeof list[0])

// ---------------------------------------------------------------- ContentDirectory:1
const CArgument kSearchCaps[] = {{"SearchCaps", true, "SearchCapabilities"}};
const CArgument kSortCaps[] = {{"SortCaps", true, "SortCapabilities"}};
const CArgument kSystemUpdateId[] = {{"Id", true, "SystemUpdateID"}};
// Six inputs come first, then four outputs; the order is part of the action's signature in UPnP.
// Arguments may share a variable, as RequestedCount, NumberReturned and TotalMatches do.
const CArgument kBrowse[] = {
    {"ObjectID", false, "A_ARG_TYPE_ObjectID"},
    {"BrowseFlag", false, "A_ARG_TYPE_BrowseFlag"},
    {"Filter", false, "A_ARG_TYPE_Filter"},
    {"StartingIndex", false, "A_ARG_TYPE_Index"},
    {"RequestedCount", false, "A_ARG_TYPE_Count"},
    {"SortCriteria", false, "A_ARG_TYPE_SortCriteria"},
    {"Result", true, "A_ARG_TYPE_Result"},
    {"NumberReturned", true, "A_ARG_TYPE_Count"},
    {"TotalMatches", true, "A_ARG_TYPE_Count"},
    {"UpdateID", true, "A_ARG_TYPE_UpdateID"},
};
const CArgument kSearch[] = {
    {"ContainerID", false, "A_ARG_TYPE_ObjectID"},
    {"SearchCriteria", false, "A_ARG_TYPE_SearchCriteria"},
    {"Filter", false, "A_ARG_TYPE_Filter"},
    {"StartingIndex", false, "A_ARG_TYPE_Index"},
    {"RequestedCount", false, "A_ARG_TYPE_Count"},
    {"SortCriteria", false, "A_ARG_TYPE_SortCriteria"},
    {"Result", true, "A_ARG_TYPE_Result"},
    {"NumberReturned", true, "A_ARG_TYPE_Count"},
    {"TotalMatches", true, "A_ARG_TYPE_Count"},
    {"UpdateID", true, "A_ARG_TYPE_UpdateID"},
};
// An action without arguments could not use ARGS, since C++ has no empty arrays; it would need
// nullptr and 0 written out.
const CAction kContentDirectoryActions[] = {
    {"GetSearchCapabilities", ARGS(kSearchCaps)},
    {"GetSortCapabilities", ARGS(kSortCaps)},
    {"GetSystemUpdateID", ARGS(kSystemUpdateId)},
    {"Browse", ARGS(kBrowse)},
    {"Search", ARGS(kSearch)},
};
// Every variable named by an argument above needs a row here. ContainerUpdateIDs has no argument:
// it is there for its events alone.
const CStateVariable kContentDirectoryVariables[] = {
    {"SearchCapabilities", "string", false, nullptr},
    {"SortCapabilities", "string", false, nullptr},
    {"SystemUpdateID", "ui4", true, nullptr},
    {"ContainerUpdateIDs", "string", true, nullptr},
    {"A_ARG_TYPE_ObjectID", "string", false, nullptr},
    {"A_ARG_TYPE_Result", "string", false, nullptr},
    {"A_ARG_TYPE_SearchCriteria", "string", false, nullptr},
    {"A_ARG_TYPE_BrowseFlag", "string", false, "BrowseMetadata|BrowseDirectChildren"},
    {"A_ARG_TYPE_Filter", "string", false, nullptr},
    {"A_ARG_TYPE_SortCriteria", "string", false, nullptr},
    {"A_ARG_TYPE_Index", "ui4", false, nullptr},
    {"A_ARG_TYPE_Count", "ui4", false, nullptr},
    {"A_ARG_TYPE_UpdateID", "ui4", false, nullptr},
};

// ---------------------------------------------------------------- ConnectionManager:1
const CArgument kProtocolInfo[] = {{"Source", true, "SourceProtocolInfo"},
                                   {"Sink", true, "SinkProtocolInfo"}};
const CArgument kConnectionIds[] = {{"ConnectionIDs", true, "CurrentConnectionIDs"}};
// One input selects the connection and seven outputs describe it. The peer's ID shares the input's
// i4 type, which is signed and so can hold -1.
const CArgument kConnectionInfo[] = {
    {"ConnectionID", false, "A_ARG_TYPE_ConnectionID"},
    {"RcsID", true, "A_ARG_TYPE_RcsID"},
    {"AVTransportID", true, "A_ARG_TYPE_AVTransportID"},
    {"ProtocolInfo", true, "A_ARG_TYPE_ProtocolInfo"},
    {"PeerConnectionManager", true, "A_ARG_TYPE_ConnectionManager"},
    {"PeerConnectionID", true, "A_ARG_TYPE_ConnectionID"},
    {"Direction", true, "A_ARG_TYPE_Direction"},
    {"Status", true, "A_ARG_TYPE_ConnectionStatus"},
};
const CAction kConnectionManagerActions[] = {
    {"GetProtocolInfo", ARGS(kProtocolInfo)},
    {"GetCurrentConnectionIDs", ARGS(kConnectionIds)},
    {"GetCurrentConnectionInfo", ARGS(kConnectionInfo)},
};
// The allowed values are one string cut at '|', so no single value may contain that character.
const CStateVariable kConnectionManagerVariables[] = {
    {"SourceProtocolInfo", "string", true, nullptr},
    {"SinkProtocolInfo", "string", true, nullptr},
    {"CurrentConnectionIDs", "string", true, nullptr},
    {"A_ARG_TYPE_ConnectionStatus", "string", false,
     "OK|ContentFormatMismatch|InsufficientBandwidth|UnreliableChannel|Unknown"},
    {"A_ARG_TYPE_ConnectionManager", "string", false, nullptr},
    {"A_ARG_TYPE_Direction", "string", false, "Input|Output"},
    {"A_ARG_TYPE_ProtocolInfo", "string", false, nullptr},
    {"A_ARG_TYPE_ConnectionID", "i4", false, nullptr},
    {"A_ARG_TYPE_AVTransportID", "i4", false, nullptr},
    {"A_ARG_TYPE_RcsID", "i4", false, nullptr},
};

// ---------------------------------------------------------------- X_MS_MediaReceiverRegistrar:1
const CArgument kIsAuthorized[] = {{"DeviceID", false, "A_ARG_TYPE_DeviceID"},
                                   {"Result", true, "A_ARG_TYPE_Result"}};
const CArgument kRegisterDevice[] = {
    {"RegistrationReqMsg", false, "A_ARG_TYPE_RegistrationReqMsg"},
    {"RegistrationRespMsg", true, "A_ARG_TYPE_RegistrationRespMsg"}};
const CArgument kIsValidated[] = {{"DeviceID", false, "A_ARG_TYPE_DeviceID"},
                                  {"Result", true, "A_ARG_TYPE_Result"}};
const CAction kRegistrarActions[] = {
    {"IsAuthorized", ARGS(kIsAuthorized)},
    {"RegisterDevice", ARGS(kRegisterDevice)},
    {"IsValidated", ARGS(kIsValidated)},
};
// A_ARG_TYPE_Result is an int here but a string in ContentDirectory: variable names belong to
// their service, so look them up in that service's own table.
const CStateVariable kRegistrarVariables[] = {
    {"A_ARG_TYPE_DeviceID", "string", false, nullptr},
    {"A_ARG_TYPE_Result", "int", false, nullptr},
    {"A_ARG_TYPE_RegistrationReqMsg", "bin.base64", false, nullptr},
    {"A_ARG_TYPE_RegistrationRespMsg", "bin.base64", false, nullptr},
    {"AuthorizationGrantedUpdateID", "ui4", true, nullptr},
    {"AuthorizationDeniedUpdateID", "ui4", true, nullptr},
    {"ValidationSucceededUpdateID", "ui4", true, nullptr},
    {"ValidationRevokedUpdateID", "ui4", true, nullptr},
};

// The fixed bound makes a fourth row a compile error until kServiceCount grows. A missing row
// would compile but leave a null name, which ServiceByName must not compare.
const CUpnpService kServices[kServiceCount] = {
    {ServiceId::kContentDirectory, "ContentDirectory",
     "urn:schemas-upnp-org:service:ContentDirectory:1", "urn:upnp-org:serviceId:ContentDirectory",
     ARGS(kContentDirectoryActions), ARGS(kContentDirectoryVariables)},
    {ServiceId::kConnectionManager, "ConnectionManager",
     "urn:schemas-upnp-org:service:ConnectionManager:1", "urn:upnp-org:serviceId:ConnectionManager",
     ARGS(kConnectionManagerActions), ARGS(kConnectionManagerVariables)},
    {ServiceId::kRegistrar, "X_MS_MediaReceiverRegistrar",
     "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1",
     "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar", ARGS(kRegistrarActions),
     ARGS(kRegistrarVariables)},
};

#undef ARGS

}  // namespace

const CUpnpService* Services() { return kServices; }

// Matches the short name exactly, case included, not the urn type; an unknown or empty name gives
// nullptr.
const CUpnpService* ServiceByName(const std::string& name) {
    for (const CUpnpService& service : kServices)
        if (name == service.name) return &service;
    return nullptr;
}

// Searches this service's actions alone, so another service's action name gives nullptr here.
const CAction* FindAction(const CUpnpService& service, const std::string& name) {
    for (int i = 0; i < service.action_count; ++i)
        if (name == service.actions[i].name) return &service.actions[i];
    return nullptr;
}

}  // namespace upnp
}  // namespace agent
