#include "libsrc/RoleLex.h"

#include <cstring>
#include <new>

CRoleLex::CRoleLex()
    : m_flags(kSocket),
      m_fd(-1),
      m_last_tick(0),
      m_rate(0),
      m_mode(0),
      m_status(0),
      m_big(0),
      m_token(m_small),
      m_token_len(0),
      m_buf(0),
      m_len(0),
      m_pos(0) {
    m_small[0] = 0;
}

// The reader never closes m_fd: the socket or descriptor belongs to its owner.
CRoleLex::~CRoleLex() {
    if (m_flags & kOwnsBuffer) delete[] m_buf;
    delete[] m_big;
}

// Drops any unread bytes of an earlier connection.  When the buffer cannot be
// had, m_buf stays null and every Fill fails, which the owner sees as an
// ended input.
bool CRoleLex::AttachSocket(os::socket_t socket) {
    Attach(static_cast<int>(socket));
    m_flags = kOwnsBuffer | kSocket;
    return true;
}

bool CRoleLex::AttachFile(int fd) {
    Attach(fd);
    m_flags = kOwnsBuffer;
    return true;
}

void CRoleLex::Attach(int fd) {
    m_fd = fd;
    if (m_flags & kOwnsBuffer) delete[] m_buf;
    m_buf = new (std::nothrow) char[kBufferSize + 1];
    if (m_buf) m_buf[0] = 0;
    m_pos = m_len = 0;
}

bool CRoleLex::Fill() {
    if (!m_buf) return false;
    // Owners step m_pos over delimiters by hand; a position beyond the data
    // counts as all consumed, as it does for the token reads.  Left as it
    // is, a full buffer would move a negative number of bytes.
    if (m_pos > m_len) m_pos = m_len;
    if (!(m_flags & kOwnsBuffer)) {
        m_flags |= kEnded;
        return false;
    }
    int room;
    if (m_pos == m_len) {
        m_pos = m_len = 0;
        room = kBufferSize;
    } else if (m_len < kBufferSize) {
        room = kBufferSize - m_len;
    } else {
        // Full: bytes move only now, and only when some have been consumed.
        if (m_pos <= 0) return true;
        std::memmove(m_buf, m_buf + m_pos, static_cast<std::size_t>(m_len - m_pos));
        m_len -= m_pos;
        m_pos = 0;
        room = kBufferSize - m_len;
    }

    const int got = Receive(m_buf + m_len, room);
    if (got < 0) return false;
    if (got == 0 && m_rate != 0) return true;  // the rate allows nothing yet
    m_len += got;
    m_buf[m_len] = 0;
    m_flags &= static_cast<unsigned char>(~kEnded);
    return true;
}

// One receive of at most `room` bytes into `out`: the bytes received, 0 for
// none yet (an interrupted receive, a datagram of nothing, the rate limit),
// -1 when the input has ended or failed (kEnded set).
int CRoleLex::Receive(char* out, int room) {
    int got;
    if (m_flags & kSocket) {
        if (m_rate != 0) {
            // The rate limit scales each receive by the time since the last
            // one, so it needs no timer of its own.
            const std::uint32_t old_tick = m_last_tick;
            const std::uint32_t new_tick = os::TickCount();
            m_last_tick = new_tick;
            if (new_tick <= old_tick) return 0;
            const long long allowed = static_cast<long long>(new_tick - old_tick) * (m_rate / 1000);
            if (allowed < room) room = static_cast<int>(allowed);
            // A rate below 1000 bytes per second allows nothing per tick; a
            // receive of 0 bytes would read as the peer's close.
            if (room <= 0) return 0;
        }
        if (m_flags & kDatagram) {
            got = os::ReceiveFrom(m_fd, out, room, 0, 0);
            if (got < 0) got = 0;
        } else {
            got = os::Receive(m_fd, out, room);
            if (got < 0) {
                if (!os::IsInterrupted(os::LastSocketError())) {
                    m_flags |= kEnded;
                    return -1;
                }
                got = 0;
            } else if (got == 0) {
                m_flags |= kEnded;
                return -1;
            }
        }
    } else {
        got = os::ReadDescriptor(m_fd, out, room);
        if (got <= 0) {
            m_flags |= kEnded;
            return -1;
        }
    }
    return got;
}

