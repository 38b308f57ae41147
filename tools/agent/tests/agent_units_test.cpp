// The agent's pure parts: request parsing, replies, datagrams, the
// client-port list and the state file.
#include <gtest/gtest.h>

#include <cstring>

#include "os/os.h"
#include "tools/agent/Events.h"
#include "tools/agent/Protocol.h"
#include "tools/agent/Registrations.h"
#include "tools/agent/State.h"

using namespace agent;

TEST(AgentRequestParser, TableOfRequests) {
    // One row is one text and what the parser must make of it. The function and the consumed count
    // are compared for complete requests alone; in the other rows they are placeholders.
    struct Case {
        const char* text;
        ParseResult result;
        const char* function;
        std::size_t consumed;  // 0: the whole text
    };
    // The 43 in the third row is where the next request begins: 17 + 2 bytes for the query line,
    // 20 + 2 for the function line and 2 for the empty line. The "OV_MS" after it must stay
    // unconsumed, since a connection may carry several requests one after another.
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
        // Blanks and tabs around the query line, the key and the function go.
        {" OV_MS_ClientQuery\t \r\n\tFunction :  GetQuality \t\r\n\r\n", ParseResult::kComplete,
         "GetQuality", 0},
        {"OV_MS_ClientQuery\r\nFunction:GetQuality\r\n\r\n", ParseResult::kComplete, "GetQuality",
         0},
        {"OV_MS_ClientQueryX\r\nFunction: GetQuality\r\n\r\n", ParseResult::kMalformed, "", 0},
        {"OV_MS_ClientQuery\r\nFunctions: GetQuality\r\n\r\n", ParseResult::kMalformed, "", 0},
        {"OV_MS_ClientQuery\r\nFunction: \t \r\n\r\n", ParseResult::kMalformed, "", 0},
    };
    for (const Case& c : cases) {
        CRequest request;
        // The start value 99 is longer than any text in the table, so a parser that forgot to set
        // the count would be noticed.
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
    // The function is not counted among the arguments, and a repeated key keeps both entries in
    // the order they came. Find then gives the later one, which is why the first Folder has to be
    // read by its index.
    ASSERT_EQ(request.arguments.size(), 3u);
    EXPECT_EQ(request.arguments[0].second, " /a b/c: d ");  // only the format's one blank goes
    // An argument that is present but empty gives a pointer to an empty string, while an absent
    // one gives null. Callers can tell the two apart.
    ASSERT_NE(request.Find("NonShareFolderList"), nullptr);
    EXPECT_EQ(*request.Find("NonShareFolderList"), "");
    EXPECT_EQ(*request.Find("Folder"), "/second");
    EXPECT_EQ(request.Find("Missing"), nullptr);

    // A zero byte anywhere in a line refuses the request.
    const std::string zero("OV_MS_ClientQuery\r\nFunction: GetQuality\r\nA: b\0c\r\n\r\n", 51);
    // The length 51 is given by hand because a string built from the bare literal would stop at
    // the zero byte. It must be counted again if the text changes.
    EXPECT_EQ(ParseRequest(zero.data(), zero.size(), &request, &consumed), ParseResult::kMalformed);
    // A key keeps no blanks around it; a value keeps all but the first, CRs
    // before its line's end included.
    const std::string blanks =
        "OV_MS_ClientQuery\r\nFunction: SetSimPath\r\n\t SimPath : \tx \r\r\n\r\n";
    ASSERT_EQ(ParseRequest(blanks.data(), blanks.size(), &request, &consumed),
              ParseResult::kComplete);
    // The line is split at its colon. Of " \tx \r\r\n" the first blank goes as the format's own
    // and the last CR LF as the line's end, which leaves "\tx \r".
    ASSERT_NE(request.Find("SimPath"), nullptr);
    EXPECT_EQ(*request.Find("SimPath"), "\tx \r");
}

TEST(AgentRequestParser, OverLongHeaderIsRefusedWithOrWithoutItsEnd) {
    std::string text = "OV_MS_ClientQuery\r\nFunction: SetSimPath\r\nSimPath: " +
                       std::string(kMaxRequestBytes, 'x');
    CRequest request;
    std::size_t consumed = 0;
    // The value alone fills the limit and the lines before it push the text over. The answer must
    // be too long rather than incomplete, or a reader would go on collecting bytes for a header
    // that never ends.
    EXPECT_EQ(ParseRequest(text.data(), text.size(), &request, &consumed), ParseResult::kTooLong);
    text += "\r\n\r\n";
    EXPECT_EQ(ParseRequest(text.data(), text.size(), &request, &consumed), ParseResult::kTooLong);
}

