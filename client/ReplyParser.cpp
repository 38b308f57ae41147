#include "client/ReplyParser.h"

#include <cstring>

#include "common/ProtocolWords.h"
#include "log/DebugLog.h"
#include "os/os.h"

// A number beyond the signed 32-bit range is clamped to its end of the range
// (*clamped then true, when given): an agent's value never overflows.
inline int Digits(const char* text, const char* end, bool* clamped = 0) {
    while (text < end && (*text == ' ' || (*text >= '\t' && *text <= '\r'))) ++text;
    bool negative = false;
    if (text < end && (*text == '+' || *text == '-')) negative = *text++ == '-';
    long long value = 0;
    bool beyond = false;
    for (; text < end && *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 2147483648LL) {
            value = 2147483648LL;
            beyond = true;
        }
    }
    if (negative) value = -value;
    if (value > 2147483647LL) {
        value = 2147483647LL;
        beyond = true;
    }
    if (clamped) *clamped = beyond;
    return static_cast<int>(value);
}

namespace {

void LogClamped(const char* what, int value) {
    DebugLog("[CClientMediaServer] ReceiveReply() %s does not fit a 32-bit number, taken as %d",
             what, value);
}

}  // namespace

int ToNumber(const char* text, const char* end) { return Digits(text, end); }

int ToNumber(const char* text) { return Digits(text, text + std::strlen(text)); }

namespace {

enum Conversion {
    kLength,  // the body's length, local to the reply
    kNumber,  // ToNumber
    kFlag,    // true exactly when the number is 1
    kText     // the value as it stands
};

struct ReplyKey {
    const char* key;
    std::size_t key_len;
    Conversion conversion;
    int ReplyFields::*number;
    bool ReplyFields::*flag;
    std::string ReplyFields::*text;
};

#define OV_KEY(text) text, sizeof(text) - 1

// The reply keys.  Keys compare exactly, byte for byte; a key not listed is
// ignored; when a key occurs twice the last one wins.
const ReplyKey kReplyKeys[] = {
    {OV_KEY("Content-Length"), kLength, 0, 0, 0},
    {OV_KEY(protocol::kReplyCount), kNumber, &ReplyFields::m_count, 0, 0},
    {OV_KEY(protocol::kReplyState), kNumber, &ReplyFields::m_state, 0, 0},
    {OV_KEY(protocol::kReplyFolderSn), kNumber, &ReplyFields::m_folder_sn, 0, 0},
    {OV_KEY(protocol::kReplyIsExist), kNumber, &ReplyFields::m_is_exist, 0, 0},
    {OV_KEY(protocol::kReplyAudioSize), kNumber, &ReplyFields::m_audio_size, 0, 0},
    {OV_KEY(protocol::kReplyVideoSize), kNumber, &ReplyFields::m_video_size, 0, 0},
    {OV_KEY(protocol::kReplyImgSize), kNumber, &ReplyFields::m_img_size, 0, 0},
    {OV_KEY(protocol::kReplyNetworkStatus), kNumber, &ReplyFields::m_network_status, 0, 0},
    {OV_KEY(protocol::kReplyStreamState), kNumber, &ReplyFields::m_stream_state, 0, 0},
    {OV_KEY(protocol::kReplyQuality), kNumber, &ReplyFields::m_quality, 0, 0},
    {OV_KEY(protocol::kReplyIsWmpExists), kFlag, 0, &ReplyFields::m_wmp_exists, 0},
    {OV_KEY(protocol::kReplyPrRevocation), kNumber, &ReplyFields::m_pr_revocation, 0, 0},
    {OV_KEY(protocol::kReplyPrIndividualization), kNumber, &ReplyFields::m_pr_individualization, 0,
     0},
    {OV_KEY(protocol::kReplyFileUrl), kText, 0, 0, &ReplyFields::m_file_url},
    {OV_KEY(protocol::kReplyUdn), kText, 0, 0, &ReplyFields::m_udn},
    {OV_KEY(protocol::kReplyFriendlyName), kText, 0, 0, &ReplyFields::m_friendly_name},
    {OV_KEY(protocol::kReplyScanState), kNumber, &ReplyFields::m_scan_state, 0, 0},
    {OV_KEY(protocol::kReplyLogState), kNumber, &ReplyFields::m_log_state, 0, 0},
    {OV_KEY(protocol::kReplyExtBuf), kText, 0, 0, &ReplyFields::m_ext_buf},
    {OV_KEY(protocol::kReplyExtBufSize), kNumber, &ReplyFields::m_ext_buf_size, 0, 0},
};

#undef OV_KEY

#define OV_REPLY_KEY_COUNT(name, text) +1
static_assert(sizeof(kReplyKeys) / sizeof(kReplyKeys[0]) ==
                  1 + (0 OV_PROTOCOL_REPLY_KEYS(OV_REPLY_KEY_COUNT)),
              "Content-Length and a row for every reply key");
#undef OV_REPLY_KEY_COUNT

}  // namespace

CReplyParser::CReplyParser()
    : m_fields(0),
      m_header_seen(false),
      m_status(0),
      m_remaining(0),
      m_scanned(0),
      m_body_used(0),
      m_body_ended(false) {}

void CReplyParser::Begin(ReplyFields* fields) {
    m_fields = fields;
    m_fields->m_count = 0;
    m_fields->m_body.clear();
    m_header_seen = false;
    m_status = 0;
    m_remaining = 0;
    m_scanned = 0;
    m_body_used = 0;
    m_body_ended = false;
}

