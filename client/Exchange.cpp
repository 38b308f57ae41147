// The agent connection and one request/reply exchange.  Everything here runs
// with m_request_mutex held (RequestLock).
#include "client/ClientMediaServer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

typedef CClientMediaServer Client;

// Decimal text as the C function atoi reads it: leading white space, an
// optional sign, digits up to the first other character, 0 when there are
// none.  Out-of-range values saturate (as the Windows runtime's atoi does)
// instead of wrapping, so the result is the same on every system.
int ToNumber(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    return static_cast<int>(value);
}

enum Conversion {
    kLength,  // the body's length, local to the exchange
    kNumber,  // ToNumber
    kFlag,    // true exactly when the number is 1
    kText     // the value as it stands
};

struct ReplyKey {
    const char* key;
    Conversion conversion;
    int Client::*number;
    bool Client::*flag;
    std::string Client::*text;
};

// The reply keys.  Keys compare exactly, byte for byte; a key not listed is
// ignored; when a key occurs twice the last one wins.
const ReplyKey kReplyKeys[] = {
    {"Content-Length", kLength, 0, 0, 0},
    {"COUNT", kNumber, &Client::m_count, 0, 0},
    {"STATE", kNumber, &Client::m_state, 0, 0},
    {"FOLDER_SN", kNumber, &Client::m_folder_sn, 0, 0},
    {"ISEXIST", kNumber, &Client::m_is_exist, 0, 0},
    {"AUDIOSIZE", kNumber, &Client::m_audio_size, 0, 0},
    {"VIDEOSIZE", kNumber, &Client::m_video_size, 0, 0},
    {"IMGSIZE", kNumber, &Client::m_img_size, 0, 0},
    {"NETWORKSTATUS", kNumber, &Client::m_network_status, 0, 0},
    {"STREAMSTATE", kNumber, &Client::m_stream_state, 0, 0},
    {"QUALITY", kNumber, &Client::m_quality, 0, 0},
    {"ISWMPEXISTS", kFlag, 0, &Client::m_wmp_exists, 0},
    {"PRRevocation", kNumber, &Client::m_pr_revocation, 0, 0},
    {"PRIndividualization", kNumber, &Client::m_pr_individualization, 0, 0},
    {"FileURL", kText, 0, 0, &Client::m_file_url},
    {"UDN", kText, 0, 0, &Client::m_udn},
    {"FriendlyName", kText, 0, 0, &Client::m_friendly_name},
    {"SCANSTATE", kNumber, &Client::m_scan_state, 0, 0},
    {"LogState", kNumber, &Client::m_log_state, 0, 0},
    {"ExtBuf", kText, 0, 0, &Client::m_ext_buf},
    {"ExtBufSize", kNumber, &Client::m_ext_buf_size, 0, 0},
};

// Stores one header line, split at its first colon.  A key holding a zero
// byte matches no row; a value ends at its first zero byte.
void StoreField(Client& client, const char* key, std::size_t key_len, const char* value,
                int* remaining) {
    while (*value == ' ') ++value;
    for (std::size_t i = 0; i < sizeof kReplyKeys / sizeof kReplyKeys[0]; ++i) {
        const ReplyKey& row = kReplyKeys[i];
        if (std::strlen(row.key) != key_len || std::memcmp(row.key, key, key_len) != 0) continue;
        switch (row.conversion) {
            case kLength:
                *remaining = ToNumber(value);
                break;
            case kNumber:
                client.*row.number = ToNumber(value);
                break;
            case kFlag:
                client.*row.flag = ToNumber(value) == 1;
                break;
            case kText:
                (client.*row.text).assign(value);
                break;
        }
        return;
    }
}

// True when the unread bytes hold the CR LF CR LF that ends a header.  The
// search goes by length: a zero byte in the header does not hide its end.
bool HeaderComplete(const CRoleLex& reader) {
    const char* at = reader.m_buf + reader.m_pos;
    const char* end = reader.m_buf + reader.m_len;
    while (end - at >= 4) {
        const char* cr =
            static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(end - at - 3)));
        if (!cr) return false;
        if (cr[1] == '\n' && cr[2] == '\r' && cr[3] == '\n') return true;
        at = cr + 1;
    }
    return false;
}

// Reads one line of a complete header and steps over its CR LF.  A line
// longer than the reader's built-in token buffer needs its big buffer; without
// memory for that the token ends short of the CR, and stepping on from there
// would read the rest of the value as a header line of its own (a value
// holding "STATE: 5" would set the state).  That is out of memory for the
// reply, handled as every other.
void ReadLine(CRoleLex& reader) {
    reader.ReadUntil('\r');
    if (reader.m_pos >= reader.m_len || reader.m_buf[reader.m_pos] != '\r') throw std::bad_alloc();
    reader.m_pos += 2;
}

}  // namespace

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

void CClientMediaServer::CloseConnection() {
    m_connected = false;
    os::CloseSocket(m_socket);
    m_socket = os::kNoSocket;
}

// The whole header, status line through CR LF CR LF, must be buffered before
// any of it is parsed; the body follows by "Content-Length".  Bytes beyond
// the reply stay in the reader and begin the next one.
int CClientMediaServer::ReceiveReply() {
    m_count = 0;
    m_body.clear();  // keeps its capacity: a steady state allocates nothing
    int result = MS_RC_NOT_CONNECTED;
    int remaining = 0;
    bool header_seen = false;
    bool body_text_ended = false;
    CRoleLex& reader = m_reader;
    try {
        for (;;) {
            if (!reader.Fill()) {
                // Error, time-out or close; after the header the status stands
                // and m_body keeps what arrived.
                CloseConnection();
                return result;
            }
            if (!header_seen) {
                if (!HeaderComplete(reader)) {
                    if (reader.m_pos == 0 && reader.m_len >= CRoleLex::kBufferSize) {
                        CloseConnection();
                        return MS_RC_REPLY_TOO_LARGE;
                    }
                    continue;
                }
                header_seen = true;
                ReadLine(reader);
                result = ToNumber(reader.m_token);
                for (;;) {
                    ReadLine(reader);
                    const char* token = reader.m_token;
                    const char* colon = static_cast<const char*>(
                        std::memchr(token, ':', static_cast<std::size_t>(reader.m_token_len)));
                    if (!colon) break;  // normally the empty line
                    StoreField(*this, token, static_cast<std::size_t>(colon - token), colon + 1,
                               &remaining);
                }
                if (remaining > kMaxBody) {
                    // Refused unread: the connection cannot be resynchronised
                    // without reading it, so it is closed.
                    CloseConnection();
                    return MS_RC_REPLY_TOO_LARGE;
                }
                if (remaining <= 0) return result;  // a negative length means no body
            }
            // Body, in reads that fit the reader's built-in token buffer: the
            // bytes are already buffered, and a larger read would only make
            // the reader allocate its big token buffer.
            while (remaining > 0) {
                const int want =
                    remaining < CRoleLex::kSmallFixed ? remaining : CRoleLex::kSmallFixed;
                const int n = reader.ReadFixed(want);
                if (n <= 0) break;
                if (!body_text_ended) {
                    const std::size_t text_len = std::strlen(reader.m_token);
                    if (text_len < static_cast<std::size_t>(n)) body_text_ended = true;
                    m_body.append(reader.m_token, text_len);
                }
                remaining -= n;
            }
            if (remaining <= 0) return result;
        }
    } catch (...) {
        // Out of memory for a reply field, a long header line or the body:
        // the reply is more than this host can hold.  The rest of it is
        // unread, so the connection goes.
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
    const char* format = kRequestFormats[id];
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