TEST(AgentNumbers, DecimalOnly) {
    int value = 0;
    EXPECT_TRUE(ParseNumber("-2147483648", &value));
    // The smallest int is written as a subtraction because 2147483648 by itself does not fit an
    // int, and the minus sign is applied only after the literal has its type.
    EXPECT_EQ(value, -2147483647 - 1);
    EXPECT_TRUE(ParseNumber("1073741824", &value));
    EXPECT_EQ(value, 1073741824);
    // The refused texts are: nothing, a sign without digits, a letter after the digits, a leading
    // blank, one more than the largest int, and a number too large even for 64 bits, which a plain
    // accumulating loop would wrap.
    for (const char* bad : {"", "-", "12a", " 1", "2147483648", "99999999999999999999"})
        EXPECT_FALSE(ParseNumber(bad, &value)) << bad;
}

TEST(AgentReply, LinesBodyAndTheClientsHeaderLimit) {
    CReply reply;
    // CR and LF are taken out of a header value, so "a\r\nb" becomes "ab" and cannot start a
    // header line of its own. The body keeps its line end: eight characters and CR LF make the
    // Content-Length of 10.
    reply.Add("FriendlyName", std::string("a\r\nb"));
    reply.Add("STATE", 3);
    reply.SetBody("C:\\Music\r\n");
    EXPECT_EQ(reply.Serialize(),
              "0\r\nFriendlyName: ab\r\nSTATE: 3\r\nContent-Length: 10\r\n\r\nC:\\Music\r\n");
    EXPECT_EQ(CReply(401).Serialize(), "401\r\n\r\n");

    CReply huge;
    // The value alone is as long as the limit, so with its name and the status line the header is
    // over it. The whole reply is then replaced by a bare 415 and is not cut short.
    huge.Add("ExtBuf", std::string(kMaxReplyHeaderBytes, 'x'));
    EXPECT_EQ(huge.Serialize(), "415\r\n\r\n");
}

TEST(AgentEvents, DatagramLayout) {
    const std::string datagram = BuildEventDatagram(1006, -2, "abc", "/r.txt");
    // Three little-endian 32-bit words come first: 1006 is 0x03EE, so EE 03 0 0; -2 is FE FF FF
    // FF; the third is 4, one more than the three bytes of "abc". The two texts follow with
    // nothing between them, and a single zero ends the datagram.
    const unsigned char expected[] = {0xEE, 0x03, 0,   0,   0xFE, 0xFF, 0xFF, 0xFF, 4,   0,   0,
                                      0,    'a',  'b', 'c', '/',  'r',  '.',  't',  'x', 't', 0};
    ASSERT_EQ(datagram.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(datagram.data(), expected, sizeof expected), 0);
    // By the layout above, 12 bytes of words, 5987 of text and the closing zero make 6000, which
    // is exactly the limit. One byte more gives an empty string, and so does a zero byte inside a
    // text, which would end it early for the receiver.
    EXPECT_EQ(BuildEventDatagram(1001, 0, std::string(5987, 'p'), "").size(), kMaxDatagramBytes);
    EXPECT_TRUE(BuildEventDatagram(1001, 0, std::string(5987, 'p'), "x").empty());
    EXPECT_TRUE(BuildEventDatagram(1001, 0, std::string("a\0b", 3), "").empty());
}

TEST(AgentEvents, ClientPortList) {
    EXPECT_EQ(ParseClientPortList("HostApp=701,Player=702"), (std::vector<int>{701, 702}));
    // A bad entry is passed over without spoiling the rest. Here an empty entry, one without a
    // number, one with a letter, port 0 and port 70000, which is above 65535, all go, and 5 stays.
    EXPECT_EQ(ParseClientPortList(",A=,B=x,C=0,D=70000,E=5"), (std::vector<int>{5}));
    EXPECT_TRUE(ParseClientPortList("").empty());
}

