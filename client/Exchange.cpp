// The agent connection and one request/reply exchange.  Everything here runs
// with m_request_mutex held.
#include "client/ClientMediaServer.h"
#include "client/ReplyParser.h"
#include "log/DebugLog.h"
#include "supervision/ServiceRestart.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

bool CClientMediaServer::ConnectToAgent() {
    if (m_connected) return true;
    // A connection marked down without a close (DropConnection, the resume
    // reset) still holds its socket: close it rather than leak it.
    os::CloseSocket(m_socket);
    m_socket = os::TcpSocket();
    if (m_socket != os::kNoSocket) {
        // The only option set; the connect has no time-out of its own.
        os::SetReceiveTimeout(m_socket, m_receive_timeout_ms);
        // Only the first connection uses a port given with the address: the
        // address is cut at its colon, and later connections take the port
        // from the settings file and keep the host.
        int port;
        const std::string::size_type colon = m_address.find(':');
        if (colon != std::string::npos) {
            port = ToNumber(m_address.c_str() + colon + 1);
            m_address.erase(colon);
        } else {
            char text[2048];
            text[0] = 0;
            if (!m_settings_path.empty())
                os::ReadProfileString("Settings", "ListenPort ", "", text, sizeof text,
                                      m_settings_path.c_str());
            port = ToNumber(text);  // a missing key gives port 0, which cannot connect
        }
        const char* host = m_address.empty() ? "127.0.0.1" : m_address.c_str();
        std::uint32_t ip = 0;
        if (os::ParseIPv4(host, &ip) &&
            os::Connect(m_socket, ip, static_cast<std::uint16_t>(port))) {
            m_reader.AttachSocket(m_socket);
            m_connected = true;
        } else {
            os::CloseSocket(m_socket);
            m_socket = os::kNoSocket;
        }
    } else {
        m_socket = os::kNoSocket;
    }
    // One attempt per exchange; the service is asked to bring the agent back.
    if (!m_connected) RestartMediaServer();
    return m_connected;
}

// Closing the old socket at a reset: the connection is closed under
// m_request_mutex, where no exchange can be using it, and the registration
// always goes out on a new connection.  When no port is registered the socket
// is left to the next exchange, whose ConnectToAgent closes it before
// connecting, so that the reset never waits for a host's exchange then.
void CClientMediaServer::ResetConnection(bool connected) {
    DebugLog("[WndProc][CClientMediaServer] ResetConnection Enter");
    m_connected = connected;
    const int port = EventPort();
    if (port <= 0) return;
    bool reached = false;
    {
        os::MutexLock lock(m_request_mutex);
        DebugLog("[WndProc][CClientMediaServer] ResetConnection m_event_port:%d", port);
        if (!connected) CloseConnection();
        reached = ConnectToAgent();
        if (reached) {
            // Neither the send nor the reply is examined: a failure shows at
            // the next exchange, which reconnects.
            Transact(kReqSetEventHandler, port);
        } else {
            DebugLog("[WndProc][CClientMediaServer] ResetConnection ConnectToAgent() fail");
        }
    }
    if (!reached) {
        // ConnectToAgent has asked for a restart already; this asks again.
        RestartMediaServer();
        return;
    }
    DebugLog("[WndProc][CClientMediaServer] ResetConnection Leave");
}

void CClientMediaServer::CloseConnection() {
    m_connected = false;
    os::CloseSocket(m_socket);
    m_socket = os::kNoSocket;
}

