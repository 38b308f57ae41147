/*
 * Runs a small request server on a loopback TCP port, on a thread that handles one connection at a
 * time. Received bytes gather in a buffer until an empty line ends a request, which is then
 * recorded and answered from a fixed table. StartAgent has to succeed before the port means
 * anything, and the host reads the records and counters through atomics while the thread goes on.
 * SendEvent stands apart from the server and sends a single UDP datagram.
 */
#include "ScriptedAgent.h"

#include "Runtime.h"
#include "Win32.h"

namespace {

const int kMaxRequests = 96;
const int kRequestBytes = 2048;

// Slots below s_request_count are complete and are not written again, so the host may read them
// without a lock. A slot holds at most 2047 bytes and a zero.
char s_requests[kMaxRequests][kRequestBytes];
int s_request_count;  // written by the agent's thread, read with acquire
int s_connections;
int s_closed_connections;
Socket s_listener = kInvalidSocket;
unsigned short s_port;

struct Script {
    const char* function;
    const char* header_lines;  // each ended by CR LF
    const char* body;
};

// What the host checks in the outputs; "r\xc3\xbc" etc. are UTF-8 ("rü").
const Script kScripts[] = {
    {"GetServerState", "STATE: 7\r\n", ""},
    {"QuerySharedFolders", "", "C:\\M\xc3\xbcsik\r\nD:\\V\r\n"},
    {"GetMinimumSize", "AUDIOSIZE: 10\r\nVIDEOSIZE: 20\r\nIMGSIZE: 30\r\n", ""},
    {"QuerySharedFoldersEx", "", "C:\\\xc3\xa4,x\r\n"},
    {"QueryNetworkStatus", "NETWORKSTATUS: 3\r\n", ""},
    {"GetStreamState", "STREAMSTATE: 4\r\n", ""},
    {"GetQuality", "QUALITY: 5\r\n", ""},
    {"QueryWMPStatus", "ISWMPEXISTS: 0\r\n", ""},
    {"GetVirtualURLfromPath", "FileURL: http://v/\xc3\xbc\r\n", ""},
    {"GetURLfromPath", "FileURL: http://u/\xc3\xbc\r\n", ""},
    {"GetUDN", "UDN: uuid:1\r\n", ""},
    {"GetFriendlyName", "FriendlyName: Den \xc3\xbc\r\n", ""},
    {"QueryScanState", "SCANSTATE: 6\r\n", ""},
    {"GetLogState", "LogState: 3\r\n", ""},
    {"Extension", "ExtBuf: r\xc3\xbc\r\nExtBufSize: 1\r\n", ""},
};

// The end of the request's empty line in `bytes`, or -1.
int RequestEnd(const char* bytes, int length) {
    // Starts at the fourth byte, the earliest place where CR LF CR LF can end; a bare "\r\n\r\n"
    // gives 4. The result is a length that includes the empty line.
    for (int i = 3; i < length; ++i)
        if (bytes[i - 3] == '\r' && bytes[i - 2] == '\n' && bytes[i - 1] == '\r' &&
            bytes[i] == '\n')
            return i + 1;
    return -1;
}

bool StartsWith(const char* text, int length, const char* prefix) {
    const int n = Length(prefix);
    if (n > length) return false;
    for (int i = 0; i < n; ++i)
        if (text[i] != prefix[i]) return false;
    return true;
}

const Script* ScriptFor(const char* request, int length) {
    const char kFunction[] = "OV_MS_ClientQuery\r\nFunction: ";
    const int at = Length(kFunction);
    if (!StartsWith(request, length, kFunction)) return 0;
    for (const Script& script : kScripts) {
        const int n = Length(script.function);
        // The CR after the name is part of the match: without it a request for
        // QuerySharedFoldersEx would select the QuerySharedFolders entry, which stands earlier in
        // the table.
        if (StartsWith(request + at, length - at, script.function) && at + n + 1 < length &&
            request[at + n] == '\r')
            return &script;
    }
    return 0;
}

void Answer(Socket connection, const char* request, int length) {
    const Script* script = ScriptFor(request, length);
    Text reply;
    // The first line is the status. An unknown function gets just this and the empty line,
    // "0\r\n\r\n", so it still succeeds at the client.
    reply.Add("0\r\n");
    if (script) {
        reply.Add(script->header_lines);
        // The length counts UTF-8 bytes, not characters: the QuerySharedFoldersEx body has 9, two
        // of them for its one non-ASCII letter.
        if (script->body[0]) reply.Add("Content-Length: ").Add(Length(script->body)).Add("\r\n");
    }
    reply.Add("\r\n");
    if (script) reply.Add(script->body);
    send(connection, reply.Bytes(), reply.Size(), 0);
}

void Record(const char* request, int length) {
    // A relaxed load is enough because this thread is the sole writer of the count.
    const int index = __atomic_load_n(&s_request_count, __ATOMIC_RELAXED);
    // Once 96 requests are stored, later ones are still answered but leave no record, and the
    // count stays at 96.
    if (index >= kMaxRequests) return;
    const int n = length < kRequestBytes - 1 ? length : kRequestBytes - 1;
    for (int i = 0; i < n; ++i) s_requests[index][i] = request[i];
    s_requests[index][n] = 0;
    // Release order publishes the slot's bytes before the new count, which AgentRequests reads
    // with acquire.
    __atomic_store_n(&s_request_count, index + 1, __ATOMIC_RELEASE);
}

unsigned long __stdcall Serve(void*) {
    static char buffer[16384];
    for (;;) {
        const Socket connection = accept(s_listener, 0, 0);
        if (connection == kInvalidSocket) return 0;
        __atomic_add_fetch(&s_connections, 1, __ATOMIC_SEQ_CST);
        int have = 0;
        for (;;) {
            const int end = RequestEnd(buffer, have);
            if (end < 0) {
                const int room = static_cast<int>(sizeof buffer) - have;
                // A full buffer without a complete request counts as the end of the connection, as
                // do a close by the peer and a receive error.
                const int got = room > 0 ? recv(connection, buffer + have, room, 0) : 0;
                if (got <= 0) break;
                have += got;
                continue;
            }
            // Recorded before the reply goes out: when the host's call
            // returns, its request is here.
            Record(buffer, end);
            Answer(connection, buffer, end);
            // Bytes after the request belong to the next one and move to the front; the loop then
            // looks for another complete request before it receives again.
            for (int i = end; i < have; ++i) buffer[i - end] = buffer[i];
            have -= end;
        }
        closesocket(connection);
        __atomic_add_fetch(&s_closed_connections, 1, __ATOMIC_SEQ_CST);
    }
}

}  // namespace

