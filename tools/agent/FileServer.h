// The agent's HTTP file server: GET and HEAD of shared files, with byte
// ranges, one thread per connection, one response per connection.  What a
// URL may serve is decided by the resolver, on every request, so that a
// folder unshared or hidden stops being served at once; the resolver hands
// over the file it judged, already open, so nothing is opened twice.  Every
// connection is bounded: in number (503 beyond), in the time its request may
// take to arrive, and in how long a send may wait for a peer that stopped
// reading.
#ifndef TOOLS_AGENT_FILESERVER_H
#define TOOLS_AGENT_FILESERVER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "os/os.h"
#include "tools/agent/Connections.h"
#include "tools/agent/Threads.h"

namespace agent {

// A file to send, opened and judged by the resolver; the server sends its
// bytes from this stream and closes it.
struct CServedFile {
    std::FILE* stream = nullptr;
    std::string path;  // with links resolved, for the media type
    std::int64_t size = 0;
};

struct CFileServerLimits {
    int max_connections = 32;      // served at once; a connection beyond gets 503
    int head_deadline_ms = 10000;  // from the connection to the end of its request head
    int send_timeout_ms = 60000;   // a peer that takes nothing for this long is dropped
};

class CFileServer {
public:
    // Given the decoded path of the URL, returns 200 and the file to send,
    // or the HTTP status to answer with (404, 503).
    typedef std::function<int(const std::string& target, CServedFile* file)> Resolver;

    CFileServer(Resolver resolver, const CFileServerLimits& limits)
        : m_resolver(std::move(resolver)),
          m_limits(limits),
          m_connections(limits.max_connections) {}
    ~CFileServer() { Stop(); }
    CFileServer(const CFileServer&) = delete;
    CFileServer& operator=(const CFileServer&) = delete;

    // Listens on ip:port (port 0: one the system picks).
    bool Start(std::uint32_t ip, std::uint16_t port);
    // Closes the listener and every connection, and waits for their threads.
    void Stop();
    std::uint16_t Port() const { return m_port; }
    int ActiveTransfers() const { return m_transfers.load(); }
    int Connections() const { return m_connections.Count(); }

private:
    void AcceptLoop();
    void Serve(os::socket_t socket);
    void Respond(os::socket_t socket, const std::string& head_bytes);

    void Refuse(os::socket_t socket);

    Resolver m_resolver;
    const CFileServerLimits m_limits;
    os::socket_t m_listener = os::kNoSocket;
    os::thread_t m_thread = nullptr;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_transfers{0};
    CConnectionTable m_connections;
    std::atomic<int> m_threads{0};
};

}  // namespace agent

#endif  // TOOLS_AGENT_FILESERVER_H
