// The agent exchange against the fake agent: reply parsing, the reply keys,
// the limits, the closing rules and reconnection, the request bytes.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/AgentClient.h"
#include "support/CountingAllocator.h"
#include "os/testing.h"
#include "support/TestSeam.h"

namespace {

typedef CClientMediaServer Client;

class Exchange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, c.client); }
    Client& client() { return *c.client; }
    AgentClient c;
};

const char kStateQuery[] = "OV_MS_ClientQuery\r\nFunction: GetServerState\r\n\r\n";

// A literal with its zero bytes.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

TEST_F(Exchange, EmptyReplyChangesOnlyCountAndBodyAndKeepsTheConnection) {
    ASSERT_EQ(0, c.Query(MakeReply(0, {"STATE: 4", "COUNT: 3"}, "xyz")));
    EXPECT_EQ(3, TestSeam::Fields(client()).m_count);
    EXPECT_EQ("xyz", TestSeam::Fields(client()).m_body);

    EXPECT_EQ(MS_RC_OK, c.Query("0\r\n\r\n"));
    EXPECT_EQ(0, TestSeam::Fields(client()).m_count);
    EXPECT_EQ("", TestSeam::Fields(client()).m_body);
    EXPECT_EQ(4, TestSeam::Fields(client()).m_state);  // kept from the reply that carried it
    EXPECT_TRUE(TestSeam::Connected(client()));
    EXPECT_EQ(1, c.agent.Connections());
    std::vector<std::string> requests = c.agent.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(kStateQuery, requests[1]);
}

TEST_F(Exchange, StatusNumberIsPassedThrough) {
    struct Case {
        const char* reply;
        int result;
    } cases[] = {
        {"12\r\nSTATE: 1\r\n\r\n", 12},
        {" \t7\r\n\r\n", 7},  // blanks before the number
        {"-3\r\n\r\n", -3},
        {"abc\r\n\r\n", 0},  // no digits: 0
        {"99999999999\r\n\r\n", INT_MAX},
    };
    for (const Case& k : cases) EXPECT_EQ(k.result, c.Query(k.reply)) << k.reply;
}

TEST_F(Exchange, EveryNumericReplyKeyIsStored) {
    struct Row {
        const char* key;
        int ReplyFields::*member;
    } rows[] = {
        {"STATE", &ReplyFields::m_state},
        {"FOLDER_SN", &ReplyFields::m_folder_sn},
        {"ISEXIST", &ReplyFields::m_is_exist},
        {"AUDIOSIZE", &ReplyFields::m_audio_size},
        {"VIDEOSIZE", &ReplyFields::m_video_size},
        {"IMGSIZE", &ReplyFields::m_img_size},
        {"NETWORKSTATUS", &ReplyFields::m_network_status},
        {"STREAMSTATE", &ReplyFields::m_stream_state},
        {"QUALITY", &ReplyFields::m_quality},
        {"PRRevocation", &ReplyFields::m_pr_revocation},
        {"PRIndividualization", &ReplyFields::m_pr_individualization},
        {"SCANSTATE", &ReplyFields::m_scan_state},
        {"LogState", &ReplyFields::m_log_state},
        {"ExtBufSize", &ReplyFields::m_ext_buf_size},
        {"COUNT", &ReplyFields::m_count},
    };
    int value = 100;
    for (const Row& row : rows) {
        ++value;
        const std::string line = std::string(row.key) + ": " + std::to_string(value);
        ASSERT_EQ(0, c.Query(MakeReply(0, {line})));
        EXPECT_EQ(value, TestSeam::Fields(client()).*row.member) << row.key;
    }
    // Each key went to its own member: none was overwritten by another row.
    // (COUNT, the last row, is reset by every exchange.)
    const std::size_t kept = sizeof rows / sizeof rows[0] - 1;
    for (std::size_t i = 0; i < kept; ++i)
        EXPECT_EQ(101 + static_cast<int>(i), TestSeam::Fields(client()).*rows[i].member)
            << rows[i].key;
}

