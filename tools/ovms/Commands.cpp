#include "tools/ovms/Commands.h"
#include "tools/ovms/panel/Explain.h"

namespace ovms {

namespace {

typedef IOV_MS_MediaServer Server;

// The log switches: bit 0 discovery, bit 1 streaming.
const char* LogStateText(int flags) {
    static const char* const kWords[] = {"off", "discovery", "streaming",
                                         "discovery and streaming"};
    return flags >= 0 && flags <= 3 ? kWords[flags] : "unknown bits";
}

}  // namespace

const std::vector<CCommand>& Commands() {
    static const std::vector<CCommand> kCommands = {
        // ---- the server
        {"start", "StartMediaServer", kNarrowOnly,
         Simple([](Server* s) { return s->StartMediaServer(); })},
        {"stop", "StopMediaServer", kNarrowOnly,
         Simple([](Server* s) { return s->StopMediaServer(); })},
        {"drop", "DropConnection", kNarrowOnly,
         Simple([](Server* s) { return s->DropConnection(); })},
        {"auth-change", "NotifyAuthorizationChange", kNarrowOnly,
         Simple([](Server* s) { return s->NotifyAuthorizationChange(); })},
        {"pause-scan", "PauseScanFolder", kNarrowOnly,
         Simple([](Server* s) { return s->PauseScanFolder(); })},
        {"resume-scan", "ResumeScanFolder", kNarrowOnly,
         Simple([](Server* s) { return s->ResumeScanFolder(); })},
        {"state", "GetServerState", kNarrowOnly,
         NumberQuery(
             "state", [](Server* s, int* v) { return s->GetServerState(v); },
             panel::ServerStateText)},
        {"network", "QueryNetworkStatus", kNarrowOnly,
         NumberQuery("network_status", [](Server* s, int* v) { return s->QueryNetworkStatus(v); })},
        {"stream-state", "GetStreamState", kNarrowOnly,
         NumberQuery("stream_state", [](Server* s, int* v) { return s->GetStreamState(v); })},
        {"quality", "GetQuality", kNarrowOnly,
         NumberQuery("quality", [](Server* s, int* v) { return s->GetQuality(v); })},
        {"scan-state", "QueryScanState (0 idle, 1 scanning, 2 paused)", kNarrowOnly,
         NumberQuery(
             "scan_state", [](Server* s, int* v) { return s->QueryScanState(v); },
             panel::ScanStateText)},
        {"log-state", "GetLogState", kNarrowOnly,
         NumberQuery(
             "log_state", [](Server* s, int* v) { return s->GetLogState(v); }, LogStateText)},
        {"set-quality", "SetQuality", kNarrowOnly,
         NumberSetter("quality", [](Server* s, int v) { return s->SetQuality(v); })},
        {"away-mode", "ServerSetAwayModeKeyValue", kNarrowOnly,
         NumberSetter("value", [](Server* s, int v) { return s->ServerSetAwayModeKeyValue(v); })},
        {"priority", "SetProcessPriority", kNarrowOnly,
         NumberSetter("priority", [](Server* s, int v) { return s->SetProcessPriority(v); })},
        {"set-log-state", "SetLogState (bit 0 discovery, bit 1 streaming)", kNarrowOnly,
         NumberSetter("flags", [](Server* s, int v) { return s->SetLogState(v); })},
        {"remove-service", "RemoveService", kNarrowOnly,
         NumberSetter("type",
                      [](Server* s, int v) { return s->RemoveService(static_cast<unsigned>(v)); })},
        {"wmp", "QueryWMPStatus", kNarrowOnly, DefineWmp},
        {"set-min-size", "SetMinimumSize (bytes per kind)", kNarrowOnly, DefineSetMinSize},
        {"min-size", "GetMinimumSize", kNarrowOnly, DefineMinSize},
        {"add-service", "AddService", kNarrowOnly, DefineAddService},
        {"udn", "GetUDN", kNarrowOnly, DefineUdn},
        // ---- texts, narrow or UTF-16
        {"share", "ShareFolder, or ShareFolderEx with --exclude", kHasWide, DefineShare},
        {"unshare", "RemoveFolderByName", kHasWide,
         TextSetter(
             "folder", kPathArgument,
             [](Server* s, const char* t) { return s->RemoveFolderByName(t); },
             [](Server* s, const OV_WCHAR* t) { return s->RemoveFolderByName(t); })},
        {"hide", "HideSharingFiles", kHasWide,
         TextSetter(
             "path", kPathArgument, [](Server* s, const char* t) { return s->HideSharingFiles(t); },
             [](Server* s, const OV_WCHAR* t) { return s->HideSharingFiles(t); })},
        {"set-name", "SetFriendlyName", kHasWide,
         TextSetter(
             "name", kNameArgument, [](Server* s, const char* t) { return s->SetFriendlyName(t); },
             [](Server* s, const OV_WCHAR* t) { return s->SetFriendlyName(t); })},
        {"sim-path", "SetSimPath", kHasWide,
         TextSetter(
             "path", kPathArgument, [](Server* s, const char* t) { return s->SetSimPath(t); },
             [](Server* s, const OV_WCHAR* t) { return s->SetSimPath(t); })},
        {"folders", "QuerySharedFolders, or QuerySharedFoldersEx with --ex", kHasWide,
         DefineFolders},
        {"url", "GetURLfromPath, or GetVirtualURLfromPath with --virtual", kHasWide, DefineUrl},
        {"name", "GetFriendlyName", kHasWide, DefineName},
        // ---- resources, extensions, events
        {"res", "GetResfromPath; the agent answers with a 1006 event (--wait prints it)", kHasWide,
         DefineResource},
        {"ext", "Extension: 1 echo, 2 info, 3 listener down, 4 rescan, 5 file count, 6 send event",
         kHasWide, DefineExtension},
        {"events", "SetEventHandler, then print events until interrupted", kNarrowOnly,
         DefineEvents},
        {"scan", "scan the shared folders again (--wait: follow it to its end)", kNarrowOnly,
         DefineScan},
        {"panel", "serve the web control panel on 127.0.0.1; prints its address", kNarrowOnly,
         DefinePanel},
        // ---- ovms itself
        {"info", "where the library looks for things, and whether the agent answers", kNarrowOnly,
         DefineInfo},
    };
    return kCommands;
}

}  // namespace ovms
