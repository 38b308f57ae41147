// The debug log: its switches, file name, line format, cuts, UTF-8 output of
// UTF-16 lines, the test-log mutexes, and the UTF-16 formatter under it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "log/DebugLog.h"
#include "log/DebugLogFile.h"
#include "log/WideFormat.h"
#include "os/testing.h"
#include "support/DebuggerOutput.h"
#include "support/SettingsScope.h"

namespace {

// Writes through DebugLog and DebugLogW under chosen switches, then compares the log file, the
// debugger output and the named mutexes with what those switches should give. DebugLogScope sets
// the switches for a block, and its NewText returns what the file gained since then, so each check
// sees its own lines. Patterns built from kStamp match the time stamp and ids, whose values vary
// from run to run. The last tests call the two helpers directly: the UTF-8 conversion that cuts at
// whole characters and the UTF-16 formatter.
typedef std::basic_string<os::wchar> wide;

// Widens byte by byte, which is right for ASCII alone: a UTF-8 sequence would become several wrong
// characters.
wide W(const char* ascii) {
    wide out;
    for (; *ascii != 0; ++ascii) out.push_back(static_cast<os::wchar>(*ascii));
    return out;
}

// The path separator tells the platforms apart: a backslash means Windows, where the log ends its
// lines with a carriage return and a line feed.
const char* LineEnd() { return OS_SEP_CHAR == '\\' ? "\r\n" : "\n"; }

const char* kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \t";
const std::size_t kStampLength = 25;  // "2024/03/05 14:07:09:042 \t"

// Where the line that carries `message` from this thread begins.
std::size_t LineStartOf(const std::string& text, const std::string& message) {
    // The ids are those of the calling thread, so a line written by another thread is not found.
    const std::string ids = "[" + std::to_string(os::CurrentProcessId()) + "][" +
                            std::to_string(os::CurrentThreadId()) + "] ";
    const std::size_t at = text.find(ids + message);
    // A match with fewer than 25 bytes before it has no room for a stamp. It is reported as not
    // found, since the unsigned subtraction would wrap round.
    return at == std::string::npos || at < kStampLength ? std::string::npos : at - kStampLength;
}

class DebugLogTest : public ::testing::Test {
protected:
    // No "Common.ini" beside the program: default service name and path.
    CommonIniScope m_no_settings{std::string(), false};
};

TEST_F(DebugLogTest, SwitchOffWritesNothing) {
    {
        DebugLogScope on(1);  // the file exists and is open from here on
        DebugLog("[Test] opening line");
    }
    // Taken after the opening line, so the comparison at the end covers both silent cases: a
    // switch set to 0 and a key that is gone.
    std::string before;
    ReadWholeFile(DebugLogScope::FilePath(), &before);
    {
        DebugLogScope off(0);
        EXPECT_EQ(0u, s_dump_msg);
        DebugLog("[Test] silent %d", 1);
        DebugLogW(OS_W("[Test] silent wide %d"), 2);
    }
    // The scope deleted the key: with no key at all every switch is 0.
    EXPECT_EQ(0u, s_dump_msg);
    EXPECT_EQ(0u, s_auto_test_log);
    DebugLog("[Test] silent %d", 3);
    std::string after;
    ReadWholeFile(DebugLogScope::FilePath(), &after);
    EXPECT_EQ(before, after);
}

TEST_F(DebugLogTest, SwitchOnWritesTimeStampedLinesToTheProgramsFile) {
    DebugLogScope on(1);
    EXPECT_EQ(1u, s_dump_msg);
    DebugLog("[Test] narrow %s %d", "line", 42);
    DebugLogW(OS_W("[Test] wide %s %03d"), OS_W("line"), 7);

    std::string file;
    ASSERT_TRUE(ReadWholeFile(DebugLogScope::FilePath(), &file))
        << "no log file at " << DebugLogScope::FilePath();
    // The first line must carry exactly this process and thread, the second any numbers. The
    // anchors at both ends rule out further text before, between or after the two lines.
    const std::regex expected(
        std::string("^") + kStamp + "\\[" + std::to_string(os::CurrentProcessId()) + "\\]\\[" +
        std::to_string(os::CurrentThreadId()) + "\\] \\[Test\\] narrow line 42" + LineEnd() +
        kStamp + "\\[[0-9]+\\]\\[[0-9]+\\] \\[Test\\] wide line 007" + LineEnd() + "$");
    EXPECT_TRUE(std::regex_match(on.NewText(), expected)) << on.NewText();
    // Earlier lines stay: the file is only ever appended to.
    EXPECT_GE(file.size(), on.NewText().size());
}

TEST_F(DebugLogTest, LongLinesAreCutAt1023WithoutTheirLineFeed) {
    const std::regex cut_head(std::string("^") + kStamp + "\\[[0-9]+\\]\\[[0-9]+\\] $");
    const std::regex next_line(std::string("^") + kStamp + "\\[[0-9]+\\]\\[[0-9]+\\] after" +
                               LineEnd() + "$");
    for (bool wide_entry : {false, true}) {
        SCOPED_TRACE(wide_entry);
        // A scope for each round makes NewText start at this round's first line; otherwise the
        // offset of 1023 below would include the round before.
        DebugLogScope on(1);
        const std::string narrow(2000, 'x');
        const wide long_wide(2000, static_cast<os::wchar>('x'));
        if (wide_entry)
            DebugLogW(OS_W("%s"), long_wide.c_str());
        else
            DebugLog("%s", narrow.c_str());
        // This line marks where the cut one stops, as there is no line feed to look for.
        DebugLog("after");
        const std::string text = on.NewText();
        const std::size_t next = LineStartOf(text, "after");
        ASSERT_NE(std::string::npos, next) << text;
        // The cut line runs straight into the next one's time stamp.
        EXPECT_EQ(1023u, next);
        // The first "] " closes the thread id, because the two ids are joined by "][" without a
        // space. With ids of four digits the message starts at 25 + 13 = 38 and holds 1023 - 38 =
        // 985 letters.
        const std::size_t message = text.find("] ") + 2;
        EXPECT_TRUE(std::regex_match(text.substr(0, message), cut_head)) << text;
        // Finding nothing but 'x' up to the next stamp also shows that no part of a line end was
        // written.
        EXPECT_EQ(std::string::npos, text.substr(message, next - message).find_first_not_of('x'));
        EXPECT_TRUE(std::regex_match(text.substr(next), next_line)) << text.substr(next);
    }
}

TEST_F(DebugLogTest, WideLinesAreWrittenInUtf8) {
    DebugLogScope on(1);
    // "café €" and U+1F600 as a surrogate pair; %hs takes a UTF-8 text.
    const os::wchar word[] = {'c', 'a', 'f', 0xE9, ' ', 0x20AC, ' ', 0xD83D, 0xDE00, 0};
    DebugLogW(OS_W("[Test] %s %hs"), word, "\xC3\xA9t\xC3\xA9");
    const std::string text = on.NewText();
    // The two surrogates must come out as one character of four bytes: 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, in UTF-8 F0 9F 98 80. Converted one by one they would give two sequences of
    // three bytes.
    EXPECT_NE(std::string::npos,
              text.find("[Test] caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9t\xC3\xA9" +
                        std::string(LineEnd())))
        << text;
}

TEST_F(DebugLogTest, Utf8FormThatDoesNotFitIsCutAtAWholeCharacter) {
    DebugLogScope on(1);
    const wide euros(1000, static_cast<os::wchar>(0x20AC));  // 3000 UTF-8 bytes
    DebugLogW(OS_W("%s"), euros.c_str());
    DebugLog("after");
    const std::string text = on.NewText();
    const std::size_t next = LineStartOf(text, "after");
    ASSERT_NE(std::string::npos, next) << text;
    // At most 2047 bytes, ending with the last whole euro sign that fits,
    // and no line feed.
    const std::string line = text.substr(0, next);
    const std::size_t message = line.find("] ") + 2;
    // With ids of four digits the text before the message takes 38 bytes. That leaves 2009, room
    // for 669 signs of three bytes, and the line ends at 38 + 2007 = 2045.
    EXPECT_LE(line.size(), 2047u);
    // More than 2044 bytes means that one more sign would not have fitted, so the cut comes no
    // earlier than it must.
    EXPECT_GT(line.size(), 2047u - 3);
    // A remainder would mean that a sign was split.
    EXPECT_EQ(0u, (line.size() - message) % 3);
    EXPECT_EQ("\xE2\x82\xAC", line.substr(line.size() - 3));
    EXPECT_EQ(std::string::npos, line.find('\n'));
}

// The switches are read under "ServiceRegPath", a backslash and
// "ServiceName" of the executable's "Common.ini", not under the defaults;
// a value that is missing leaves only its own switch 0.
TEST_F(DebugLogTest, SwitchesComeFromTheKeyThatCommonIniNames) {
    DebugLogScope defaults(1, 0x1);  // what the default key says
    const os::wchar* key = OS_W("Software\\Ostravine\\LogKeyTest\\Log Key Service");
    struct Case {
        bool dump_msg_present;
        std::uint32_t dump_msg;
        bool auto_test_log_present;
        std::uint32_t auto_test_log;
    };
    const Case cases[] = {
        {true, 1, true, 0x100},
        {false, 0, true, 0x100},
        {true, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dump_msg_present << c.auto_test_log_present);
        // Path and name from this file, joined by a backslash, give exactly the key above.
        CommonIniScope settings(
            "[Settings]\nServiceName=Log Key Service\n"
            "ServiceRegPath=Software\\Ostravine\\LogKeyTest\n");
        // Clears what the case before wrote. Without this the second case would still find DumpMsg
        // at 1 and could not show a missing value.
        os::DeleteMachineKey(key);
        if (c.dump_msg_present) {
            ASSERT_TRUE(os::WriteMachineDword(key, OS_W("DumpMsg"), c.dump_msg));
        }
        if (c.auto_test_log_present) {
            ASSERT_TRUE(os::WriteMachineDword(key, OS_W("DumpAutoTestLog"), c.auto_test_log));
        }
        // The switches are variables that keep their values until they are loaded again, so this
        // must follow the writes.
        LoadLogSwitches();
        EXPECT_EQ(c.dump_msg, s_dump_msg);
        EXPECT_EQ(c.auto_test_log, s_auto_test_log);
        // Holds in both directions: 0x100 brings the mutex into being, and the last case, with no
        // value, must make it go away again.
        EXPECT_EQ(c.auto_test_log != 0, os::GlobalMutexExists("Global\\SharingTest_WriteMutex"));
        // This mutex belongs to a bit within 0x10001, and 0x100 shares none of those.
        EXPECT_FALSE(os::GlobalMutexExists("Global\\HaredwareTest_WriteMutex"));
    }
    os::DeleteMachineKey(key);
    // The subkey is deleted first, so that its parent is empty when its turn comes.
    os::DeleteMachineKey(OS_W("Software\\Ostravine\\LogKeyTest"));
}

// The argument points into the caller's array, which must outlive the thread; the test waits for
// its threads before it returns.
unsigned OS_CALLBACK LogFromThread(void* argument) {
    const int index = *static_cast<int*>(argument);
    for (int i = 0; i < 50; ++i) {
        // Even lines take the narrow entry and odd ones the wide entry, so the two compete with
        // each other as well as with themselves.
        if (i % 2 == 0)
            DebugLog("[Test] thread %d line %d", index, i);
        else
            DebugLogW(OS_W("[Test] thread %d line %d"), index, i);
    }
    return 0;
}

TEST_F(DebugLogTest, LinesFromManyThreadsNeverInterleave) {
    DebugLogScope on(1);
    int indexes[4] = {0, 1, 2, 3};
    os::thread_t threads[4];
    for (int i = 0; i < 4; ++i) threads[i] = os::StartThread(LogFromThread, &indexes[i]);
    for (os::thread_t thread : threads) {
        ASSERT_NE(nullptr, thread);
        os::WaitThread(thread, -1);
        os::CloseThread(thread);
    }
    // Splitting at the line feed leaves the carriage return of a Windows line end on the piece,
    // hence the optional \r.
    const std::regex whole_line(std::string("^") + kStamp +
                                "\\[[0-9]+\\]\\[[0-9]+\\] \\[Test\\] thread [0-3] line [0-9]+\r?$");
    const std::string text = on.NewText();
    int lines = 0;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        EXPECT_TRUE(std::regex_match(text.substr(at, end - at), whole_line))
            << text.substr(at, end - at);
        ++lines;
    }
    // Four threads of 50 lines each. The pattern catches mixed lines, the count catches lost ones.
    EXPECT_EQ(200, lines);