TEST_F(Exchange, NumbersConvertLikeAtoi) {
    struct Case {
        const char* value;
        int number;
    } cases[] = {
        {"42", 42},
        {"   3", 3},
        {"-17xyz", -17},
        {"+5", 5},
        {"\t8", 8},
        {"abc", 0},
        {"", 0},
        {"12 34", 12},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"4294967296", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& k : cases) {
        TestSeam::Fields(client()).m_quality = -1;
        ASSERT_EQ(0, c.Query(MakeReply(0, {std::string("QUALITY:") + k.value})));
        EXPECT_EQ(k.number, TestSeam::Fields(client()).m_quality) << '"' << k.value << '"';
    }
}

TEST_F(Exchange, TextKeysAndTheWmpFlag) {
    ASSERT_EQ(0, c.Query(MakeReply(0, {"FileURL: http://h:8080/a b ", "UDN:uuid:1",
                                       "FriendlyName:  a:b ", "ExtBuf: x: y"})));
    EXPECT_EQ("http://h:8080/a b ",
              TestSeam::Fields(client()).m_file_url);  // later colons, trailing blank kept
    EXPECT_EQ("uuid:1", TestSeam::Fields(client()).m_udn);
    EXPECT_EQ("a:b ", TestSeam::Fields(client()).m_friendly_name);
    EXPECT_EQ("x: y", TestSeam::Fields(client()).m_ext_buf);

    struct Case {
        const char* value;
        bool exists;
    } cases[] = {{"0", false}, {"1", true}, {"2", false}, {"01", true}, {"-1", false}};
    for (const Case& k : cases) {
        TestSeam::Fields(client()).m_wmp_exists = !k.exists;
        ASSERT_EQ(0, c.Query(MakeReply(0, {std::string("ISWMPEXISTS: ") + k.value})));
        EXPECT_EQ(k.exists, TestSeam::Fields(client()).m_wmp_exists) << k.value;
    }
}

TEST_F(Exchange, KeysMatchExactly) {
    struct Case {
        const char* line;
        int state;
    } cases[] = {
        {"STATE:   3", 3}, {"  \tSTATE: 5", 5},  // blanks before the key are skipped
        {"state: 7", -1},                        // case-sensitive
        {"STATE : 7", -1},                       // a blank before the colon is part of the key
        {"STATEX: 7", -1}, {"STAT: 7", -1},
    };
    for (const Case& k : cases) {
        TestSeam::Fields(client()).m_state = -1;
        ASSERT_EQ(0, c.Query(MakeReply(0, {k.line})));
        EXPECT_EQ(k.state, TestSeam::Fields(client()).m_state) << k.line;
    }
    // The last occurrence wins; unknown keys are ignored.
    ASSERT_EQ(0, c.Query(MakeReply(0, {"STATE: 1", "Other: 9", "STATE: 2"})));
    EXPECT_EQ(2, TestSeam::Fields(client()).m_state);
}

TEST_F(Exchange, HeaderSplitOverSegmentsAndBodyInPieces) {
    FakeReply split;
    split.bytes = MakeReply(0, {"STATE: 6", "FriendlyName: split"});
    split.split_at = {1, 2, 3, 10, split.bytes.size() - 3, split.bytes.size() - 1};
    split.pause_ms = 20;
    c.agent.Push(split);
    ASSERT_EQ(0, c.Run(kReqGetServerState));
    EXPECT_EQ(6, TestSeam::Fields(client()).m_state);
    EXPECT_EQ("split", TestSeam::Fields(client()).m_friendly_name);

    std::string body;
    for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
    FakeReply pieces;
    pieces.bytes = MakeReply(0, {"COUNT: 2"}, body) + "9\r\n\r\n";  // and the start of the next
    const std::size_t header = pieces.bytes.size() - 5000 - 5;
    pieces.split_at = {header - 1, header + 1, header + 1000, header + 2500, header + 4999};
    pieces.pause_ms = 20;
    c.agent.Push(pieces);
    ASSERT_EQ(0, c.Run(kReqGetServerState));
    EXPECT_EQ(body, TestSeam::Fields(client()).m_body);
    EXPECT_EQ(2, TestSeam::Fields(client()).m_count);
    // Bytes beyond the reply begin the next one.
    EXPECT_EQ(9, c.Query("0\r\n\r\n"));
    EXPECT_EQ(1, c.agent.Connections());
}

