// The agent's reply, taken apart from bytes: no socket, no reader.  The
// parser is fed whatever bytes are at hand, says how many it took and
// whether it needs more, and stores the reply's fields as it goes.  The
// exchange (ReceiveReply) feeds it from the connection's reader; tests and
// fuzzers feed it byte strings.
//
// A reply is a status line, header lines of key, colon and value, the line
// without a colon that ends the header (normally the empty one), and as many
// body bytes as "Content-Length" says.  The whole header, through its
// CR LF CR LF, must be at hand before any of it is parsed, and must fit in
// kHeaderLimit bytes.
#ifndef CLIENT_REPLYPARSER_H
#define CLIENT_REPLYPARSER_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

// The body of a reply: bytes received in place.  Its room grows by doubling
// and is kept from one reply to the next without being filled first, so the
// steady state neither allocates nor writes a byte that the reply does not
// bring.  Text up to size(); not terminated.
class ReplyBody {
public:
    ReplyBody() = default;
    ReplyBody(const ReplyBody& other) { *this = other; }
    ReplyBody& operator=(const ReplyBody& other) {
        if (this != &other) Assign(other.data(), other.size());
        return *this;
    }
    ReplyBody& operator=(const std::string& text) {
        Assign(text.data(), text.size());
        return *this;
    }

    const char* data() const { return m_room ? m_room.get() : ""; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string str() const { return std::string(data(), m_size); }
    void clear() { m_size = 0; }  // keeps the room

    // Room for at least `capacity` bytes, the first size() kept; the rest is
    // not filled.  May throw bad_alloc.
    char* Room(std::size_t capacity) {
        if (capacity > m_capacity) {
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (m_size) std::memcpy(grown.get(), m_room.get(), m_size);
            m_room.swap(grown);
            m_capacity = capacity;
        }
        return m_room.get();
    }
    std::size_t Capacity() const { return m_capacity; }
    void SetSize(std::size_t size) { m_size = size <= m_capacity ? size : m_capacity; }

private:
    void Assign(const char* text, std::size_t size) {
        m_size = 0;
        if (size) std::memcpy(Room(size), text, size);
        m_size = size;
    }

    std::unique_ptr<char[]> m_room;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

inline bool operator==(const ReplyBody& a, const ReplyBody& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}
inline bool operator==(const ReplyBody& a, const std::string& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}
inline bool operator==(const std::string& a, const ReplyBody& b) { return b == a; }
inline bool operator==(const ReplyBody& a, const char* b) { return a == std::string(b); }
inline bool operator==(const char* a, const ReplyBody& b) { return b == std::string(a); }

// The fields that replies fill.  They keep the value of the last reply that
// carried their key; m_count and m_body start every reply anew.
struct ReplyFields {
    int m_count = 0;
    int m_state = 0;
    int m_scan_state = 0;
    int m_folder_sn = 0;
    int m_is_exist = 0;
    int m_stream_state = 0;
    int m_audio_size = 0;
    int m_video_size = 0;
    int m_img_size = 0;
    int m_network_status = 0;
    int m_quality = 0;
    int m_log_state = 0;
    int m_pr_revocation = 0;
    int m_pr_individualization = 0;
    std::string m_file_url;
    std::string m_udn;
    std::string m_friendly_name;
    std::string m_ext_buf;
    int m_ext_buf_size = 0;
    bool m_wmp_exists = true;
    ReplyBody m_body;
};

// Decimal text as the C function atoi reads it, within [text, end): leading
// white space, an optional sign, digits up to the first other byte, 0 when
// there are none.  Out-of-range values saturate (as the Windows runtime's
// atoi does) instead of wrapping, so the result is the same on every system.
int ToNumber(const char* text, const char* end);
// The same over a zero-terminated text.
int ToNumber(const char* text);

class CReplyParser {
public:
    enum Step {
        kNeedMore,  // feed more bytes
        kDone,      // the reply is complete
        kTooLarge   // the header does not fit, or the body is above kMaxBody
    };

    // A header must fit in this many bytes (the reader's buffer).
    static constexpr std::size_t kHeaderLimit = 8192;
    // A body whose "Content-Length" exceeds this is refused before any of it
    // is read: 64 MiB is what a 32-bit host can hand to one reply without
    // risking its address space.  A negative "Content-Length" means no body.
    static constexpr int kMaxBody = 64 * 1024 * 1024;

    CReplyParser();

    // Starts a reply into `fields`: m_count is 0 and m_body empty (keeping
    // its capacity, so a steady state allocates nothing).
    void Begin(ReplyFields* fields);

    // Takes bytes of the reply; *consumed tells how many.  Before the header
    // is complete nothing is consumed: the same bytes, and more, come again.
    // Bytes beyond the reply's end are never taken.  May throw bad_alloc (a
    // text field or the body without memory).
    Step Feed(const char* data, std::size_t length, std::size_t* consumed);

    // After the header: the status line's number.
    bool HeaderSeen() const { return m_header_seen; }
    int Status() const { return m_status; }

    // The body, received straight into its place: BodySpace gives room for
    // up to *want bytes (lowered to what it gives) where they can be
    // received, and BodyArrived takes the n bytes that were.  Feed uses the
    // same two for the bytes it is handed.
    std::size_t BodyRemaining() const { return static_cast<std::size_t>(m_remaining); }
    char* BodySpace(std::size_t* want);
    Step BodyArrived(std::size_t n);
    // Ends the reply early (the connection failed): m_body keeps what arrived.
    void Abandon();

private:
    const char* FindHeaderEnd(const char* data, std::size_t length);
    Step ParseHeader(const char* data, std::size_t end, std::size_t* consumed);
    void StoreField(const char* key, std::size_t key_len, const char* value, const char* end);

    ReplyFields* m_fields;
    bool m_header_seen;
    int m_status;
    int m_remaining;
    // The header search resumes here: the bytes before it hold no end.
    std::size_t m_scanned;
    // Bytes of m_body that hold body text (its size); its room may be larger
    // while it is given out.  The text ends at its first zero byte: the
    // bytes after it are received and dropped, so m_body does not depend on
    // how the reply was segmented.
    std::size_t m_body_used;
    bool m_body_ended;
    char m_discard[4096];
};

#endif  // CLIENT_REPLYPARSER_H
