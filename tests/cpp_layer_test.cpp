// The C++ layer of OVRUDidado.hpp over a client object on the fake agent:
// every operation reaches the raw one with the right bytes, results carry
// the values, lists own their texts, texts that cannot be passed whole are
// refused, ownership ends the object once, and events reach a callback that
// may call back into the object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OVRUDidado.hpp"
#include "support/AgentClient.h"
#include "support/EventSender.h"
#include "support/OperationFixture.h"
#include "support/SettingsScope.h"
#include "support/TestSeam.h"

namespace {

using OVRUDidado::MediaServer;
using OVRUDidado::Result;
using OVRUDidado::WString;

// Tests here script the agent and then watch the wire: they queue a reply with c.agent.Push, call
// one operation on server, and compare the returned value and the request text that the agent
// recorded. A fresh agent and client object are built for each test, so request and connection
// counts start from a clean state.
class CppLayerTest : public ::testing::Test {
protected:
    // The MediaServer takes the client object over; the fake agent outlives it.
    CppLayerTest() : server(std::exchange(c.iface, nullptr)) {}
    // The check sits here and not in the constructor because a fatal assertion in SetUp keeps the
    // test body from running, so the bodies may use server without checking it again.
    void SetUp() override { ASSERT_TRUE(server); }

    std::vector<std::string> Requests() const { return c.agent.Requests(); }
    // Gives an empty string when nothing was sent, so a comparison with an expected request fails
    // with a readable message where back() on an empty vector would be undefined.
    std::string LastRequest() const {
        const std::vector<std::string> requests = Requests();
        return requests.empty() ? std::string() : requests.back();
    }