TEST_F(Exchange, LongHeaderGivesTooLargeAndTheNextExchangeReconnects) {
    // "0\r\n" "FriendlyName: " value "\r\n" "\r\n": 21 bytes around the value.
    const std::string fits = MakeReply(0, {"FriendlyName: " + std::string(8192 - 21, 'n')});
    ASSERT_EQ(8192u, fits.size());
    ASSERT_EQ(0, c.Query(fits));
    EXPECT_EQ(8192u - 21, TestSeam::Fields(client()).m_friendly_name.size());

    const std::string too_long = MakeReply(0, {"FriendlyName: " + std::string(8192 - 20, 'n')});
    EXPECT_EQ(MS_RC_REPLY_TOO_LARGE, c.Query(too_long));
    EXPECT_FALSE(TestSeam::Connected(client()));
    EXPECT_EQ(os::kNoSocket, TestSeam::Socket(client()));
    EXPECT_EQ(0, c.Query(MakeReply(0, {"STATE: 2"})));
    EXPECT_EQ(2, TestSeam::Fields(client()).m_state);
    EXPECT_EQ(2, c.agent.Connections());
}

// A header line longer than the reader's 1023-byte token buffer is parsed in
// place, whole: the rest of it is never read as a header line of its own
// (here "STATE: 77" after the cut), and it needs no memory beyond the
// value's own.  With no allocation allowed the value still fits the room
// the first reply gave it.
TEST_F(Exchange, LongHeaderLineIsOneLineWithoutAnyAllocation) {
    const std::string line = "FriendlyName: " + std::string(1025 - 14, 'v') + "STATE: 77";
    ASSERT_EQ(0, c.Query(MakeReply(0, {line})));  // m_friendly_name has its room now
    ASSERT_EQ(line.substr(14), TestSeam::Fields(client()).m_friendly_name);
    TestSeam::Fields(client()).m_state = 1;
    TestSeam::Fields(client()).m_friendly_name = "x";
    c.agent.Push(MakeReply(0, {line}));
    int result;
    bool failed;
    {
        FailAllocations none(0);
        result = c.Run(kReqGetServerState);
        failed = none.Failed();
    }
    EXPECT_FALSE(failed);
    EXPECT_EQ(MS_RC_OK, result);
    EXPECT_EQ(1, TestSeam::Fields(client()).m_state);
    EXPECT_EQ(line.substr(14), TestSeam::Fields(client()).m_friendly_name);
    EXPECT_TRUE(TestSeam::Connected(client()));

    // A value that needs new memory and cannot have it refuses the reply.
    const std::string longer = "FriendlyName: " + std::string(5000, 'w');
    c.agent.Push(MakeReply(0, {longer, "STATE: 9"}));
    {
        FailAllocations none(0);
        result = c.Run(kReqGetServerState);
        failed = none.Failed();
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(MS_RC_REPLY_TOO_LARGE, result);
    EXPECT_FALSE(TestSeam::Connected(client()));
    EXPECT_EQ(0, c.Query(MakeReply(0, {"STATE: 2"})));
    EXPECT_EQ(2, TestSeam::Fields(client()).m_state);
}

TEST_F(Exchange, AgentCloseGivesNotConnectedThenReconnects) {
    FakeReply closing;
    closing.bytes = MakeReply(0, {"STATE: 1"});
    closing.close_after = true;
    c.agent.Push(closing);
    ASSERT_EQ(0, c.Run(kReqGetServerState));
    EXPECT_TRUE(TestSeam::Connected(client()));
    // The receive sees the close.
    EXPECT_EQ(MS_RC_NOT_CONNECTED, c.Run(kReqGetServerState));
    EXPECT_FALSE(TestSeam::Connected(client()));
    EXPECT_EQ(0, c.Query(MakeReply(0, {"STATE: 8"})));
    EXPECT_EQ(8, TestSeam::Fields(client()).m_state);
    EXPECT_EQ(2, c.agent.Connections());
}

// A connection that is only marked down (as the reset after resume does
// before the event port is known) is closed when the next exchange connects
// anew, not leaked; DropConnection closes it at once.
TEST_F(Exchange, ConnectionMarkedDownIsClosedOnReconnect) {
    ASSERT_EQ(0, c.Query("0\r\n\r\n"));
    ASSERT_TRUE(c.agent.WaitForOpenConnections(1, 5000));
    TestSeam::Connected(client()) = false;
    EXPECT_EQ(0, c.Query(MakeReply(0, {"STATE: 4"})));
    EXPECT_EQ(4, TestSeam::Fields(client()).m_state);
    EXPECT_EQ(2, c.agent.Connections());
    EXPECT_TRUE(c.agent.WaitForOpenConnections(1, 5000));  // the first one ended

    EXPECT_EQ(MS_RC_OK, c.iface->DropConnection());
    EXPECT_TRUE(c.agent.WaitForOpenConnections(0, 5000));
    EXPECT_EQ(0, c.Query(MakeReply(0, {"STATE: 5"})));
    EXPECT_EQ(3, c.agent.Connections());
}

TEST_F(Exchange, CloseAtEveryByteOfAReply) {
    const std::string body = "body-0123456789";
    const std::string reply = MakeReply(3, {"STATE: 9", "UDN: u"}, body);
    const std::size_t header = reply.size() - body.size();
    for (std::size_t cut = 0; cut < reply.size(); ++cut) {
        FakeReply r;
        r.bytes = reply;
        r.close_at = cut;
        c.agent.Push(r);
        TestSeam::Fields(client()).m_body = "stale";
        const int result = c.Run(kReqGetServerState);
        if (cut < header) {
            EXPECT_EQ(MS_RC_NOT_CONNECTED, result) << cut;
            EXPECT_EQ("", TestSeam::Fields(client()).m_body) << cut;
        } else {
            // The header arrived: its status stands, the body holds what came.
            EXPECT_EQ(3, result) << cut;
            EXPECT_EQ(body.substr(0, cut - header), TestSeam::Fields(client()).m_body) << cut;
        }
        EXPECT_FALSE(TestSeam::Connected(client())) << cut;
    }
    EXPECT_EQ(0, c.Query(MakeReply(0, {"STATE: 10"})));
    EXPECT_EQ(10, TestSeam::Fields(client()).m_state);
}

TEST_F(Exchange, ReplyThatNeverEndsTimesOut) {
    TestSeam::ReceiveTimeoutMs(client()) = 300;
    FakeReply silent;
    silent.stall = true;
    c.agent.Push(silent);
    EXPECT_EQ(MS_RC_NOT_CONNECTED, c.Run(kReqGetServerState));
    EXPECT_FALSE(TestSeam::Connected(client()));

    // Half a header, then silence.
    FakeReply half;
    half.bytes = MakeReply(0, {"STATE: 5"});
    half.stall_at = 6;
    c.agent.Push(half);
    EXPECT_EQ(MS_RC_NOT_CONNECTED, c.Run(kReqGetServerState));
    EXPECT_NE(5, TestSeam::Fields(client()).m_state);

    // A body that stops half-way: the status stands.
    FakeReply half_body;
    half_body.bytes = MakeReply(4, {}, "0123456789");
    half_body.stall_at = half_body.bytes.size() - 4;
    c.agent.Push(half_body);
    EXPECT_EQ(4, c.Run(kReqGetServerState));
    EXPECT_EQ("012345", TestSeam::Fields(client()).m_body);

    EXPECT_EQ(0, c.Query("0\r\n\r\n"));
}

TEST_F(Exchange, ContentLengthLimits) {
    // Negative: no body; what follows is the next reply.
    EXPECT_EQ(0, c.Query("0\r\nContent-Length: -5\r\n\r\n"));
    EXPECT_EQ("", TestSeam::Fields(client()).m_body);
    EXPECT_EQ(0, c.Query("0\r\nContent-Length: 0\r\nSTATE: 3\r\n\r\n"));
    EXPECT_EQ(3, TestSeam::Fields(client()).m_state);
    EXPECT_EQ(1, c.agent.Connections());

    // Beyond the body limit: refused unread, the connection closed.
    const std::string huge[] = {"2147483647", std::to_string(Client::kMaxBody + 1)};
    for (const std::string& length : huge) {
        EXPECT_EQ(MS_RC_REPLY_TOO_LARGE, c.Query("0\r\nContent-Length: " + length + "\r\n\r\nabc"))
            << length;
        EXPECT_FALSE(TestSeam::Connected(client()));
        EXPECT_EQ("", TestSeam::Fields(client()).m_body);
    }
    EXPECT_EQ(0, c.Query(MakeReply(0, {}, "ok")));
    EXPECT_EQ("ok", TestSeam::Fields(client()).m_body);
    EXPECT_EQ(3, c.agent.Connections());
}

TEST_F(Exchange, GarbageAndZeroBytes) {
    // Zero bytes in header lines end keys and values but not the lines.
    EXPECT_EQ(0, c.Query(Bytes("0\r\nSTA\0TE: 5\r\nSTATE: 7\0junk\r\nX\0: 1\r\n\r\n")));
    EXPECT_EQ(7, TestSeam::Fields(client()).m_state);
    EXPECT_EQ(0, c.Query(MakeReply(0, {"STATE: 1"})));
    EXPECT_EQ(1, TestSeam::Fields(client()).m_state);

    // A zero byte in the body ends its text, wherever the pieces were cut.
    FakeReply zero;
    zero.bytes = MakeReply(0, {}, Bytes("ab\0cd"));
    zero.split_at = {zero.bytes.size() - 1};
    zero.pause_ms = 20;
    c.agent.Push(zero);
    EXPECT_EQ(0, c.Run(kReqGetServerState));
    EXPECT_EQ("ab", TestSeam::Fields(client()).m_body);
    EXPECT_EQ(0, c.Query(MakeReply(0, {"STATE: 2"})));
    EXPECT_EQ(2, TestSeam::Fields(client()).m_state);

    // Noise: a result code, no crash.  A line without a colon ends the
    // header, and what follows it stays in the reader as the start of the
    // next reply (as any bytes beyond a reply do), so the test starts a new
    // connection before the sound reply.
    struct Noise {
        std::string reply;
        int result;
    } noise[] = {
        {Bytes("\xff\xfe\x01\r\n\r\n"), 0},
        {Bytes("0\r\nno colon here\r\nSTATE: 99\r\n\r\n"), 0},
        {Bytes("5\r\r\n\r\n"), 5},
        {Bytes("\r\n\r\n"), 0},
        {Bytes("6\r\nSTATE: 3\rX\r\n\r\n"), 6},
        {Bytes("\0\0\0\r\n\r\n"), 0},
    };
    for (const Noise& k : noise) {
        EXPECT_EQ(k.result, c.Query(k.reply)) << k.reply;
        TestSeam::CloseConnection(client());
        TestSeam::Fields(client()).m_state = 0;
        EXPECT_EQ(0, c.Query("0\r\nSTATE: 11\r\n\r\n")) << k.reply;
        EXPECT_EQ(11, TestSeam::Fields(client()).m_state) << k.reply;
    }
    // Garbage that never forms a header fills the buffer.
    c.agent.Push(std::string(9000, '\0'));
    EXPECT_EQ(MS_RC_REPLY_TOO_LARGE, c.Run(kReqGetServerState));
    EXPECT_EQ(0, c.Query("0\r\n\r\n"));
}

TEST_F(Exchange, RequestBytes) {
    const std::string expected[] = {
        kStateQuery,
        "OV_MS_ClientQuery\r\nFunction: StartMediaServer\r\n\r\n",
        "OV_MS_ClientQuery\r\nFunction: StopMediaServer\r\n\r\n",
        "OV_MS_ClientQuery\r\nFunction: SetMinimumSize\r\nAudioSize: 1073741824\r\n"
        "VideoSize: 0\r\nImgSize: -5\r\n\r\n",
        "OV_MS_ClientQuery\r\nFunction: AddService\r\nAPProtocol: http\r\nAPListenPort: 80\r\n"
        "APListenURL: /a:b %d\r\nAPListenServiceType: 2\r\n\r\n",
    };
    EXPECT_EQ(0, c.Run(kReqGetServerState));
    EXPECT_EQ(0, c.Run(kReqStartMediaServer));
    EXPECT_EQ(0, c.Run(kReqStopMediaServer));
    EXPECT_EQ(0, c.Run(kReqSetMinimumSize, 1073741824, 0, -5));
    EXPECT_EQ(0, c.Run(kReqAddService, "http", 80, "/a:b %d", 2));
    std::vector<std::string> requests = c.agent.Requests();
    ASSERT_EQ(5u, requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(expected[i], requests[i]);
}

TEST_F(Exchange, RequestsThatCannotBeSentIntact) {
    // The request "...Function: ShareFolder\r\nFolder: %s\r\n\r\n" around a
    // text of n bytes: the longest that fits leaves room for the zero.
    const int frame = static_cast<int>(std::string(kRequests[kReqShareFolder].format).size()) - 2;
    const int longest = Client::kRequestSize - 1 - frame;
    struct Case {
        std::string folder;
        int result;
    } cases[] = {
        {"a\r\nb", MS_RC_TYPE_CONFLIC},        {"a\nb", MS_RC_TYPE_CONFLIC},
        {"a\rb", MS_RC_TYPE_CONFLIC},          {std::string(longest + 1, 'f'), MS_RC_TYPE_CONFLIC},
        {std::string(longest, 'f'), MS_RC_OK},
    };
    for (const Case& k : cases) EXPECT_EQ(k.result, c.Run(kReqShareFolder, k.folder.c_str()));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, c.Run(kReqShareFolderEx, "ok", "bad\n"));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, c.Run(kReqShareFolder, static_cast<const char*>(0)));
    std::vector<std::string> requests = c.agent.Requests();
    ASSERT_EQ(1u, requests.size());  // only the one that fits was sent
    EXPECT_EQ(static_cast<std::size_t>(Client::kRequestSize - 1), requests[0].size());
}

