// The reply parser on arbitrary bytes, fed as the input cuts them.  The
// parser sees the stream twice: in the input's pieces, with the bodies
// received straight into their place as the exchange does once nothing is
// buffered, and whole, through Feed alone.  Both must give the same replies
// with the same fields, end at the same byte, and refuse the same header:
// what the parser makes of a stream does not depend on how it arrived.
// Then a sound reply, cut anywhere, must parse as it should whatever the
// garbage left in the fields.
//
// Input: pieces of [length byte][bytes], at most 64 of them; a length byte
// of 0 asks for a long piece (up to 9000 bytes, more than a header may hold).
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "client/ReplyParser.h"

namespace {

const int kMaxPieces = 64;
const int kMaxReplies = 200;
// Direct body reads as large as a fuzz run affords.
const std::size_t kMaxDirectRead = 1 << 16;

// How one reply ended, with a copy of the fields it left.
struct Outcome {
    CReplyParser::Step step;  // kDone, kTooLarge, or kNeedMore for the stream's end
    bool header_seen;
    int status;
    std::size_t end_offset;  // bytes of the stream taken so far
    ReplyFields fields;
};

bool SameFields(const ReplyFields& a, const ReplyFields& b) {
    return a.m_count == b.m_count && a.m_state == b.m_state && a.m_scan_state == b.m_scan_state &&
           a.m_folder_sn == b.m_folder_sn && a.m_is_exist == b.m_is_exist &&
           a.m_stream_state == b.m_stream_state && a.m_audio_size == b.m_audio_size &&
           a.m_video_size == b.m_video_size && a.m_img_size == b.m_img_size &&
           a.m_network_status == b.m_network_status && a.m_quality == b.m_quality &&
           a.m_log_state == b.m_log_state && a.m_pr_revocation == b.m_pr_revocation &&
           a.m_pr_individualization == b.m_pr_individualization && a.m_file_url == b.m_file_url &&
           a.m_udn == b.m_udn && a.m_friendly_name == b.m_friendly_name &&
           a.m_ext_buf == b.m_ext_buf && a.m_ext_buf_size == b.m_ext_buf_size &&
           a.m_wmp_exists == b.m_wmp_exists && a.m_body == b.m_body;
}

// The stream as a reader would receive it: each receive takes at most the
// room asked for, and never crosses into the next piece.
class Pieces {
public:
    explicit Pieces(const std::vector<std::string>& pieces) : m_pieces(pieces) {}
    // Up to `room` bytes into `out`; 0 once the stream has ended.
    std::size_t Receive(char* out, std::size_t room) {
        while (m_piece < m_pieces.size() && m_offset == m_pieces[m_piece].size()) {
            ++m_piece;
            m_offset = 0;
        }
        if (m_piece == m_pieces.size() || room == 0) return 0;
        std::size_t take = m_pieces[m_piece].size() - m_offset;
        if (take > room) take = room;
        std::memcpy(out, m_pieces[m_piece].data() + m_offset, take);
        m_offset += take;
        return take;
    }

private:
    const std::vector<std::string>& m_pieces;
    std::size_t m_piece = 0;
    std::size_t m_offset = 0;
};

// Parses replies until the stream ends or a header is refused.  `direct`:
// body bytes that are not buffered are received straight into the body.
std::vector<Outcome> ParseAll(const std::vector<std::string>& pieces, bool direct) {
    std::vector<Outcome> outcomes;
    Pieces stream(pieces);
    ReplyFields fields;
    CReplyParser parser;
    std::string unread;  // a reader's buffer: at most kHeaderLimit bytes
    std::size_t taken = 0;
    char room[CReplyParser::kHeaderLimit];
    for (int replies = 0; replies < kMaxReplies; ++replies) {
        parser.Begin(&fields);
        bool need_bytes = unread.empty();
        CReplyParser::Step step = CReplyParser::kNeedMore;
        for (;;) {
            if (need_bytes && direct && parser.HeaderSeen() && unread.empty()) {
                std::size_t want = parser.BodyRemaining();
                if (want > kMaxDirectRead) want = kMaxDirectRead;
                char* space = parser.BodySpace(&want);
                FUZZ_CHECK(want > 0 && want <= parser.BodyRemaining(), "room within the body");
                const std::size_t got = stream.Receive(space, want);
                if (got == 0) break;
                taken += got;
                step = parser.BodyArrived(got);
                if (step == CReplyParser::kDone) break;
                continue;
            }
            if (need_bytes) {
                const std::size_t got =
                    stream.Receive(room, CReplyParser::kHeaderLimit - unread.size());
                if (got == 0) break;
                unread.append(room, got);
            }
            std::size_t consumed = 0;
            step = parser.Feed(unread.data(), unread.size(), &consumed);
            FUZZ_CHECK(consumed <= unread.size(), "no more consumed than fed");
            FUZZ_CHECK(parser.HeaderSeen() || consumed == 0, "nothing consumed before the header");
            FUZZ_CHECK(step != CReplyParser::kTooLarge || parser.HeaderSeen() ||
                           unread.size() >= CReplyParser::kHeaderLimit,
                       "a header refused only when it fills the buffer");
            unread.erase(0, consumed);
            taken += consumed;
            if (step != CReplyParser::kNeedMore) break;
            need_bytes = true;
        }
        if (step == CReplyParser::kNeedMore) parser.Abandon();
        FUZZ_CHECK(fields.m_body.size() <= static_cast<std::size_t>(CReplyParser::kMaxBody),
                   "the body within its limit");
        FUZZ_CHECK(std::memchr(fields.m_body.data(), 0, fields.m_body.size()) == 0,
                   "the body's text ends at its first zero byte");
        Outcome outcome = {step, parser.HeaderSeen(), parser.Status(), taken, fields};
        outcomes.push_back(outcome);
        if (step != CReplyParser::kDone) break;
    }
    return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < size && static_cast<int>(pieces.size()) < kMaxPieces) {
        std::size_t length = data[at++];
        if (length == 0 && at + 1 < size) {
            length = (static_cast<std::size_t>(data[at]) << 8 | data[at + 1]) % 9001;
            at += 2;
        }
        if (length > size - at) length = size - at;
        pieces.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;

    const std::vector<Outcome> cut = ParseAll(pieces, true);
    const std::vector<Outcome> once = ParseAll(std::vector<std::string>(1, whole), false);
    FUZZ_CHECK(cut.size() == once.size(), "as many replies however the stream is cut");
    for (std::size_t i = 0; i < cut.size() && i < once.size(); ++i) {
        FUZZ_CHECK(cut[i].step == once[i].step, "each reply ends the same way");
        FUZZ_CHECK(cut[i].header_seen == once[i].header_seen, "the same headers seen");
        FUZZ_CHECK(!cut[i].header_seen || cut[i].status == once[i].status, "the same status");
        FUZZ_CHECK(cut[i].step != CReplyParser::kDone || cut[i].end_offset == once[i].end_offset,
                   "each reply ends at the same byte");
        FUZZ_CHECK(SameFields(cut[i].fields, once[i].fields), "the same fields");
    }

    // A sound reply after the garbage: every field it carries is taken, the
    // body whole, and nothing of the garbage survives in what it sets.
    static const char kBody[] = "C:\\Media\\One\r\nC:\\Media\\Two\r\n";
    std::string sound = "0\r\nSTATE: 7\r\nFriendlyName: a:b \r\nCOUNT: 2\r\nContent-Length: ";
    sound += std::to_string(sizeof kBody - 1) + "\r\n\r\n" + kBody;
    const std::size_t split = size ? data[0] % sound.size() : sound.size() / 2;
    std::vector<std::string> two;
    two.push_back(sound.substr(0, split));
    two.push_back(sound.substr(split));
    ReplyFields fields = cut.empty() ? ReplyFields() : cut.back().fields;
    CReplyParser parser;
    parser.Begin(&fields);
    std::string unread;
    CReplyParser::Step step = CReplyParser::kNeedMore;
    for (const std::string& piece : two) {
        unread += piece;
        std::size_t consumed = 0;
        step = parser.Feed(unread.data(), unread.size(), &consumed);
        unread.erase(0, consumed);
        if (step != CReplyParser::kNeedMore) break;
    }
    FUZZ_CHECK(step == CReplyParser::kDone, "a sound reply parses");
    FUZZ_CHECK(unread.empty(), "a sound reply is taken whole");
    FUZZ_CHECK(parser.Status() == 0, "its status");
    FUZZ_CHECK(fields.m_state == 7, "STATE taken");
    FUZZ_CHECK(fields.m_count == 2, "COUNT taken");
    FUZZ_CHECK(fields.m_friendly_name == "a:b ", "a text value with its colon and trailing blank");
    FUZZ_CHECK(fields.m_body == kBody, "the body whole");
    return 0;
}
