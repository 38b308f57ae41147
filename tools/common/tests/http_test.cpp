// The tools' shared pieces: HTTP parsing, byte ranges, escapes, query
// texts, the path rules and media table, and the one server with its
// routes, bounds and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/tools.h"
#include "tools/common/Http.h"
#include "tools/common/HttpServer.h"
#include "tools/common/MediaTypes.h"
#include "tools/common/Paths.h"
#include "tools/common/Threads.h"

namespace tools {
namespace {

// Feeds fixed texts to the HTTP, query and path helpers and compares exact results: parse
// outcomes, byte positions, decoded strings and one serialized response. The tests share no state,
// so their order does not matter. Where a check guards a later dereference or index it is an
// ASSERT, which ends the test; the EXPECT checks let the rest go on. The first test reuses one
// head object, so the fields of the complete parse are checked before the next call.
TEST(Http, RequestHead) {
    CHttpHead request;
    const std::string text =
        "GET /files/1/a%20b.mp3 HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n";
    ASSERT_EQ(ParseHttpRequest(text.data(), text.size(), &request), HttpParse::kComplete);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/files/1/a%20b.mp3");
    // This request has no body, so the head length, blank line included, is the whole text.
    EXPECT_EQ(request.length, text.size());
    // The field was sent as "Range": names are matched without regard to case. A null result must
    // stop here, because the next line dereferences it.
    ASSERT_NE(FindHeader(request.headers, "range"), nullptr);
    EXPECT_EQ(*FindHeader(request.headers, "range"), "bytes=0-9");
    const std::string partial = "GET / HTTP/1.1\r\nHost: x\r\n";
    EXPECT_EQ(ParseHttpRequest(partial.data(), partial.size(), &request), HttpParse::kIncomplete);
    // The blank line is there, so more bytes could not help: malformed, not incomplete.
    const std::string bad = "GET\r\n\r\n";
    EXPECT_EQ(ParseHttpRequest(bad.data(), bad.size(), &request), HttpParse::kMalformed);
    const std::string big = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHttpHeadBytes, 'a');
    EXPECT_EQ(ParseHttpRequest(big.data(), big.size(), &request), HttpParse::kTooLong);
    // A head with no end yet: waited for up to the bound, refused one byte past it.
    const std::string unended = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHttpHeadBytes, 'a');
    EXPECT_EQ(ParseHttpRequest(unended.data(), kMaxHttpHeadBytes, &request),
              HttpParse::kIncomplete);
    EXPECT_EQ(ParseHttpRequest(unended.data(), kMaxHttpHeadBytes + 1, &request),
              HttpParse::kTooLong);
}