bool StartAgent() {
    static char wsa_data[1024];
    if (WSAStartup(0x0202, wsa_data) != 0) return false;
    s_listener = socket(kInet, kStream, 0);
    if (s_listener == kInvalidSocket) return false;
    // The port stays zero, so bind picks a free one and getsockname reads back which it was.
    SocketAddress address = {};
    address.family = kInet;
    address.address = kLoopback;
    int size = sizeof address;
    if (bind(s_listener, &address, sizeof address) != 0 || listen(s_listener, 4) != 0 ||
        getsockname(s_listener, &address, &size) != 0)
        return false;
    // Stored before the thread starts and not changed afterwards, so AgentPort needs no atomic.
    s_port = NetworkPort(address.port);
    // A committed stack of its own, as the main thread's: the host is built
    // without stack probes.
    void* thread = CreateThread(0, 1 << 20, Serve, 0, 0, 0);
    if (!thread) return false;
    // Closing the handle does not stop the thread; it is just not needed for waiting.
    CloseHandle(thread);
    return true;
}

unsigned short AgentPort() { return s_port; }
int AgentRequests() { return __atomic_load_n(&s_request_count, __ATOMIC_ACQUIRE); }
const char* AgentRequest(int index) { return s_requests[index]; }
int AgentConnections() { return __atomic_load_n(&s_connections, __ATOMIC_SEQ_CST); }
int AgentClosedConnections() { return __atomic_load_n(&s_closed_connections, __ATOMIC_SEQ_CST); }

bool SendEvent(unsigned short port, int type, int status, const char* path) {
    char datagram[256];
    const int path_length = Length(path);
    // Twelve bytes of fields and the terminator leave room for a path of up to 243 bytes.
    if (12 + path_length + 1 > static_cast<int>(sizeof datagram)) return false;
    const int fields[3] = {type, status, path_length + 1};
    int n = 0;
    for (int field : fields)
        for (int shift = 0; shift < 32; shift += 8)
            datagram[n++] = static_cast<char>(static_cast<unsigned int>(field) >> shift);
    for (int i = 0; i <= path_length; ++i) datagram[n++] = path[i];
    const Socket s = socket(kInet, kDatagram, 0);
    if (s == kInvalidSocket) return false;
    SocketAddress to = {};
    to.family = kInet;
    to.address = kLoopback;
    to.port = NetworkPort(port);
    const bool sent = sendto(s, datagram, n, 0, &to, sizeof to) == n;
    closesocket(s);
    return sent;
}