CReplyParser::Step CReplyParser::Feed(const char* data, std::size_t length, std::size_t* consumed) {
    *consumed = 0;
    if (!m_header_seen) {
        const char* end = FindHeaderEnd(data, length);
        if (!end) return length >= kHeaderLimit ? kTooLarge : kNeedMore;
        const Step step = ParseHeader(data, static_cast<std::size_t>(end - data) + 4, consumed);
        if (step != kNeedMore) return step;
    }
    while (*consumed < length) {
        std::size_t want = length - *consumed;
        char* space = BodySpace(&want);
        std::memcpy(space, data + *consumed, want);
        *consumed += want;
        if (BodyArrived(want) == kDone) return kDone;
    }
    return m_remaining > 0 ? kNeedMore : kDone;
}

// Where the CR LF CR LF that ends a header begins, searched from where the
// last search stopped.  The search goes by length,
// so a zero byte in the header does not hide its end.
const char* CReplyParser::FindHeaderEnd(const char* data, std::size_t length) {
    const char* from = data + m_scanned;
    const char* const end = data + length;
    while (end - from >= 4) {
        const char* cr = static_cast<const char*>(
            std::memchr(from, '\r', static_cast<std::size_t>(end - from - 3)));
        if (!cr) break;
        if (cr[1] == '\n' && cr[2] == '\r' && cr[3] == '\n') return cr;
        from = cr + 1;
    }
    // The last three bytes may begin an end that is still arriving.
    m_scanned = length > 3 ? length - 3 : 0;
    return 0;
}

// Every line ends at its first CR, whose LF is stepped over unseen.  The
// first line without a colon ends the header: normally the empty line, but
// an earlier one ends it just as well, and the bytes after it are left for
// what follows.  Lines are parsed only up to `header_len`, the end of the
// CR LF CR LF found, and can never run past it.
CReplyParser::Step CReplyParser::ParseHeader(const char* data, std::size_t header_len,
                                             std::size_t* consumed) {
    m_header_seen = true;
    const char* const stop = data + header_len;
    const char* at = data;
    bool status_line = true;
    for (;;) {
        while (*at == ' ' || *at == '\t') ++at;  // a CR ends the run at the latest
        // A CR is always there: the header's end holds two.
        const char* cr =
            static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(stop - at)));
        if (status_line) {
            bool clamped = false;
            m_status = Digits(at, cr, &clamped);
            if (clamped) LogClamped("the status line", m_status);
            status_line = false;
        } else {
            const char* colon = cr == at ? 0
                                         : static_cast<const char*>(std::memchr(
                                               at, ':', static_cast<std::size_t>(cr - at)));
            if (!colon) {
                at = cr + 2;
                break;
            }
            StoreField(at, static_cast<std::size_t>(colon - at), colon + 1, cr);
        }
        at = cr + 2;
    }
    *consumed = static_cast<std::size_t>(at - data);
    if (m_remaining > kMaxBody) return kTooLarge;
    if (m_remaining <= 0) {
        m_remaining = 0;
        return kDone;
    }
    return kNeedMore;
}

// A key holding a zero byte matches no row; a value ends at its first zero
// byte.
void CReplyParser::StoreField(const char* key, std::size_t key_len, const char* value,
                              const char* end) {
    while (value < end && *value == ' ') ++value;
    for (const ReplyKey& row : kReplyKeys) {
        if (row.key_len != key_len || row.key[0] != key[0] ||
            std::memcmp(row.key, key, key_len) != 0)
            continue;
        // A number ends before a zero byte anyway; a text is cut there.
        switch (row.conversion) {
            case kLength:
                m_remaining = Digits(value, end);
                break;
            case kNumber: {
                bool clamped = false;
                m_fields->*row.number = Digits(value, end, &clamped);
                if (clamped) LogClamped(row.key, m_fields->*row.number);
                break;
            }
            case kFlag:
                m_fields->*row.flag = Digits(value, end) == 1;
                break;
            case kText: {
                const char* zero = static_cast<const char*>(
                    std::memchr(value, 0, static_cast<std::size_t>(end - value)));
                if (zero) end = zero;
                (m_fields->*row.text).assign(value, static_cast<std::size_t>(end - value));
                break;
            }
        }
        return;
    }
}

char* CReplyParser::BodySpace(std::size_t* want) {
    if (*want > static_cast<std::size_t>(m_remaining))
        *want = static_cast<std::size_t>(m_remaining);
    if (m_body_ended) {
        if (*want > sizeof m_discard) *want = sizeof m_discard;
        return m_discard;
    }
    ReplyBody& body = m_fields->m_body;
    const std::size_t needed = m_body_used + *want;
    std::size_t room = body.Capacity();
    if (room < needed) {
        // Grown by doubling, never beyond the body's announced end: the room
        // is given out before the bytes are there.
        room *= 2;
        if (room < needed) room = needed;
        const std::size_t most = m_body_used + static_cast<std::size_t>(m_remaining);
        if (room > most) room = most;
    }
    return body.Room(room) + m_body_used;
}

CReplyParser::Step CReplyParser::BodyArrived(std::size_t n) {
    if (n > static_cast<std::size_t>(m_remaining)) n = static_cast<std::size_t>(m_remaining);
    if (!m_body_ended) {
        ReplyBody& body = m_fields->m_body;
        const char* from = body.data() + m_body_used;
        const char* zero = os::FindZeroByte(from, n);
        if (zero) {
            m_body_used += static_cast<std::size_t>(zero - from);
            m_body_ended = true;
        } else {
            m_body_used += n;
        }
        body.SetSize(m_body_used);
    }
    m_remaining -= static_cast<int>(n);
    if (m_remaining > 0) return kNeedMore;
    Abandon();
    return kDone;
}

void CReplyParser::Abandon() {
    if (m_fields && m_fields->m_body.size() > m_body_used) m_fields->m_body.SetSize(m_body_used);
}