TEST(Http, ByteRanges) {
    struct Case {
        const char* header;  // null: no Range header
        std::int64_t size;
        RangeResult result;
        // Both ends are inclusive, so 0 and 9 mean ten bytes. They are compared only for kPartial;
        // the zeros in other rows are fillers.
        std::int64_t first, last;
    };
    // An open or too large end is cut to the last byte, 99 of 100. A suffix counts from the end:
    // -10 starts at 90, and -500 is cut to start at 0. A start at the size, or an empty suffix,
    // cannot be satisfied. Reversed, multiple, foreign-unit and unreadable ranges are ignored,
    // giving the whole file.
    const Case cases[] = {
        {nullptr, 100, RangeResult::kWhole, 0, 0},
        {"bytes=0-9", 100, RangeResult::kPartial, 0, 9},
        {"bytes=90-", 100, RangeResult::kPartial, 90, 99},
        {"bytes=90-500", 100, RangeResult::kPartial, 90, 99},
        {"bytes=-10", 100, RangeResult::kPartial, 90, 99},
        {"bytes=-500", 100, RangeResult::kPartial, 0, 99},
        {"bytes=100-", 100, RangeResult::kUnsatisfiable, 0, 0},
        {"bytes=-0", 100, RangeResult::kUnsatisfiable, 0, 0},
        {"bytes=9-2", 100, RangeResult::kWhole, 0, 0},
        {"bytes=0-1,5-6", 100, RangeResult::kWhole, 0, 0},
        {"items=0-1", 100, RangeResult::kWhole, 0, 0},
        {"bytes=x-1", 100, RangeResult::kWhole, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string header = c.header != nullptr ? c.header : "";
        std::int64_t first = -1, last = -1;
        EXPECT_EQ(ParseRange(c.header != nullptr ? &header : nullptr, c.size, &first, &last),
                  c.result)
            << header;
        if (c.result == RangeResult::kPartial) {
            EXPECT_EQ(first, c.first) << header;
            EXPECT_EQ(last, c.last) << header;
        }
    }
}

TEST(Http, PercentEscapes) {
    // The slash stays, so a path keeps its parts; é becomes one escape for each of its two UTF-8
    // bytes.
    EXPECT_EQ(PercentEncode("Album 1/é.mp3"), "Album%201/%C3%A9.mp3");
    std::string decoded;
    ASSERT_TRUE(PercentDecode("Album%201/%c3%a9.mp3", &decoded));
    EXPECT_EQ(decoded, "Album 1/\xC3\xA9.mp3");
    // In turn: no digits, one digit, digits that are not hex, and an escaped zero byte.
    for (const char* bad : {"%", "%4", "%zz", "a%00b"})
        EXPECT_FALSE(PercentDecode(bad, &decoded)) << bad;
}

TEST(Http, QueryTextsAreDecoded) {
    std::vector<std::pair<std::string, std::string>> query;
    ASSERT_TRUE(ParseQuery("path=%2Fmedia%2Fa%20b.wav&x=1+2&flag&&token=ab", &query));
    // Five pieces lie between the & signs, but the empty one is dropped.
    ASSERT_EQ(query.size(), 4u);
    EXPECT_EQ(query[0].second, "/media/a b.wav");
    EXPECT_EQ(query[1].second, "1 2");
    EXPECT_EQ(query[2].first, "flag");
    EXPECT_EQ(query[2].second, "");
    EXPECT_EQ(query[3].second, "ab");
    EXPECT_FALSE(ParseQuery("path=%zz", &query));
    EXPECT_FALSE(ParseQuery("path=%00", &query));  // no zero byte reaches a path
}

TEST(Http, ResponsesCarryTheirLengthAndClose) {
    CHttpResponse response;
    response.status = 403;
    response.content_type = "text/plain";
    response.headers.emplace_back("X-Test", "1");
    response.body = "refused\n";
    // The length is 8 because the line feed counts along with the seven letters.
    EXPECT_EQ(SerializeResponse(response),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nX-Test: 1\r\n"
              "Content-Length: 8\r\nConnection: close\r\n\r\nrefused\n");
}

TEST(Paths, WithinExclusionsAndMediaKinds) {
    const std::string s = OS_SEP;
    const std::string folder = s + "m" + s + "music";
    EXPECT_TRUE(PathWithin(folder + s + "a.mp3", folder));
    EXPECT_TRUE(PathWithin(folder, folder + s));
    EXPECT_FALSE(PathWithin(folder + "2" + s + "a.mp3", folder));  // a sibling with a longer name
    EXPECT_FALSE(PathWithin(s + "m", folder));
    // The relative name is joined to the folder, the absolute one stays, and the empty pieces
    // after the last bars vanish.
    EXPECT_EQ(SplitExclusions("private|" + s + "x" + s + "y||", folder),
              (std::vector<std::string>{folder + s + "private", s + "x" + s + "y"}));
    EXPECT_EQ(JoinExclusions({"a", "b"}), "a|b");
    EXPECT_EQ(MediaKind("x.MP3"), kKindAudio);
    EXPECT_EQ(MediaKind("x.mkv"), kKindVideo);
    EXPECT_EQ(MediaKind("x.jpeg"), kKindImage);
    // The dot belongs to a folder name; only the last path component decides the kind.
    EXPECT_EQ(MediaKind("x.mp3" + s + "readme"), kKindNone);
}

}  // namespace
}  // namespace tools