void CRoleLex::Consume(int count) {
    if (count <= 0) return;
    m_pos = count < m_len - m_pos ? m_pos + count : m_len;
}

int CRoleLex::ReadDirect(char* out, int count) {
    if (!m_buf || count <= 0) return 0;
    if (m_pos < m_len) {
        const int take = count < m_len - m_pos ? count : m_len - m_pos;
        std::memcpy(out, m_buf + m_pos, static_cast<std::size_t>(take));
        m_pos += take;
        return take;
    }
    if (!(m_flags & kOwnsBuffer)) {
        m_flags |= kEnded;
        return -1;
    }
    m_pos = m_len = 0;
    m_buf[0] = 0;
    const int got = Receive(out, count);
    if (got > 0) m_flags &= static_cast<unsigned char>(~kEnded);
    return got;
}

// Socket mode never waits here: the owner decides when to call Fill.  File
// mode refills until the descriptor ends.
bool CRoleLex::MoreBytes() {
    while (m_pos >= m_len) {
        if (m_flags & kSocket) return false;
        if (!Fill()) return false;
    }
    return true;
}

short CRoleLex::EndStatus() const {
    return ((m_flags & kSocket) && !(m_flags & kEnded)) ? LEX_MORE : LEX_END;
}

void CRoleLex::UseSmallToken() {
    m_token = m_small;
    delete[] m_big;
    m_big = 0;
}

bool CRoleLex::IsBlank(char c) const {
    return c == ' ' || c == '\t' || (c == '\n' && (m_mode & kSkipLineFeeds));
}

int CRoleLex::ReadUntil(char delimiter) {
    if (!m_buf) return 0;
    if (m_pos > m_len) m_pos = m_len;
    UseSmallToken();
    m_small[0] = 0;
    m_token_len = 0;
    if (m_flags & kEnded) {
        m_status = LEX_END;
        return 0;
    }
    if (!MoreBytes()) {
        m_status = EndStatus();
        return 0;
    }
    while (IsBlank(m_buf[m_pos])) {
        ++m_pos;
        if (m_pos >= m_len && !MoreBytes()) {
            m_status = EndStatus();
            return 0;
        }
    }

    int n = 0;
    while (m_buf[m_pos] != delimiter) {
        if (n == kSmallToken && m_token == m_small) {
            // Out of memory for a long token: it ends here, the rest of the
            // line stays unread, as for a token cut at its longest.
            m_big = new (std::nothrow) char[kBigSize + 1];
            if (!m_big) break;
            std::memcpy(m_big, m_small, static_cast<std::size_t>(n));
            m_token = m_big;
        }
        if (n == kLongestToken) break;
        m_token[n++] = m_buf[m_pos++];
        if (m_pos >= m_len) {
            if (m_flags & kSocket) {
                if (!(m_flags & kEnded)) {
                    m_token[n] = 0;
                    m_status = LEX_MORE;
                    m_token_len = n;
                    return n;
                }
                break;
            }
            if (!Fill()) break;
        }
    }
    m_token[n] = 0;
    m_status = LEX_OK;
    m_token_len = n;
    return n;
}

int CRoleLex::ReadFixed(int count) {
    if (!m_buf) return 0;
    if (m_pos > m_len) m_pos = m_len;
    int want = count < kBigSize ? count : kBigSize;
    if (want < 0) want = 0;
    if (want > kSmallFixed) {
        if (!m_big) m_big = new (std::nothrow) char[kBigSize + 1];
        if (m_big) {
            m_token = m_big;
        } else {
            // Out of memory: take what the built-in buffer holds; the caller
            // asks again for the rest, as after any short read.
            want = kSmallFixed;
            m_token = m_small;
        }
    } else {
        UseSmallToken();
    }

    m_token_len = 0;
    while (want != 0 && m_token_len < want) {
        if (m_pos >= m_len && !MoreBytes()) {
            m_status = EndStatus();
            break;
        }
        int take = want - m_token_len;
        if (m_len - m_pos < take) take = m_len - m_pos;
        std::memcpy(m_token + m_token_len, m_buf + m_pos, static_cast<std::size_t>(take));
        m_pos += take;
        m_token_len += take;
    }
    m_token[m_token_len] = 0;
    return m_token_len;
}
