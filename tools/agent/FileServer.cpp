#include "tools/agent/FileServer.h"

#include <cstdio>
#include <vector>

#include "tools/agent/Http.h"
#include "tools/agent/State.h"
#include "os/tools.h"

namespace agent {

namespace {

// After the response, how long the peer may take to close its side.
const int kLingerMs = 2000;

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

std::string StatusHead(int status, const std::string& extra, std::int64_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" + extra +
           "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

std::string ErrorResponse(int status, const std::string& extra = std::string()) {
    const std::string body = std::to_string(status) + " " + Reason(status) + "\n";
    return StatusHead(status, "Content-Type: text/plain\r\n" + extra,
                      static_cast<std::int64_t>(body.size())) +
           body;
}

void SendError(os::socket_t socket, int status, const std::string& extra = std::string()) {
    const std::string text = ErrorResponse(status, extra);
    SendAll(socket, text.data(), text.size());
}

}  // namespace

bool CFileServer::Start(std::uint32_t ip, std::uint16_t port) {
    Stop();
    m_stop = false;
    std::uint16_t bound = 0;
    m_listener = OpenListener(ip, port, 16, &bound);
    if (m_listener == os::kNoSocket) return false;
    m_port = bound;
    m_thread = RunThread([this] { AcceptLoop(); });
    if (m_thread == nullptr) {
        os::CloseSocket(m_listener);
        m_listener = os::kNoSocket;
        return false;
    }
    return true;
}

void CFileServer::Stop() {
    if (m_thread == nullptr) return;
    m_stop = true;
    os::WaitThread(m_thread, -1);
    os::CloseThread(m_thread);
    m_thread = nullptr;
    os::CloseSocket(m_listener);
    m_listener = os::kNoSocket;
    m_connections.ShutdownAll();
    while (m_threads.load() > 0) os::SleepMs(10);
}

void CFileServer::AcceptLoop() {
    while (!m_stop) {
        os::SocketSet read;
        read.Add(m_listener);
        if (os::WaitSockets(&read, nullptr, 1) <= 0) continue;
        const os::socket_t socket = os::Accept(m_listener, nullptr, nullptr);
        if (socket == os::kNoSocket) continue;
        long long evicted = -1;
        const CConnectionTable::Id id = m_connections.Add(socket, false, &evicted);
        if (id == 0) {
            Refuse(socket);
            continue;
        }
        ++m_threads;
        os::thread_t thread = RunThread(
            [this, socket, id] {
                Serve(socket);
                m_connections.Remove(id);
                CloseGracefully(socket, m_stop ? 0 : kLingerMs);
                --m_threads;
            },
            kConnectionStackBytes);
        if (thread == nullptr) {
            m_connections.Remove(id);
            Refuse(socket);
            --m_threads;
        } else {
            os::CloseThread(thread);
        }
    }
}

// Answered on the accepting thread, which must not wait: the response is
// small enough for an empty send buffer, and only what the peer has sent
// already is read before the close.
void CFileServer::Refuse(os::socket_t socket) {
    os::SetSendTimeout(socket, 1000);
    const std::string text = ErrorResponse(503, "Retry-After: 1\r\n");
    SendAll(socket, text.data(), text.size());
    CloseGracefully(socket, 0);
}

void CFileServer::Serve(os::socket_t socket) {
    os::SetSendTimeout(socket, m_limits.send_timeout_ms);
    const std::uint32_t start = os::TickCount();
    std::string head;
    char buffer[2048];
    for (;;) {
        // select() with a time-out, so that Stop ends a connection that
        // waits for its request on every system.  The deadline is for the
        // whole head: a peer that trickles bytes gets no more time than
        // one that sends nothing.
        os::SocketSet read;
        read.Add(socket);
        const int ready = os::WaitSockets(&read, nullptr, 1);
        if (m_stop || ready < 0 ||
            os::TickCount() - start >= static_cast<std::uint32_t>(m_limits.head_deadline_ms))
            return;
        if (ready == 0) continue;
        const int received = os::Receive(socket, buffer, sizeof buffer);
        if (received <= 0) return;  // closed before a whole request: nothing to answer
        head.append(buffer, static_cast<std::size_t>(received));
        if (head.find("\r\n\r\n") != std::string::npos || head.size() > kMaxHttpHeadBytes) break;
    }
    Respond(socket, head);
}

void CFileServer::Respond(os::socket_t socket, const std::string& head_bytes) {
    CHttpRequest request;
    switch (ParseHttpRequest(head_bytes.data(), head_bytes.size(), &request)) {
        case HttpParse::kComplete:
            break;
        case HttpParse::kTooLong:
            SendError(socket, 431);
            return;
        default:
            SendError(socket, 400);
            return;
    }
    const bool head_only = request.method == "HEAD";
    if (!head_only && request.method != "GET") {
        SendError(socket, 405, "Allow: GET, HEAD\r\n");
        return;
    }
    std::string target = request.target.substr(0, request.target.find('?'));
    std::string decoded;
    if (!PercentDecode(target, &decoded)) {
        SendError(socket, 400);
        return;
    }
    CServedFile served;
    const int status = m_resolver(decoded, &served);
    if (status != 200 || served.stream == nullptr) {
        SendError(socket, status != 200 ? status : 404);
        return;
    }
    std::FILE* stream = served.stream;
    const std::int64_t size = served.size;
    const std::string& file = served.path;
    std::int64_t first = 0, last = size - 1;
    const RangeResult range = ParseRange(request.Header("range"), size, &first, &last);
    if (range == RangeResult::kUnsatisfiable) {
        std::fclose(stream);
        SendError(socket, 416, "Content-Range: bytes */" + std::to_string(size) + "\r\n");
        return;
    }
    std::string extra =
        std::string("Content-Type: ") + MimeType(file) + "\r\nAccept-Ranges: bytes\r\n";
    if (range == RangeResult::kPartial)
        extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                 "/" + std::to_string(size) + "\r\n";
    const std::int64_t length = size == 0 ? 0 : last - first + 1;
    const std::string head = StatusHead(range == RangeResult::kPartial ? 206 : 200, extra, length);
    ++m_transfers;
    bool ok = SendAll(socket, head.data(), head.size());
    if (ok && !head_only && length > 0 && os::SeekFile64(stream, first)) {
        std::vector<char> chunk(65536);
        std::int64_t left = length;
        while (ok && left > 0 && !m_stop) {
            const std::size_t want = left < 65536 ? static_cast<std::size_t>(left) : chunk.size();
            const std::size_t got = std::fread(chunk.data(), 1, want, stream);
            if (got == 0) break;
            ok = SendAll(socket, chunk.data(), got);
            left -= static_cast<std::int64_t>(got);
        }
    }
    --m_transfers;
    std::fclose(stream);
}

}  // namespace agent