    // The debugger output's lines, the same messages without their stamps.
    if (!DebuggerOutputCollected()) return;
    const std::regex message("\\[Test\\] thread [0-3] line [0-9]+");
    const std::string output = CollectedDebuggerOutput();
    lines = 0;
    for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos;
         at = end + 1) {
        EXPECT_TRUE(std::regex_match(output.substr(at, end - at), message))
            << output.substr(at, end - at);
        ++lines;
    }
    EXPECT_EQ(200, lines);
}

// Where a debugger shows each message of OutputDebugString apart, the
// stand-in on POSIX (standard error) ends each with its own line end: a
// message that has one keeps it, one that has none is given it.
TEST_F(DebugLogTest, DebuggerOutputIsOneMessagePerLine) {
    if (!DebuggerOutputCollected()) GTEST_SKIP() << "the system keeps its debugger output";
    DebugLogScope on(1);
    // Output from before this point is skipped by its length in the comparison below.
    const std::string before = CollectedDebuggerOutput();
    DebugLog("[Test] one %d", 1);
    DebugLogW(OS_W("[Test] two %hs"), "\xC3\xA9");
    DebugLog("[Test] three\n");
    // An empty message still makes a line, which is the second of the two line feeds after
    // "three".
    os::DebuggerOutput("");
    os::DebuggerOutputW(OS_W("[Test] four"));
    // Called directly, the output is not cut: all 2000 characters arrive, where DebugLog would
    // have stopped at its line limit.
    os::DebuggerOutput(std::string(2000, 'x').c_str());
    EXPECT_EQ("[Test] one 1\n[Test] two \xC3\xA9\n[Test] three\n\n[Test] four\n" +
                  std::string(2000, 'x') + "\n",
              CollectedDebuggerOutput().substr(before.size()));
}

