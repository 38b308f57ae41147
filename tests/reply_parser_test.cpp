// The reply parser fed byte strings, without a connection: what it takes,
// when it needs more, and that the way the bytes arrive changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "client/ReplyParser.h"
#include "support/SettingsScope.h"

namespace {

struct Parsed {
    CReplyParser::Step step;
    std::size_t consumed;
    int status;
};

// Feeds `bytes` in pieces of `piece` bytes (0: all at once), as a reader
// buffers them: unconsumed bytes come again with the next piece.
Parsed FeedInPieces(const std::string& bytes, std::size_t piece, ReplyFields* fields) {
    CReplyParser parser;
    parser.Begin(fields);
    std::string unread;
    std::size_t at = 0;
    std::size_t taken = 0;
    CReplyParser::Step step = CReplyParser::kNeedMore;
    while (at < bytes.size()) {
        const std::size_t n = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
        unread.append(bytes, at, n);
        at += n;
        std::size_t consumed = 0;
        step = parser.Feed(unread.data(), unread.size(), &consumed);
        unread.erase(0, consumed);
        taken += consumed;
        if (step != CReplyParser::kNeedMore) break;
    }
    return Parsed{step, taken, parser.Status()};
}

TEST(ReplyParser, AnyCutGivesTheSameReplyAndStopsAtItsEnd) {
    const std::string body = std::string("line one\r\nline two\r\n") + std::string(3000, 'b');
    const std::string reply =
        "12\r\nSTATE: 3\r\nFriendlyName: a:b \r\nUDN:   u\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string next = "0\r\nSTATE: 9\r\n\r\n";  // the next reply's bytes stay unread
    for (std::size_t piece : {0, 1, 2, 3, 7, 1024}) {
        ReplyFields f;
        const Parsed p = FeedInPieces(reply + next, piece, &f);
        EXPECT_EQ(CReplyParser::kDone, p.step) << piece;
        EXPECT_EQ(reply.size(), p.consumed) << piece;
        EXPECT_EQ(12, p.status);
        EXPECT_EQ(3, f.m_state);
        EXPECT_EQ("a:b ", f.m_friendly_name);
        EXPECT_EQ("u", f.m_udn);
        EXPECT_EQ(body, f.m_body) << piece;
    }
}

TEST(ReplyParser, NothingIsTakenOrStoredUntilTheHeaderIsComplete) {
    ReplyFields f;
    f.m_state = 5;
    CReplyParser parser;
    parser.Begin(&f);
    const std::string part = "0\r\nSTATE: 3\r\n\r";
    std::size_t consumed = 1;
    EXPECT_EQ(CReplyParser::kNeedMore, parser.Feed(part.data(), part.size(), &consumed));
    EXPECT_EQ(0u, consumed);
    EXPECT_FALSE(parser.HeaderSeen());
    EXPECT_EQ(5, f.m_state);
    const std::string whole = part + "\n";
    EXPECT_EQ(CReplyParser::kDone, parser.Feed(whole.data(), whole.size(), &consumed));
    EXPECT_EQ(whole.size(), consumed);
    EXPECT_EQ(3, f.m_state);
}

TEST(ReplyParser, HeaderLimitAndBodyLimit) {
    struct Case {
        std::string bytes;
        CReplyParser::Step step;
    } cases[] = {
        // 8192 bytes without the header's end: refused; one fewer: more.
        {"0\r\nUDN: " + std::string(CReplyParser::kHeaderLimit - 8, 'x'), CReplyParser::kTooLarge},
        {"0\r\nUDN: " + std::string(CReplyParser::kHeaderLimit - 9, 'x'), CReplyParser::kNeedMore},
        // A header that ends in exactly 8192 bytes is parsed.
        {"0\r\nUDN: " + std::string(CReplyParser::kHeaderLimit - 12, 'x') + "\r\n\r\n",
         CReplyParser::kDone},
        {"0\r\nContent-Length: " + std::to_string(CReplyParser::kMaxBody + 1) + "\r\n\r\n",
         CReplyParser::kTooLarge},
        {"0\r\nContent-Length: -5\r\n\r\n", CReplyParser::kDone},
    };
    for (const Case& k : cases) {
        ReplyFields f;
        EXPECT_EQ(k.step, FeedInPieces(k.bytes, 0, &f).step) << k.bytes.substr(0, 40);
    }
}

// A body received straight into its place, as the exchange does once the
// reader holds none of it: the text still ends at its first zero byte, and
// the room never reaches past the announced end.
TEST(ReplyParser, BodyReceivedIntoItsPlace) {
    ReplyFields f;
    f.m_body = "old";
    CReplyParser parser;
    parser.Begin(&f);
    EXPECT_EQ("", f.m_body);
    const std::string header = "0\r\nContent-Length: 10\r\n\r\n";
    std::size_t consumed = 0;
    ASSERT_EQ(CReplyParser::kNeedMore, parser.Feed(header.data(), header.size(), &consumed));
    ASSERT_EQ(10u, parser.BodyRemaining());
    std::size_t want = 100;
    char* space = parser.BodySpace(&want);
    EXPECT_EQ(10u, want);
    std::memcpy(space, "abc", 3);
    EXPECT_EQ(CReplyParser::kNeedMore, parser.BodyArrived(3));
    want = 7;
    space = parser.BodySpace(&want);
    std::memcpy(space, "d\0efghi", 7);
    EXPECT_EQ(CReplyParser::kDone, parser.BodyArrived(7));
    EXPECT_EQ("abcd", f.m_body);

    // Abandoned part-way, the body holds what arrived, no room beyond it.
    parser.Begin(&f);
    ASSERT_EQ(CReplyParser::kNeedMore, parser.Feed(header.data(), header.size(), &consumed));
    want = 10;
    space = parser.BodySpace(&want);
    std::memcpy(space, "xy", 2);
    EXPECT_EQ(CReplyParser::kNeedMore, parser.BodyArrived(2));
    parser.Abandon();
    EXPECT_EQ("xy", f.m_body);

    // What follows the zero byte is read and dropped, also when it comes in
    // one piece larger than the room kept for dropping it.
    parser.Begin(&f);
    const std::string long_header = "0\r\nContent-Length: 10003\r\n\r\n";
    ASSERT_EQ(CReplyParser::kNeedMore,
              parser.Feed(long_header.data(), long_header.size(), &consumed));
    const std::string first("ab\0", 3);
    ASSERT_EQ(CReplyParser::kNeedMore, parser.Feed(first.data(), first.size(), &consumed));
    EXPECT_EQ(3u, consumed);
    const std::string rest(10000, 'r');
    EXPECT_EQ(CReplyParser::kDone, parser.Feed(rest.data(), rest.size(), &consumed));
    EXPECT_EQ(rest.size(), consumed);
    EXPECT_EQ("ab", f.m_body);
}

// Replies one after another into the same fields, as a client object takes
// them: the body's room is kept, never filled first, so each body must be
// exactly the bytes of its own reply, however long the one before it was,
// and whether it arrives in one piece or byte by byte.
TEST(ReplyParser, EachBodyIsItsOwnWhateverCameBefore) {
    const std::string large(5000, 'L');
    struct Case {
        std::string sent;      // the body's bytes on the wire
        std::string expected;  // the body as the reply's text
    } cases[] = {
        {large, large},
        {"short", "short"},                // shorter than the room
        {std::string("ab\0cd", 5), "ab"},  // ends at its zero byte
        {"", ""},                          // no body at all
        {std::string(3, '\0'), ""},        // a zero byte first
        {large + large, large + large},    // grown past the room
        {"z", "z"},
    };
    for (std::size_t piece : {0, 1, 3}) {
        ReplyFields f;
        for (const Case& k : cases) {
            const std::string reply =
                "0\r\nContent-Length: " + std::to_string(k.sent.size()) + "\r\n\r\n" + k.sent;
            EXPECT_EQ(CReplyParser::kDone, FeedInPieces(reply, piece, &f).step);
            EXPECT_EQ(k.expected.size(), f.m_body.size())
                << piece << ": " << k.expected.substr(0, 8);
            EXPECT_TRUE(f.m_body == k.expected) << piece << ": " << k.expected.substr(0, 8);
        }
    }
}

// A text value ends at its first zero byte; a key with a zero byte in it
// names no field, whatever follows the zero.
TEST(ReplyParser, TextFieldsEndAtAZeroByte) {
    using Text = std::string ReplyFields::*;
    const struct {
        std::string line;
        Text field;
        std::string expected;
    } cases[] = {
        {std::string("UDN: ab\0cd", 11), &ReplyFields::m_udn, "ab"},
        {std::string("FriendlyName: \0name", 20), &ReplyFields::m_friendly_name, ""},
        {std::string("FileURL: http://h/a\0/../evil", 29), &ReplyFields::m_file_url, "http://h/a"},
        {std::string("ExtBuf: x\0", 10), &ReplyFields::m_ext_buf, "x"},
        {std::string("UDN: ab\0", 9), &ReplyFields::m_udn, "ab"},
        {std::string("UD\0N: ab", 9), &ReplyFields::m_udn, "old"},
        {std::string("UDN\0: ab", 9), &ReplyFields::m_udn, "old"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        ReplyFields f;
        f.*k.field = "old";
        const std::string reply = "0\r\n" + k.line + "\r\nSTATE: 5\r\n\r\n";
        const Parsed p = FeedInPieces(reply, 0, &f);
        EXPECT_EQ(CReplyParser::kDone, p.step);
        EXPECT_EQ(k.expected, f.*k.field);
        EXPECT_EQ(k.expected.size(), std::strlen((f.*k.field).c_str())) << "no zero inside";
        EXPECT_EQ(5, f.m_state) << "the next line is read as usual";
    }
}

TEST(ReplyParser, NumbersReadAsAtoiWithinTheirText) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"  42", 42},
        {"-7x", -7},
        {"+3", 3},
        {"", 0},
        {"x1", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const Case& k : cases) EXPECT_EQ(k.value, ToNumber(k.text)) << k.text;
    // The end bounds the digits: a following line is never read.
    const char line[] = " \r\n5";
    EXPECT_EQ(0, ToNumber(line, line + 1));
}