// Address "host:port": the first connection goes to that port; after the
// connection is lost, the port comes from the settings file, the host stays.
TEST(ExchangeAddress, PortWithTheAddressIsUsedOnce) {
    FakeAgent first;
    const std::string address = "127.0.0.1:" + std::to_string(first.Port());
    AgentClient c(address.c_str());
    ASSERT_NE(nullptr, c.client);
    EXPECT_EQ(address, TestSeam::Address(*c.client));
    first.Push(MakeReply(0, {"STATE: 1"}));
    EXPECT_EQ(0, c.Run(kReqGetServerState));
    EXPECT_EQ(1, TestSeam::Fields(*c.client).m_state);
    EXPECT_EQ(1, first.Connections());
    EXPECT_EQ(0, c.agent.Connections());
    EXPECT_EQ("127.0.0.1", TestSeam::Address(*c.client));

    TestSeam::CloseConnection(*c.client);
    EXPECT_EQ(1, c.Query(MakeReply(1, {})));
    EXPECT_EQ(1, c.agent.Connections());
    EXPECT_EQ(1, first.Connections());
    EXPECT_EQ("127.0.0.1", TestSeam::Address(*c.client));
}

TEST(ExchangeAddress, NoAgentGivesNotConnected) {
    struct Case {
        const char* address;
        bool write_port;
    } cases[] = {
        {0, false},  // no "ListenPort ": port 0
        {"", false},
        {"not-an-ip", true},    // no name resolution
        {"127.0.0.1:0", true},  // port 0 once, then the file's port
    };
    for (const Case& k : cases) {
        AgentClient c(k.address, k.write_port);
        ASSERT_NE(nullptr, c.client);
        EXPECT_EQ(MS_RC_NOT_CONNECTED, c.Run(kReqGetServerState))
            << (k.address ? k.address : "null");
        EXPECT_FALSE(TestSeam::Connected(*c.client));
        EXPECT_EQ(os::kNoSocket, TestSeam::Socket(*c.client));
        EXPECT_EQ(0, c.agent.Connections());
    }
    AgentClient retry("127.0.0.1:0");
    ASSERT_NE(nullptr, retry.client);
    EXPECT_EQ(MS_RC_NOT_CONNECTED, retry.Run(kReqGetServerState));
    EXPECT_EQ(MS_RC_OK, retry.Run(kReqGetServerState));  // the file's port now
}

