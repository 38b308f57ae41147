/*
 * Serves HTTP on the loopback address, one request per connection and one detached thread per
 * connection. AcceptLoop takes a socket, enters it in m_connections and starts a thread, in which
 * ReadRequest collects and parses the request, Serve calls the handler and sends the answer, and
 * Finished closes the socket. An answer is either a whole body or a stream that writes until it
 * ends. m_stop tells the loops to end, and m_mutex guards m_connections, whose emptiness is how
 * Stop knows that the detached threads are done with this object.
 */
#include "tools/ovms/panel/HttpServer.h"

#include <cstdlib>
#include <cstring>

#include "tools/agent/Threads.h"

namespace panel {

namespace {

// body is null for a stream, whose length is not known beforehand: no Content-Length is sent then,
// and the closing of the connection marks the end.
std::string Head(int status, const std::string& content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string* body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusReason(status) + "\r\n";
    head += "Content-Type: " + content_type + "\r\n";
    for (const auto& header : headers) head += header.first + ": " + header.second + "\r\n";
    if (body != nullptr) head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

CHttpResponse Refusal(int status) {
    CHttpResponse response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::to_string(status) + " " + StatusReason(status) + "\n";
    return response;
}

}  // namespace

// The first of several equal names wins: "a=1&a=2" gives "1" for a.
const std::string* CRequestIn::Query(const char* name) const {
    for (const auto& pair : query)
        if (pair.first == name) return &pair.second;
    return nullptr;
}

// Splits at "&", then at the first "=": "a=1&&b" gives (a, "1") and (b, ""), the empty part being
// skipped. *out is replaced only on success.
bool ParseQuery(const std::string& text, std::vector<std::pair<std::string, std::string>>* out) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            // Done before the decoding, so that a plus sent as %2B stays a plus.
            for (char& c : part)
                if (c == '+') c = ' ';
            const std::size_t equals = part.find('=');
            std::string name, value;
            if (!agent::PercentDecode(part.substr(0, equals), &name)) return false;
            if (equals != std::string::npos &&
                !agent::PercentDecode(part.substr(equals + 1), &value))
                return false;
            pairs.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    *out = std::move(pairs);
    return true;
}

const char* StatusReason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

std::string SerializeResponse(const CHttpResponse& response) {
    // The body must come last, because Serve cuts it off the end for HEAD.
    return Head(response.status, response.content_type, response.headers, &response.body) +
           response.body;
}

// A stream's view of its connection. It owns neither the socket nor the stop flag, so it must not
// outlive the call in Serve that made it.
class CHttpServer::CStream : public IStream {
public:
    CStream(os::socket_t socket, const std::atomic<bool>& stop) : m_socket(socket), m_stop(stop) {}
    bool Write(const std::string& bytes) override {
        return !m_stop.load() && agent::SendAll(m_socket, bytes.data(), bytes.size());
    }
    bool Open() override {
        if (m_stop.load()) return false;
        os::SocketSet read;
        read.Add(m_socket);
        // Asks without waiting whether the socket is readable. A closed connection is readable
        // too, so anything but 0 ends the stream, including further bytes from the client.
        return os::WaitSockets(&read, nullptr, 0) == 0;
    }

private:
    os::socket_t m_socket;
    const std::atomic<bool>& m_stop;
};

bool CHttpServer::Start(std::uint16_t port) {
    // A running server is ended first; m_stop is cleared only afterwards, because Stop sets it.
    Stop();
    m_stop = false;
    m_listener = os::TcpSocket();
    if (m_listener == os::kNoSocket) return false;
    std::uint16_t bound = 0;
    // With port 0 the system picks a free port, so the real number is read back for m_port.
    if (!os::Bind(m_listener, os::kLoopback, port) || !os::Listen(m_listener, 16) ||
        !os::LocalAddress(m_listener, nullptr, &bound)) {
        os::CloseSocket(m_listener);
        m_listener = os::kNoSocket;
        return false;
    }
    m_port = bound;
    try {
        m_accept = std::thread([this] { AcceptLoop(); });
    } catch (...) {
        os::CloseSocket(m_listener);
        m_listener = os::kNoSocket;
        return false;
    }
    return true;
}

// Must not be called from a handler or a stream: it would wait for that connection to finish,
// which is itself waiting for Stop.
void CHttpServer::Stop() {
    if (!m_accept.joinable()) return;
    m_stop = true;
    // Joined before the connections are shut down, so that no new one can be added behind the loop
    // below.
    m_accept.join();
    os::CloseSocket(m_listener);
    m_listener = os::kNoSocket;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Streams wake from their sends; waiting reads see the stop within a
    // second.
    for (os::socket_t socket : m_connections) os::ShutdownSocket(socket);
    m_idle.wait(lock, [this] { return m_connections.empty(); });
}

void CHttpServer::AcceptLoop() {
    while (!m_stop) {
        os::SocketSet read;
        read.Add(m_listener);
        // The wait is short so that m_stop is looked at again even when nobody connects.
        if (os::WaitSockets(&read, nullptr, 1) <= 0) continue;
        const os::socket_t socket = os::Accept(m_listener, nullptr, nullptr);
        if (socket == os::kNoSocket) continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (static_cast<int>(m_connections.size()) >= kMaxConnections) {
                // Full: a short answer rather than a connection left waiting.
                const std::string busy = SerializeResponse(Refusal(503));
                agent::SendAll(socket, busy.data(), busy.size());
                os::CloseSocket(socket);
                continue;
            }
            // Entered before its thread starts; otherwise Stop could find the set empty and return
            // while the thread still uses this object.
            m_connections.insert(socket);
        }
        try {
            std::thread([this, socket] {
                Serve(socket);
                Finished(socket);
            }).detach();
        } catch (...) {
            // No thread could be started, so the socket is closed and taken out of the set here.
            Finished(socket);
        }
    }
}

