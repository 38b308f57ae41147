/*
 * Runs a small agent on loopback and the raw clients it is measured with. The MinimalAgent
 * constructor builds its replies once, binds a port, writes that port to a settings file and then
 * starts a single thread. That thread waits on the listener and the connected peers together,
 * collects each peer's bytes and sends one prepared reply per complete request. The raw query
 * functions drive the same exchange from the client side over a socket from ConnectRaw, which the
 * caller closes. The destructor stops the thread before it closes the sockets.
 */
#include "BenchSupport.h"
#include "tools/common/Threads.h"
#include "os/testing.h"
#include "os/tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The extern declaration in the header gives this const array external linkage; without it the
// array would be private to this file.
const char kStateRequest[] = "OV_MS_ClientQuery\r\nFunction: GetServerState\r\n\r\n";
const char kStateReply[] = "0\r\nSTATE: 3\r\n\r\n";

namespace {

// Content-Length must equal the body's byte count, so the body is built first. A plain line takes
// 20 bytes with its line end, so 2 entries give 40 and 256 give 5120; an extended line takes 44.
std::string ListReply(int entries, bool extended) {
    std::string body;
    char line[128];
    for (int i = 0; i < entries; ++i) {
        if (extended)
            std::snprintf(line, sizeof line,
                          "C:\\Media\\Folder%03d,C:\\Media\\Folder%03d\\Skip\r\n", i, i);
        else
            std::snprintf(line, sizeof line, "C:\\Media\\Folder%03d\r\n", i);
        body += line;
    }
    return "0\r\nCOUNT: " + std::to_string(entries) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

MinimalAgent::MinimalAgent(int list_entries, int body_bytes)
    : m_listener(os::TcpSocket()),
      m_port(0),
      m_list_reply(ListReply(list_entries, false)),
      m_list_ex_reply(ListReply(list_entries, true)),
      m_stopping(false) {
    // With body_bytes 3 the body is "abc" and the header says Content-Length: 3. The letters
    // repeat after z, so the body holds no zero byte.
    if (body_bytes > 0) {
        std::string body;
        for (int i = 0; static_cast<int>(body.size()) < body_bytes; ++i)
            body += static_cast<char>('a' + i % 26);
        body.resize(static_cast<std::size_t>(body_bytes));
        m_state_reply =
            "0\r\nSTATE: 3\r\nContent-Length: " + std::to_string(body_bytes) + "\r\n\r\n" + body;
    } else {
        m_state_reply = kStateReply;
    }
    // Port 0 lets the system choose a free port. LocalAddress can read it only after the bind, and
    // the settings file's name and content both need it.
    os::Bind(m_listener, os::kLoopback, 0);
    os::Listen(m_listener, 16);
    os::LocalAddress(m_listener, 0, &m_port);
    const char* root = std::getenv("OVMS_ROOT");
    m_settings =
        std::string(root ? root : ".") + OS_SEP "bench-agent-" + std::to_string(m_port) + ".ini";
    os::WriteProfileString("Settings", "ListenPort ", std::to_string(m_port).c_str(),
                           m_settings.c_str());
    // Started last, because Loop uses the listener and the replies at once and without a lock.
    m_thread = std::thread(&MinimalAgent::Loop, this);
}

MinimalAgent::~MinimalAgent() {
    // Set before the waking connection is made, so that Loop sees the flag when its wait returns.
    m_stopping = true;
    // Wakes the wait with a connection of its own.
    os::CloseSocket(ConnectRaw(m_port));
    // m_peers belongs to the loop thread and has no lock; only after the join may this thread
    // touch it.
    m_thread.join();
    for (Peer& p : m_peers) os::CloseSocket(p.socket);
    os::CloseSocket(m_listener);
    os::RemoveFile(m_settings.c_str());
}

void MinimalAgent::Loop() {
    os::SocketSet read;
    while (!m_stopping.load()) {
        read.Clear();
        read.Add(m_listener);
        for (const Peer& p : m_peers) read.Add(p.socket);
        if (os::WaitSockets(&read, 0, -1) <= 0) continue;
        // Checked again after the wait, so the destructor's connection ends the loop instead of
        // being accepted.
        if (m_stopping.load()) return;
        if (read.IsReady(m_listener)) {
            const os::socket_t s = os::Accept(m_listener, 0, 0);
            if (s != os::kNoSocket) {
                os::SetNoDelay(s);  // as the reference agent's connections
                m_peers.push_back(Peer{s, std::string()});
            }
        }
        for (std::size_t i = 0; i < m_peers.size();) {
            if (read.IsReady(m_peers[i].socket) && !Serve(&m_peers[i])) {
                os::CloseSocket(m_peers[i].socket);
                // The next peer moves into position i, so i is not advanced.
                m_peers.erase(m_peers.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }
}

bool MinimalAgent::Serve(Peer* peer) {
    char buffer[16384];
    // One receive per readiness report: a second could block and hold up every other peer.
    const int n = os::Receive(peer->socket, buffer, sizeof buffer);
    if (n <= 0) return false;
    std::string& pending = peer->pending;
    pending.append(buffer, static_cast<std::size_t>(n));
    // One receive may bring several requests or part of one. Complete ones are answered in order,
    // and an unfinished tail stays in pending for the next call.
    for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        const std::string request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        const std::string* reply = 0;
        // The line end is part of each pattern, so QuerySharedFolders does not match a
        // QuerySharedFoldersEx request.
        if (request.find("Function: GetServerState\r\n") != std::string::npos)
            reply = &m_state_reply;
        else if (request.find("Function: QuerySharedFoldersEx\r\n") != std::string::npos)
            reply = &m_list_ex_reply;
        else if (request.find("Function: QuerySharedFolders\r\n") != std::string::npos)
            reply = &m_list_reply;
        const bool sent = reply ? tools::SendAll(peer->socket, reply->data(), reply->size())
                                : tools::SendAll(peer->socket, "0\r\n\r\n", 5);
        if (!sent) return false;
    }
    return true;
}

os::socket_t ConnectRaw(std::uint16_t port) {
    const os::socket_t s = os::TcpSocket();
    // A socket that fails to connect is closed here, so the caller owns only a connected one.
    if (s != os::kNoSocket && !os::Connect(s, os::kLoopback, port)) {
        os::CloseSocket(s);
        return os::kNoSocket;
    }
    return s;
}

// The raw client reads as the library must: receive until the header's
// empty line is in, then take STATE from it.
int RawStateQuery(os::socket_t s) {
    if (os::Send(s, kStateRequest, sizeof kStateRequest - 1) <= 0) return -1;
    char reply[512];
    int have = 0;
    for (;;) {
        // One byte is held back for the terminating zero that strstr needs, so at most 511 bytes
        // are read.
        const int n = os::Receive(s, reply + have, static_cast<int>(sizeof reply) - 1 - have);
        if (n <= 0) return -1;
        have += n;
        reply[have] = 0;
        if (std::strstr(reply, "\r\n\r\n")) break;
        if (have >= static_cast<int>(sizeof reply) - 1) return -1;
    }
    const char* state = std::strstr(reply, "STATE:");
    return state ? std::atoi(state + 6) : -1;
}

void UseBenchRoot() {
    const char* base = std::getenv("TMPDIR");
    // The process id keeps runs at the same time in separate folders. An empty TMPDIR counts as
    // unset.
    std::string root = std::string(base && *base ? base : "/tmp") + OS_SEP "ovms-bench-" +
                       std::to_string(os::CurrentProcessId());
    os::MakeDirectory(root.c_str());
    os::SetTestRoot(root.c_str());
}

int RawBodyQuery(os::socket_t s, std::string* body) {
    if (os::Send(s, kStateRequest, sizeof kStateRequest - 1) <= 0) return -1;
    char header[8192];
    int have = 0;
    const char* end = 0;
    while (!end) {
        const int n = os::Receive(s, header + have, static_cast<int>(sizeof header) - 1 - have);
        if (n <= 0) return -1;
        have += n;
        header[have] = 0;
        end = std::strstr(header, "\r\n\r\n");
        if (!end && have >= static_cast<int>(sizeof header) - 1) return -1;
    }
    const char* length_line = std::strstr(header, "Content-Length:");
    // The 15 skips "Content-Length:"; a reply without that line has length 0.
    const int length = length_line ? std::atoi(length_line + 15) : 0;
    if (length < 0) return -1;
    // The buffer grows but never shrinks, so repeated calls do not resize it again. The returned
    // length, not body->size(), tells how much is valid.
    if (body->size() < static_cast<std::size_t>(length))
        body->resize(static_cast<std::size_t>(length));
    // Body bytes that came with the header are copied first. If 8191 bytes arrive and the header
    // takes 40, 8151 are copied and the loop reads the rest.
    const int in_header = have - static_cast<int>(end + 4 - header);
    std::memcpy(&(*body)[0], end + 4, static_cast<std::size_t>(in_header));
    for (int got = in_header; got < length;) {
        const int n = os::Receive(s, &(*body)[static_cast<std::size_t>(got)], length - got);
        if (n <= 0) return -1;
        got += n;
    }
    return length;
}
