// UTF-8 <-> UTF-16 conversion.  The same table runs on both systems: on
// Windows it checks the system's own MultiByteToWideChar and
// WideCharToMultiByte, elsewhere the library's code that must match them.
//
// The expected results are those of Windows 10 and later: one U+FFFD for
// each maximal subpart of an ill-formed sequence.  Wine (8.0) differs where
// a lead byte E0, ED, F0 or F4 is followed by a continuation byte outside
// its allowed range: it takes the lead and that byte as one subpart (and,
// for F0 80 41, loses the 41).  Those rows name Wine's result too, which is
// accepted only when the system's converter is the one under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os/testing.h"

namespace {

typedef std::vector<unsigned> Units;  // UTF-16 units, or UTF-8 bytes

const unsigned R = 0xFFFD;  // REPLACEMENT CHARACTER

struct Utf8Case {
    const char* what;
    std::string in;
    Units out;
    Units wine;  // Wine's differing result, when it differs
};

// The Windows build converts with the system's functions (on Wine in CI).
const bool kSystemConverter = OS_SEP_CHAR == '\\';

const Utf8Case kUtf8Cases[] = {
    {"ascii", "Az~", {0x41, 0x7A, 0x7E}, {}},
    {"embedded zero", std::string("A\0B", 3), {0x41, 0, 0x42}, {}},
    {"two bytes", "\xC3\xA9\xDF\xBF", {0xE9, 0x7FF}, {}},
    {"three bytes", "\xE2\x82\xAC\xEF\xBF\xBF", {0x20AC, 0xFFFF}, {}},
    {"byte order mark kept", "\xEF\xBB\xBF", {0xFEFF}, {}},
    {"four bytes", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, {}},
    {"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, {}},
    {"lone continuation",
     "\x80"
     "A",
     {R, 0x41},
     {}},
    {"two continuations", "\x80\xBF", {R, R}, {}},
    {"lead without continuation",
     "\xC3"
     "A",
     {R, 0x41},
     {}},
    {"three-byte cut at the end", "\xE2\x82", {R}, {}},
    {"three-byte cut before ascii",
     "\xE2\x82"
     "A",
     {R, 0x41},
     {}},
    {"four-byte cut at the end", "\xF0\x9F\x98", {R}, {}},
    {"four-byte cut twice",
     "\xF0\x9F\xF0\x9F\x98"
     "A",
     {R, R, 0x41},
     {}},
    {"overlong two bytes", "\xC0\xAF", {R, R}, {}},
    {"overlong C1", "\xC1\xBF", {R, R}, {}},
    {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}, {R, R}},
    {"overlong four bytes", "\xF0\x80\x80\xAF", {R, R, R, R}, {R, R, R}},
    {"encoded high surrogate", "\xED\xA0\x80", {R, R, R}, {R, R}},
    {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", {R, R, R, R, R, R}, {R, R, R, R}},
    {"last before surrogates", "\xED\x9F\xBF", {0xD7FF}, {}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}, {R, R, R}},
    {"overlong before ascii", "\xF0\x80\x41", {R, R, 0x41}, {R}},
    {"F5 lead", "\xF5\x80\x80\x80", {R, R, R, R}, {}},
    {"FE and FF", "\xFE\xFF", {R, R}, {}},
    {"five-byte form", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}, {}},
};

struct Utf16Case {
    const char* what;
    Units in;
    std::string out;
};

