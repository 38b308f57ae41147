// The agent's pure parts: request parsing, replies, byte ranges, URL
// escapes, datagrams, the client-port list, the state file and path rules.
#include <gtest/gtest.h>

#include <cstring>

#include "os/os.h"
#include "tools/agent/Events.h"
#include "tools/agent/Http.h"
#include "tools/agent/Protocol.h"
#include "tools/agent/Registrations.h"
#include "tools/agent/State.h"

using namespace agent;

TEST(AgentRequestParser, TableOfRequests) {
    struct Case {
        const char* text;
        ParseResult result;
        const char* function;
        std::size_t consumed;  // 0: the whole text
    };
    const Case cases[] = {
        {"OV_MS_ClientQuery\r\nFunction: GetServerState\r\n\r\n", ParseResult::kComplete,
         "GetServerState", 0},
        {"OV_MS_ClientQuery\nFunction: GetQuality\n\n", ParseResult::kComplete, "GetQuality", 0},
        {"OV_MS_ClientQuery\r\nFunction: GetQuality\r\n\r\nOV_MS", ParseResult::kComplete,
         "GetQuality", 43},
        {"OV_MS_ClientQuery\r\nFunction: GetQuality\r\n", ParseResult::kIncomplete, "", 0},
        {"GET / HTTP/1.1\r\n\r\n", ParseResult::kMalformed, "", 0},
        {"OV_MS_ClientQuery\r\nFolder: x\r\n\r\n", ParseResult::kMalformed, "", 0},
        {"OV_MS_ClientQuery\r\n\r\n", ParseResult::kMalformed, "", 0},
        {"OV_MS_ClientQuery\r\nFunction: ShareFolder\r\nno colon here\r\n\r\n",
         ParseResult::kMalformed, "", 0},
    };
    for (const Case& c : cases) {
        CRequest request;
        std::size_t consumed = 99;
        const std::size_t length = std::strlen(c.text);
        EXPECT_EQ(ParseRequest(c.text, length, &request, &consumed), c.result) << c.text;
        if (c.result == ParseResult::kComplete) {
            EXPECT_EQ(request.function, c.function);
            EXPECT_EQ(consumed, c.consumed != 0 ? c.consumed : length) << c.text;
        }
    }
}

TEST(AgentRequestParser, ArgumentsKeepTheirBytesAndTheLastValueWins) {
    const std::string text =
        "OV_MS_ClientQuery\r\nFunction: ShareFolderEx\r\nFolder:  /a b/c: d "
        "\r\nNonShareFolderList: \r\n"
        "Folder: /second\r\n\r\n";
    CRequest request;
    std::size_t consumed = 0;
    ASSERT_EQ(ParseRequest(text.data(), text.size(), &request, &consumed), ParseResult::kComplete);
    ASSERT_EQ(request.arguments.size(), 3u);
    EXPECT_EQ(request.arguments[0].second, " /a b/c: d ");  // only the format's one blank goes
    ASSERT_NE(request.Find("NonShareFolderList"), nullptr);
    EXPECT_EQ(*request.Find("NonShareFolderList"), "");
    EXPECT_EQ(*request.Find("Folder"), "/second");
    EXPECT_EQ(request.Find("Missing"), nullptr);
}

TEST(AgentRequestParser, OverLongHeaderIsRefusedWithOrWithoutItsEnd) {
    std::string text = "OV_MS_ClientQuery\r\nFunction: SetSimPath\r\nSimPath: " +
                       std::string(kMaxRequestBytes, 'x');
    CRequest request;
    std::size_t consumed = 0;
    EXPECT_EQ(ParseRequest(text.data(), text.size(), &request, &consumed), ParseResult::kTooLong);
    text += "\r\n\r\n";
    EXPECT_EQ(ParseRequest(text.data(), text.size(), &request, &consumed), ParseResult::kTooLong);
}

TEST(AgentNumbers, DecimalOnly) {
    int value = 0;
    EXPECT_TRUE(ParseNumber("-2147483648", &value));
    EXPECT_EQ(value, -2147483647 - 1);
    EXPECT_TRUE(ParseNumber("1073741824", &value));
    EXPECT_EQ(value, 1073741824);
    for (const char* bad : {"", "-", "12a", " 1", "2147483648", "99999999999999999999"})
        EXPECT_FALSE(ParseNumber(bad, &value)) << bad;
}