// Closing and erasing share one lock. The system may give the closed number to a new connection at
// once, and AcceptLoop can insert that only after the old entry is gone; nor can Stop shut down a
// number that is no longer ours.
void CHttpServer::Finished(os::socket_t socket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    os::CloseSocket(socket);
    m_connections.erase(socket);
    if (m_connections.empty()) m_idle.notify_all();
}

// Reads the head and the body that its Content-Length announces, within
// kRequestSeconds in all.  false with *refusal set (0: nothing to answer).
bool CHttpServer::ReadRequest(os::socket_t socket, CRequestIn* request, int* refusal) {
    std::string bytes;
    char buffer[4096];
    const std::uint32_t start = os::TickCount();
    std::size_t head_length = 0;
    std::size_t body_length = 0;
    bool have_head = false;
    *refusal = 0;
    for (;;) {
        if (have_head && bytes.size() >= head_length + body_length) break;
        // The time runs from the start of the call, not from the last byte, so a slow sender gains
        // nothing by trickling. A client that sent nothing is dropped without an answer.
        if (os::TickCount() - start > static_cast<std::uint32_t>(kRequestSeconds) * 1000u) {
            *refusal = bytes.empty() ? 0 : 408;
            return false;
        }
        os::SocketSet read;
        read.Add(socket);
        const int ready = os::WaitSockets(&read, nullptr, 1);
        if (m_stop || ready < 0) return false;
        if (ready == 0) continue;
        const int received = os::Receive(socket, buffer, sizeof buffer);
        if (received <= 0) return false;
        bytes.append(buffer, static_cast<std::size_t>(received));
        // The head is parsed once; later bytes only fill up the body.
        if (have_head) continue;
        switch (agent::ParseHttpRequest(bytes.data(), bytes.size(), &request->head)) {
            case agent::HttpParse::kIncomplete:
                continue;
            case agent::HttpParse::kTooLong:
                *refusal = 431;
                return false;
            case agent::HttpParse::kMalformed:
                *refusal = 400;
                return false;
            case agent::HttpParse::kComplete:
                break;
        }
        have_head = true;
        // The head ends after its blank line: "GET / HTTP/1.1" has 14 characters, so the search
        // gives 14 and head_length is 18.
        head_length = bytes.find("\r\n\r\n") + 4;
        const std::string* length = request->head.Header("content-length");
        if (length != nullptr) {
            // strtoul would take signs and spaces, so only digits are let through. Nine of them,
            // at most 999999999, fit an unsigned long of 32 bits.
            if (length->empty() || length->size() > 9 ||
                length->find_first_not_of("0123456789") != std::string::npos) {
                *refusal = 400;
                return false;
            }
            body_length = static_cast<std::size_t>(std::strtoul(length->c_str(), nullptr, 10));
            if (body_length > kMaxBodyBytes) {
                *refusal = 413;
                return false;
            }
        } else if (request->head.Header("transfer-encoding") != nullptr) {
            *refusal = 411;  // chunked bodies are not taken
            return false;
        }
    }
    // Bytes beyond the announced body are dropped.
    request->body = bytes.substr(head_length, body_length);
    const std::string& target = request->head.target;
    const std::size_t mark = target.find('?');
    // Split at "?" before decoding, so that a %3F in the path does not start a query.
    if (!agent::PercentDecode(target.substr(0, mark), &request->path) ||
        (mark != std::string::npos && !ParseQuery(target.substr(mark + 1), &request->query))) {
        *refusal = 400;
        return false;
    }
    return true;
}

// Leaves the socket open on every return; Finished closes it afterwards.
void CHttpServer::Serve(os::socket_t socket) {
    CRequestIn request;
    int refusal = 0;
    CHttpResponse response;
    if (!ReadRequest(socket, &request, &refusal)) {
        if (refusal == 0) return;
        response = Refusal(refusal);
    } else {
        try {
            // Runs on the connection's own thread, so the handler must bear several calls at once.
            // A throw that left this detached thread would end the whole program, hence the 500.
            response = m_handler(request);
        } catch (...) {
            response = Refusal(500);
        }
    }
    if (!response.stream) {
        std::string bytes = SerializeResponse(response);
        // HEAD keeps the Content-Length of the full answer but sends no body.
        if (request.head.method == "HEAD") bytes.resize(bytes.size() - response.body.size());
        agent::SendAll(socket, bytes.data(), bytes.size());
        return;
    }
    const std::string head =
        Head(response.status, response.content_type, response.headers, nullptr);
    if (!agent::SendAll(socket, head.data(), head.size())) return;
    CStream stream(socket, m_stop);
    try {
        response.stream(&stream);
    } catch (...) {
        // The stream ends with its connection.
    }
}

}  // namespace panel
