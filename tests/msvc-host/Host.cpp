// A host built as Visual Studio builds one: the MSVC ABI (vtable layout,
// __thiscall, wchar_t), linked by lld-link with /SAFESEH against the
// short-format OVRUDidado.lib, without a C runtime.  It calls every operation
// of IOV_MS_MediaServer through the public header, each narrow/UTF-16 pair
// with texts of its own, and checks the request bytes that reach its scripted
// agent, the outputs, and the events that reach its IOV_MS_EventHandler.  A
// slot out of place sends another operation's request, or reads a narrow
// text as UTF-16 or the other way round, and fails here.
#include "OVRUDidado.h"
#include "Runtime.h"
#include "ScriptedAgent.h"
#include "Win32.h"

namespace {

int g_failures;
int g_checks;
int g_seen_requests;

void Report(bool ok, const char* what, const Text* detail = 0) {
    ++g_checks;
    if (ok) return;
    ++g_failures;
    Text line;
    Print(line.Add("FAIL ").Add(what));
    if (detail) Print(*detail);
}

void CheckNumber(const char* what, int got, int expected) {
    Text detail;
    detail.Add("  expected ").Add(expected).Add(", got ").Add(got);
    Report(got == expected, what, &detail);
}

void CheckText(const char* what, const char* got, const char* expected) {
    Text detail;
    detail.Add("  expected \"").AddEscaped(expected, Length(expected)).Add("\", got \"");
    detail.AddEscaped(got, Length(got)).Add("\"");
    Report(Same(got, expected), what, &detail);
}

void CheckText(const char* what, const OV_WCHAR* got, const OV_WCHAR* expected) {
    Text detail;
    detail.Add("  UTF-16 units differ; got");
    for (int i = 0; got[i] && i < 64; ++i) detail.Add(" ").Add(static_cast<int>(got[i]));
    Report(Same(got, expected), what, &detail);
}

// The one request since the last check: `function` with `lines`, each line
// ended by CR LF.  An empty function: no request at all.
void Sent(const char* what, const char* function, const char* lines = "") {
    const int count = AgentRequests();
    Text expected;
    if (function[0]) {
        expected.Add("OV_MS_ClientQuery\r\nFunction: ").Add(function).Add("\r\n");
        expected.Add(lines).Add("\r\n");
    }
    const int wanted = g_seen_requests + (function[0] ? 1 : 0);
    const char* got = count == wanted && function[0] ? AgentRequest(count - 1) : "";
    Text detail;
    detail.Add("  ").Add(count - g_seen_requests).Add(" request(s); expected \"");
    detail.AddEscaped(expected.Bytes(), expected.Size()).Add("\", got \"");
    detail.AddEscaped(got, Length(got)).Add("\"");
    Report(count == wanted && Same(got, expected.Bytes()), what, &detail);
    g_seen_requests = count;
}

const int kEventOperations = 7;

// Records what each of its seven operations received.
class Handler : public IOV_MS_EventHandler {
public:
    Handler() : m_total(0) {
        for (int i = 0; i < kEventOperations; ++i) {
            calls[i] = 0;
            status[i] = 0;
            path[i][0] = 0;
        }
        result[0] = 0;
    }
    void OnNotifyPath1(int s, const OV_WCHAR* p) override { Note(0, s, p); }
    void OnNotifyPath2(int s, const OV_WCHAR* p) override { Note(1, s, p); }
    void OnNotifyPath3(int s, const OV_WCHAR* p) override { Note(2, s, p); }
    void OnNotifyPath4(int s, const OV_WCHAR* p) override { Note(3, s, p); }
    void OnNotifyServerWakeUP(int s) override { Note(4, s, 0); }
    void OnNotifyReserved(int s) override { Note(5, s, 0); }
    void OnNotifyPathResult(int s, const OV_WCHAR* p, const OV_WCHAR* r) override {
        // Where the library called from: a frame inside the DLL, which the
        // PDB check (scripts/pdb.sh) symbolises.
        library_caller = __builtin_return_address(0);
        Copy(result, r);
        Note(6, s, p);
    }
    int Total() const { return __atomic_load_n(&m_total, __ATOMIC_ACQUIRE); }

