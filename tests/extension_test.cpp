// Extension commands in both variants: the request, the size rules and the
// log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/OperationFixture.h"
#include "support/SettingsScope.h"

namespace {

// Builds the exact bytes both variants must send: the command in decimal (the log prints it in
// hex), the parameter as UTF-8 text and the caller's capacity on entry.
std::string ExtensionRequest(int cmd, const std::string& param, int size) {
    return Request("Extension", {"ExtCmd: " + std::to_string(cmd), "ExtParam: " + param,
                                 "ExtBufSize: " + std::to_string(size)});
}

// The narrow variant counts bytes and needs one more for the closing zero, so 15 characters fit in
// 16 and 16 do not. Text that does not fit is dropped whole, not cut, and the call still returns
// MS_RC_OK. A null size also blocks the copy, while a negative one lifts the limit.
TEST_F(OperationTest, NarrowExtensionCopiesOnlyWhatFits) {
    struct Case {
        const char* what;
        int size;             // the host's capacity
        bool give_size;       // pass ext_buf_size at all
        std::string ext_buf;  // the agent's text
        bool copied;
    } cases[] = {
        {"15 bytes in 16", 16, true, std::string(15, 'a'), true},
        {"16 bytes in 16", 16, true, std::string(16, 'b'), false},
        {"no size", 16, false, "c", false},
        {"negative size: no limit", -1, true, "dddd", true},
        {"empty text in 1", 1, true, "", true},
    };
    for (const Case& k : cases) {
        char buffer[64] = "old";
        int size = k.size;
        c.agent.Push(MakeReply(0, {"ExtBuf: " + k.ext_buf, "ExtBufSize: 300"}));
        EXPECT_EQ(MS_RC_OK, ms().Extension(7, "p=1", buffer, k.give_size ? &size : 0)) << k.what;
        // The reply has already overwritten size with 300, so the capacity that was sent is
        // checked against k.size; a null size goes out as 0.
        EXPECT_EQ(ExtensionRequest(7, "p=1", k.give_size ? k.size : 0), Requests().back())
            << k.what;
        EXPECT_EQ(k.copied ? k.ext_buf : std::string("old"), buffer) << k.what;
        if (k.give_size) {
            EXPECT_EQ(300, size) << k.what;  // the agent's value, copied or not
        }
    }
}

// A nonzero status from the agent becomes the return value and blocks the copy, but the size is
// still written back.
TEST_F(OperationTest, NarrowExtensionReportsTheAgentsSizeWhateverTheResult) {
    char buffer[16] = "old";
    int size = 16;
    c.agent.Push(MakeReply(9, {"ExtBuf: new", "ExtBufSize: 12"}));
    EXPECT_EQ(9, ms().Extension(1, "", buffer, &size));
    EXPECT_STREQ("old", buffer);
    EXPECT_EQ(12, size);

    // Set back to 16 so that the 12 below can only come from the value kept from the previous
    // reply.
    size = 16;
    c.agent.Push(LostReply());  // sent, no reply: the last known size
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().Extension(1, "", buffer, &size));
    EXPECT_EQ(12, size);
    EXPECT_STREQ("old", buffer);

    // Optional outputs may be null.
    c.agent.Push(MakeReply(0, {"ExtBuf: x"}));
    EXPECT_EQ(MS_RC_OK, ms().Extension(1, "", static_cast<char*>(0), &size));
    c.agent.Push(MakeReply(0, {"ExtBuf: x"}));
    EXPECT_EQ(MS_RC_OK, ms().Extension(1, "", static_cast<char*>(0), 0));
}

// The wide variant measures in bytes of UTF-16, closing zero included: "abcd" needs (4 + 1) * 2 =
// 10 and fits in 10. "abcde" needs 12, so nothing is copied and size becomes ~12 = -13, which a
// caller can turn back into 12 with another complement. An agent size of 0 or below is handed on
// unchanged and nothing is copied; a positive one gives way to the computed need.
TEST_F(OperationTest, WideExtensionReportsBytesOrTheComplementOfTheNeed) {
    struct Case {
        const char* what;
        int size;
        const char* ext_buf;  // UTF-8 from the agent
        int agent_size;
        int reported;
        const os::wchar* copied;  // null: buffer untouched
    } cases[] = {
        {"abcd in 10", 10, "abcd", 1, 10, OS_W("abcd")},
        {"abcde in 10", 10, "abcde", 1, -13, 0},
        {"agent says 0", 100, "abc", 0, 0, 0},
        {"agent says -4", 100, "abc", -4, -4, 0},
        {"units, not bytes", 6, "\xc3\xa9\xc3\xbc", 50, 6, OS_W("\u00e9\u00fc")},
        {"pair counts two units", 6, "\xf0\x9f\x8e\xb5", 50, 6, OS_W("\U0001F3B5")},
        {"negative size: no limit", -1, "xy", 5, 6, OS_W("xy")},
    };
    for (const Case& k : cases) {
        os::wchar buffer[32] = {'o', 'l', 'd', 0};
        int size = k.size;
        c.agent.Push(MakeReply(0, {std::string("ExtBuf: ") + k.ext_buf,
                                   "ExtBufSize: " + std::to_string(k.agent_size)}));
        // The parameter is converted from UTF-16, so this one character goes out as the two bytes
        // c3 a9.
        EXPECT_EQ(MS_RC_OK, ms().Extension(255, OS_W("\u00e9"), buffer, &size)) << k.what;
        EXPECT_EQ(ExtensionRequest(255, "\xc3\xa9", k.size), Requests().back()) << k.what;
        EXPECT_EQ(k.reported, size) << k.what;
        EXPECT_EQ(W(k.copied ? k.copied : OS_W("old")), buffer) << k.what;
    }
}

