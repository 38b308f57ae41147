// CRoleLex driven from a socket pair (socket mode) and from files and pipes
// (file mode).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libsrc/RoleLex.h"
#include "support/AgentClient.h"
#include "support/FakeAgent.h"
#include "os/testing.h"

namespace {

// A reader attached to one end of a loopback TCP pair; the test writes the
// other end.
class SocketLex : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoopbackPair(&m_near, &m_far));
        lex.AttachSocket(m_near);
    }
    void TearDown() override {
        os::CloseSocket(m_near);
        os::CloseSocket(m_far);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(static_cast<int>(bytes.size()),
                  os::Send(m_far, bytes.data(), static_cast<int>(bytes.size())));
    }
    // Fills until `count` bytes are buffered in all.
    void FillTo(int count) {
        while (lex.Length() < count) ASSERT_TRUE(lex.Fill());
        ASSERT_EQ(count, lex.Length());
    }
    // Sends and fills until all the bytes are buffered.
    void Feed(const std::string& bytes) {
        Send(bytes);
        int got = 0;
        while (got < static_cast<int>(bytes.size())) {
            const int start =
                lex.Position() == lex.Length() ? 0 : lex.Length();  // where Fill puts them
            ASSERT_TRUE(lex.Fill());
            got += lex.Length() - start;
        }
    }
    void CloseFar() {
        os::CloseSocket(m_far);
        m_far = os::kNoSocket;
    }
    CRoleLex lex;
    os::socket_t m_near = os::kNoSocket;
    os::socket_t m_far = os::kNoSocket;
};

