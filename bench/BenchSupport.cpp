#include "BenchSupport.h"
#include "tools/agent/Threads.h"
#include "os/testing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char kStateRequest[] = "OV_MS_ClientQuery\r\nFunction: GetServerState\r\n\r\n";
const char kStateReply[] = "0\r\nSTATE: 3\r\n\r\n";

namespace {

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

MinimalAgent::MinimalAgent(int list_entries)
    : m_listener(os::TcpSocket()),
      m_port(0),
      m_list_reply(ListReply(list_entries, false)),
      m_list_ex_reply(ListReply(list_entries, true)),
      m_stopping(false) {
    os::Bind(m_listener, os::kLoopback, 0);
    os::Listen(m_listener, 16);
    os::LocalAddress(m_listener, 0, &m_port);
    const char* root = std::getenv("OVMS_ROOT");
    m_settings =
        std::string(root ? root : ".") + OS_SEP "bench-agent-" + std::to_string(m_port) + ".ini";
    os::WriteProfileString("Settings", "ListenPort ", std::to_string(m_port).c_str(),
                           m_settings.c_str());
    m_acceptor = std::thread(&MinimalAgent::AcceptLoop, this);
}

MinimalAgent::~MinimalAgent() {
    m_stopping = true;
    // Wakes the accept with a connection of its own.
    os::CloseSocket(ConnectRaw(m_port));
    m_acceptor.join();
    for (os::socket_t s : m_open) os::ShutdownSocket(s);
    for (std::thread& t : m_workers) t.join();
    for (os::socket_t s : m_open) os::CloseSocket(s);
    os::CloseSocket(m_listener);
    os::RemoveFile(m_settings.c_str());
}

void MinimalAgent::AcceptLoop() {
    for (;;) {
        const os::socket_t s = os::Accept(m_listener, 0, 0);
        if (m_stopping.load()) {
            os::CloseSocket(s);
            return;
        }
        if (s == os::kNoSocket) continue;
        m_open.push_back(s);
        m_workers.emplace_back(&MinimalAgent::Serve, this, s);
    }
}

void MinimalAgent::Serve(os::socket_t s) {
    std::string pending;
    char buffer[16384];
    for (;;) {
        const int n = os::Receive(s, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
            const std::string request = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            const char* reply = "0\r\n\r\n";
            std::size_t length = 5;
            if (request.find("Function: GetServerState\r\n") != std::string::npos) {
                reply = kStateReply;
                length = sizeof kStateReply - 1;
            } else if (request.find("Function: QuerySharedFoldersEx\r\n") != std::string::npos) {
                reply = m_list_ex_reply.data();
                length = m_list_ex_reply.size();
            } else if (request.find("Function: QuerySharedFolders\r\n") != std::string::npos) {
                reply = m_list_reply.data();
                length = m_list_reply.size();
            }
            if (!agent::SendAll(s, reply, length)) return;
        }
    }
}

os::socket_t ConnectRaw(std::uint16_t port) {
    const os::socket_t s = os::TcpSocket();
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
    std::string root = std::string(base && *base ? base : "/tmp") + OS_SEP "ovms-bench-" +
                       std::to_string(os::CurrentProcessId());
    os::MakeDirectory(root.c_str());
    os::SetTestRoot(root.c_str());
}