TEST(AgentState, RoundTripAndRefusal) {
    CAgentState state;
    state.server_state = 1;
    CSharedFolder folder;
    folder.path = "/media/M\xC3\xBCsik";
    folder.exclusions = {"/media/M\xC3\xBCsik/private"};
    folder.root = "/srv/media/M\xC3\xBCsik";
    // A double cannot hold this value and would round it up to 2 to the 64th, so the round trip
    // fails if the identity ever passes through a floating-point JSON number.
    folder.root_volume = 18446744073709551615u;  // the largest: identities are any 64 bits
    folder.root_file = 7;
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
    // Comparing the two JSON texts covers every member that is written. A member the writer left
    // out would be absent from both, so the folder's fields are also compared one by one below.
    EXPECT_EQ(StateToJson(loaded), StateToJson(state));
    ASSERT_EQ(loaded.folders.size(), 1u);
    EXPECT_EQ(loaded.folders[0].exclusions[0], "/media/M\xC3\xBCsik/private");
    EXPECT_EQ(loaded.folders[0].root, folder.root);
    EXPECT_EQ(loaded.folders[0].root_volume, folder.root_volume);
    EXPECT_EQ(loaded.folders[0].root_file, 7u);

    // The 9 is a mark: it must survive both refused texts, which shows that nothing is stored
    // before the whole text has been accepted. The accepted text then replaces it with 4.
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

// Texts are kept byte for byte, UTF-8 or not: a Linux file name is bytes,
// and a hidden name that came back changed would no longer hide its file.
TEST(AgentState, TextsThatAreNotUtf8RoundTripByteForByte) {
    CAgentState state;
    CSharedFolder folder;
    folder.path = "/m/n\xFFo";
    // A lone 0xFF and a cut-off two-byte sequence stand beside an ordinary path in one list, so
    // the way a text is written has to be chosen text by text.
    folder.exclusions = {"/m/n\xFFo/\xC3", "/m/ok"};
    state.folders.push_back(folder);
    // ED A0 80 has the shape of a three-byte UTF-8 sequence but encodes U+D800, which UTF-8
    // forbids. A check that looks at lead and continuation bytes alone would take it for valid.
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
    // The numbers sit just outside their ranges: 2147483648 is one above the largest int,
    // 4294967296 one above 32 bits. A root needs a root_id made of two unsigned 64-bit decimals
    // joined by one colon. The row with 100000 opening brackets is not valid JSON either, yet the
    // reason must be the nesting, so the depth has to be judged before the text is parsed; a
    // recursive parser could run out of stack on it.
    const Case cases[] = {
        {"{\"folders\": 5}", "folders"},
        {"{\"folders\": {}}", "folders"},
        {"{\"folders\": [5]}", "folders[0]"},
        {"{\"folders\": [{\"path\": 5}]}", "folders[0].path"},
        {"{\"folders\": [{\"exclusions\": []}]}", "folders[0].path"},
        {"{\"folders\": [{\"path\": \"/a\", \"exclusions\": [{}]}]}", "exclusions[0]"},
        {"{\"folders\": [{\"path\": \"/a\", \"root\": \"/a\"}]}", "root_id"},
        {"{\"folders\": [{\"path\": \"/a\", \"root\": \"/a\", \"root_id\": \"1\"}]}", "root_id"},
        {"{\"folders\": [{\"path\": \"/a\", \"root\": \"/a\", \"root_id\": \"1:-2\"}]}", "root_id"},
        {"{\"folders\": [{\"path\": \"/a\", \"root\": \"/a\", \"root_id\": \"1:2:3\"}]}",
         "root_id"},
        {"{\"folders\": [{\"path\": \"/a\", \"root\": \"/a\", \"root_id\": "
         "\"99999999999999999999:1\"}]}",
         "root_id"},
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
        // An escaped backslash ends before the quote: what follows is no text.
        {"{\"udn\": \"a\\\\\", \"x\": " + std::string(20, '[') + std::string(20, ']') + "}",
         "nests"},
    };
    for (const Case& c : cases) {
        CAgentState untouched;
        untouched.quality = 9;
        std::string error;
        // The failure message is cut to 80 characters because some of these texts are as long as
        // 200000.
        EXPECT_FALSE(StateFromJson(c.text, &untouched, &error)) << c.text.substr(0, 80);
        EXPECT_NE(error.find(c.member), std::string::npos) << c.member << ": " << error;
        EXPECT_EQ(untouched.quality, 9);
    }
    std::string folders;
    // The loop runs one past the limit, so the entry at index kMaxFolders is the first one too
    // many. The 256 expected below is that limit written out and has to change with it.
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
    // The unknown member "x" is passed over. Its four arrays inside the object make five levels,
    // which are accepted, while the twenty arrays in the table's last row are refused; the limit
    // lies between the two.
    EXPECT_EQ(state.udn, std::string(1000, '['));
    // An escaped quote does not end a text: the brackets after it are text.
    ASSERT_TRUE(StateFromJson("{\"udn\": \"a\\\"" + std::string(100, '[') + "\"}", &state, &error))
        << error;
    EXPECT_EQ(state.udn, "a\"" + std::string(100, '['));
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
    // The lists run from the oldest registration to the newest. The changed flag is what Register
    // must return, telling its caller whether the list has to be written again.
    struct Case {
        std::vector<int> before;
        int port;
        std::vector<int> after;
        bool changed;
    };
    // Registering also clears the list: gone ports leave it whichever port is entered, as 901 does
    // in {1, 901, 2}. A gone port that registers itself is dropped if it was listed, which is a
    // change, and ignored if it was not, which is none. In the last row 2 is already the newest,
    // but losing the repeated 1 still counts as a change.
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
    // The list is filled with the ports from 1 up. This holds while kMaxRegistrations stays below
    // 500: with more, the port 500 entered below would already be in the list and would only move.
    for (int i = 0; i < static_cast<int>(kMaxRegistrations); ++i) full.push_back(i + 1);
    std::vector<CClientPort> registrations = list(full);
    CClientPort entry;
    entry.ip = os::kLoopback;
    entry.port = 500;
    EXPECT_TRUE(Register(&registrations, entry, gone));
    ASSERT_EQ(registrations.size(), kMaxRegistrations);
    // Port 1 was the oldest and has been dropped, so the size stays at the limit.
    EXPECT_EQ(registrations.front().port, 2);  // the oldest made room
    EXPECT_EQ(registrations.back().port, 500);
}
