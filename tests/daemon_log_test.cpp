// The daemon's own log: line format, the two alternating files and their
// limit, cut lines, a failed switch, and lines from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "libsrc/Daemon.h"
#include "support/DaemonPeers.h"
#include "support/TestSeam.h"
#include "os/testing.h"

namespace {

// Drives the log through OpenLog, DaemonLog and CloseLog, then reads the files back and checks
// their bytes. The fixture derives a folder from the test's name and deletes both log files first,
// so that sizes and line counts start from nothing. Lines splits what was read and IsStamped
// checks the time stamp, which leaves the rest of a line to be compared exactly. The limit given
// to OpenLog sets the scene: 50 or 100 bytes bring the switch within a few lines, 1 << 20 keeps
// the output in the first file.
const std::size_t kStampLength = 22;  // "YYYY/MM/DD HH:MM:SS | "

bool IsStamped(const std::string& line) {
    if (line.size() < kStampLength) return false;
    const char* pattern = "dddd/dd/dd dd:dd:dd | ";
    // Checks the shape and not the values: a 'd' stands for one digit, so month 99 would pass.
    // Bytes after the stamp are ignored.
    for (std::size_t i = 0; i < kStampLength; ++i) {
        const char c = line[i];
        if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    return true;
}

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each piece keeps its line feed, so its size is the number of bytes the line takes in the
    // file.
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(bytes.substr(start, end - start + 1));
    // A tail without a line feed counts as a line too: "a\nb" gives "a\n" and "b".
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

class DaemonLogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder = DaemonTestFolder(std::string("daemon_log_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        a = folder + "daemon_a.log";
        b = folder + "daemon_b.log";
        os::RemoveFile(a.c_str());  // left by an earlier run
        os::RemoveFile(b.c_str());
    }
    std::string folder, a, b;
};

TEST_F(DaemonLogFiles, ThirdLineOfFortyBytesGoesToTheOtherFileWhichStartsEmpty) {
    {
        // These 30 bytes would show up as an extra first line of in_b if the switch appended to
        // the file instead of emptying it.
        std::FILE* old = std::fopen(b.c_str(), "wb");
        ASSERT_NE(nullptr, old);
        std::fputs("left over from an earlier run\n", old);
        std::fclose(old);
    }
    CDaemon daemon;
    ASSERT_TRUE(daemon.OpenLog(a.c_str(), b.c_str(), 100));
    // 22 bytes of time stamp and 18 of message: 40 bytes a line.
    for (int i = 1; i <= 5; ++i) daemon.DaemonLog("message number %02d\n", i);

    const std::vector<std::string> in_a = Lines(ReadFileBytes(a));
    const std::vector<std::string> in_b = Lines(ReadFileBytes(b));
    ASSERT_EQ(1u, in_a.size());  // lines 1 and 2 were overwritten by line 5
    ASSERT_EQ(2u, in_b.size());
    EXPECT_EQ(40u, in_b[0].size());
    EXPECT_TRUE(IsStamped(in_b[0]));
    EXPECT_EQ("message number 03\n", in_b[0].substr(kStampLength));
    EXPECT_EQ("message number 04\n", in_b[1].substr(kStampLength));
    EXPECT_EQ("message number 05\n", in_a[0].substr(kStampLength));
}

TEST_F(DaemonLogFiles, FirstFileHoldsLinesUpToTheLimit) {
    CDaemon daemon;
    ASSERT_TRUE(daemon.OpenLog(a.c_str(), b.c_str(), 100));
    daemon.DaemonLog("message number %02d\n", 1);
    daemon.DaemonLog("message number %02d\n", 2);
    EXPECT_EQ(80u, ReadFileBytes(a).size());
    EXPECT_EQ("", ReadFileBytes(b));
}

TEST_F(DaemonLogFiles, LogIsOffUntilOpened) {
    CDaemon daemon;
    daemon.DaemonLog("nobody reads this %d\n", 1);
    EXPECT_FALSE(os::PathExists(a.c_str()));
    ASSERT_TRUE(daemon.OpenLog(a.c_str(), b.c_str(), 1000));
    daemon.CloseLog();
    daemon.DaemonLog("after the close\n");
    EXPECT_EQ("", ReadFileBytes(a));
}

TEST_F(DaemonLogFiles, LineIsCutAtTheBufferSize) {
    CDaemon daemon;
    ASSERT_TRUE(daemon.OpenLog(a.c_str(), b.c_str(), 1 << 20));
    // The line feed is not at issue here: the message has none, and the cut leaves 'L' as the last
    // byte.
    daemon.DaemonLog("%s", std::string(5000, 'L').c_str());
    const std::string bytes = ReadFileBytes(a);
    // The stamp counts towards the size, so the message gets 22 bytes less than this.
    EXPECT_EQ(static_cast<std::size_t>(CDaemon::kLogLineSize - 1), bytes.size());
    EXPECT_TRUE(IsStamped(bytes));
}

// A file that cannot be created turns the log off, without harm.
TEST_F(DaemonLogFiles, FailedSwitchTurnsTheLogOff) {
    CDaemon daemon;
    const std::string nowhere = folder + "missing" + OS_SEP + "b.log";
    // OpenLog succeeds although the second path cannot be created; the failure comes with the
    // switch. One 40-byte line fits into 50 bytes, a second does not.
    ASSERT_TRUE(daemon.OpenLog(a.c_str(), nowhere.c_str(), 50));
    daemon.DaemonLog("message number %02d\n", 1);
    daemon.DaemonLog("message number %02d\n", 2);  // would switch to the missing folder
    daemon.DaemonLog("message number %02d\n", 3);
    EXPECT_LT(TestSeam::LogFd(daemon), 0);
    EXPECT_EQ(1u, Lines(ReadFileBytes(a)).size());
}

// The lines of several threads each arrive whole.
TEST_F(DaemonLogFiles, LinesFromSeveralThreadsStayWhole) {
    CDaemon daemon;
    ASSERT_TRUE(daemon.OpenLog(a.c_str(), b.c_str(), 1 << 20));
    const int kThreads = 4, kLines = 100;
    std::vector<std::thread> threads;
    // t is captured by value, because the loop goes on changing it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&daemon, t] {
            for (int i = 0; i < kLines; ++i)
                daemon.DaemonLog("Daemonlib[%s]:%d, thread %d line %03d.\n", "x", 1, t, i);
        });
    for (std::thread& t : threads) t.join();
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "Daemonlib[x]:1, thread %d line %03d.\n", t, i);
            expected.push_back(text);
        }
    std::vector<std::string> messages;
    for (const std::string& line : Lines(ReadFileBytes(a))) {
        ASSERT_TRUE(IsStamped(line)) << line;
        messages.push_back(line.substr(kStampLength));
    }
    // The order between threads is arbitrary, so both lists are sorted. Equality then means that
    // all 400 lines arrived once each, with none torn or missing.
    std::sort(expected.begin(), expected.end());
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(expected, messages);
}

}  // namespace