TEST(ExchangeAddress, EmptyAddressUsesTheDefaultHost) {
    AgentClient c("");
    ASSERT_NE(nullptr, c.client);
    EXPECT_EQ(0, c.Query(MakeReply(0, {"STATE: 5"})));
    EXPECT_EQ(5, TestSeam::Fields(*c.client).m_state);
    EXPECT_EQ(1, c.agent.Connections());
}

// The parser works on whatever the reader holds: a file or a pipe in the
// reader's file mode stands in for the agent.
TEST(ReplyFromDescriptor, ReceiveReplyReadsAFileOrAPipe) {
    AgentClient c(0, false);
    ASSERT_NE(nullptr, c.client);
    const std::string path = TestFolder("reply-files") + "reply.bin";
    std::string body(3000, 'b');
    const std::string reply = MakeReply(21, {"STATE: 4", "UDN: u"}, body);
    std::FILE* file = os::OpenFile(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    std::fwrite(reply.data(), 1, reply.size(), file);
    std::fclose(file);
    const int fd = os::OpenDescriptor(path.c_str());
    ASSERT_NE(-1, fd);
    TestSeam::Reader(*c.client).AttachFile(fd);
    EXPECT_EQ(21, TestSeam::ReceiveReply(*c.client));
    EXPECT_EQ(4, TestSeam::Fields(*c.client).m_state);
    EXPECT_EQ("u", TestSeam::Fields(*c.client).m_udn);
    EXPECT_EQ(body, TestSeam::Fields(*c.client).m_body);
    os::CloseDescriptor(fd);
    os::RemoveFile(path.c_str());

    int fds[2];
    ASSERT_TRUE(os::MakePipe(fds));
    const std::string big(9000, 'x');
    TestSeam::Reader(*c.client).AttachFile(fds[0]);
    ASSERT_EQ(9000, os::WriteDescriptor(fds[1], big.data(), 9000));
    EXPECT_EQ(MS_RC_REPLY_TOO_LARGE, TestSeam::ReceiveReply(*c.client));
    os::CloseDescriptor(fds[1]);
    os::CloseDescriptor(fds[0]);
}

}  // namespace