    // The order of these two members matters. server is initialised from c.iface, so c must be
    // built first, and members are destroyed in reverse, so the object goes while its agent still
    // exists.
    AgentClient c;
    MediaServer server;
};

// One row of a table-driven test. The call returns a plain Result so that operations giving an
// Outcome fit the same table through their result member; what names the row in a failure, and
// request is the exact text expected at the agent.
struct RequestCase {
    const char* what;
    std::function<Result(MediaServer&)> call;
    std::string request;
};

// "C:\Müsik\東" in both forms.
const std::string kUtf8Folder = "C:\\M\xc3\xbcsik\\\xe6\x9d\xb1";
// The two constants must stay in step, since tests send one form and expect the other: U+00FC is
// the bytes C3 BC and U+6771 is E6 9D B1. In the narrow literal the escape \xbc ends only because
// the next letter, s, is not a hex digit; a letter from a to f there would be swallowed by it.
const WString kWideFolder = OS_W("C:\\M\u00fcsik\\\u6771");

TEST_F(CppLayerTest, EveryOperationSendsTheRawRequest) {
    const std::vector<unsigned char> jpeg = {0xFF, 0xD8, 0xFF};
    // Rows whose name ends in W pass UTF-16 text yet expect the same UTF-8 bytes as their narrow
    // counterparts, which checks the conversion as well as the choice of function.
    const RequestCase cases[] = {
        {"DropConnection then StartMediaServer",
         [](MediaServer& s) {
             // A failing drop is turned into Fail, so it cannot hide behind a successful start.
             // Only StartMediaServer may show up at the agent, because the loop below accepts
             // exactly one new request for each row.
             if (s.DropConnection() != Result::Ok) return Result::Fail;
             return s.StartMediaServer();
         },
         Request("StartMediaServer")},
        {"StopMediaServer", [](MediaServer& s) { return s.StopMediaServer(); },
         Request("StopMediaServer")},
        {"ShareFolder", [](MediaServer& s) { return s.ShareFolder(kUtf8Folder); },
         Request("ShareFolder", {"Folder: " + kUtf8Folder})},
        {"ShareFolder W", [](MediaServer& s) { return s.ShareFolder(kWideFolder); },
         Request("ShareFolder", {"Folder: " + kUtf8Folder})},
        {"RemoveFolderByName", [](MediaServer& s) { return s.RemoveFolderByName("D:\\V"); },
         Request("RemoveFolderByName", {"Folder: D:\\V"})},
        {"RemoveFolderByName W", [](MediaServer& s) { return s.RemoveFolderByName(kWideFolder); },
         Request("RemoveFolderByName", {"Folder: " + kUtf8Folder})},
        {"ShareFolderEx", [](MediaServer& s) { return s.ShareFolderEx("C:\\A", "C:\\A\\x"); },
         Request("ShareFolderEx", {"Folder: C:\\A", "NonShareFolderList: C:\\A\\x"})},
        {"ShareFolderEx W",
         [](MediaServer& s) { return s.ShareFolderEx(kWideFolder, W(OS_W("\u00e9"))); },
         Request("ShareFolderEx", {"Folder: " + kUtf8Folder, "NonShareFolderList: \xc3\xa9"})},
        {"ShareFolderEx list",
         [](MediaServer& s) {
             // The vector form joins its items with "|", so the items C:\A\x and y travel as the
             // single field C:\A\x|y.
             return s.ShareFolderEx("C:\\A", std::vector<std::string>{"C:\\A\\x", "y"});
         },
         Request("ShareFolderEx", {"Folder: C:\\A", "NonShareFolderList: C:\\A\\x|y"})},
        {"ShareFolderEx W list",
         [](MediaServer& s) {
             // A list of one item must produce no separator: the lone U+00E9 arrives as the bytes
             // C3 A9 and nothing else.
             return s.ShareFolderEx(kWideFolder, std::vector<WString>{W(OS_W("\u00e9"))});
         },
         Request("ShareFolderEx", {"Folder: " + kUtf8Folder, "NonShareFolderList: \xc3\xa9"})},
        {"HideSharingFiles", [](MediaServer& s) { return s.HideSharingFiles("C:\\a.mp3"); },
         Request("HideSharingFiles", {"FilePath: C:\\a.mp3"})},
        {"HideSharingFiles W", [](MediaServer& s) { return s.HideSharingFiles(kWideFolder); },
         Request("HideSharingFiles", {"FilePath: " + kUtf8Folder})},
        {"SetMinimumSize", [](MediaServer& s) { return s.SetMinimumSize(1, 0, -5); },
         Request("SetMinimumSize", {"AudioSize: 1", "VideoSize: 0", "ImgSize: -5"})},
        {"SetQuality", [](MediaServer& s) { return s.SetQuality(-7); },
         Request("SetQuality", {"Quality: -7"})},
        {"NotifyAuthorizationChange", [](MediaServer& s) { return s.NotifyAuthorizationChange(); },
         Request("NotifyAuthorizationChange")},
        {"ServerSetAwayModeKeyValue", [](MediaServer& s) { return s.ServerSetAwayModeKeyValue(1); },
         Request("ServerSetAwayModeKeyValue", {"Value: 1"})},
        {"AddService", [](MediaServer& s) { return s.AddService("http", 8080, "/d.xml", 0); },
         Request("AddService", {"APProtocol: http", "APListenPort: 8080", "APListenURL: /d.xml",
                                "APListenServiceType: 0"})},
        {"RemoveService", [](MediaServer& s) { return s.RemoveService(2); },
         Request("RemoveService", {"APListenServiceType: 2"})},
        {"SetFriendlyName", [](MediaServer& s) { return s.SetFriendlyName("Den"); },
         Request("SetFriendlyName", {"FriendlyName: Den"})},
        {"SetFriendlyName W", [](MediaServer& s) { return s.SetFriendlyName(kWideFolder); },
         Request("SetFriendlyName", {"FriendlyName: " + kUtf8Folder})},
        {"SetSimPath", [](MediaServer& s) { return s.SetSimPath("C:\\sim"); },
         Request("SetSimPath", {"SimPath: C:\\sim"})},
        {"SetSimPath W", [](MediaServer& s) { return s.SetSimPath(kWideFolder); },
         Request("SetSimPath", {"SimPath: " + kUtf8Folder})},
        {"SetProcessPriority", [](MediaServer& s) { return s.SetProcessPriority(-1); },
         Request("SetProcessPriority", {"ProcessPriority: -1"})},
        {"PauseScanFolder", [](MediaServer& s) { return s.PauseScanFolder(); },
         Request("PauseScanFolder")},
        {"ResumeScanFolder", [](MediaServer& s) { return s.ResumeScanFolder(); },
         Request("ResumeScanFolder")},
        {"SetLogState", [](MediaServer& s) { return s.SetLogState(2); },
         Request("SetLogState", {"LogState: 2"})},
        {"GetResfromPath without thumbnail",
         [](MediaServer& s) { return s.GetResfromPath("C:\\a.mp3"); },
         Request("GetResfromPath", {"FilePath: C:\\a.mp3", "ClientPort: 0", "TNFilePath: "})},
        {"GetResfromPath W without thumbnail",
         [](MediaServer& s) { return s.GetResfromPath(kWideFolder); },
         Request("GetResfromPath", {"FilePath: " + kUtf8Folder, "ClientPort: 0", "TNFilePath: "})},
        {"GetServerState", [](MediaServer& s) { return s.GetServerState().result; },
         Request("GetServerState")},
        {"QueryNetworkStatus", [](MediaServer& s) { return s.QueryNetworkStatus().result; },
         Request("QueryNetworkStatus")},
        {"GetStreamState", [](MediaServer& s) { return s.GetStreamState().result; },
         Request("GetStreamState")},
        {"GetQuality", [](MediaServer& s) { return s.GetQuality().result; }, Request("GetQuality")},
        {"QueryScanState", [](MediaServer& s) { return s.QueryScanState().result; },
         Request("QueryScanState")},
        {"GetLogState", [](MediaServer& s) { return s.GetLogState().result; },
         Request("GetLogState")},
        {"GetMinimumSize", [](MediaServer& s) { return s.GetMinimumSize().result; },
         Request("GetMinimumSize")},
        {"QueryWMPStatus", [](MediaServer& s) { return s.QueryWMPStatus().result; },
         Request("QueryWMPStatus")},
        {"GetUDN sends its text", [](MediaServer& s) { return s.GetUDN("uuid:old").result; },
         Request("GetUDN", {"UDN: uuid:old"})},
        {"GetFriendlyName", [](MediaServer& s) { return s.GetFriendlyName().result; },
         Request("GetFriendlyName", {"FriendlyName: "})},
        {"GetFriendlyName W sends its text",
         [](MediaServer& s) { return s.GetFriendlyName(kWideFolder).result; },
         Request("GetFriendlyName", {"FriendlyName: " + kUtf8Folder})},
        {"GetURLfromPath", [](MediaServer& s) { return s.GetURLfromPath("C:\\a").result; },
         Request("GetURLfromPath", {"FilePath: C:\\a"})},
        {"GetURLfromPath W", [](MediaServer& s) { return s.GetURLfromPath(kWideFolder).result; },
         Request("GetURLfromPath", {"FilePath: " + kUtf8Folder})},
        {"GetVirtualURLfromPath",
         [](MediaServer& s) { return s.GetVirtualURLfromPath("C:\\a").result; },
         Request("GetVirtualURLfromPath", {"FilePath: C:\\a"})},
        {"GetVirtualURLfromPath W",
         [](MediaServer& s) { return s.GetVirtualURLfromPath(kWideFolder).result; },
         Request("GetVirtualURLfromPath", {"FilePath: " + kUtf8Folder})},
        {"QuerySharedFolders", [](MediaServer& s) { return s.QuerySharedFolders().result; },
         Request("QuerySharedFolders")},
        {"QuerySharedFolders W",
         [](MediaServer& s) { return s.QuerySharedFolders(OVRUDidado::wide).result; },
         Request("QuerySharedFolders")},
        {"QuerySharedFoldersEx", [](MediaServer& s) { return s.QuerySharedFoldersEx().result; },
         Request("QuerySharedFoldersEx")},
        {"QuerySharedFoldersEx W",
         [](MediaServer& s) { return s.QuerySharedFoldersEx(OVRUDidado::wide).result; },
         Request("QuerySharedFoldersEx")},
        {"Extension", [](MediaServer& s) { return s.Extension(255, "p", 16).result; },
         Request("Extension", {"ExtCmd: 255", "ExtParam: p", "ExtBufSize: 16"})},
        {"Extension W", [](MediaServer& s) { return s.Extension(-1, kWideFolder).result; },
         Request("Extension", {"ExtCmd: -1", "ExtParam: " + kUtf8Folder, "ExtBufSize: 16384"})},
    };
    // All rows share one server and one agent, so they run in sequence over the same object and
    // the recorded requests pile up from row to row.
    for (const RequestCase& k : cases) {
        SCOPED_TRACE(k.what);
        // The count is taken relative to this row because the agent's record still holds the
        // requests of the earlier rows.
        const std::size_t before = Requests().size();
        // The reply is queued before the call that reads it. It has status 0 and no fields, so the
        // getters in the table must also report Ok when their field is absent.
        c.agent.Push(MakeReply(0, {}));
        EXPECT_EQ(Result::Ok, k.call(server));
        // This is fatal on purpose: if nothing was sent, LastRequest would return the previous
        // row's text and the next comparison would mislead. It also catches an operation that
        // sends more than one request.
        ASSERT_EQ(before + 1, Requests().size());
        EXPECT_EQ(k.request, LastRequest());
    }
}

TEST_F(CppLayerTest, NumbersArriveOnOkAndStayDefaultOtherwise) {
    c.agent.Push(MakeReply(0, {"STATE: 3"}));
    const OVRUDidado::Outcome<OVRUDidado::ServerState> state = server.GetServerState();
    EXPECT_TRUE(state.ok());
    // The cast is needed because ServerState does not convert to int by itself. The number must
    // come through as it is, without being mapped to a known state or rejected.
    EXPECT_EQ(3, static_cast<int>(state.value));  // another agent's number, held unchanged

    c.agent.Push(MakeReply(0, {"AUDIOSIZE: 10", "VIDEOSIZE: 20", "IMGSIZE: 30"}));
    // Three different numbers are used so that two swapped output parameters would show up.
    const auto sizes = server.GetMinimumSize();
    ASSERT_EQ(Result::Ok, sizes.result);
    EXPECT_EQ(10, sizes.value.audio);
    EXPECT_EQ(20, sizes.value.video);
    EXPECT_EQ(30, sizes.value.image);

    // The agent's own status passes through as a Result, and no value.
    c.agent.Push(MakeReply(1234, {"QUALITY: 9"}));
    // The reply carries QUALITY: 9 together with status 1234. The status must win: the outcome
    // tests false and its value stays 0, so a caller never sees a number from a failed query.
    const auto quality = server.GetQuality();
    EXPECT_EQ(1234, static_cast<int>(quality.result));
    EXPECT_TRUE(OVRUDidado::IsAgentStatus(quality.result));
    EXPECT_FALSE(quality);
    EXPECT_EQ(0, quality.value);

    // QueryWMPStatus hands out the flag once the request was sent.
    c.agent.Push(MakeReply(77, {"ISWMPEXISTS: 0"}));
    const auto wmp = server.QueryWMPStatus();
    EXPECT_EQ(77, static_cast<int>(wmp.result));
    EXPECT_FALSE(wmp.value);
}

// Four list queries run first and their results are held; only after a fifth query has replaced
// the library's storage are the held texts compared. Moving a check above that fifth query would
// stop it from proving that the vectors own their texts.
TEST_F(CppLayerTest, ListsOwnTheirTextsAfterLaterQueries) {
    c.agent.Push(MakeReply(0, {}, kUtf8Folder + "\r\nD:\\Video\r\n"));
    const auto narrow = server.QuerySharedFolders();
    // Three lines with different shapes: two pieces with a "|" list in the second, an empty line,
    // and three pieces. The wide query further down gets the three-piece line too, because the two
    // variants treat it differently.
    c.agent.Push(MakeReply(0, {}, "C:\\A,x|C:\\A\\y||z\r\n\r\nB,y,z\r\n"));
    const auto ex = server.QuerySharedFoldersEx();
    c.agent.Push(MakeReply(0, {}, kUtf8Folder + "\r\n"));
    const auto wide = server.QuerySharedFolders(OVRUDidado::wide);
    c.agent.Push(MakeReply(0, {}, "P,q\r\nB,y,z\r\n"));
    const auto wide_ex = server.QuerySharedFoldersEx(OVRUDidado::wide);
    // A later query replaces the library's storage; the vectors keep theirs.
    c.agent.Push(MakeReply(0, {}, "other\r\n"));
    // The result list is dropped deliberately; the call is made for its effect on the shared
    // storage.
    ASSERT_EQ(Result::Ok, server.QuerySharedFolders().result);

    ASSERT_EQ(Result::Ok, narrow.result);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces. The one-item lists below have no such comma and need none.
    EXPECT_EQ((std::vector<std::string>{kUtf8Folder, "D:\\Video"}), narrow.value);
    ASSERT_EQ(Result::Ok, ex.result);
    // The empty line in the middle counts as an entry, so three lines give three entries and the
    // positions still match the reply.
    ASSERT_EQ(3u, ex.value.size());
    EXPECT_EQ("C:\\A", ex.value[0].folder);
    EXPECT_EQ("x|C:\\A\\y||z", ex.value[0].companion);
    // The reference agent's "|" list, empty pieces left out.
    EXPECT_EQ((std::vector<std::string>{"x", "C:\\A\\y", "z"}), ex.value[0].exclusions);
    // An empty companion gives an empty vector, not a vector holding one empty string.
    EXPECT_TRUE(ex.value[1].exclusions.empty());
    EXPECT_EQ("", ex.value[1].folder);
    EXPECT_EQ("", ex.value[1].companion);
    EXPECT_EQ("B", ex.value[2].folder);
    // For the line B,y,z the narrow query keeps y as the companion and drops z, while the wide
    // query below returns an empty companion for the same line. Callers cannot assume that the two
    // variants agree on such a line.
    EXPECT_EQ("y", ex.value[2].companion);
    EXPECT_EQ(std::vector<std::string>{"y"}, ex.value[2].exclusions);
    ASSERT_EQ(Result::Ok, wide.result);
    EXPECT_EQ(std::vector<WString>{kWideFolder}, wide.value);
    ASSERT_EQ(Result::Ok, wide_ex.result);
    ASSERT_EQ(2u, wide_ex.value.size());
    EXPECT_EQ(W(OS_W("P")), wide_ex.value[0].folder);
    EXPECT_EQ(W(OS_W("q")), wide_ex.value[0].companion);
    EXPECT_EQ(std::vector<WString>{W(OS_W("q"))}, wide_ex.value[0].exclusions);
    EXPECT_EQ(W(OS_W("")), wide_ex.value[1].companion);  // three pieces: no second field

    c.agent.Push(MakeReply(8, {}, "lost\r\n"));
    // The reply has a body as well as status 8; the list must stay empty so that a failed query
    // hands out no entries.
    const auto failed = server.QuerySharedFolders();
    EXPECT_EQ(8, static_cast<int>(failed.result));
    EXPECT_TRUE(failed.value.empty());
}

// The library's list storage is shared by the whole process: two objects
// querying at once must each get their own list.
TEST(CppLayer, ListQueriesOfTwoObjectsAtOnceKeepTheirOwnTexts) {
    // Enough rounds for the two threads to overlap many times. The same constant sets how many
    // replies are queued, so each query finds one waiting.
    const int kRounds = 100;
    AgentClient first_client;
    AgentClient second_client;
    for (int i = 0; i < kRounds; ++i) {
        // The lists differ in length and in content, three items against one, so a text or a count
        // taken from the other object's query is noticed.
        first_client.agent.Push(MakeReply(0, {}, "A1\r\nA2\r\nA3\r\n"));
        second_client.agent.Push(MakeReply(0, {}, "B1\r\n"));
    }
    // Both servers are declared after the clients, so they are destroyed first, while the agents
    // they talk to still exist.
    MediaServer first(std::exchange(first_client.iface, nullptr));
    MediaServer second(std::exchange(second_client.iface, nullptr));
    std::atomic<int> wrong(0);
    // Mismatches are counted in an atomic and checked once after the joins. A query that fails
    // counts as wrong too, so lost replies cannot pass unnoticed.
    auto query = [&](MediaServer& server, const std::vector<std::string>& expected) {
        for (int i = 0; i < kRounds; ++i) {
            const auto list = server.QuerySharedFolders();
            if (!list.ok() || list.value != expected) ++wrong;
        }
    };
    // std::thread copies its arguments, so std::ref is needed to hand over the object itself to a
    // parameter that is a non-const reference.
    std::thread a(query, std::ref(first), std::vector<std::string>{"A1", "A2", "A3"});
    std::thread b(query, std::ref(second), std::vector<std::string>{"B1"});
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(CppLayerTest, TextResultsAndTheirBuffers) {
    c.agent.Push(MakeReply(0, {"UDN: uuid:1234"}));
    EXPECT_EQ("uuid:1234", server.GetUDN().value);
    c.agent.Push(MakeReply(0, {"FriendlyName: " + kUtf8Folder}));
    EXPECT_EQ(kUtf8Folder, server.GetFriendlyName().value);
    c.agent.Push(MakeReply(0, {"FriendlyName: " + kUtf8Folder}));
    // The agent replies in UTF-8 in both cases; the wide tag selects the variant that converts the
    // text to UTF-16.
    EXPECT_EQ(kWideFolder, server.GetFriendlyName(OVRUDidado::wide).value);
    c.agent.Push(MakeReply(0, {"FileURL: http://h/" + kUtf8Folder}));
    EXPECT_EQ("http://h/" + kUtf8Folder, server.GetURLfromPath("x").value);
    c.agent.Push(MakeReply(0, {"FileURL: http://h/" + kUtf8Folder}));
    EXPECT_EQ(W(OS_W("http://h/")) + kWideFolder, server.GetVirtualURLfromPath(W(OS_W("x"))).value);

    // The library reads a text only within its buffer of 1024 bytes or 260
    // UTF-16 units: the longest text sent is 1023 bytes or 259 units, a
    // longer one is refused unsent.
    const std::string longest_udn(OV_MS_UDN_BUFFER_SIZE - 1, 'u');
    // A reply is queued only for the call that is expected to go out. The refused call that
    // follows gets none, because it must not reach the agent.
    c.agent.Push(MakeReply(0, {"UDN: short"}));
    EXPECT_EQ("short", server.GetUDN(longest_udn).value);
    EXPECT_EQ(Request("GetUDN", {"UDN: " + longest_udn}), LastRequest());
    // One more byte makes 1024, which leaves no place for the terminating null. The comparison
    // after it still finds the previous request, which shows that the refusal came before sending.
    EXPECT_EQ(Result::TypeConflict, server.GetUDN(longest_udn + "u").result);
    EXPECT_EQ(Request("GetUDN", {"UDN: " + longest_udn}), LastRequest()) << "nothing sent";
    const WString longest_name(OV_MS_WFRIENDLY_NAME_UNITS - 1, OS_W('n'));
    c.agent.Push(MakeReply(0, {"FriendlyName: n"}));
    EXPECT_EQ(W(OS_W("n")), server.GetFriendlyName(longest_name).value);
    // The limit counts UTF-16 units while the request holds UTF-8 bytes. The letter n takes one of
    // each, so 259 units appear as 259 bytes here; other characters would give a different byte
    // count.
    const std::string sent_name = Request(
        "GetFriendlyName", {"FriendlyName: " + std::string(OV_MS_WFRIENDLY_NAME_UNITS - 1, 'n')});
    EXPECT_EQ(sent_name, LastRequest());
    EXPECT_EQ(Result::TypeConflict, server.GetFriendlyName(longest_name + OS_W('n')).result);
    EXPECT_EQ(sent_name, LastRequest()) << "nothing sent";

    // A value that does not fit the library's buffer is not copied.
    c.agent.Push(MakeReply(0, {"UDN: " + std::string(OV_MS_UDN_BUFFER_SIZE, 'x')}));
    // This is the receiving side of the same limit: 1024 characters plus a null need 1025 bytes.
    // The result names the problem and the value is empty, not cut short.
    const auto too_long = server.GetUDN();
    EXPECT_EQ(Result::ValueTooLong, too_long.result);
    EXPECT_EQ("", too_long.value);
}

TEST_F(CppLayerTest, ExtensionSizesInBothVariants) {
    // The text is 15 bytes, and with its null it fills the capacity of 16 exactly. The size is the
    // agent's own number, 300, and is not derived from the text.
    c.agent.Push(MakeReply(0, {"ExtBuf: fifteen-bytes!!", "ExtBufSize: 300"}));
    auto narrow = server.Extension(1, "p", 16);
    ASSERT_EQ(Result::Ok, narrow.result);
    EXPECT_EQ("fifteen-bytes!!", narrow.value.text);
    EXPECT_EQ(300, narrow.value.size);
    // One byte short: not copied, the agent's size all the same.
    c.agent.Push(MakeReply(0, {"ExtBuf: sixteen-bytes!!!", "ExtBufSize: 300"}));
    // Now 16 bytes plus the null need 17. The result is still Ok, so a caller cannot detect the
    // missing text from the result alone: an empty text beside a non-zero size is the only sign.
    narrow = server.Extension(1, "p", 16);
    EXPECT_EQ(Result::Ok, narrow.result);
    EXPECT_EQ("", narrow.value.text);
    EXPECT_EQ(300, narrow.value.size);

    c.agent.Push(MakeReply(0, {"ExtBuf: abcd", "ExtBufSize: 1"}));
    // The wide capacity is counted in bytes: four units of two bytes plus a two-byte null make 10,
    // which just fits. The size reported is that 10, and the agent's ExtBufSize of 1 is ignored,
    // unlike in the narrow variant.
    auto wide = server.Extension(1, W(OS_W("p")), 10);
    ASSERT_EQ(Result::Ok, wide.result);
    EXPECT_EQ(W(OS_W("abcd")), wide.value.text);
    EXPECT_EQ(10, wide.value.size);
    c.agent.Push(MakeReply(0, {"ExtBuf: abcde", "ExtBufSize: 1"}));
    wide = server.Extension(1, W(OS_W("p")), 10);
    EXPECT_EQ(W(OS_W("")), wide.value.text);
    // Five units plus the null need 12 bytes, more than the 10 offered. The needed size comes back
    // as its bitwise complement, ~12, which is -13, so a negative size means the text did not fit
    // and ~size gives the capacity to ask for.
    EXPECT_EQ(~12, wide.value.size);

    // The default capacities take any text a reply header can hold.
    const std::string big(8000, 'e');
    c.agent.Push(MakeReply(0, {"ExtBuf: " + big, "ExtBufSize: 1"}));
    EXPECT_EQ(big, server.Extension(2, "p").value.text);
    c.agent.Push(MakeReply(0, {"ExtBuf: " + big, "ExtBufSize: 1"}));
    EXPECT_EQ(WString(8000, OS_W('e')), server.Extension(2, W(OS_W("p"))).value.text);
}

TEST_F(CppLayerTest, TextsThatCannotPassWholeAreRefusedBeforeSending) {
    // The explicit length of 6 keeps the null and the b after it. Without it the constructor would
    // stop at the null and build the harmless text C:\a.
    const std::string nul("C:\\a\0b", 6);
    const WString wnul(OS_W("C:\\a\0b"), 6);
    // The request column is left empty because this loop never reads it; that nothing was sent is
    // checked once, after all rows have run.
    const RequestCase cases[] = {
        {"ShareFolder", [&](MediaServer& s) { return s.ShareFolder(nul); }, ""},
        {"ShareFolderEx, an exclusion holding the separator",
         [&](MediaServer& s) {
             // If this were joined, a and b|c would become a|b|c and the agent would read three
             // exclusions where the caller gave two, so an item holding the separator is refused.
             return s.ShareFolderEx("C:\\", std::vector<std::string>{"a", "b|c"});
         },
         ""},
        {"ShareFolder W", [&](MediaServer& s) { return s.ShareFolder(wnul); }, ""},
        {"RemoveFolderByName", [&](MediaServer& s) { return s.RemoveFolderByName(wnul); }, ""},
        {"ShareFolderEx list", [&](MediaServer& s) { return s.ShareFolderEx("C:\\", nul); }, ""},
        {"HideSharingFiles", [&](MediaServer& s) { return s.HideSharingFiles(nul); }, ""},
        {"AddService", [&](MediaServer& s) { return s.AddService("http", 1, nul, 0); }, ""},
        {"SetFriendlyName", [&](MediaServer& s) { return s.SetFriendlyName(wnul); }, ""},
        {"SetSimPath", [&](MediaServer& s) { return s.SetSimPath(nul); }, ""},
        {"GetResfromPath", [&](MediaServer& s) { return s.GetResfromPath(nul); }, ""},
        {"GetUDN", [&](MediaServer& s) { return s.GetUDN(nul).result; }, ""},
        {"GetFriendlyName", [&](MediaServer& s) { return s.GetFriendlyName(wnul).result; }, ""},
        {"GetURLfromPath", [&](MediaServer& s) { return s.GetURLfromPath(nul).result; }, ""},
        {"GetVirtualURLfromPath W",
         [&](MediaServer& s) { return s.GetVirtualURLfromPath(wnul).result; }, ""},
        {"Extension", [&](MediaServer& s) { return s.Extension(1, nul).result; }, ""},
        {"Extension negative capacity",
         [&](MediaServer& s) { return s.Extension(1, "p", -1).result; }, ""},
        // The library's own checks still answer through the layer.
        {"line break", [&](MediaServer& s) { return s.ShareFolder("C:\\a\r\nFunction: X"); }, ""},
        {"priority 0", [&](MediaServer& s) { return s.SetProcessPriority(0); }, ""},
    };
    // No reply is queued anywhere in this test, since no call in it may get as far as the agent.
    for (const RequestCase& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Result::TypeConflict, k.call(server));
    }
    // These refusals have codes of their own and so stay out of the table, which expects
    // TypeConflict for each row.
    EXPECT_EQ(Result::NameTooLong, server.SetFriendlyName(std::string(261, 'n')));
    // Only the last size can be the cause, because zeros are accepted by the request table above.
    EXPECT_EQ(Result::OutOfRange, server.SetMinimumSize(0, 0, 1073741825));
    EXPECT_EQ(Result::BadAddress, MediaServer::Create(nul).result);
    EXPECT_TRUE(Requests().empty());
    // Stronger than the check for no requests: the arguments are refused before a connection is
    // even opened.
    EXPECT_EQ(0, c.agent.Connections());
}

TEST(CppLayer, ResultsHaveNamesAndMessages) {
    struct Row {
        Result result;
        int code;
        const char* name;
    };
    // Each row ties the enumerator to the C constant and to the name in text. The name must match
    // the constant's spelling exactly, which is why TypeConflict is paired with
    // MS_RC_TYPE_CONFLIC.
    const Row rows[] = {
        {Result::Ok, MS_RC_OK, "MS_RC_OK"},
        {Result::TypeConflict, MS_RC_TYPE_CONFLIC, "MS_RC_TYPE_CONFLIC"},
        {Result::Fail, MS_RC_FAIL, "MS_RC_FAIL"},
        {Result::NotConnected, MS_RC_NOT_CONNECTED, "MS_RC_NOT_CONNECTED"},
        {Result::ReplyTooLarge, MS_RC_REPLY_TOO_LARGE, "MS_RC_REPLY_TOO_LARGE"},
        {Result::NoArtFolder, MS_RC_NO_ART_FOLDER, "MS_RC_NO_ART_FOLDER"},
        {Result::NameTooLong, MS_RC_NAME_TOO_LONG, "MS_RC_NAME_TOO_LONG"},
        {Result::OutOfRange, MS_RC_OUT_OF_RANGE, "MS_RC_OUT_OF_RANGE"},
        {Result::ValueTooLong, MS_RC_VALUE_TOO_LONG, "MS_RC_VALUE_TOO_LONG"},
    };
    std::vector<std::string> messages;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.code, static_cast<int>(row.result));
        EXPECT_STREQ(row.name, OVRUDidado::ResultName(row.result));
        EXPECT_FALSE(OVRUDidado::IsAgentStatus(row.result));
        const std::string message = OVRUDidado::ResultMessage(row.result);
        EXPECT_FALSE(message.empty());
        // Each message is compared with those of the rows before it, so the nine rows are checked
        // in all 36 pairs and no two results can share a text.
        for (const std::string& other : messages) EXPECT_NE(other, message);
        messages.push_back(message);
    }
    // 404 matches none of the codes above; the cast shows that Result can carry a number the agent
    // chose, which then gets a general name and a message containing the number.
    const Result agent = static_cast<Result>(404);
    EXPECT_TRUE(OVRUDidado::IsAgentStatus(agent));
    EXPECT_STREQ("agent status", OVRUDidado::ResultName(agent));
    EXPECT_EQ(
        "the agent answered with status 404: not found: a folder that is not shared, or a "
        "file missing or outside the shares",
        OVRUDidado::ResultMessage(agent));
    const OVRUDidado::Outcome<int> outcome{Result::NotConnected, 0};
    EXPECT_STREQ("MS_RC_NOT_CONNECTED", outcome.name());
    EXPECT_EQ(OVRUDidado::ResultMessage(Result::NotConnected), outcome.message());
}

