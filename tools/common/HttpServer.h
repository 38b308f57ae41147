// The tools' one HTTP/1.1 server: the agent's file serving and the panel are
// handlers on it.  One request per connection.
//
// A connection lives in two phases.  While its request arrives it is
// "waiting": one thread watches every waiting connection at once, reads what
// each sends and holds its bytes, so a peer that trickles its request costs
// a socket and a buffer, never a thread.  Once the request is whole (head
// and the body its Content-Length announces) it is "answered" on a thread of
// its own, where the handler runs and the response goes out.  Both phases
// are bounded: in number (the waiting connection that has waited longest
// makes room for a new one; a request beyond the answering bound gets 503),
// in time (a deadline for the whole request from the connection on, shorter
// while the waiting room is crowded; a send that cannot go on for a while
// fails) and in bytes (an 8 KiB head, a bounded body).
#ifndef TOOLS_COMMON_HTTPSERVER_H
#define TOOLS_COMMON_HTTPSERVER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"
#include "tools/common/Http.h"
#include "tools/common/Threads.h"

namespace tools {

struct CHttpLimits {
    int max_answering = 32;  // requests answered at once (a thread each); beyond: 503
    // Connections whose request is still arriving; a new one beyond closes
    // the one that has waited longest.  At most what one wait can watch.
    int max_waiting = 192;
    int request_deadline_ms = 10000;  // from the connection to the end of its request
    // The deadline while more than three quarters of the waiting room are
    // taken: slow peers then lose their place sooner.
    int crowded_deadline_ms = 2000;
    std::size_t max_body_bytes = 64 * 1024;  // with Content-Length; larger: 413
    int send_timeout_ms = 60000;             // a peer that takes nothing this long is dropped
};

// A request as the handler sees it: whole, with the addresses of its
// connection.
struct CHttpRequest {
    std::string method;
    std::string target;  // as sent, still percent-encoded
    std::string path;    // the target's path, decoded
    HeaderList query;    // the pairs after '?', decoded ('+' a blank)
    HeaderList headers;  // names in lower case, values trimmed
    std::string body;
    std::uint32_t local_ip = 0;  // the address the request arrived on (host byte order)
    std::uint16_t local_port = 0;
    std::uint32_t peer_ip = 0;
    std::uint16_t peer_port = 0;
    const std::string* Header(const char* lower_name) const;
    const std::string* Query(const char* name) const;
};

// A stream's way back to the client; Write is false once the peer is gone
// or the server stops.  Open is false once the server stops or the peer
// closed its side (a stream's client sends nothing after its request, so
// anything to read means it is gone).
class IStream {
public:
    virtual ~IStream() = default;
    virtual bool Write(const std::string& bytes) = 0;
    virtual bool Open() = 0;
};

// What a handler answers: a body, a file or a stream.  Content-Length,
// Connection and, for a file, the range headers are the server's.  A HEAD
// request gets the head of what GET would answer and never a byte of body.
struct CHttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    HeaderList headers;
    std::string body;
    // A file sent instead of the body, from this open stream (closed when
    // the last copy of the response goes): the server answers a Range
    // header with 206 or 416.
    std::shared_ptr<std::FILE> file;
    std::int64_t file_size = 0;
    // A stream (Server-Sent Events): runs after the head has gone out, on
    // the connection's thread, and the connection closes when it returns.
    std::function<void(IStream*)> stream;
    // Runs on the connection's thread once the response has been written
    // out (or the peer went away meanwhile): what must follow the answer.
    std::function<void()> sent;

    // "404 Not Found\n" as text, for the refusals.
    static CHttpResponse Error(int status);
    // Takes the stream (null: none) and closes it with the response.
    void SetFile(std::FILE* stream, std::int64_t size);
};

// The whole response head and body as sent, for a response without a file
// or a stream.
std::string SerializeResponse(const CHttpResponse& response);

// Routing by method and path: the route with the longest path that matches
// (whole, or as a prefix for a route that ends in '/') and has the method.
// HEAD takes the GET route.  A path that matches only routes of other
// methods gets 405 with their Allow list, a path that matches none 404.
class CHttpRoutes {
public:
    typedef std::function<CHttpResponse(const CHttpRequest&)> Handler;
    // path: "/api/status" (that path only) or "/files/" (it and below).
    void Add(const std::string& method, const std::string& path, Handler handler);
    // The answer for 404 and 405 (default: CHttpResponse::Error); the
    // Allow header is added to it.
    void SetRefusal(std::function<CHttpResponse(int status)> refusal) {
        m_refusal = std::move(refusal);
    }
    CHttpResponse operator()(const CHttpRequest& request) const;

private:
    struct CRoute {
        std::string method;
        std::string path;
        Handler handler;
    };
    std::vector<CRoute> m_routes;
    std::function<CHttpResponse(int status)> m_refusal;
};

class CHttpServer {
public:
    typedef std::function<CHttpResponse(const CHttpRequest&)> Handler;

    explicit CHttpServer(Handler handler, const CHttpLimits& limits = CHttpLimits());
    ~CHttpServer() { Stop(); }
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Listens on ip:port (port 0: one the system picks).  After a false,
    // StartError() is the system's error number of the listener, or 0 when
    // the server's thread could not start.
    bool Start(std::uint32_t ip, std::uint16_t port);
    int StartError() const { return m_start_error; }
    // Closes the listener and every connection, and waits for their threads.
    void Stop();
    std::uint16_t Port() const { return m_port; }
    // Connections open now, waiting or answered.
    int Connections() const { return m_waiting_count.load() + m_answering.load(); }
    int Answering() const { return m_answering.load(); }
    // Files being sent now.
    int Transfers() const { return m_transfers.load(); }

private:
    struct CWaiting;
    class CStream;
    void WatchLoop();
    void Accept(std::vector<CWaiting>* waiting);
    // True when the connection is done waiting: answered, refused or gone.
    bool Read(CWaiting* connection);
    void Refuse(os::socket_t socket, int status);
    void Forget(os::socket_t socket);
    void Answer(os::socket_t socket, CHttpRequest* request);
    void SendResponse(os::socket_t socket, const CHttpRequest& request, CHttpResponse* response);
    void SendFile(os::socket_t socket, const CHttpRequest& request, CHttpResponse* response);

    const Handler m_handler;
    const CHttpLimits m_limits;
    os::socket_t m_listener = os::kNoSocket;
    os::thread_t m_thread = nullptr;
    std::uint16_t m_port = 0;
    int m_start_error = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_waiting_count{0};
    std::atomic<int> m_answering{0};
    std::atomic<int> m_transfers{0};
    CMutex m_mutex;                        // guards m_answered
    std::vector<os::socket_t> m_answered;  // shut down by Stop
};

}  // namespace tools

#endif  // TOOLS_COMMON_HTTPSERVER_H