TEST(Utf16ToUtf8CutTest, KeepsWholeCharactersOnly) {
    struct Case {
        wide text;
        int capacity;
        std::string expected;
    };
    const os::wchar pair[] = {'a', 0xD83D, 0xDE00, 0};
    const os::wchar lone[] = {'a', 0xD800, 'b', 0};
    // The capacity includes the terminating zero. The pair after 'a' needs 1 + 4 + 1 = 6 bytes, so
    // at 5 the whole pair is dropped and "a" remains.
    const Case cases[] = {
        {W("abc"), 4, "abc"},
        {W("abc"), 3, "ab"},
        {wide(1, 0xE9), 2, ""},  // two bytes do not fit one
        {wide(1, 0xE9), 3, "\xC3\xA9"},
        {pair, 5, "a"},  // never half a pair
        {pair, 6, "a\xF0\x9F\x98\x80"},
        {lone, 8,
         "a\xEF\xBF\xBD"
         "b"},  // a lone surrogate is U+FFFD
        {lone, 4, "a"},
    };
    for (const Case& c : cases) {
        char out[16];
        const int n =
            Utf16ToUtf8Cut(c.text.c_str(), static_cast<int>(c.text.size()), out, c.capacity);
        EXPECT_EQ(c.expected, std::string(out)) << c.capacity;
        // The result counts bytes without the terminating zero, and after a cut it is the length
        // of what was kept.
        EXPECT_EQ(static_cast<int>(c.expected.size()), n);
    }
}