TEST(AgentReply, LinesBodyAndTheClientsHeaderLimit) {
    CReply reply;
    reply.Add("FriendlyName", std::string("a\r\nb"));
    reply.Add("STATE", 3);
    reply.SetBody("C:\\Music\r\n");
    EXPECT_EQ(reply.Serialize(),
              "0\r\nFriendlyName: ab\r\nSTATE: 3\r\nContent-Length: 10\r\n\r\nC:\\Music\r\n");
    EXPECT_EQ(CReply(401).Serialize(), "401\r\n\r\n");

    CReply huge;
    huge.Add("ExtBuf", std::string(kMaxReplyHeaderBytes, 'x'));
    EXPECT_EQ(huge.Serialize(), "415\r\n\r\n");
}

TEST(AgentHttp, RequestHead) {
    CHttpRequest request;
    const std::string text =
        "GET /files/1/a%20b.mp3 HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n";
    ASSERT_EQ(ParseHttpRequest(text.data(), text.size(), &request), HttpParse::kComplete);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/files/1/a%20b.mp3");
    ASSERT_NE(request.Header("range"), nullptr);
    EXPECT_EQ(*request.Header("range"), "bytes=0-9");
    const std::string partial = "GET / HTTP/1.1\r\nHost: x\r\n";
    EXPECT_EQ(ParseHttpRequest(partial.data(), partial.size(), &request), HttpParse::kIncomplete);
    const std::string bad = "GET\r\n\r\n";
    EXPECT_EQ(ParseHttpRequest(bad.data(), bad.size(), &request), HttpParse::kMalformed);
    const std::string big = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHttpHeadBytes, 'a');
    EXPECT_EQ(ParseHttpRequest(big.data(), big.size(), &request), HttpParse::kTooLong);
}