// One receive per step, then the parser takes what it can of the unread
// bytes.  The body, once its bytes are no longer buffered, is received
// straight into m_body in large reads.  Bytes beyond the reply stay in the
// reader and begin the next one.
//
// The head (status line through the empty line) must be complete within
// the receive time-out counted from the request, not per receive: an agent
// that drips a byte now and then cannot hold the exchange, and the request
// mutex, for longer.  Each receive of the head waits only for what is left
// of that time; the body's receives each wait the whole time-out again.
int CClientMediaServer::ReceiveReply() {
    CReplyParser parser;
    parser.Begin(this);
    const std::uint32_t start = os::TickCount();
    bool first_receive = true;
    bool shortened = false;
    // A reply that ends on a shortened receive leaves the socket as it found it.
    const auto done = [&](int result) {
        if (shortened) os::SetReceiveTimeout(m_socket, m_receive_timeout_ms);
        return result;
    };
    try {
        for (;;) {
            if (!parser.HeaderSeen() && !first_receive) {
                const std::uint32_t elapsed = os::TickCount() - start;
                const std::uint32_t limit = static_cast<std::uint32_t>(m_receive_timeout_ms);
                if (elapsed >= limit) {
                    DebugLog("[CClientMediaServer] ReceiveReply() no complete head in %d ms",
                             m_receive_timeout_ms);
                    parser.Abandon();
                    CloseConnection();
                    return MS_RC_NOT_CONNECTED;
                }
                os::SetReceiveTimeout(m_socket, static_cast<int>(limit - elapsed));
                shortened = true;
            } else if (parser.HeaderSeen() && shortened) {
                os::SetReceiveTimeout(m_socket, m_receive_timeout_ms);
                shortened = false;
            }
            first_receive = false;
            if (parser.HeaderSeen() && m_reader.UnreadLength() == 0) {
                std::size_t want = parser.BodyRemaining();
                if (want > kBodyReadSize) want = kBodyReadSize;
                char* space = parser.BodySpace(&want);
                const int n = m_reader.ReadDirect(space, static_cast<int>(want));
                if (n < 0) {
                    // After the header the status stands and m_body keeps
                    // what arrived.
                    parser.Abandon();
                    CloseConnection();
                    return parser.Status();
                }
                if (parser.BodyArrived(static_cast<std::size_t>(n)) == CReplyParser::kDone)
                    return done(parser.Status());
                continue;
            }
            if (!m_reader.Fill()) {
                // Error, time-out or close.
                parser.Abandon();
                CloseConnection();
                return parser.HeaderSeen() ? parser.Status() : MS_RC_NOT_CONNECTED;
            }
            std::size_t consumed = 0;
            const CReplyParser::Step step = parser.Feed(
                m_reader.Unread(), static_cast<std::size_t>(m_reader.UnreadLength()), &consumed);
            m_reader.Consume(static_cast<int>(consumed));
            if (step == CReplyParser::kDone) return done(parser.Status());
            if (step == CReplyParser::kTooLarge) {
                // A header that does not fit, or a body refused unread: the
                // connection cannot be resynchronised, so it is closed.
                CloseConnection();
                return MS_RC_REPLY_TOO_LARGE;
            }
        }
    } catch (...) {
        // Out of memory for a reply field or the body: the reply is more
        // than this host can hold.  The rest of it is unread, so the
        // connection goes.
        parser.Abandon();
        CloseConnection();
        return MS_RC_REPLY_TOO_LARGE;
    }
}

namespace {

// Walks the arguments of a request format (%d and %s only): false when a
// text is missing or holds CR or LF, which would break the request's lines.
bool TextArgumentsFit(const char* format, va_list args) {
    for (const char* at = format; *at; ++at) {
        if (*at != '%') continue;
        ++at;
        if (*at == 'd') {
            (void)va_arg(args, int);
        } else if (*at == 's') {
            const char* text = va_arg(args, const char*);
            if (!text || std::strpbrk(text, "\r\n")) return false;
        } else if (*at != '%') {
            return false;
        }
    }
    return true;
}

}  // namespace

int CClientMediaServer::FormatRequestV(RequestId id, va_list args) {
    m_request_len = 0;
    m_request[0] = 0;
    if (id < 0 || id >= kRequestCount) return MS_RC_TYPE_CONFLIC;
    const RequestFormat& request = kRequests[id];
    if (request.plain) {
        // Built once, at compile time: only copied.
        std::memcpy(m_request, request.format, static_cast<std::size_t>(request.length) + 1);
        m_request_len = request.length;
        return MS_RC_OK;
    }
    const char* format = request.format;
    va_list walk;
    va_copy(walk, args);
    const bool texts_fit = TextArgumentsFit(format, walk);
    va_end(walk);
    if (!texts_fit) return MS_RC_TYPE_CONFLIC;
    const int length = std::vsnprintf(m_request, kRequestSize, format, args);
    // A request that does not fit is never sent cut short: nothing is sent.
    if (length < 0 || length >= kRequestSize) {
        m_request[0] = 0;
        return MS_RC_TYPE_CONFLIC;
    }
    m_request_len = length;
    return MS_RC_OK;
}

int CClientMediaServer::FormatRequest(int id, ...) {
    va_list args;
    va_start(args, id);
    const int result = FormatRequestV(static_cast<RequestId>(id), args);
    va_end(args);
    return result;
}

int CClientMediaServer::SendRequest(bool* sent) {
    if (sent) *sent = false;
    if (!ConnectToAgent()) return MS_RC_NOT_CONNECTED;
    // One send; its result is not examined: a failed send shows up as a
    // failed receive.
    os::Send(m_socket, m_request, m_request_len);
    if (sent) *sent = true;
    return ReceiveReply();
}

int CClientMediaServer::Transact(int id, ...) {
    va_list args;
    va_start(args, id);
    const int formatted = FormatRequestV(static_cast<RequestId>(id), args);
    va_end(args);
    if (formatted != MS_RC_OK) return formatted;
    return SendRequest(0);
}