// With a nonzero status the size is the agent's plain 77, neither a byte count nor a complement.
TEST_F(OperationTest, WideExtensionOnFailureGivesTheAgentsSize) {
    os::wchar buffer[16] = {'o', 0};
    int size = 32;
    c.agent.Push(MakeReply(4, {"ExtBuf: zz", "ExtBufSize: 77"}));
    EXPECT_EQ(4, ms().Extension(3, OS_W("q"), buffer, &size));
    EXPECT_EQ(77, size);
    EXPECT_EQ(W(OS_W("o")), buffer);

    // Without a size nothing is copied and the request says 0.
    c.agent.Push(MakeReply(0, {"ExtBuf: zz", "ExtBufSize: 77"}));
    EXPECT_EQ(MS_RC_OK, ms().Extension(3, OS_W("q"), buffer, 0));
    EXPECT_EQ(ExtensionRequest(3, "q", 0), Requests().back());
    EXPECT_EQ(W(OS_W("o")), buffer);
}

// A bad parameter is refused before anything is sent, so size keeps its 5 and the agent sees no
// request. The casts choose the variant, as a bare 0 would suit both.
TEST_F(OperationTest, ExtensionChecksItsParameter) {
    int size = 5;
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().Extension(1, static_cast<const char*>(0), 0, &size));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().Extension(1, static_cast<const OV_WCHAR*>(0), 0, &size));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().Extension(1, "a\r\nb", 0, &size));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().Extension(1, OS_W("a\n"), 0, &size));
    EXPECT_EQ(5, size);
    EXPECT_TRUE(Requests().empty());
}

// Both buffers can stay uninitialised because a null size means nothing is copied into them. The
// agent's status 12 is logged in decimal next to the hex command.
TEST_F(OperationTest, ExtensionLogsTheCommandInHex) {
    DebugLogScope on(1);
    char buffer[8];
    os::wchar wbuffer[8];
    c.agent.Push(MakeReply(0, {}));
    ms().Extension(255, "", buffer, 0);
    c.agent.Push(MakeReply(12, {}));
    ms().Extension(0xABC, OS_W(""), wbuffer, 0);
    // Refused without an exchange, for a null parameter or one that the
    // request refuses (a line end, or too long for the request buffer): no
    // line.
    ms().Extension(1, static_cast<const char*>(0), buffer, 0);
    ms().Extension(2, "a\r\nb", buffer, 0);
    ms().Extension(3, OS_W("a\n"), wbuffer, 0);
    ms().Extension(4, std::string(11000, 'p').c_str(), buffer, 0);
    const std::vector<std::string> expected = {
        "[CClientMediaServer::Extension][2510] Cmd:ff End, ret = 0",
        "[CClientMediaServer::Extension][2556] Cmd:abc End, ret = 12",
    };
    EXPECT_EQ(expected, LogMessages(on.NewText()));
}

// When no connection can be made, size keeps the caller's 8, unlike a reply lost after sending,
// which reports the last known size. Command -1 is logged as ffffffff, its unsigned 32-bit form,
// and 16 as 10.
TEST_F(UnreachableTest, ExtensionWithoutConnectionLeavesOutputsAlone) {
    DebugLogScope on(1);
    char buffer[8] = "old";
    os::wchar wbuffer[8] = {'o', 0};
    int size = 8;
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().Extension(-1, "", buffer, &size));
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().Extension(16, OS_W(""), wbuffer, &size));
    EXPECT_EQ(8, size);
    EXPECT_STREQ("old", buffer);
    const std::vector<std::string> expected = {
        "[CClientMediaServer::Extension][2496] Cmd:ffffffff MS_RC_NOT_CONNECTED",
        "[CClientMediaServer::Extension][2532] Cmd:10 MS_RC_NOT_CONNECTED",
    };
    EXPECT_EQ(expected, LogWithoutRestart(on.NewText()));
}

}  // namespace