    int calls[kEventOperations];
    int status[kEventOperations];
    OV_WCHAR path[kEventOperations][64];
    OV_WCHAR result[64];
    void* library_caller = 0;

private:
    static void Copy(OV_WCHAR* to, const OV_WCHAR* from) {
        int i = 0;
        for (; from && from[i] && i < 63; ++i) to[i] = from[i];
        to[i] = 0;
    }
    void Note(int which, int s, const OV_WCHAR* p) {
        ++calls[which];
        status[which] = s;
        Copy(path[which], p);
        __atomic_add_fetch(&m_total, 1, __ATOMIC_RELEASE);
    }
    int m_total;
};

// The port from the "ClientPort: N" line of the last request.
int ClientPortOfLastRequest() {
    const int count = AgentRequests();
    if (count == 0) return 0;
    const char* request = AgentRequest(count - 1);
    const char kKey[] = "ClientPort: ";
    for (int i = 0; request[i]; ++i) {
        int k = 0;
        while (kKey[k] && request[i + k] == kKey[k]) ++k;
        if (kKey[k]) continue;
        int port = 0;
        for (const char* d = request + i + k; *d >= '0' && *d <= '9'; ++d)
            port = port * 10 + (*d - '0');
        return port;
    }
    return 0;
}

// Registers the handler, delivers one event of each type; returns the event port.
int Events(IOV_MS_MediaServer* ms, Handler& handler) {
    CheckNumber("SetEventHandler", ms->SetEventHandler(&handler), MS_RC_OK);
    const int port = ClientPortOfLastRequest();
    Report(port > 0 && port < 65536, "SetEventHandler sends the event port");
    Text lines;
    lines.Add("ClientPort: ").Add(port).Add("\r\n");
    Sent("SetEventHandler request", "SetEventHandler", lines.Bytes());

    // One datagram per event type; the path "ü<n>" in UTF-8.
    struct Row {
        int type;
        int operation;  // index into the handler's records
        const char* path;
        OV_WCHAR wide_path[3];
    };
    const Row rows[] = {
        {MS_EVENT_PATH_1,
         0,
         "\xc3\xbc"
         "1",
         {0xfc, '1', 0}},
        {MS_EVENT_PATH_2,
         1,
         "\xc3\xbc"
         "2",
         {0xfc, '2', 0}},
        {MS_EVENT_PATH_3,
         2,
         "\xc3\xbc"
         "3",
         {0xfc, '3', 0}},
        {MS_EVENT_PATH_4,
         3,
         "\xc3\xbc"
         "4",
         {0xfc, '4', 0}},
        {MS_EVENT_SERVER_WAKEUP, 4, "", {0}},
        {MS_EVENT_PATH_RESULT,
         6,
         "\xc3\xbc"
         "6",
         {0xfc, '6', 0}},
    };
    int sent = 0;
    for (const Row& row : rows) {
        sent += SendEvent(static_cast<unsigned short>(port), row.type, 100 + row.type, row.path);
        // One at a time, so that a lost datagram shows which one.
        for (int waited = 0; handler.Total() < sent && waited < 500; ++waited) Sleep(10);
    }
    CheckNumber("events delivered", handler.Total(), 6);
    for (const Row& row : rows) {
        Text what;
        what.Add("event ").Add(row.type).Add(" reaches its operation");
        CheckNumber(what.Bytes(), handler.calls[row.operation], 1);
        CheckNumber(what.Bytes(), handler.status[row.operation], 100 + row.type);
        CheckText(what.Bytes(), handler.path[row.operation], row.wide_path);
    }
    CheckNumber("OnNotifyReserved is never called", handler.calls[5], 0);
    const OV_WCHAR empty[1] = {0};
    CheckText("OnNotifyPathResult without a result file", handler.result, empty);
    return port;
}

void ServerAndNumbers(IOV_MS_MediaServer* ms) {
    CheckNumber("StartMediaServer", ms->StartMediaServer(), MS_RC_OK);
    Sent("StartMediaServer", "StartMediaServer");
    CheckNumber("StopMediaServer", ms->StopMediaServer(), MS_RC_OK);
    Sent("StopMediaServer", "StopMediaServer");

    int state = -1;
    CheckNumber("GetServerState", ms->GetServerState(&state), MS_RC_OK);
    CheckNumber("GetServerState value", state, 7);
    Sent("GetServerState", "GetServerState");
    CheckNumber("AddRef", ms->AddRef(), 1);
    Sent("AddRef sends nothing", "");

    CheckNumber("SetMinimumSize", ms->SetMinimumSize(1, 2, 3), MS_RC_OK);
    Sent("SetMinimumSize", "SetMinimumSize", "AudioSize: 1\r\nVideoSize: 2\r\nImgSize: 3\r\n");
    int audio = 0, video = 0, image = 0;
    CheckNumber("GetMinimumSize", ms->GetMinimumSize(&audio, &video, &image), MS_RC_OK);
    CheckNumber("GetMinimumSize audio", audio, 10);
    CheckNumber("GetMinimumSize video", video, 20);
    CheckNumber("GetMinimumSize image", image, 30);
    Sent("GetMinimumSize", "GetMinimumSize");

    int value = 0;
    CheckNumber("QueryNetworkStatus", ms->QueryNetworkStatus(&value), MS_RC_OK);
    CheckNumber("QueryNetworkStatus value", value, 3);
    Sent("QueryNetworkStatus", "QueryNetworkStatus");
    CheckNumber("GetStreamState", ms->GetStreamState(&value), MS_RC_OK);
    CheckNumber("GetStreamState value", value, 4);
    Sent("GetStreamState", "GetStreamState");
    CheckNumber("SetQuality", ms->SetQuality(9), MS_RC_OK);
    Sent("SetQuality", "SetQuality", "Quality: 9\r\n");
    CheckNumber("GetQuality", ms->GetQuality(&value), MS_RC_OK);
    CheckNumber("GetQuality value", value, 5);
    Sent("GetQuality", "GetQuality");
    CheckNumber("NotifyAuthorizationChange", ms->NotifyAuthorizationChange(), MS_RC_OK);
    Sent("NotifyAuthorizationChange", "NotifyAuthorizationChange");
    CheckNumber("ServerSetAwayModeKeyValue", ms->ServerSetAwayModeKeyValue(1), MS_RC_OK);
    Sent("ServerSetAwayModeKeyValue", "ServerSetAwayModeKeyValue", "Value: 1\r\n");
    bool exists = true;  // a fresh object's flag is true: false comes from the reply
    CheckNumber("QueryWMPStatus", ms->QueryWMPStatus(&exists), MS_RC_OK);
    CheckNumber("QueryWMPStatus value", exists ? 1 : 0, 0);
    Sent("QueryWMPStatus", "QueryWMPStatus");
    CheckNumber("AddService", ms->AddService("http", 8080, "/d.xml", 1), MS_RC_OK);
    Sent("AddService", "AddService",
         "APProtocol: http\r\nAPListenPort: 8080\r\nAPListenURL: /d.xml\r\nAPListenServiceType: "
         "1\r\n");
    CheckNumber("RemoveService", ms->RemoveService(2), MS_RC_OK);
    Sent("RemoveService", "RemoveService", "APListenServiceType: 2\r\n");

    CheckNumber("SetProcessPriority", ms->SetProcessPriority(-1), MS_RC_OK);
    Sent("SetProcessPriority", "SetProcessPriority", "ProcessPriority: -1\r\n");
    CheckNumber("PauseScanFolder", ms->PauseScanFolder(), MS_RC_OK);
    Sent("PauseScanFolder", "PauseScanFolder");
    CheckNumber("ResumeScanFolder", ms->ResumeScanFolder(), MS_RC_OK);
    Sent("ResumeScanFolder", "ResumeScanFolder");
    CheckNumber("QueryScanState", ms->QueryScanState(&value), MS_RC_OK);
    CheckNumber("QueryScanState value", value, 6);
    Sent("QueryScanState", "QueryScanState");
    CheckNumber("SetLogState", ms->SetLogState(2), MS_RC_OK);
    Sent("SetLogState", "SetLogState", "LogState: 2\r\n");
    CheckNumber("GetLogState", ms->GetLogState(&value), MS_RC_OK);
    CheckNumber("GetLogState value", value, 3);
    Sent("GetLogState", "GetLogState");
}

// "n:\Müsik" and L"w:\Müsik": each variant its own text, so that a text
// that reached the other variant's slot shows.
const char kNarrowFolder[] = "n:\\M\xc3\xbcsik";
const OV_WCHAR kWideFolder[] = L"w:\\M\u00fcsik";
const char kWideFolderUtf8[] = "w:\\M\xc3\xbcsik";

void Folders(IOV_MS_MediaServer* ms) {
    Text lines;
    CheckNumber("ShareFolder (UTF-16)", ms->ShareFolder(kWideFolder), MS_RC_OK);
    Sent("ShareFolder (UTF-16)", "ShareFolder",
         lines.Add("Folder: ").Add(kWideFolderUtf8).Add("\r\n").Bytes());
    CheckNumber("ShareFolder (narrow)", ms->ShareFolder(kNarrowFolder), MS_RC_OK);
    Sent("ShareFolder (narrow)", "ShareFolder",
         Text().Add("Folder: ").Add(kNarrowFolder).Add("\r\n").Bytes());
    CheckNumber("RemoveFolderByName (UTF-16)", ms->RemoveFolderByName(kWideFolder), MS_RC_OK);
    Sent("RemoveFolderByName (UTF-16)", "RemoveFolderByName",
         Text().Add("Folder: ").Add(kWideFolderUtf8).Add("\r\n").Bytes());
    CheckNumber("RemoveFolderByName (narrow)", ms->RemoveFolderByName(kNarrowFolder), MS_RC_OK);
    Sent("RemoveFolderByName (narrow)", "RemoveFolderByName",
         Text().Add("Folder: ").Add(kNarrowFolder).Add("\r\n").Bytes());

    int count = 0;
    const OV_WCHAR** wide_list = 0;
    CheckNumber("QuerySharedFolders (UTF-16)", ms->QuerySharedFolders(&count, &wide_list),
                MS_RC_OK);
    CheckNumber("QuerySharedFolders (UTF-16) count", count, 2);
    if (wide_list && count == 2) {
        CheckText("QuerySharedFolders (UTF-16) entry", wide_list[0], L"C:\\M\u00fcsik");
        CheckText("QuerySharedFolders (UTF-16) entry", wide_list[1], L"D:\\V");
    }
    Sent("QuerySharedFolders (UTF-16)", "QuerySharedFolders");
    const char** list = 0;
    count = 0;
    CheckNumber("QuerySharedFolders (narrow)", ms->QuerySharedFolders(&count, &list), MS_RC_OK);
    CheckNumber("QuerySharedFolders (narrow) count", count, 2);
    if (list && count == 2) {
        CheckText("QuerySharedFolders (narrow) entry", list[0], "C:\\M\xc3\xbcsik");
        CheckText("QuerySharedFolders (narrow) entry", list[1], "D:\\V");
    }
    Sent("QuerySharedFolders (narrow)", "QuerySharedFolders");

    CheckNumber("ShareFolderEx (narrow)", ms->ShareFolderEx("n:\\A", "n:\\A\\x"), MS_RC_OK);
    Sent("ShareFolderEx (narrow)", "ShareFolderEx",
         "Folder: n:\\A\r\nNonShareFolderList: n:\\A\\x\r\n");
    CheckNumber("ShareFolderEx (UTF-16)", ms->ShareFolderEx(L"w:\\\u00e4", L"w:\\\u00e4\\x"),
                MS_RC_OK);
    Sent("ShareFolderEx (UTF-16)", "ShareFolderEx",
         "Folder: w:\\\xc3\xa4\r\nNonShareFolderList: w:\\\xc3\xa4\\x\r\n");

    const char** first = 0;
    const char** second = 0;
    count = 0;
    CheckNumber("QuerySharedFoldersEx (narrow)", ms->QuerySharedFoldersEx(&count, &first, &second),
                MS_RC_OK);
    CheckNumber("QuerySharedFoldersEx (narrow) count", count, 1);
    if (first && second && count == 1) {
        CheckText("QuerySharedFoldersEx (narrow) folder", first[0], "C:\\\xc3\xa4");
        CheckText("QuerySharedFoldersEx (narrow) companion", second[0], "x");
    }
    Sent("QuerySharedFoldersEx (narrow)", "QuerySharedFoldersEx");
    const OV_WCHAR** wide_first = 0;
    const OV_WCHAR** wide_second = 0;
    count = 0;
    CheckNumber("QuerySharedFoldersEx (UTF-16)",
                ms->QuerySharedFoldersEx(&count, &wide_first, &wide_second), MS_RC_OK);
    CheckNumber("QuerySharedFoldersEx (UTF-16) count", count, 1);
    if (wide_first && wide_second && count == 1) {
        CheckText("QuerySharedFoldersEx (UTF-16) folder", wide_first[0], L"C:\\\u00e4");
        CheckText("QuerySharedFoldersEx (UTF-16) companion", wide_second[0], L"x");
    }
    Sent("QuerySharedFoldersEx (UTF-16)", "QuerySharedFoldersEx");

    CheckNumber("HideSharingFiles (UTF-16)", ms->HideSharingFiles(kWideFolder), MS_RC_OK);
    Sent("HideSharingFiles (UTF-16)", "HideSharingFiles",
         Text().Add("FilePath: ").Add(kWideFolderUtf8).Add("\r\n").Bytes());
    CheckNumber("HideSharingFiles (narrow)", ms->HideSharingFiles(kNarrowFolder), MS_RC_OK);
    Sent("HideSharingFiles (narrow)", "HideSharingFiles",
         Text().Add("FilePath: ").Add(kNarrowFolder).Add("\r\n").Bytes());
}

void MediaFiles(IOV_MS_MediaServer* ms, int event_port) {
    static OV_WCHAR wide_url[OV_MS_WURL_UNITS];
    static char url[OV_MS_URL_BUFFER_SIZE];
    CheckNumber("GetVirtualURLfromPath (UTF-16)", ms->GetVirtualURLfromPath(L"w\u00fc", wide_url),
                MS_RC_OK);
    CheckText("GetVirtualURLfromPath (UTF-16) URL", wide_url, L"http://v/\u00fc");
    Sent("GetVirtualURLfromPath (UTF-16)", "GetVirtualURLfromPath", "FilePath: w\xc3\xbc\r\n");
    CheckNumber("GetVirtualURLfromPath (narrow)", ms->GetVirtualURLfromPath("n\xc3\xbc", url),
                MS_RC_OK);
    CheckText("GetVirtualURLfromPath (narrow) URL", url, "http://v/\xc3\xbc");
    Sent("GetVirtualURLfromPath (narrow)", "GetVirtualURLfromPath", "FilePath: n\xc3\xbc\r\n");
    CheckNumber("GetURLfromPath (UTF-16)", ms->GetURLfromPath(L"w\u00fc", wide_url), MS_RC_OK);
    CheckText("GetURLfromPath (UTF-16) URL", wide_url, L"http://u/\u00fc");
    Sent("GetURLfromPath (UTF-16)", "GetURLfromPath", "FilePath: w\xc3\xbc\r\n");
    CheckNumber("GetURLfromPath (narrow)", ms->GetURLfromPath("n\xc3\xbc", url), MS_RC_OK);
    CheckText("GetURLfromPath (narrow) URL", url, "http://u/\xc3\xbc");
    Sent("GetURLfromPath (narrow)", "GetURLfromPath", "FilePath: n\xc3\xbc\r\n");

    Text lines;
    lines.Add("FilePath: w\xc3\xbc.mp3\r\nClientPort: ")
        .Add(event_port)
        .Add("\r\nTNFilePath: \r\n");
    CheckNumber("GetResfromPath (UTF-16)", ms->GetResfromPath(L"w\u00fc.mp3", 0, 0), MS_RC_OK);
    Sent("GetResfromPath (UTF-16)", "GetResfromPath", lines.Bytes());
    Text narrow_lines;
    narrow_lines.Add("FilePath: n\xc3\xbc.mp3\r\nClientPort: ")
        .Add(event_port)
        .Add("\r\nTNFilePath: \r\n");
    CheckNumber("GetResfromPath (narrow)", ms->GetResfromPath("n\xc3\xbc.mp3", 0, 0), MS_RC_OK);
    Sent("GetResfromPath (narrow)", "GetResfromPath", narrow_lines.Bytes());
}

void Identity(IOV_MS_MediaServer* ms) {
    static char udn[OV_MS_UDN_BUFFER_SIZE] = "uuid:old";
    CheckNumber("GetUDN", ms->GetUDN(udn), MS_RC_OK);
    CheckText("GetUDN value", udn, "uuid:1");
    Sent("GetUDN", "GetUDN", "UDN: uuid:old\r\n");

    CheckNumber("SetFriendlyName (UTF-16)", ms->SetFriendlyName(L"w-Den \u00fc"), MS_RC_OK);
    Sent("SetFriendlyName (UTF-16)", "SetFriendlyName", "FriendlyName: w-Den \xc3\xbc\r\n");
    CheckNumber("SetFriendlyName (narrow)", ms->SetFriendlyName("n-Den \xc3\xbc"), MS_RC_OK);
    Sent("SetFriendlyName (narrow)", "SetFriendlyName", "FriendlyName: n-Den \xc3\xbc\r\n");

    static OV_WCHAR wide_name[OV_MS_WFRIENDLY_NAME_UNITS] = L"w-old";
    CheckNumber("GetFriendlyName (UTF-16)", ms->GetFriendlyName(wide_name), MS_RC_OK);
    CheckText("GetFriendlyName (UTF-16) value", wide_name, L"Den \u00fc");
    Sent("GetFriendlyName (UTF-16)", "GetFriendlyName", "FriendlyName: w-old\r\n");
    static char name[OV_MS_FRIENDLY_NAME_BUFFER_SIZE] = "n-old";
    CheckNumber("GetFriendlyName (narrow)", ms->GetFriendlyName(name), MS_RC_OK);
    CheckText("GetFriendlyName (narrow) value", name, "Den \xc3\xbc");
    Sent("GetFriendlyName (narrow)", "GetFriendlyName", "FriendlyName: n-old\r\n");

    CheckNumber("SetSimPath (UTF-16)", ms->SetSimPath(kWideFolder), MS_RC_OK);
    Sent("SetSimPath (UTF-16)", "SetSimPath",
         Text().Add("SimPath: ").Add(kWideFolderUtf8).Add("\r\n").Bytes());
    CheckNumber("SetSimPath (narrow)", ms->SetSimPath(kNarrowFolder), MS_RC_OK);
    Sent("SetSimPath (narrow)", "SetSimPath",
         Text().Add("SimPath: ").Add(kNarrowFolder).Add("\r\n").Bytes());
}

void Extensions(IOV_MS_MediaServer* ms) {
    // The agent answers "rü" with ExtBufSize 1: the UTF-16 variant reports
    // the bytes it wrote (two units and the terminator), the narrow one the
    // agent's number.
    OV_WCHAR wide_buffer[32] = {0};
    int size = 64;
    CheckNumber("Extension (UTF-16)", ms->Extension(255, L"w\u00fc", wide_buffer, &size), MS_RC_OK);
    CheckText("Extension (UTF-16) text", wide_buffer, L"r\u00fc");
    CheckNumber("Extension (UTF-16) size", size, 6);
    Sent("Extension (UTF-16)", "Extension",
         "ExtCmd: 255\r\nExtParam: w\xc3\xbc\r\nExtBufSize: 64\r\n");
    char buffer[64] = {0};
    size = 64;
    CheckNumber("Extension (narrow)", ms->Extension(-2, "n\xc3\xbc", buffer, &size), MS_RC_OK);
    CheckText("Extension (narrow) text", buffer, "r\xc3\xbc");
    CheckNumber("Extension (narrow) size", size, 1);
    Sent("Extension (narrow)", "Extension",
         "ExtCmd: -2\r\nExtParam: n\xc3\xbc\r\nExtBufSize: 64\r\n");
}

}  // namespace