TEST(AgentHttp, ByteRanges) {
    struct Case {
        const char* header;  // null: no Range header
        std::int64_t size;
        RangeResult result;
        std::int64_t first, last;
    };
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

TEST(AgentHttp, PercentEscapes) {
    EXPECT_EQ(PercentEncode("Album 1/é.mp3"), "Album%201/%C3%A9.mp3");
    std::string decoded;
    ASSERT_TRUE(PercentDecode("Album%201/%c3%a9.mp3", &decoded));
    EXPECT_EQ(decoded, "Album 1/\xC3\xA9.mp3");
    for (const char* bad : {"%", "%4", "%zz", "a%00b"})
        EXPECT_FALSE(PercentDecode(bad, &decoded)) << bad;
}

TEST(AgentEvents, DatagramLayout) {
    const std::string datagram = BuildEventDatagram(1006, -2, "abc", "/r.txt");
    const unsigned char expected[] = {0xEE, 0x03, 0,   0,   0xFE, 0xFF, 0xFF, 0xFF, 4,   0,   0,
                                      0,    'a',  'b', 'c', '/',  'r',  '.',  't',  'x', 't', 0};
    ASSERT_EQ(datagram.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(datagram.data(), expected, sizeof expected), 0);
    EXPECT_EQ(BuildEventDatagram(1001, 0, std::string(5987, 'p'), "").size(), kMaxDatagramBytes);
    EXPECT_TRUE(BuildEventDatagram(1001, 0, std::string(5987, 'p'), "x").empty());
    EXPECT_TRUE(BuildEventDatagram(1001, 0, std::string("a\0b", 3), "").empty());
}

TEST(AgentEvents, ClientPortList) {
    EXPECT_EQ(ParseClientPortList("HostApp=701,Player=702"), (std::vector<int>{701, 702}));
    EXPECT_EQ(ParseClientPortList(",A=,B=x,C=0,D=70000,E=5"), (std::vector<int>{5}));
    EXPECT_TRUE(ParseClientPortList("").empty());
}

TEST(AgentState, RoundTripAndRefusal) {
    CAgentState state;
    state.server_state = 1;
    CSharedFolder folder;
    folder.path = "/media/M\xC3\xBCsik";
    folder.exclusions = {"/media/M\xC3\xBCsik/private"};
    state.folders.push_back(folder);
    state.hidden = {"/media/secret.mp3"};
    state.audio_min = 5;
    state.udn = "uuid:1";
    CClientPort port;
    port.ip = os::kLoopback;
    port.port = 701;
    state.client_ports.push_back(port);

    CAgentState loaded;
    ASSERT_TRUE(StateFromJson(StateToJson(state), &loaded));
    EXPECT_EQ(StateToJson(loaded), StateToJson(state));
    ASSERT_EQ(loaded.folders.size(), 1u);
    EXPECT_EQ(loaded.folders[0].exclusions[0], "/media/M\xC3\xBCsik/private");

    CAgentState untouched;
    untouched.quality = 9;
    EXPECT_FALSE(StateFromJson("{\"quality\": \"high\"}", &untouched));
    EXPECT_FALSE(StateFromJson("not json", &untouched));
    EXPECT_EQ(untouched.quality, 9);
    ASSERT_TRUE(
        StateFromJson("{\"quality\": 4}", &untouched));  // older files: defaults for the rest
    EXPECT_EQ(untouched.quality, 4);
    EXPECT_TRUE(untouched.folders.empty());
}

TEST(AgentPaths, WithinAndExclusions) {
    const std::string s = OS_SEP;
    const std::string folder = s + "m" + s + "music";
    EXPECT_TRUE(PathWithin(folder + s + "a.mp3", folder));
    EXPECT_TRUE(PathWithin(folder, folder + s));
    EXPECT_FALSE(PathWithin(folder + "2" + s + "a.mp3", folder));  // a sibling with a longer name
    EXPECT_FALSE(PathWithin(s + "m", folder));
    EXPECT_EQ(SplitExclusions("private|" + s + "x" + s + "y||", folder),
              (std::vector<std::string>{folder + s + "private", s + "x" + s + "y"}));
    EXPECT_EQ(JoinExclusions({"a", "b"}), "a|b");
    EXPECT_EQ(MediaKind("x.MP3"), kKindAudio);
    EXPECT_EQ(MediaKind("x.mkv"), kKindVideo);
    EXPECT_EQ(MediaKind("x.jpeg"), kKindImage);
    EXPECT_EQ(MediaKind("x.mp3" + s + "readme"), kKindNone);
}

// Texts are kept byte for byte, UTF-8 or not: a Linux file name is bytes,
// and a hidden name that came back changed would no longer hide its file.
TEST(AgentState, TextsThatAreNotUtf8RoundTripByteForByte) {
    CAgentState state;
    CSharedFolder folder;
    folder.path = "/m/n\xFFo";
    folder.exclusions = {"/m/n\xFFo/\xC3", "/m/ok"};
    state.folders.push_back(folder);
    state.hidden = {"/m/n\xFFo/h\xFE.mp3", "/m/\xED\xA0\x80"};  // a bare surrogate
    state.friendly_name = "\x80";
    state.sim_path = "caf\xC3\xA9";  // UTF-8 stays a plain text
    const std::string text = StateToJson(state);
    EXPECT_NE(text.find("\"sim_path\": \"caf\xC3\xA9\""), std::string::npos);
    CAgentState loaded;
    ASSERT_TRUE(StateFromJson(text, &loaded));
    ASSERT_EQ(loaded.folders.size(), 1u);
    EXPECT_EQ(loaded.folders[0].path, folder.path);
    EXPECT_EQ(loaded.folders[0].exclusions, folder.exclusions);
    EXPECT_EQ(loaded.hidden, state.hidden);
    EXPECT_EQ(loaded.friendly_name, "\x80");
    EXPECT_EQ(loaded.sim_path, state.sim_path);
}

// Every member has a type and a range; anything else is refused with the
// member named, and the state is left as it was.
TEST(AgentState, MistypedOrOutOfRangeMembersAreRefusedByName) {
    struct Case {
        std::string text;
        const char* member;  // named in the reason
    };
    const Case cases[] = {
        {"{\"folders\": 5}", "folders"},
        {"{\"folders\": {}}", "folders"},
        {"{\"folders\": [5]}", "folders[0]"},
        {"{\"folders\": [{\"path\": 5}]}", "folders[0].path"},
        {"{\"folders\": [{\"exclusions\": []}]}", "folders[0].path"},
        {"{\"folders\": [{\"path\": \"/a\", \"exclusions\": [{}]}]}", "exclusions[0]"},
        {"{\"hidden\": \"/a\"}", "hidden"},
        {"{\"hidden\": [{\"hex\": \"4\"}]}", "hidden[0]"},
        {"{\"hidden\": [{\"hex\": \"zz\"}]}", "hidden[0]"},
        {"{\"quality\": 1e20}", "quality"},
        {"{\"quality\": 1.5}", "quality"},
        {"{\"quality\": 2147483648}", "quality"},
        {"{\"quality\": \"1\"}", "quality"},
        {"{\"server_state\": 2}", "server_state"},
        {"{\"audio_min\": -1}", "audio_min"},
        {"{\"scan_paused\": 1}", "scan_paused"},
        {"{\"udn\": {\"a\": 1}}", "udn"},
        {"{\"services\": [{\"port\": 0}]}", "services[0].port"},
        {"{\"client_ports\": [{\"ip\": -1, \"port\": 1}]}", "client_ports[0].ip"},
        {"{\"client_ports\": [{\"ip\": 4294967296, \"port\": 1}]}", "client_ports[0].ip"},
        {"{\"client_ports\": [{\"ip\": 1, \"port\": 70000}]}", "client_ports[0].port"},
        {"{\"sim_path\": \"" + std::string(kMaxStateTextBytes + 1, 'x') + "\"}", "sim_path"},
        {"[]", "object"},
        {"\"x\"", "object"},
        {"{\"udn\": ", "JSON"},
        {std::string(100000, '[') + std::string(100000, ']'), "nests"},
        {"{\"folders\": " + std::string(100000, '[') + "}", "nests"},
        {"{\"a\": \"[[[[[[[[[[[[[[[[[[[[[[[[[\", \"quality\": \"1\"}", "quality"},
    };
    for (const Case& c : cases) {
        CAgentState untouched;
        untouched.quality = 9;
        std::string error;
        EXPECT_FALSE(StateFromJson(c.text, &untouched, &error)) << c.text.substr(0, 80);
        EXPECT_NE(error.find(c.member), std::string::npos) << c.member << ": " << error;
        EXPECT_EQ(untouched.quality, 9);
    }
    std::string folders;
    for (std::size_t i = 0; i <= kMaxFolders; ++i)
        folders += std::string(i == 0 ? "" : ",") + "{\"path\": \"/f" + std::to_string(i) + "\"}";
    CAgentState state;
    std::string error;
    EXPECT_FALSE(StateFromJson("{\"folders\": [" + folders + "]}", &state, &error));
    EXPECT_NE(error.find("folders[256]"), std::string::npos) << error;
    // Brackets inside texts are no nesting; the limits leave room to spare.
    ASSERT_TRUE(StateFromJson("{\"udn\": \"" + std::string(1000, '[') + "\", \"x\": [[[[1]]]]}",
                              &state, &error))
        << error;
    EXPECT_EQ(state.udn, std::string(1000, '['));
}

TEST(AgentRegistrations, RegisterTellsWhenTheListMustBeSaved) {
    // Ports 900 and up stand for hosts that have gone.
    const GoneTest gone = [](const CClientPort& port) { return port.port >= 900; };
    auto list = [](std::vector<int> ports) {
        std::vector<CClientPort> out;
        for (int p : ports) {
            CClientPort port;
            port.ip = os::kLoopback;
            port.port = p;
            out.push_back(port);
        }
        return out;
    };
    auto ports = [](const std::vector<CClientPort>& in) {
        std::vector<int> out;
        for (const CClientPort& port : in) out.push_back(port.port);
        return out;
    };
    struct Case {
        std::vector<int> before;
        int port;
        std::vector<int> after;
        bool changed;
    };
    const Case cases[] = {
        {{}, 1, {1}, true},
        {{1, 2}, 2, {1, 2}, false},  // the newest again: nothing to write
        {{1, 2}, 1, {2, 1}, true},   // moves to the newest place
        {{1, 901, 2}, 3, {1, 2, 3}, true},
        {{1, 2}, 950, {1, 2}, false},  // nobody's port: not entered
        {{1, 950}, 950, {1}, true},
        {{1, 1, 2}, 2, {1, 2}, true},  // a list written by hand with a repeat
    };
    for (const Case& c : cases) {
        std::vector<CClientPort> registrations = list(c.before);
        CClientPort entry;
        entry.ip = os::kLoopback;
        entry.port = c.port;
        EXPECT_EQ(Register(&registrations, entry, gone), c.changed) << c.port;
        EXPECT_EQ(ports(registrations), c.after) << c.port;
    }
    std::vector<int> full;
    for (int i = 0; i < static_cast<int>(kMaxRegistrations); ++i) full.push_back(i + 1);
    std::vector<CClientPort> registrations = list(full);
    CClientPort entry;
    entry.ip = os::kLoopback;
    entry.port = 500;
    EXPECT_TRUE(Register(&registrations, entry, gone));
    ASSERT_EQ(registrations.size(), kMaxRegistrations);
    EXPECT_EQ(registrations.front().port, 2);  // the oldest made room
    EXPECT_EQ(registrations.back().port, 500);
}