TEST(CppLayer, OneOwnerReleasesTheObjectOnce) {
    AgentClient c;
    // A default-constructed object owns nothing. Its operations must answer Fail instead of using
    // a null pointer, and it serves later as the target of a move.
    MediaServer empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(Result::Fail, empty.GetServerState().result);
    EXPECT_EQ(Result::Fail, empty.ShareFolder("C:\\"));
    EXPECT_EQ(Result::Fail, empty.QuerySharedFolders().result);
    EXPECT_EQ(Result::Fail, empty.SetEventHandler([](const OVRUDidado::Event&) {}));

    MediaServer first(std::exchange(c.iface, nullptr));
    ASSERT_EQ(Result::Ok, first.StartMediaServer());
    // Waiting here makes sure the agent has registered the connection before the moves, so the
    // later counts describe this one connection.
    ASSERT_TRUE(c.agent.WaitForOpenConnections(1, 5000));
    MediaServer second(std::move(first));
    // Using first after the move is intended: a moved-from server must be empty in the same way as
    // a default-constructed one, with a null raw pointer and operations that return Fail.
    EXPECT_FALSE(first);
    EXPECT_EQ(nullptr, first.Raw());
    EXPECT_EQ(Result::Fail, first.StartMediaServer());
    EXPECT_EQ(Result::Ok, second.StopMediaServer());
    // Move assignment into an object that was empty so far; the checks after it confirm that
    // ownership arrived without a second connection being opened.
    empty = std::move(second);
    EXPECT_TRUE(empty);
    EXPECT_EQ(1, c.agent.Connections());  // the same object, the same connection
    // Reset releases the object: its connection closes.
    empty.Reset();
    EXPECT_FALSE(empty);
    // The wait allows for the agent noticing the closed connection a little later than Reset
    // returns.
    EXPECT_TRUE(c.agent.WaitForOpenConnections(0, 5000));
}