const Utf16Case kUtf16Cases[] = {
    {"ascii", {0x41, 0x7A}, "Az"},
    {"two bytes", {0xE9, 0x7FF}, "\xC3\xA9\xDF\xBF"},
    {"three bytes", {0x20AC, 0xFFFF}, "\xE2\x82\xAC\xEF\xBF\xBF"},
    {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
    {"lone high at the end", {0x41, 0xD83D}, "A\xEF\xBF\xBD"},
    {"lone high before ascii",
     {0xD83D, 0x41},
     "\xEF\xBF\xBD"
     "A"},
    {"lone low", {0xDE00}, "\xEF\xBF\xBD"},
    {"reversed pair", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"two highs then a low", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
};

std::vector<os::wchar> Wide(const Units& units) {
    std::vector<os::wchar> wide;
    for (unsigned u : units) wide.push_back(static_cast<os::wchar>(u));
    return wide;
}

Units UnitsOf(const os::wchar* text, int count) {
    Units units;
    for (int i = 0; i < count; ++i) units.push_back(static_cast<std::uint16_t>(text[i]));
    return units;
}

}  // namespace

TEST(OsText, Utf8ToUtf16FollowsTheSystemRules) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.what);
        const int length = static_cast<int>(c.in.size());
        const int needed = os::Utf8ToUtf16(c.in.data(), length, nullptr, 0);
        const bool wine_result =
            kSystemConverter && !c.wine.empty() && needed == static_cast<int>(c.wine.size());
        const Units& expected = wine_result ? c.wine : c.out;
        EXPECT_EQ(static_cast<int>(expected.size()), needed);
        os::wchar out[32] = {};
        const int written = os::Utf8ToUtf16(c.in.data(), length, out, 32);
        EXPECT_EQ(static_cast<int>(expected.size()), written);
        EXPECT_EQ(expected, UnitsOf(out, written));
    }
}

TEST(OsText, Utf16ToUtf8FollowsTheSystemRules) {
    for (const Utf16Case& c : kUtf16Cases) {
        SCOPED_TRACE(c.what);
        const std::vector<os::wchar> in = Wide(c.in);
        const int length = static_cast<int>(in.size());
        EXPECT_EQ(static_cast<int>(c.out.size()), os::Utf16ToUtf8(in.data(), length, nullptr, 0));
        char out[32] = {};
        const int written = os::Utf16ToUtf8(in.data(), length, out, 32);
        EXPECT_EQ(static_cast<int>(c.out.size()), written);
        EXPECT_EQ(c.out, std::string(out, static_cast<std::size_t>(written)));
    }
}