TEST_F(DebugLogTest, TestLogMutexesFollowTheBits) {
    const char* const names[5] = {
        "Global\\HaredwareTest_WriteMutex", "Global\\M3u8Test_WriteMutex",
        "Global\\SharingTest_WriteMutex",   "Global\\RTSPTest_WriteMutex",
        "Global\\ZozoduTest_WriteMutex",
    };
    struct Case {
        std::uint32_t bits;
        bool exists[5];
    };
    // 0x2 is a bit that no mutex answers to. The order matters too: the third case needs the
    // mutexes of the second to be gone, and the last needs all of them gone.
    const Case cases[] = {
        {0x2, {false, false, false, false, false}},
        {0x10001, {true, false, false, false, true}},
        {0x01110, {false, true, true, true, false}},
        {0x0, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        DebugLogScope scope(0, c.bits);
        // The test-log bits do not turn the debug log itself on.
        EXPECT_EQ(0u, s_dump_msg);
        EXPECT_EQ(c.bits, s_auto_test_log);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(c.exists[i], os::GlobalMutexExists(names[i])) << names[i];
    }
}

TEST(WideFormatTest, Conversions) {
    os::wchar out[64];
    FormatWide(out, 64, OS_W("%d|%i|%u|%x|%X|%03d|%-4d|%4d|%%"), -12, 7, 4000000000u, 255, 255, 5,
               3, 3);
    EXPECT_EQ(W("-12|7|4000000000|ff|FF|005|3   |   3|%"), wide(out));
    // In this formatter %s and %ls take UTF-16 text and %hs takes narrow text, whatever the
    // platform's own wprintf does. A precision limits the length, so "cut" becomes "cu".
    FormatWide(out, 64, OS_W("%s|%ls|%hs|%c|%5s|%-5s|%.2s"), OS_W("wide"), OS_W("ls"), "narrow",
               'c', OS_W("r"), OS_W("l"), OS_W("cut"));
    EXPECT_EQ(W("wide|ls|narrow|c|    r|l    |cu"), wide(out));
    // The smallest int is written as a subtraction because 2147483648 does not fit an int. Null
    // texts print as "(null)".
    FormatWide(out, 64, OS_W("%s %hs %d"), static_cast<const os::wchar*>(nullptr),
               static_cast<const char*>(nullptr), -2147483647 - 1);
    EXPECT_EQ(W("(null) (null) -2147483648"), wide(out));
    // The star takes its width, 4, from the arguments. An unknown conversion such as %q and a lone
    // % at the end are copied as they stand.
    FormatWide(out, 64, OS_W("%*d|%.3d|%+d|%#x|%q|%"), 4, 9, 9, 9, 255);
    EXPECT_EQ(W("   9|009|+9|0xff|%q|%"), wide(out));
    // Cut at capacity - 1 and terminated.
    EXPECT_EQ(5, FormatWide(out, 6, OS_W("%s"), OS_W("0123456789")));
    // The 5 returned above is the number of characters written, not the 10 that the full text
    // would need as snprintf would report.
    EXPECT_EQ(W("01234"), wide(out));
}

}  // namespace