TEST(CppLayer, CreateGivesAnObjectOfItsOwn) {
    // The test sets up no agent at this address, so Ok shows that creating an object does not
    // depend on an agent answering.
    const auto created = MediaServer::Create("127.0.0.1:1");
    ASSERT_EQ(Result::Ok, created.result);
    ASSERT_TRUE(created.value);
    EXPECT_NE(nullptr, created.value.Raw());
    const auto defaulted = MediaServer::Create();
    ASSERT_TRUE(defaulted.ok());
    // Both objects are alive at this point, so different pointers prove different objects; had the
    // first been released already, its address might have been used again.
    EXPECT_NE(created.value.Raw(), defaulted.value.Raw());
}

// Adds a recording callback to the base fixture. Tests send datagrams to port, the callback
// appends each event on the event thread, and the test thread waits with WaitForEvents before it
// reads a copy through Events.
class CppLayerEvents : public CppLayerTest {
protected:
    void SetUp() override {
        CppLayerTest::SetUp();
        // The callback keeps a pointer to this fixture and runs on another thread, so it touches
        // m_events only under m_lock.
        ASSERT_EQ(Result::Ok, server.SetEventHandler([this](const OVRUDidado::Event& e) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_events.push_back(e);
            m_changed.notify_all();
        }));
        port = c.client->EventPort();
        ASSERT_NE(0, port);
    }
    // The event thread ends before the callback's lock and condition go.
    void TearDown() override { server.Reset(); }

    // The predicate is tested before waiting, so events that arrived earlier are counted. It
    // returns false after ten seconds with too few events, and true when there are more than asked
    // for, so a test that needs an exact number must also check the size.
    bool WaitForEvents(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return m_events.size() >= count; });
    }
    // Returns a copy made under the lock, so a test can examine it while further events are being
    // appended.
    std::vector<OVRUDidado::Event> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }

    EventSender sender;
    int port = 0;

