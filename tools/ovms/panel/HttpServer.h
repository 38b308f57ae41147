// The panel's HTTP/1.1 server on the loopback address: one request per
// connection, a thread per connection, a bounded number of connections, a
// bounded request head and body and bounded waits for both.  A handler
// either answers with a whole response or keeps the connection as a stream
// (Server-Sent Events) until the stream ends or the server stops.
#ifndef TOOLS_OVMS_PANEL_HTTPSERVER_H
#define TOOLS_OVMS_PANEL_HTTPSERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/os.h"
#include "tools/agent/Http.h"

namespace panel {

const std::size_t kMaxBodyBytes = 64 * 1024;
const int kMaxConnections = 32;
const int kRequestSeconds = 10;  // for the whole head and body to arrive

// A stream's way back to the browser; Write is false once the peer is gone
// or the server stops.  Open is false once the server stops or the peer
// closed its side (a stream's client sends nothing after its request, so
// anything to read means it is gone).
class IStream {
public:
    virtual ~IStream() = default;
    virtual bool Write(const std::string& bytes) = 0;
    virtual bool Open() = 0;
};

struct CHttpResponse {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set for a stream: runs after the head has gone out, on the
    // connection's thread, and the connection closes when it returns.
    std::function<void(IStream*)> stream;
};

struct CRequestIn {
    agent::CHttpRequest head;
    std::string path;                                        // decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;  // decoded
    std::string body;
    const std::string* Query(const char* name) const;
};

// Splits "a=1&b=x%20y" into decoded pairs ('+' is a blank); false for a
// broken escape.
bool ParseQuery(const std::string& text, std::vector<std::pair<std::string, std::string>>* out);
// The whole response head and body as sent, for a response without stream.
std::string SerializeResponse(const CHttpResponse& response);
const char* StatusReason(int status);

class CHttpServer {
public:
    typedef std::function<CHttpResponse(const CRequestIn&)> Handler;

    explicit CHttpServer(Handler handler) : m_handler(std::move(handler)) {}
    ~CHttpServer() { Stop(); }
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Listens on 127.0.0.1:port (0: a port the system picks).
    bool Start(std::uint16_t port);
    // Closes the listener and every connection and waits for their threads.
    void Stop();
    std::uint16_t Port() const { return m_port; }

private:
    class CStream;
    void AcceptLoop();
    void Serve(os::socket_t socket);
    bool ReadRequest(os::socket_t socket, CRequestIn* request, int* refusal);
    void Finished(os::socket_t socket);

    Handler m_handler;
    os::socket_t m_listener = os::kNoSocket;
    std::uint16_t m_port = 0;
    std::thread m_accept;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;  // guards m_connections
    std::condition_variable m_idle;
    std::set<os::socket_t> m_connections;
};

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_HTTPSERVER_H
