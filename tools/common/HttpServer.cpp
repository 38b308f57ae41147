/*
 * Serves HTTP with one watching thread and one further thread per request being answered.
 * WatchLoop accepts connections and collects their bytes through Read; a complete request leaves
 * the waiting list for its own thread, where Answer runs the handler and sends a body, a file or a
 * stream. Every response closes its connection, so each connection carries one request. The
 * threads share m_stop, the count m_answering and, under m_mutex, the list m_answered of sockets
 * being answered. Stop relies on all three to end the threads in order. CHttpRoutes is a handler
 * that picks another by method and path.
 */
#include "tools/common/HttpServer.h"

#include <cstdlib>

#include "os/tools.h"

namespace tools {

namespace {

// After the response, how long the peer may take to close its side.
const int kLingerMs = 2000;
// A refusal from the watching thread, which must not wait: it is small
// enough for an empty send buffer, and a peer that takes nothing loses it.
const int kRefusalSendMs = 1000;

// A null length leaves out Content-Length, as for a stream whose size is not known; the client
// then takes the close of the connection as the end of the body.
std::string Head(int status, const std::string& content_type, const HeaderList& headers,
                 const std::int64_t* length) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusReason(status) + "\r\n";
    if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
    for (const auto& header : headers) head += header.first + ": " + header.second + "\r\n";
    if (length != nullptr) head += "Content-Length: " + std::to_string(*length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// Digits only, at most nine of them; false for anything else.
bool ParseLength(const std::string& text, std::size_t* out) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = static_cast<std::size_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

// A route ending in '/' stands for everything below it, so "/media/" takes "/media/a/b"; other
// routes must equal the path exactly.
bool Matches(const std::string& route, const std::string& path) {
    if (!route.empty() && route.back() == '/') return path.compare(0, route.size(), route) == 0;
    return path == route;
}

}  // namespace

const std::string* CHttpRequest::Header(const char* lower_name) const {
    return FindHeader(headers, lower_name);
}

const std::string* CHttpRequest::Query(const char* name) const { return FindHeader(query, name); }

CHttpResponse CHttpResponse::Error(int status) {
    CHttpResponse response;
    response.status = status;
    response.body = std::to_string(status) + " " + StatusReason(status) + "\n";
    return response;
}

// Takes over the stream: it is closed when the last copy of the response lets go of it. An earlier
// file is released first, and null leaves the response without one.
void CHttpResponse::SetFile(std::FILE* stream, std::int64_t size) {
    file.reset();
    if (stream == nullptr) return;
    // Should the count not be made, the stream is closed before the throw.
    file = std::shared_ptr<std::FILE>(stream, [](std::FILE* f) { std::fclose(f); });
    file_size = size;
}

std::string SerializeResponse(const CHttpResponse& response) {
    const std::int64_t length = static_cast<std::int64_t>(response.body.size());
    return Head(response.status, response.content_type, response.headers, &length) + response.body;
}

// ---------------------------------------------------------------- routes

void CHttpRoutes::Add(const std::string& method, const std::string& path, Handler handler) {
    m_routes.push_back(CRoute{method, path, std::move(handler)});
}

// Goes through all routes and keeps the longest matching path for the method, so "/media/list"
// wins over "/media/" whatever order they were added in. Between equally long paths the first
// added wins. HEAD is looked up as GET, and the sender leaves out the body later.
CHttpResponse CHttpRoutes::operator()(const CHttpRequest& request) const {
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    const CRoute* best = nullptr;
    std::string allow;
    for (const CRoute& route : m_routes) {
        if (!Matches(route.path, request.path)) continue;
        if (route.method == method) {
            if (best == nullptr || route.path.size() > best->path.size()) best = &route;
            continue;
        }
        const std::string methods = route.method == "GET" ? "GET, HEAD" : route.method;
        if (allow.find(methods) == std::string::npos)
            allow += (allow.empty() ? "" : ", ") + methods;
    }
    if (best != nullptr) return best->handler(request);
    // allow holds something only if the path matched under another method, which makes the answer
    // 405 rather than 404.
    const int status = allow.empty() ? 404 : 405;
    CHttpResponse response = m_refusal ? m_refusal(status) : CHttpResponse::Error(status);
    if (status == 404) return response;
    response.headers.emplace_back("Allow", allow);
    return response;
}

// ---------------------------------------------------------------- the server

struct CHttpServer::CWaiting {
    os::socket_t socket = os::kNoSocket;
    // Counted from the accept and not renewed by later bytes, so a peer that sends one byte at a
    // time still meets the deadline.
    std::uint32_t since = 0;  // TickCount of the connection
    std::string bytes;        // what arrived so far
    bool have_head = false;
    CHttpHead head;
    std::size_t body_length = 0;
    std::uint32_t local_ip = 0, peer_ip = 0;
    std::uint16_t local_port = 0, peer_port = 0;
};

// What a stream handler writes through. It borrows the socket, which the answering thread closes
// after the handler has returned, so a handler must not keep the stream beyond its call.
class CHttpServer::CStream : public IStream {
public:
    CStream(os::socket_t socket, const std::atomic<bool>& stop) : m_socket(socket), m_stop(stop) {}
    bool Write(const std::string& bytes) override {
        return !m_stop.load() && SendAll(m_socket, bytes.data(), bytes.size());
    }
    bool Open() override {
        if (m_stop.load()) return false;
        // A look without waiting. The request has been read, so a readable socket means that the
        // peer closed or sent something unasked; both count as no longer open, and so does a
        // failed wait.
        os::SocketSet read;
        read.Add(m_socket);
        return os::WaitSockets(&read, nullptr, 0) == 0;
    }

private:
    os::socket_t m_socket;
    const std::atomic<bool>& m_stop;
};

CHttpServer::CHttpServer(Handler handler, const CHttpLimits& limits)
    : m_handler(std::move(handler)), m_limits(limits) {}

// Can be called on a running server, which is stopped first. m_stop must be cleared before the
// thread starts, or WatchLoop would end at once.
bool CHttpServer::Start(std::uint32_t ip, std::uint16_t port) {
    Stop();
    m_stop = false;
    std::uint16_t bound = 0;
    m_listener = OpenListener(ip, port, 64, &bound, &m_start_error);
    if (m_listener == os::kNoSocket) return false;
    m_port = bound;
    m_thread = RunThread([this] { WatchLoop(); });
    if (m_thread == nullptr) {
        os::CloseSocket(m_listener);
        m_listener = os::kNoSocket;
        return false;
    }
    return true;
}

// Returns once the watching thread and the answering threads are done with this object, so it can
// take as long as the slowest handler. Without a running thread it does nothing. It must not be
// called from a handler: it would wait for the count that includes its own thread.
void CHttpServer::Stop() {
    if (m_thread == nullptr) return;
    m_stop = true;
    // The watching thread goes first: it alone starts answering threads, so after this wait no new
    // socket can join m_answered. It also uses m_listener, which is therefore closed afterwards.
    os::WaitThread(m_thread, -1);
    os::CloseThread(m_thread);
    m_thread = nullptr;
    os::CloseSocket(m_listener);
    m_listener = os::kNoSocket;
    {
        // Streams and sends wake at once; a handler still at work ends on
        // its own.
        CLock lock(m_mutex);
        for (os::socket_t socket : m_answered) os::ShutdownSocket(socket);
    }
    while (m_answering.load() > 0) os::SleepMs(10);
}

// The body of the watching thread. Each round waits for sockets, reads from those that are ready,
// accepts at most one connection and then drops those past their deadline. waiting stays in order
// of arrival, so its front is the oldest.
void CHttpServer::WatchLoop() {
    std::vector<CWaiting> waiting;
    // The listener takes one place of the wait's set.
    const int capacity = m_limits.max_waiting < os::SocketSet::kCapacity - 1
                             ? m_limits.max_waiting
                             : os::SocketSet::kCapacity - 1;
    while (!m_stop) {
        os::SocketSet read;
        read.Add(m_listener);
        for (const CWaiting& connection : waiting) read.Add(connection.socket);
        // The wait has a time limit, so that m_stop and the deadlines are looked at even when no
        // socket has news.
        const int ready = os::WaitSockets(&read, nullptr, 1);
        if (m_stop) break;
        if (ready < 0) os::SleepMs(10);  // a signal, or no memory for the wait
        try {
            if (ready > 0) {
                // Read gives true when the connection has left the list's care, whether closed,
                // refused or handed to a thread. The erase moves the next one to index i, so i
                // advances only when nothing was erased.
                for (std::size_t i = 0; i < waiting.size();) {
                    if (read.IsReady(waiting[i].socket) && Read(&waiting[i]))
                        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
                    else
                        ++i;
                }
                // Done after the reading, so places freed in this round count before an old
                // connection has to go.
                if (read.IsReady(m_listener)) {
                    // Full: the connection that has waited longest (the
                    // first, as they are kept in the order they came) makes
                    // room.  A peer that sends its request at once is never
                    // the oldest for long.
                    if (static_cast<int>(waiting.size()) >= capacity && !waiting.empty()) {
                        os::CloseSocket(waiting.front().socket);
                        waiting.erase(waiting.begin());
                    }
                    Accept(&waiting);
                }
            }
            // Above three quarters full the crowded deadline applies to all who wait: with a
            // capacity of 60, 45 connections give 180 > 180, still false, and 46 give 184, true.
            const bool crowded = static_cast<int>(waiting.size()) * 4 > capacity * 3;
            const std::uint32_t deadline = static_cast<std::uint32_t>(
                crowded ? m_limits.crowded_deadline_ms : m_limits.request_deadline_ms);
            const std::uint32_t now = os::TickCount();
            for (std::size_t i = 0; i < waiting.size();) {
                // The unsigned difference stays right when the tick count wraps: since 0xFFFFFFF0
                // and now 0x10 give 32. A peer that sent nothing is closed without an answer, one
                // that sent part of a request gets 408.
                if (now - waiting[i].since >= deadline) {
                    Refuse(waiting[i].socket, waiting[i].bytes.empty() ? 0 : 408);
                    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
        } catch (...) {
            // Out of memory: what could not be kept is dropped below.
        }
        m_waiting_count = static_cast<int>(waiting.size());
    }
    // Their requests were not complete, so they are closed without an answer. Sockets being
    // answered are not in this list; Stop deals with those.
    for (const CWaiting& connection : waiting) os::CloseSocket(connection.socket);
    m_waiting_count = 0;
}

void CHttpServer::Accept(std::vector<CWaiting>* waiting) {
    CWaiting connection;
    connection.socket = os::Accept(m_listener, &connection.peer_ip, &connection.peer_port);
    if (connection.socket == os::kNoSocket) return;
    connection.since = os::TickCount();
    os::LocalAddress(connection.socket, &connection.local_ip, &connection.local_port);
    try {
        waiting->push_back(std::move(connection));
    } catch (...) {
        // The list did not keep the connection, so no other code would close this socket.
        os::CloseSocket(connection.socket);
    }
}

// Answers with a short error, or with nothing for status 0, and closes the socket in either case.
// The caller must drop the socket afterwards.
void CHttpServer::Refuse(os::socket_t socket, int status) {
    if (status != 0) {
        os::SetSendTimeout(socket, kRefusalSendMs);
        CHttpResponse response = CHttpResponse::Error(status);
        if (status == 503) response.headers.emplace_back("Retry-After", "1");
        const std::string text = SerializeResponse(response);
        SendAll(socket, text.data(), text.size());
    }
    CloseGracefully(socket, 0);
}

// Takes one portion of bytes from a ready socket and moves the request on as far as they allow.
// False keeps the connection waiting for more; true means that its socket is closed or belongs to
// an answering thread, so the caller must remove the entry without touching the socket.
bool CHttpServer::Read(CWaiting* connection) {
    char buffer[4096];
    const int received = os::Receive(connection->socket, buffer, sizeof buffer);
    if (received <= 0) {
        // Closed before a whole request: nothing to answer.
        os::CloseSocket(connection->socket);
        return true;
    }
    connection->bytes.append(buffer, static_cast<std::size_t>(received));
    // The head is parsed until it is complete and then kept, so later calls only wait for the
    // body.
    if (!connection->have_head) {
        switch (ParseHttpRequest(connection->bytes.data(), connection->bytes.size(),
                                 &connection->head)) {
            case HttpParse::kIncomplete:
                return false;
            case HttpParse::kTooLong:
                Refuse(connection->socket, 431);
                return true;
            case HttpParse::kMalformed:
                Refuse(connection->socket, 400);
                return true;
            case HttpParse::kComplete:
                break;
        }
        connection->have_head = true;
        const HeaderList& headers = connection->head.headers;
        // A body is taken with its length only: chunked or other codings
        // are not, and two lengths could mean two different requests.
        if (FindHeader(headers, "transfer-encoding") != nullptr) {
            Refuse(connection->socket, 501);
            return true;
        }
        // FindHeader gives the first header of a name, so a second length shows only by counting.
        // Two are refused even if they are equal.
        int lengths = 0;
        for (const auto& header : headers)
            if (header.first == "content-length") ++lengths;
        const std::string* length = FindHeader(headers, "content-length");
        if (length != nullptr && (lengths > 1 || !ParseLength(*length, &connection->body_length))) {
            Refuse(connection->socket, 400);
            return true;
        }
        if (connection->body_length > m_limits.max_body_bytes) {
            Refuse(connection->socket, 413);
            return true;
        }
    }
    // A head of 120 bytes with a body of 30 needs 150 bytes. What arrives beyond that is ignored,
    // as the connection closes after one answer.
    if (connection->bytes.size() < connection->head.length + connection->body_length) return false;

    CHttpRequest request;
    request.method = std::move(connection->head.method);
    request.target = std::move(connection->head.target);
    request.headers = std::move(connection->head.headers);
    request.body = connection->bytes.substr(connection->head.length, connection->body_length);
    request.local_ip = connection->local_ip;
    request.local_port = connection->local_port;
    request.peer_ip = connection->peer_ip;
    request.peer_port = connection->peer_port;
    // The target is cut before it is decoded, so a %3F in the path stays a part of the path
    // instead of starting the query.
    const std::size_t mark = request.target.find('?');
    if (!PercentDecode(request.target.substr(0, mark), &request.path) ||
        (mark != std::string::npos &&
         !ParseQuery(request.target.substr(mark + 1), &request.query))) {
        Refuse(connection->socket, 400);
        return true;
    }
    // The count goes up on this thread alone, so between this check and the increase it can only
    // fall, and the limit holds.
    if (m_answering.load() >= m_limits.max_answering) {
        Refuse(connection->socket, 503);
        return true;
    }
    const os::socket_t socket = connection->socket;
    {
        CLock lock(m_mutex);
        m_answered.push_back(socket);
    }
    // Counted before the thread exists: its own decrease could otherwise come first, and Stop has
    // to see every thread that may still use this object.
    ++m_answering;
    // The request goes to the heap because this function returns while the thread still reads it.
    // If that fails, shared stays null and the path for a missing thread answers 503.
    std::shared_ptr<CHttpRequest> shared;
    try {
        shared = std::make_shared<CHttpRequest>(std::move(request));
    } catch (...) {
    }
    os::thread_t thread = nullptr;
    if (shared) {
        thread = RunThread(
            [this, socket, shared] {
                Answer(socket, shared.get());
                // Must come before the close: the system may give a closed socket's number to a
                // new connection, and Stop would then shut down the wrong one.
                Forget(socket);
                CloseGracefully(socket, m_stop ? 0 : kLingerMs);
                // The last use of this object in the thread. Once the count is 0, Stop returns and
                // the server may be destroyed.
                --m_answering;
            },
            kConnectionStackBytes);
    }
    if (thread == nullptr) {
        // No thread took over, so the entry and the count are undone here and the socket is still
        // this thread's to refuse.
        Forget(socket);
        --m_answering;
        Refuse(socket, 503);
    } else {
        // Gives up the handle only; the thread runs on. Stop waits for it through m_answering.
        os::CloseThread(thread);
    }
    return true;
}

void CHttpServer::Forget(os::socket_t socket) {
    CLock lock(m_mutex);
    for (std::size_t i = 0; i < m_answered.size(); ++i)
        if (m_answered[i] == socket) {
            m_answered.erase(m_answered.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// Runs on the answering thread and lets no exception out. A handler that throws gives 500, and an
// exception while sending ends the response where it stands. The sent callback runs after the
// attempt, even if the peer did not get everything.
void CHttpServer::Answer(os::socket_t socket, CHttpRequest* request) {
    os::SetSendTimeout(socket, m_limits.send_timeout_ms);
    CHttpResponse response;
    try {
        response = m_handler(*request);
    } catch (...) {
        response = CHttpResponse::Error(500);
    }
    try {
        SendResponse(socket, *request, &response);
    } catch (...) {
        // Out of memory halfway: the connection ends.
    }
    if (!response.sent) return;
    try {
        response.sent();
    } catch (...) {
    }
}

// A file goes before a stream, and a stream before the body. A stream's handler is not called for
// HEAD or when the head could not be sent.
void CHttpServer::SendResponse(os::socket_t socket, const CHttpRequest& request,
                               CHttpResponse* response) {
    const bool head_only = request.method == "HEAD";
    if (response->file) {
        SendFile(socket, request, response);
        return;
    }
    if (response->stream) {
        const std::string head =
            Head(response->status, response->content_type, response->headers, nullptr);
        if (!SendAll(socket, head.data(), head.size()) || head_only) return;
        CStream stream(socket, m_stop);
        response->stream(&stream);
        return;
    }
    const std::string bytes = SerializeResponse(*response);
    // HEAD gets the same head as GET, with the body's Content-Length, but the body is cut off the
    // end: of 100 bytes with a body of 10, 90 are sent.
    SendAll(socket, bytes.data(), head_only ? bytes.size() - response->body.size() : bytes.size());
}

void CHttpServer::SendFile(os::socket_t socket, const CHttpRequest& request,
                           CHttpResponse* response) {
    std::FILE* stream = response->file.get();
    const std::int64_t size = response->file_size;
    // The whole file, which stands unless ParseRange finds a partial range.
    std::int64_t first = 0, last = size - 1;
    const RangeResult range = ParseRange(request.Header("range"), size, &first, &last);
    if (range == RangeResult::kUnsatisfiable) {
        CHttpResponse refusal = CHttpResponse::Error(416);
        refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        // The refusal has no file, so this call sends its plain body and does not come back here.
        SendResponse(socket, request, &refusal);
        return;
    }
    HeaderList headers = response->headers;
    headers.emplace_back("Accept-Ranges", "bytes");
    if (range == RangeResult::kPartial)
        headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(size));
    // Both bounds are inclusive: 0 to 99 of 1000 bytes are 100 bytes, announced as "bytes
    // 0-99/1000".
    const std::int64_t length = size == 0 ? 0 : last - first + 1;
    const int status = range == RangeResult::kPartial ? 206 : response->status;
    const std::string head = Head(status, response->content_type, headers, &length);
    ++m_transfers;
    bool ok = SendAll(socket, head.data(), head.size());
    if (ok && request.method != "HEAD" && length > 0 && os::SeekFile64(stream, first)) {
        std::vector<char> chunk(65536);
        std::int64_t left = length;
        while (ok && left > 0 && !m_stop) {
            // The last portion is cut to what is left, so no byte after the range goes out: 70000
            // bytes are read as 65536 and then 4464.
            const std::size_t want = left < 65536 ? static_cast<std::size_t>(left) : chunk.size();
            const std::size_t got = std::fread(chunk.data(), 1, want, stream);
            // The file ended early or could not be read. The head is already out, so the client
            // can tell only from receiving fewer bytes than Content-Length.
            if (got == 0) break;
            ok = SendAll(socket, chunk.data(), got);
            left -= static_cast<std::int64_t>(got);
        }
    }
    --m_transfers;
}

}  // namespace tools