private:
    // Members of a derived class are destroyed before those of its base, so these would go before
    // server does. That is why TearDown has to reset server and cannot leave it to the
    // destructors.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<OVRUDidado::Event> m_events;
};

TEST_F(CppLayerEvents, EachTypeArrivesWithItsCopiedTexts) {
    const std::string data_dir = TestSeam::DataDir(*c.client);
    ASSERT_FALSE(data_dir.empty());
    // The PathResult event names a file, and its result text is the content of that file. The file
    // therefore has to be written in the client's data directory before the datagram goes out.
    const std::string result_file = data_dir + ResultFileName("cpp-layer");
    ASSERT_TRUE(WriteWholeFile(result_file, kUtf8Folder));
    struct Row {
        OVRUDidado::EventType type;
        bool has_path;
    };
    const Row rows[] = {
        {OVRUDidado::EventType::Path1, true},         {OVRUDidado::EventType::Path2, true},
        {OVRUDidado::EventType::Path3, true},         {OVRUDidado::EventType::Path4, true},
        {OVRUDidado::EventType::ServerWakeUp, false}, {OVRUDidado::EventType::PathResult, true},
    };
    // Statuses run from 10 to 15, one for each row, so event i must carry 10 + i. This ties each
    // event to its datagram and checks the order of delivery as well.
    int status = 10;
    for (const Row& row : rows) {
        const bool result = row.type == OVRUDidado::EventType::PathResult;
        // The folder is sent with every type, including ServerWakeUp, so the empty path expected
        // there shows that the layer leaves it out and not that it was never sent.
        ASSERT_TRUE(sender.Send(port, EventDatagram(static_cast<int>(row.type), status++,
                                                    kUtf8Folder, result ? result_file : "")));
    }
    ASSERT_TRUE(WaitForEvents(6));
    const std::vector<OVRUDidado::Event> events = Events();
    // WaitForEvents is satisfied by six or more, so the exact size is checked before rows is
    // indexed by event number.
    ASSERT_EQ(6u, events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].type, events[i].type);
        EXPECT_EQ(10 + static_cast<int>(i), events[i].status);
        EXPECT_EQ(rows[i].has_path ? kWideFolder : WString(), events[i].file_path);
    }
    // Index 5 is the PathResult row, so this line must follow if the rows are reordered.
    EXPECT_EQ(kWideFolder, events[5].result);
}