extern "C" void __cdecl HostMain() {
    if (!StartAgent()) {
        Print("the scripted agent could not listen");
        ExitProcess(2);
    }
    Text address;
    address.Add("127.0.0.1:").Add(AgentPort());
    IOV_MS_MediaServer* ms = 0;
    if (CreateMediaServer(address.Bytes(), &ms) != MS_RC_OK || !ms) {
        Print("CreateMediaServer failed");
        ExitProcess(2);
    }
    Handler handler;
    const int event_port = Events(ms, handler);
    ServerAndNumbers(ms);
    Folders(ms);
    MediaFiles(ms, event_port);
    Identity(ms);
    Extensions(ms);
    // Last but Release: a later connection would take the agent's port from
    // the settings file, which names no port of this agent.
    CheckNumber("one connection so far", AgentConnections(), 1);
    CheckNumber("DropConnection", ms->DropConnection(), MS_RC_OK);
    for (int waited = 0; AgentClosedConnections() < 1 && waited < 500; ++waited) Sleep(10);
    CheckNumber("DropConnection closes the connection", AgentClosedConnections(), 1);
    Sent("DropConnection sends nothing", "");
    CheckNumber("Release", ms->Release(), MS_RC_OK);
    Sent("Release sends nothing", "");

    const char* base = static_cast<const char*>(GetModuleHandleA("OVRUDidado.dll"));
    const char* caller = static_cast<const char*>(handler.library_caller);
    Report(base != 0 && caller > base, "the event handler is called from inside OVRUDidado.dll");
    if (base != 0 && caller > base) {
        Text frame;
        frame.Add("frame inside OVRUDidado.dll at offset ").Add(static_cast<int>(caller - base));
        Print(frame);
    }

    Text summary;
    summary.Add(g_checks).Add(" checks, ").Add(g_failures).Add(" failed");
    Print(summary);
    ExitProcess(g_failures == 0 ? 0 : 1);
}