// A reader in file mode over a file written by the test.
class FileLex : public ::testing::Test {
protected:
    void Open(const std::string& bytes) {
        m_path = TestFolder("role-lex") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::FILE* file = os::OpenFile(m_path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        m_fd = os::OpenDescriptor(m_path.c_str());
        ASSERT_NE(-1, m_fd);
        lex.AttachFile(m_fd);
    }
    void TearDown() override {
        os::CloseDescriptor(m_fd);
        if (!m_path.empty()) os::RemoveFile(m_path.c_str());
    }
    CRoleLex lex;
    std::string m_path;
    int m_fd = -1;
};

std::string Token(const CRoleLex& lex) {
    return std::string(lex.m_token, static_cast<std::size_t>(lex.m_token_len));
}

TEST(RoleLex, IdleReaderReadsNothing) {
    CRoleLex lex;
    EXPECT_EQ(CRoleLex::kSocket, lex.m_flags);
    EXPECT_EQ(-1, lex.m_fd);
    EXPECT_EQ(nullptr, lex.Buffer());
    EXPECT_FALSE(lex.Fill());
    EXPECT_EQ(0, lex.ReadUntil('\r'));
    EXPECT_EQ(0, lex.ReadFixed(10));
    EXPECT_EQ(0, lex.m_status);  // unchanged
}

TEST_F(SocketLex, ReadUntilSkipsLeadingBlanksAndStopsOnTheDelimiter) {
    Feed(" \t value: a b \r\nnext");
    EXPECT_EQ(11, lex.ReadUntil('\r'));
    EXPECT_EQ("value: a b ", Token(lex));
    EXPECT_EQ(LEX_OK, lex.m_status);
    EXPECT_EQ('\r', lex.Buffer()[lex.Position()]);  // the delimiter is not consumed
    EXPECT_EQ(lex.m_small, lex.m_token);
}

TEST_F(SocketLex, EndOfBufferWithTheStreamOpen) {
    // Only blanks: consumed, empty token, more to come.
    Feed("  \t ");
    EXPECT_EQ(0, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_MORE, lex.m_status);
    EXPECT_EQ(lex.Length(), lex.Position());
    // A partial token: its bytes are consumed and returned.
    Feed("abc");
    EXPECT_EQ(3, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_MORE, lex.m_status);
    EXPECT_STREQ("abc", lex.m_token);
    EXPECT_EQ(0, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_MORE, lex.m_status);
    // A Fill after everything was consumed starts at the buffer's beginning.
    Send("de\r");
    ASSERT_TRUE(lex.Fill());
    EXPECT_EQ(0, lex.Position());
    EXPECT_GE(lex.Length(), 1);
    FillTo(3);
    EXPECT_EQ(2, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_OK, lex.m_status);
}

TEST_F(SocketLex, LineFeedsAreBlanksOnlyWhenAsked) {
    Feed("\nx\r\n\ny\r");
    EXPECT_EQ(2, lex.ReadUntil('\r'));
    EXPECT_STREQ("\nx", lex.m_token);
    lex.Consume(2);
    lex.m_mode = CRoleLex::kSkipLineFeeds;
    EXPECT_EQ(1, lex.ReadUntil('\r'));
    EXPECT_STREQ("y", lex.m_token);
}

TEST_F(SocketLex, TokenBufferSizes) {
    Feed(std::string(1023, 'a') + "\r" + std::string(1024, 'b') + "\r" + "c\r");
    EXPECT_EQ(1023, lex.ReadUntil('\r'));
    EXPECT_EQ(lex.m_small, lex.m_token);
    EXPECT_EQ(std::string(1023, 'a'), lex.m_token);
    lex.Consume(1);
    EXPECT_EQ(1024, lex.ReadUntil('\r'));
    ASSERT_NE(nullptr, lex.m_big);
    EXPECT_EQ(lex.m_big, lex.m_token);
    EXPECT_EQ(std::string(1024, 'b'), lex.m_token);
    lex.Consume(1);
    // The big buffer lives until a read that needs only the small one.
    EXPECT_EQ(1, lex.ReadUntil('\r'));
    EXPECT_EQ(nullptr, lex.m_big);
    EXPECT_EQ(lex.m_small, lex.m_token);
}

TEST_F(SocketLex, FixedReads) {
    EXPECT_EQ(0, lex.ReadFixed(0));
    EXPECT_STREQ("", lex.m_token);
    const std::string bytes(1000, 'q');
    Feed(bytes);
    lex.m_status = 0;
    EXPECT_EQ(1000, lex.ReadFixed(3000));
    EXPECT_EQ(LEX_MORE, lex.m_status);
    EXPECT_EQ(lex.Length(), lex.Position());
    EXPECT_EQ(bytes, lex.m_token);
    EXPECT_EQ(lex.m_big, lex.m_token);  // above 1024: the big buffer

    Feed("0123456789");
    lex.m_status = 0;
    EXPECT_EQ(4, lex.ReadFixed(4));
    EXPECT_STREQ("0123", lex.m_token);
    EXPECT_EQ(0, lex.m_status);  // a complete read leaves the status alone
    EXPECT_EQ(nullptr, lex.m_big);
    EXPECT_EQ(0, lex.ReadFixed(-1));  // a negative count takes nothing
    EXPECT_EQ(6, lex.Length() - lex.Position());
}

TEST_F(SocketLex, FullBufferMovesOnlyWhatIsUnread) {
    std::string bytes;
    for (int i = 0; i < CRoleLex::kBufferSize + 100; ++i) bytes += static_cast<char>('A' + i % 26);
    Send(bytes);
    FillTo(CRoleLex::kBufferSize);
    // Full and unread: nothing is received.
    EXPECT_TRUE(lex.Fill());
    EXPECT_EQ(CRoleLex::kBufferSize, lex.Length());
    EXPECT_EQ(0, lex.Position());
    EXPECT_EQ(0, lex.Buffer()[lex.Length()]);
    // Part consumed: the rest moves to the front and the free room fills.
    lex.Consume(8000);
    ASSERT_TRUE(lex.Fill());
    FillTo(CRoleLex::kBufferSize - 8000 + 100);
    EXPECT_EQ(0, lex.Position());
    EXPECT_EQ(bytes.substr(8000),
              std::string(lex.Buffer(), static_cast<std::size_t>(lex.Length())));
}

TEST_F(SocketLex, PeerCloseEndsTheInput) {
    Feed("tail");
    CloseFar();
    EXPECT_EQ(4, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_MORE, lex.m_status);  // the close is not known yet
    EXPECT_FALSE(lex.Fill());
    EXPECT_TRUE(lex.m_flags & CRoleLex::kEnded);
    EXPECT_EQ(0, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_END, lex.m_status);
    EXPECT_EQ(0, lex.ReadFixed(5));
    EXPECT_EQ(LEX_END, lex.m_status);
    // Attaching again starts afresh.
    lex.AttachSocket(m_near);
    EXPECT_EQ(CRoleLex::kOwnsBuffer | CRoleLex::kSocket, lex.m_flags);
    EXPECT_EQ(0, lex.Length());
}

TEST_F(SocketLex, AReadPositionBeyondTheDataIsLowered) {
    Feed("ab\r");
    lex.Consume(50);
    EXPECT_EQ(0, lex.ReadUntil('\r'));
    EXPECT_EQ(lex.Length(), lex.Position());
    EXPECT_EQ(LEX_MORE, lex.m_status);

    // Fill lowers it too: an owner that stepped past the end of a full
    // buffer has consumed it all, and the next bytes start the buffer.
    Feed(std::string(CRoleLex::kBufferSize, 'f'));
    ASSERT_EQ(CRoleLex::kBufferSize, lex.Length());
    lex.Consume(CRoleLex::kBufferSize + 2);
    Send("tail");
    ASSERT_TRUE(lex.Fill());
    FillTo(4);
    EXPECT_EQ(0, lex.Position());
    EXPECT_EQ(4, lex.ReadFixed(4));
    EXPECT_STREQ("tail", lex.m_token);
}

TEST_F(SocketLex, RateLimitScalesEachReceive) {
    lex.m_rate = 1000;                           // one byte per millisecond
    lex.m_last_tick = os::TickCount() + 100000;  // no time has passed
    Send(std::string(4000, 'r'));
    EXPECT_TRUE(lex.Fill());
    EXPECT_EQ(0, lex.Length());
    // A few milliseconds allow a few bytes, never the whole 4000.
    lex.m_last_tick = os::TickCount() - 3;
    EXPECT_TRUE(lex.Fill());
    EXPECT_GE(lex.Length(), 1);
    EXPECT_LT(lex.Length(), 4000);
    // Below 1000 bytes per second nothing is allowed, and that is no close.
    lex.m_rate = 999;
    lex.m_last_tick = os::TickCount() - 50;
    const int before = lex.Length();
    EXPECT_TRUE(lex.Fill());
    EXPECT_EQ(before, lex.Length());
    EXPECT_FALSE(lex.m_flags & CRoleLex::kEnded);
}

TEST(RoleLexDatagram, OneDatagramPerFill) {
    os::SocketsStartup();
    const os::socket_t in = os::UdpSocket();
    const os::socket_t out = os::UdpSocket();
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(os::Bind(in, os::kLoopback, 0));
    ASSERT_TRUE(os::LocalAddress(in, &ip, &port));
    CRoleLex lex;
    lex.AttachSocket(in);
    lex.m_flags |= CRoleLex::kDatagram;
    ASSERT_EQ(5, os::SendTo(out, "first", 5, os::kLoopback, port));
    ASSERT_EQ(6, os::SendTo(out, "second", 6, os::kLoopback, port));
    ASSERT_TRUE(lex.Fill());
    EXPECT_EQ("first", std::string(lex.Buffer(), static_cast<std::size_t>(lex.Length())));
    ASSERT_TRUE(lex.Fill());
    EXPECT_EQ("firstsecond", std::string(lex.Buffer(), static_cast<std::size_t>(lex.Length())));
    os::CloseSocket(in);
    os::CloseSocket(out);
}

TEST_F(FileLex, TokensAcrossRefillsAndTheEnd) {
    // File mode refills by itself: a token may span any number of buffers.
    std::string line(20000, 'z');
    Open(" \t" + line + "\r\n" + "last");
    EXPECT_EQ(20000, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_OK, lex.m_status);
    EXPECT_EQ(line, lex.m_token);
    lex.Consume(2);
    // The end of the file ends the last token.
    EXPECT_EQ(4, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_OK, lex.m_status);
    EXPECT_STREQ("last", lex.m_token);
    EXPECT_EQ(0, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_END, lex.m_status);
}

TEST_F(FileLex, LongestTokenIsCut) {
    Open(std::string(CRoleLex::kLongestToken + 5, 'L') + "\r");
    EXPECT_EQ(CRoleLex::kLongestToken, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_OK, lex.m_status);
    EXPECT_EQ(static_cast<std::size_t>(CRoleLex::kLongestToken), std::strlen(lex.m_token));
    // The rest of the line stays unread.
    EXPECT_EQ(5, lex.ReadUntil('\r'));
}

TEST_F(FileLex, FixedReadsTakeAtMostAMillionBytes) {
    std::string bytes;
    for (int i = 0; i < CRoleLex::kBigSize + 10; ++i) bytes += static_cast<char>('0' + i % 10);
    Open(bytes);
    EXPECT_EQ(CRoleLex::kBigSize, lex.ReadFixed(CRoleLex::kBigSize + 10));
    EXPECT_EQ(0, std::memcmp(bytes.data(), lex.m_token, CRoleLex::kBigSize));
    EXPECT_EQ(0, lex.m_token[CRoleLex::kBigSize]);
    lex.m_status = 0;
    EXPECT_EQ(10, lex.ReadFixed(100));
    EXPECT_EQ(LEX_END, lex.m_status);
    EXPECT_EQ(bytes.substr(CRoleLex::kBigSize), lex.m_token);
}

TEST_F(FileLex, EmptyFile) {
    Open("");
    EXPECT_EQ(0, lex.ReadUntil('\r'));
    EXPECT_EQ(LEX_END, lex.m_status);
    EXPECT_FALSE(lex.Fill());
}

TEST(RoleLexPipe, PipeInPieces) {
    int fds[2];
    ASSERT_TRUE(os::MakePipe(fds));
    CRoleLex lex;
    lex.AttachFile(fds[0]);
    ASSERT_EQ(4, os::WriteDescriptor(fds[1], "ab\tc", 4));
    ASSERT_TRUE(lex.Fill());
    ASSERT_EQ(4, os::WriteDescriptor(fds[1], "d\r\n ", 4));
    EXPECT_EQ(5, lex.ReadUntil('\r'));  // refills from the pipe to the delimiter
    EXPECT_STREQ("ab\tcd", lex.m_token);
    lex.Consume(2);
    os::CloseDescriptor(fds[1]);
    EXPECT_EQ(0, lex.ReadUntil('\r'));  // blanks, then the end
    EXPECT_EQ(LEX_END, lex.m_status);
    os::CloseDescriptor(fds[0]);
}

}  // namespace
