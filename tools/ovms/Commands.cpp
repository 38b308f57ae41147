/*
 * Holds the table of commands: for each its word, its help text, whether it has a wide form, and
 * the Definer that sets it up. Most rows wrap a single library method in a lambda and leave
 * options, session handling and results to Simple, NumberQuery, NumberSetter or TextSetter.
 * Commands that do not fit those shapes name a Define function of their own. Building the table
 * calls no server: the lambdas run only when a Runner made by a Definer is given a session.
 */
#include "tools/ovms/Commands.h"
#include "tools/ovms/panel/Explain.h"

namespace ovms {

namespace {

// Only a shorter name for the lambdas below. A typedef is the same type, so they fit the callbacks
// of the factories, which are declared with IOV_MS_MediaServer*, without a cast.
typedef IOV_MS_MediaServer Server;

// The log switches: bit 0 discovery, bit 1 streaming.
const char* LogStateText(int flags) {
    // The flag value is the index, so the order follows the bits: 1 is bit 0 alone, 2 is bit 1
    // alone, and 3 is both. Moving a word would name the wrong log. A third switch would need
    // eight words and a wider check below. The words are literals, so the returned pointer stays
    // valid after the call.
    static const char* const kWords[] = {"off", "discovery", "streaming",
                                         "discovery and streaming"};
    // The number comes from the server, so both ends are checked before it is used as an index; -1
    // or 4 would read outside the four words. 2 gives "streaming", while 5 gives "unknown bits"
    // although bit 0 is set in it. The number is not lost then, since NumberQuery also puts it out
    // under "log_state".
    return flags >= 0 && flags <= 3 ? kWords[flags] : "unknown bits";
}

}  // namespace

// A new command is a new row here. Rows made with TextSetter are marked kHasWide and pass two
// lambdas, one for each text type; the lambda's parameter type picks the overload of the library
// method, as with RemoveFolderByName. Rows made with Simple, NumberQuery or NumberSetter carry no
// text and are marked kNarrowOnly. When a query's number has a fixed meaning, its row adds a
// function giving the words: "state" passes panel::ServerStateText and so also yields
// "state_name", while "quality" passes none and yields the number alone.
const std::vector<CCommand>& Commands() {
    // Built on the first call and kept; the language makes this happen once even when threads call
    // together. The rows are copied out of the braced list, so whatever a lambda or factory
    // captures must be copyable. The factories keep the key, option name and help as bare
    // pointers, which is sound with the literals used here; a pointer into a temporary string
    // would dangle by the time a Definer or Runner used it.
    static const std::vector<CCommand> kCommands = {
        // ---- the server
        {"start", "start the media server: players on the network can see it (StartMediaServer)",
         kNarrowOnly, Simple([](Server* s) { return s->StartMediaServer(); })},
        {"stop", "stop the media server; shares and settings stay (StopMediaServer)", kNarrowOnly,
         Simple([](Server* s) { return s->StopMediaServer(); })},
        {"drop",
         "close the library's connection to the agent; the next command opens a new one "
         "(DropConnection)",
         kNarrowOnly, Simple([](Server* s) { return s->DropConnection(); })},
        {"auth-change", "tell the agent that the licences changed (NotifyAuthorizationChange)",
         kNarrowOnly, Simple([](Server* s) { return s->NotifyAuthorizationChange(); })},
        {"pause-scan",
         "pause the scan of the shared folders; resume-scan goes on (PauseScanFolder)", kNarrowOnly,
         Simple([](Server* s) { return s->PauseScanFolder(); })},
        {"resume-scan", "go on with a paused scan (ResumeScanFolder)", kNarrowOnly,
         Simple([](Server* s) { return s->ResumeScanFolder(); })},
        {"state", "whether the media server runs: 0 stopped, 1 running (GetServerState)",
         kNarrowOnly,
         NumberQuery(
             "state", [](Server* s, int* v) { return s->GetServerState(v); },
             panel::ServerStateText)},
        {"network", "whether the agent is reachable on the network: 1 yes (QueryNetworkStatus)",
         kNarrowOnly,
         NumberQuery("network_status", [](Server* s, int* v) { return s->QueryNetworkStatus(v); })},
        {"stream-state", "how many files the agent is sending to players now (GetStreamState)",
         kNarrowOnly,
         NumberQuery("stream_state", [](Server* s, int* v) { return s->GetStreamState(v); })},
        {"quality", "the streaming quality set with set-quality (GetQuality)", kNarrowOnly,
         NumberQuery("quality", [](Server* s, int* v) { return s->GetQuality(v); })},
        {"scan-state", "what the scan does: 0 idle, 1 scanning, 2 paused (QueryScanState)",
         kNarrowOnly,
         NumberQuery(
             "scan_state", [](Server* s, int* v) { return s->QueryScanState(v); },
             panel::ScanStateText)},
        {"log-state", "the server's log switches: bit 0 discovery, bit 1 streaming (GetLogState)",
         kNarrowOnly,
         NumberQuery(
             "log_state", [](Server* s, int* v) { return s->GetLogState(v); }, LogStateText)},
        {"set-quality", "set the streaming quality, a number the agent keeps (SetQuality)",
         kNarrowOnly,
         NumberSetter("quality",
                      "any whole number: the library sends it unchecked, the agent keeps it "
                      "and quality shows it",
                      [](Server* s, int v) { return s->SetQuality(v); })},
        {"away-mode",
         "set the away-mode value, a number the agent keeps (ServerSetAwayModeKeyValue)",
         kNarrowOnly,
         NumberSetter("value",
                      "any whole number: the library sends it unchecked and the agent keeps it",
                      [](Server* s, int v) { return s->ServerSetAwayModeKeyValue(v); })},
        {"priority", "set the agent's process priority, a number (SetProcessPriority)", kNarrowOnly,
         NumberSetter("priority",
                      "a whole number other than 0, which the library refuses; the reference "
                      "agent records it and keeps its own priority",
                      [](Server* s, int v) { return s->SetProcessPriority(v); })},
        {"set-log-state",
         "switch the server's logs: 0 off, 1 discovery, 2 streaming, 3 both (SetLogState)",
         kNarrowOnly,
         NumberSetter("flags",
                      "0 to 3: 1 (bit 0) the discovery log, 2 (bit 1) the streaming log, 3 "
                      "both, 0 none",
                      [](Server* s, int v) { return s->SetLogState(v); })},
        {"remove-service", "remove an added service by its type number (RemoveService)",
         kNarrowOnly,
         NumberSetter("type",
                      "the type number the service was added with: 0, 1 or 2 (the library "
                      "refuses higher ones)",
                      [](Server* s, int v) { return s->RemoveService(static_cast<unsigned>(v)); })},
        {"wmp", "whether Windows Media Player is there for the agent (QueryWMPStatus)", kNarrowOnly,
         DefineWmp},
        {"set-min-size",
         "smallest file the scan takes, in bytes, for audio, video and pictures (SetMinimumSize)",
         kNarrowOnly, DefineSetMinSize},
        {"min-size", "the smallest file sizes the scan takes, per kind (GetMinimumSize)",
         kNarrowOnly, DefineMinSize},
        {"add-service", "announce another service of this machine with the server (AddService)",
         kNarrowOnly, DefineAddService},
        {"udn", "the server's device identity that players see, uuid:... (GetUDN)", kNarrowOnly,
         DefineUdn},
        // ---- texts, narrow or UTF-16
        {"share",
         "share a folder and what is below it, leaving out --exclude folders (ShareFolder, "
         "ShareFolderEx)",
         kHasWide, DefineShare},
        {"unshare", "stop sharing a folder (RemoveFolderByName)", kHasWide,
         TextSetter(
             "folder", "the shared folder to stop sharing, as folders lists it", kPathArgument,
             [](Server* s, const char* t) { return s->RemoveFolderByName(t); },
             [](Server* s, const OV_WCHAR* t) { return s->RemoveFolderByName(t); })},
        {"hide", "keep a file or folder inside a share out of it (HideSharingFiles)", kHasWide,
         TextSetter(
             "path", "a file or folder inside a shared folder", kPathArgument,
             [](Server* s, const char* t) { return s->HideSharingFiles(t); },
             [](Server* s, const OV_WCHAR* t) { return s->HideSharingFiles(t); })},
        {"set-name", "set the name players show for the server (SetFriendlyName)", kHasWide,
         TextSetter(
             "name",
             "the name players show, 1 to 260 bytes of UTF-8 (260 UTF-16 units with --wide), "
             "no line break",
             kNameArgument, [](Server* s, const char* t) { return s->SetFriendlyName(t); },
             [](Server* s, const OV_WCHAR* t) { return s->SetFriendlyName(t); })},
        {"sim-path", "set the simulation path the agent keeps (SetSimPath)", kHasWide,
         TextSetter(
             "path", "the simulation path for the agent to keep", kPathArgument,
             [](Server* s, const char* t) { return s->SetSimPath(t); },
             [](Server* s, const OV_WCHAR* t) { return s->SetSimPath(t); })},
        {"folders",
         "list the shared folders; --ex with what each leaves out (QuerySharedFolders, "
         "QuerySharedFoldersEx)",
         kHasWide, DefineFolders},
        {"url",
         "the address a player fetches a shared file from (GetURLfromPath, GetVirtualURLfromPath)",
         kHasWide, DefineUrl},
        {"name", "the name players show for the server (GetFriendlyName)", kHasWide, DefineName},
        // ---- resources, extensions, events
        {"res",
         "describe a shared file, optionally with a thumbnail; --wait prints the answer "
         "(GetResfromPath)",
         kHasWide, DefineResource},
        {"ext",
         "run one of the agent's extension commands by number; --help lists them (Extension)",
         kHasWide, DefineExtension},
        {"hidden",
         "list the paths that hide keeps out of the shares (the reference agent's extension 7)",
         kNarrowOnly, DefineHidden},
        {"unhide",
         "show a hidden path again; the next scan takes it (the reference agent's extension 8)",
         kNarrowOnly, DefineUnhide},
        {"events", "print the agent's events as they arrive, until Ctrl+C (SetEventHandler)",
         kNarrowOnly, DefineEvents},
        {"scan", "scan the shared folders again (--wait: follow it to its end)", kNarrowOnly,
         DefineScan},
        {"panel", "serve the web control panel on 127.0.0.1; prints its address", kNarrowOnly,
         DefinePanel},
        // ---- ovms itself
        {"info", "where the library looks for things, and whether the agent answers", kNarrowOnly,
         DefineInfo},
    };
    // The same vector is returned each time, and being const it does not grow or move its rows. A
    // caller may therefore keep a reference or pointer to a row until static objects are destroyed
    // at exit.
    return kCommands;
}

}  // namespace ovms