TEST_F(CppLayerEvents, CallbackMayCallBackIntoTheObjectAndBeReplaced) {
    // The value -1 means that the first callback has not run yet; the sending loop below depends
    // on it.
    std::atomic<int> state(-1);
    std::atomic<bool> done(false);
    c.agent.Push(MakeReply(0, {"STATE: 42"}));
    ASSERT_EQ(Result::Ok, server.SetEventHandler([&](const OVRUDidado::Event&) {
        const auto reply = server.GetServerState();
        // A failed query is stored as its negated code, so the final comparison with 42 prints the
        // reason for the failure.
        state = reply.ok() ? static_cast<int>(reply.value) : -static_cast<int>(reply.result);
        // Replacing the callback from inside it: the next event finds the new one.
        const Result replaced = server.SetEventHandler([&](const OVRUDidado::Event& e) {
            if (e.status == 2) done = true;
        });
        if (replaced != Result::Ok) state = -100;
    }));
    ASSERT_TRUE(sender.Send(port, EventDatagram(MS_EVENT_SERVER_WAKEUP, 1, "")));
    // Waits for up to 500 steps of 10 ms, about five seconds. The second event is sent again on
    // each pass, since a single datagram may be lost, and repeats do no harm because done is only
    // ever set to true.
    for (int i = 0; i < 500 && !done; ++i) {
        // Status 2 is held back until the first callback has stored its answer, because an event
        // sent earlier might be the one that starts that callback.
        if (state.load() != -1) sender.Send(port, EventDatagram(MS_EVENT_SERVER_WAKEUP, 2, ""));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(42, state.load());
    EXPECT_TRUE(done.load());
}

// The host replaces the callback again and again while events arrive on the
// event thread: each event reaches exactly one callback, and a delivery in
// progress keeps its callback alive.
TEST_F(CppLayerEvents, CallbackReplacedWhileEventsArrive) {
    const int kEvents = 2000;
    // The sender waits for each burst of 50 to be delivered before sending the next, 40 bursts in
    // all, so datagrams do not pile up and get dropped. The exact total at the end relies on this.
    const int kBurst = 50;
    std::atomic<int> delivered(0);
    // Each callback owns a text that it reads: a callback called after its
    // destruction reads freed memory (ASan) and races its destruction (TSan).
    const auto callback = [&] {
        // Builds a callback with a string of its own, held through a shared pointer that lives as
        // long as the callback's copies. The text has 8 characters, so the size test passes for a
        // live string and forces a read of it on each event.
        auto own = std::make_shared<std::string>("callback");
        return [&, own](const OVRUDidado::Event&) {
            if (own->size() == 8) ++delivered;
        };
    };
    ASSERT_EQ(Result::Ok, server.SetEventHandler(callback()));
    std::atomic<bool> sending(true);
    std::atomic<bool> stalled(false);
    std::thread events([&] {
        EventSender burst;
        for (int sent = 0; sent < kEvents && !stalled; sent += kBurst) {
            for (int i = 0; i < kBurst; ++i)
                burst.Send(port, EventDatagram(MS_EVENT_PATH_1, i, "a"));
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The target grows with the bursts: 50 after the first, 100 after the second, 2000
            // after the last. Ten seconds without reaching it sets stalled, which ends both this
            // wait and the outer loop.
            while (delivered.load() < sent + kBurst && !stalled)
                if (std::chrono::steady_clock::now() > give_up)
                    stalled = true;
                else
                    std::this_thread::yield();
        }
        // Set after a stall as well as after a full run, because the replacing loop below watches
        // this flag to know when to stop.
        sending = false;
    });
    int replaced = 0;
    for (; sending.load() && replaced < 100000; ++replaced) {
        c.agent.Push(MakeReply(0, {}));
        ASSERT_EQ(Result::Ok, server.SetEventHandler(callback()));
    }
    events.join();
    EXPECT_FALSE(stalled.load()) << delivered.load() << " of " << kEvents << " delivered";
    // Equality catches both kinds of error: an event lost during a replacement makes the total too
    // small, and one given to the old and the new callback makes it too large.
    EXPECT_EQ(kEvents, delivered.load());
    // Guards against a run in which the events were over before the callback had been replaced
    // more than once, which would prove nothing.
    EXPECT_GT(replaced, 1);
}

TEST_F(CppLayerEvents, AThrowingCallbackLosesOnlyItsOwnEvent) {
    std::atomic<int> calls(0);
    ASSERT_EQ(Result::Ok, server.SetEventHandler([&](const OVRUDidado::Event& e) {
        // Counted before the throw, so the event that throws is included and two calls are
        // expected. The second can only arrive if the event thread survived the exception.
        ++calls;
        if (e.status == 1) throw std::runtime_error("host fault");
    }));
    ASSERT_TRUE(sender.Send(port, EventDatagram(MS_EVENT_PATH_1, 1, "a")));
    ASSERT_TRUE(sender.Send(port, EventDatagram(MS_EVENT_PATH_1, 2, "b")));
    for (int i = 0; i < 500 && calls.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(2, calls.load());
    // An empty callback drops events without harm.
    EXPECT_EQ(Result::Ok, server.SetEventHandler(nullptr));
    ASSERT_TRUE(sender.Send(port, EventDatagram(MS_EVENT_PATH_1, 3, "c")));
    c.agent.Push(MakeReply(0, {"STATE: 1"}));
    // Shows that the object still answers requests after an event was sent while no callback was
    // set.
    EXPECT_EQ(Result::Ok, server.GetServerState().result);
}

}  // namespace