// Every valid code point survives the trip through both directions.
TEST(OsText, RoundTripOfEveryScalarValue) {
    std::vector<os::wchar> wide;
    for (std::uint32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c >= 0x10000) {
            wide.push_back(static_cast<os::wchar>(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(static_cast<os::wchar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<os::wchar>(c));
        }
    }
    const int length = static_cast<int>(wide.size());
    const int bytes = os::Utf16ToUtf8(wide.data(), length, nullptr, 0);
    // 127 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte.
    ASSERT_EQ(127 + 1920 * 2 + 61440 * 3 + 1048576 * 4, bytes);
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    ASSERT_EQ(bytes, os::Utf16ToUtf8(wide.data(), length, &narrow[0], bytes));
    std::vector<os::wchar> back(wide.size());
    ASSERT_EQ(length, os::Utf8ToUtf16(narrow.data(), bytes, back.data(), length));
    EXPECT_TRUE(back == wide);
}

TEST(OsText, CapacityTerminatorAndBadArguments) {
    const char* euro =
        "\xE2\x82\xAC"
        "A";  // 2 units, 3 with the terminator
    os::wchar wide[8];
    EXPECT_EQ(3, os::Utf8ToUtf16(euro, -1, nullptr, 0));
    EXPECT_EQ(3, os::Utf8ToUtf16(euro, -1, wide, 3));
    EXPECT_EQ(0x20AC, wide[0]);
    EXPECT_EQ(0, wide[2]);
    EXPECT_EQ(0, os::Utf8ToUtf16(euro, -1, wide, 2)) << "one short fails as a whole";
    EXPECT_EQ(2, os::Utf8ToUtf16(euro, 4, wide, 2)) << "no terminator with a length";
    // A pair is never cut, whatever the system's converter does with a
    // buffer that ends inside one (Wine writes the high half and counts it).
    struct Bound {
        const char* what;
        std::string in;
        int length;  // -1: zero-terminated
        int capacity;
        int expected;
    };
    std::string emoji130;
    for (int i = 0; i < 130; ++i) emoji130 += "\xF0\x9F\x98\x80";
    const Bound bounds[] = {
        {"half a pair", "\xF0\x9F\x98\x80", 4, 1, 0},
        {"a pair after a unit", "a\xF0\x9F\x98\x80", 5, 2, 0},
        {"a pair and room", "a\xF0\x9F\x98\x80", 5, 3, 3},
        {"130 pairs into 259", emoji130, static_cast<int>(emoji130.size()), 259, 0},
        {"130 pairs into 260", emoji130, static_cast<int>(emoji130.size()), 260, 260},
        {"130 pairs and the terminator into 260", emoji130, -1, 260, 0},
        {"130 pairs and the terminator into 261", emoji130, -1, 261, 261},
        {"a pair and the terminator into 2", "\xF0\x9F\x98\x80", -1, 2, 0},
    };
    std::vector<os::wchar> room(300);
    for (const Bound& b : bounds) {
        EXPECT_EQ(b.expected, os::Utf8ToUtf16(b.in.c_str(), b.length, room.data(), b.capacity))
            << b.what;
        if (b.expected > 0 && b.length < 0) {
            EXPECT_EQ(0, room[static_cast<std::size_t>(b.expected - 1)]) << b.what;
        }
        if (b.expected > 1) {
            EXPECT_EQ(0xDE00, room[static_cast<std::size_t>(b.expected - (b.length < 0 ? 2 : 1))])
                << b.what << ": ends in a low half";
        }
    }
    EXPECT_EQ(0, os::Utf8ToUtf16(euro, 0, wide, 8));
    EXPECT_EQ(1, os::Utf8ToUtf16("", -1, wide, 8));

    const os::wchar text[] = {0x20AC, 0x41, 0};
    char narrow[8];
    EXPECT_EQ(5, os::Utf16ToUtf8(text, -1, nullptr, 0));
    EXPECT_EQ(5, os::Utf16ToUtf8(text, -1, narrow, 5));
    EXPECT_STREQ(
        "\xE2\x82\xAC"
        "A",
        narrow);
    EXPECT_EQ(0, os::Utf16ToUtf8(text, -1, narrow, 4));
    EXPECT_EQ(0, os::Utf16ToUtf8(text, 1, narrow, 2)) << "a character is not cut";
    EXPECT_EQ(4, os::Utf16ToUtf8(text, 2, narrow, 4));
    EXPECT_EQ(0, os::Utf16ToUtf8(text, 0, narrow, 8));

    EXPECT_EQ(2u, os::WideLength(text));
    EXPECT_EQ(0u, os::WideLength(OS_W("")));
}

// The narrow code page holds ASCII on every system.
TEST(OsText, Utf16ToAnsiCarriesAscii) {
    char narrow[16];
    ASSERT_EQ(6, os::Utf16ToAnsi(OS_W("C:\\ab"), -1, narrow, sizeof narrow));
    EXPECT_STREQ("C:\\ab", narrow);
}

namespace {

// The table of FindZeroByteFindsTheFirstZeroFromAnyStart, for one scan.
void ZeroScanFindsTheFirstZeroFromAnyStart(const char* (*scan)(const char*, std::size_t)) {
    std::vector<char> buffer(64 + 16, '\x80');
    for (std::size_t i = 0; i < buffer.size(); i += 3) buffer[i] = '\x01';
    for (std::size_t start = 0; start < 16; ++start) {
        const char* text = buffer.data() + start;
        for (std::size_t length = 0; length <= 64; ++length) {
            EXPECT_EQ(nullptr, scan(text, length)) << start << " " << length;
            for (std::size_t zero = 0; zero < length; ++zero) {
                buffer[start + zero] = 0;
                if (zero + 1 < length) buffer[start + length - 1] = 0;  // a later one
                EXPECT_EQ(text + zero, scan(text, length)) << start << " " << length << " " << zero;
                buffer[start + zero] = (start + zero) % 3 == 0 ? '\x01' : '\x80';
                buffer[start + length - 1] = (start + length - 1) % 3 == 0 ? '\x01' : '\x80';
            }
        }
    }
}

}  // namespace

// The first zero byte wherever it lies against word and 16-byte block
// boundaries, from any start, with high bytes beside it (0x80 and 0x01 are
// what a word-at-a-time test could confuse with a zero), and none at all;
// by the scan this processor takes and by the one for a processor without
// SSE2.
TEST(OsText, FindZeroByteFindsTheFirstZeroFromAnyStart) {
    for (const auto scan : {&os::FindZeroByte, &os::FindZeroByteInWords}) {
        SCOPED_TRACE(scan == &os::FindZeroByte ? "FindZeroByte" : "FindZeroByteInWords");
        ZeroScanFindsTheFirstZeroFromAnyStart(scan);
    }
}