// Numbers beyond the 32-bit range (a hostile status line, ExtBufSize or any
// number key) are clamped to the range's end, and the clamp is logged; a
// number within the range is not.
TEST(ReplyParser, NumbersBeyondTheirTypeAreClampedWithALogLine) {
    DebugLogScope log(1);
    struct Case {
        const char* name;
        std::string reply;
        int status;
        int ext_buf_size;
        const char* line;  // null: no clamp line
    } cases[] = {
        {"status too large", "99999999999\r\n\r\n", 2147483647, 0, "the status line"},
        {"status too small", "-2147483649\r\n\r\n", -2147483647 - 1, 0, "the status line"},
        {"status at the end of the range", "-2147483648\r\n\r\n", -2147483647 - 1, 0, nullptr},
        {"ExtBufSize too large", "0\r\nExtBufSize: 4294967296\r\n\r\n", 0, 2147483647,
         "ExtBufSize"},
        {"ExtBufSize too small", "0\r\nExtBufSize: -99999999999\r\n\r\n", 0, -2147483647 - 1,
         "ExtBufSize"},
        {"ExtBufSize within", "0\r\nExtBufSize: 2147483647\r\n\r\n", 0, 2147483647, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ReplyFields fields;
        const std::size_t mark = log.NewText().size();
        const Parsed parsed = FeedInPieces(k.reply, 0, &fields);
        EXPECT_EQ(CReplyParser::kDone, parsed.step);
        EXPECT_EQ(k.status, parsed.status);
        EXPECT_EQ(k.ext_buf_size, fields.m_ext_buf_size);
        const std::string lines = log.NewText().substr(mark);
        if (k.line) {
            EXPECT_NE(std::string::npos,
                      lines.find("ReceiveReply() " + std::string(k.line) +
                                 " does not fit a 32-bit number, taken as " +
                                 std::to_string(k.line[0] == 't' ? k.status : k.ext_buf_size)))
                << lines;
        } else {
            EXPECT_EQ(std::string::npos, lines.find("does not fit")) << lines;
        }
    }
}

}  // namespace
