// The simple operations of the interface against the fake agent: the request
// bytes, the outputs on success, failure and a lost reply, the argument
// checks, the log switches, the identity texts and their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/OperationFrame.h"
#include "log/DebugLog.h"
#include "support/CountingAllocator.h"
#include "support/OperationFixture.h"
#include "support/SettingsScope.h"
#include "support/TestSeam.h"
#include "os/testing.h"

namespace {

// One signature for calls with different arguments. std::function rather than a plain function
// pointer, because some cases capture local buffers and strings.
typedef std::function<int(IOV_MS_MediaServer&)> Call;

// One call and the complete request it must produce. `what` only labels a failure, so that a
// broken row can be found in a loop over the table.
struct RequestCase {
    const char* what;
    Call call;
    std::string request;
};

// Outputs with static storage, so that the lambdas below can use them without a capture. The
// request test does not look at the values that arrive here; the tests of the replies use locals
// of their own.
int g_int;
bool g_bool;
char g_text[OV_MS_UDN_BUFFER_SIZE];
os::wchar g_wtext[OV_MS_WFRIENDLY_NAME_UNITS];

// Walks the table over one connection and compares whole requests, so a changed field order, a
// missing space or a different line end fails as well as a wrong value. The UTF-16 rows expect the
// same layout as their narrow twins, with the text in UTF-8.
TEST_F(OperationTest, EachOperationSendsItsRequestByteForByte) {
    const RequestCase cases[] = {
        {"StartMediaServer", [](IOV_MS_MediaServer& m) { return m.StartMediaServer(); },
         Request("StartMediaServer")},
        {"StopMediaServer", [](IOV_MS_MediaServer& m) { return m.StopMediaServer(); },
         Request("StopMediaServer")},
        {"ShareFolder", [](IOV_MS_MediaServer& m) { return m.ShareFolder("C:\\Music"); },
         Request("ShareFolder", {"Folder: C:\\Music"})},
        {"ShareFolder W",
         [](IOV_MS_MediaServer& m) { return m.ShareFolder(OS_W("C:\\M\u00fcsik \u6771")); },
         Request("ShareFolder", {"Folder: C:\\M\xc3\xbcsik \xe6\x9d\xb1"})},
        {"RemoveFolderByName", [](IOV_MS_MediaServer& m) { return m.RemoveFolderByName("D:\\V"); },
         Request("RemoveFolderByName", {"Folder: D:\\V"})},
        {"RemoveFolderByName W",
         [](IOV_MS_MediaServer& m) { return m.RemoveFolderByName(OS_W("D:\\\u00e9")); },
         Request("RemoveFolderByName", {"Folder: D:\\\xc3\xa9"})},
        {"GetServerState", [](IOV_MS_MediaServer& m) { return m.GetServerState(&g_int); },
         Request("GetServerState")},
        {"SetMinimumSize bounds",
         [](IOV_MS_MediaServer& m) { return m.SetMinimumSize(1073741824, 0, -5); },
         Request("SetMinimumSize", {"AudioSize: 1073741824", "VideoSize: 0", "ImgSize: -5"})},
        {"GetMinimumSize",
         [](IOV_MS_MediaServer& m) { return m.GetMinimumSize(&g_int, &g_int, &g_int); },
         Request("GetMinimumSize")},
        {"QueryNetworkStatus", [](IOV_MS_MediaServer& m) { return m.QueryNetworkStatus(&g_int); },
         Request("QueryNetworkStatus")},
        {"GetStreamState", [](IOV_MS_MediaServer& m) { return m.GetStreamState(&g_int); },
         Request("GetStreamState")},
        {"SetQuality", [](IOV_MS_MediaServer& m) { return m.SetQuality(-7); },
         Request("SetQuality", {"Quality: -7"})},
        {"GetQuality", [](IOV_MS_MediaServer& m) { return m.GetQuality(&g_int); },
         Request("GetQuality")},
        {"NotifyAuthorizationChange",
         [](IOV_MS_MediaServer& m) { return m.NotifyAuthorizationChange(); },
         Request("NotifyAuthorizationChange")},
        {"ServerSetAwayModeKeyValue",
         [](IOV_MS_MediaServer& m) { return m.ServerSetAwayModeKeyValue(1); },
         Request("ServerSetAwayModeKeyValue", {"Value: 1"})},
        {"QueryWMPStatus", [](IOV_MS_MediaServer& m) { return m.QueryWMPStatus(&g_bool); },
         Request("QueryWMPStatus")},
        {"AddService",
         [](IOV_MS_MediaServer& m) { return m.AddService("http", 8080, "/dms/desc.xml", 0); },
         Request("AddService", {"APProtocol: http", "APListenPort: 8080",
                                "APListenURL: /dms/desc.xml", "APListenServiceType: 0"})},
        {"RemoveService", [](IOV_MS_MediaServer& m) { return m.RemoveService(2); },
         Request("RemoveService", {"APListenServiceType: 2"})},
        {"GetUDN",
         [](IOV_MS_MediaServer& m) {
             // The buffer is input as well as output: its present text travels in the request. It
             // has to be filled before the call, since an earlier row may have left something else
             // in it.
             std::strcpy(g_text, "uuid:old");
             return m.GetUDN(g_text);
         },
         Request("GetUDN", {"UDN: uuid:old"})},
        {"SetFriendlyName", [](IOV_MS_MediaServer& m) { return m.SetFriendlyName("Den"); },
         Request("SetFriendlyName", {"FriendlyName: Den"})},
        {"SetFriendlyName W",
         [](IOV_MS_MediaServer& m) { return m.SetFriendlyName(OS_W("K\u00fcche")); },
         Request("SetFriendlyName", {"FriendlyName: K\xc3\xbc"
                                     "che"})},
        {"GetFriendlyName",
         [](IOV_MS_MediaServer& m) {
             // An empty buffer still sends the field, with nothing after the colon and its space.
             std::strcpy(g_text, "");
             return m.GetFriendlyName(g_text);
         },
         Request("GetFriendlyName", {"FriendlyName: "})},
        {"GetFriendlyName W",
         [](IOV_MS_MediaServer& m) {
             const wstring_t old = OS_W("\u00c4lt");
             // One unit more than size() takes the terminator along; without it the call would
             // read on into whatever the array held before.
             std::copy(old.c_str(), old.c_str() + old.size() + 1, g_wtext);
             return m.GetFriendlyName(g_wtext);
         },
         Request("GetFriendlyName", {"FriendlyName: \xc3\x84lt"})},
        {"SetSimPath", [](IOV_MS_MediaServer& m) { return m.SetSimPath("/sim"); },
         Request("SetSimPath", {"SimPath: /sim"})},
        {"SetSimPath W", [](IOV_MS_MediaServer& m) { return m.SetSimPath(OS_W("C:\\s\u00e9")); },
         Request("SetSimPath", {"SimPath: C:\\s\xc3\xa9"})},
        {"SetProcessPriority", [](IOV_MS_MediaServer& m) { return m.SetProcessPriority(-1); },
         Request("SetProcessPriority", {"ProcessPriority: -1"})},
        {"PauseScanFolder", [](IOV_MS_MediaServer& m) { return m.PauseScanFolder(); },
         Request("PauseScanFolder")},
        {"ResumeScanFolder", [](IOV_MS_MediaServer& m) { return m.ResumeScanFolder(); },
         Request("ResumeScanFolder")},
        {"QueryScanState", [](IOV_MS_MediaServer& m) { return m.QueryScanState(&g_int); },
         Request("QueryScanState")},
        {"SetLogState", [](IOV_MS_MediaServer& m) { return m.SetLogState(2); },
         Request("SetLogState", {"LogState: 2"})},
        {"GetLogState", [](IOV_MS_MediaServer& m) { return m.GetLogState(&g_int); },
         Request("GetLogState")},
    };
    std::size_t sent = 0;
    for (const RequestCase& k : cases) {
        // No reply is queued for these calls, so the agent answers with its default, which the
        // client has to take as success.
        EXPECT_EQ(MS_RC_OK, k.call(ms())) << k.what;
        // Waits for the running total, not just for one request. Otherwise back() could still be
        // the request of the row before, and the comparison would blame the wrong operation.
        ASSERT_TRUE(c.agent.WaitForRequests(++sent, 1000)) << k.what;
        EXPECT_EQ(k.request, Requests().back()) << k.what;
    }
    // The operations share the connection that the first one opened; a second connection would
    // mean that one of them had dropped it.
    EXPECT_EQ(1, c.agent.Connections());
}

// ---------------------------------------------------------------- numeric queries
struct NumericCase {
    // The reply field's name, spelled as the agent sends it: the cases differ, as in STATE and
    // LogState.
    const char* key;
    // These queries share one signature, so a member pointer is enough to run the same steps on
    // each of them.
    int (IOV_MS_MediaServer::*query)(int*);
};
const NumericCase kNumericQueries[] = {
    {"STATE", &IOV_MS_MediaServer::GetServerState},
    {"NETWORKSTATUS", &IOV_MS_MediaServer::QueryNetworkStatus},
    {"STREAMSTATE", &IOV_MS_MediaServer::GetStreamState},
    {"QUALITY", &IOV_MS_MediaServer::GetQuality},
    {"SCANSTATE", &IOV_MS_MediaServer::QueryScanState},
    {"LogState", &IOV_MS_MediaServer::GetLogState},
};

// Takes each query through a success, a failure status, a lost reply and a reply without the
// field. The order matters, because the client object remembers the field from one reply to the
// next, and the last step depends on what the second one left there.
TEST_F(OperationTest, NumericQueriesHandOutTheirFieldOnlyOnSuccess) {
    for (const NumericCase& k : kNumericQueries) {
        const std::string line = std::string(k.key) + ": 42";
        int out = -1;
        c.agent.Push(MakeReply(0, {line}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.query)(&out)) << k.key;
        EXPECT_EQ(42, out) << k.key;

        // Reset to a value that no reply carries, so that a write on the failing paths below would
        // show.
        out = -1;
        // The agent's status comes back unchanged as the result, here 9. The value 43 differs from
        // the earlier 42 so that the last step can tell which of the two was remembered.
        c.agent.Push(MakeReply(9, {std::string(k.key) + ": 43"}));
        EXPECT_EQ(9, (ms().*k.query)(&out)) << k.key;
        EXPECT_EQ(-1, out) << k.key;

        c.agent.Push(LostReply());
        EXPECT_EQ(MS_RC_NOT_CONNECTED, (ms().*k.query)(&out)) << k.key;
        EXPECT_EQ(-1, out) << k.key;

        // A reply without the key hands out the value of the last one with it.
        c.agent.Push(MakeReply(0, {}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.query)(&out)) << k.key;
        // 43 and not 42: the failed reply's field was parsed and kept, and its status merely held
        // back the copy to the caller.
        EXPECT_EQ(43, out) << k.key;
    }
}

// The three sizes are handed out together or not at all. Distinct values show that no output is
// swapped with another.
TEST_F(OperationTest, MinimumSizesComeTogether) {
    int audio = -1, video = -1, image = -1;
    c.agent.Push(MakeReply(0, {"AUDIOSIZE: 1", "VIDEOSIZE: 2", "IMGSIZE: 3"}));
    EXPECT_EQ(MS_RC_OK, ms().GetMinimumSize(&audio, &video, &image));
    EXPECT_EQ(1, audio);
    EXPECT_EQ(2, video);
    EXPECT_EQ(3, image);

    audio = video = image = -1;
    // Carries one of the three fields along with a failure status; even that one must not reach
    // the caller.
    c.agent.Push(MakeReply(4, {"AUDIOSIZE: 5"}));
    EXPECT_EQ(4, ms().GetMinimumSize(&audio, &video, &image));
    c.agent.Push(LostReply());
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().GetMinimumSize(&audio, &video, &image));
    // One set of checks covers both failures, since nothing resets the outputs between the two
    // calls.
    EXPECT_EQ(-1, audio);
    EXPECT_EQ(-1, video);
    EXPECT_EQ(-1, image);
}

// Unlike the numeric queries, this one writes its output even when the agent reports a failure or
// the reply is lost. The expected value changes from step to step, so an output left untouched
// does not pass by chance.
TEST_F(OperationTest, WmpStatusIsWrittenWhateverTheResultOnceSent) {
    bool exists = false;
    c.agent.Push(MakeReply(0, {}));  // a fresh object holds true
    EXPECT_EQ(MS_RC_OK, ms().QueryWMPStatus(&exists));
    EXPECT_TRUE(exists);

    c.agent.Push(MakeReply(0, {"ISWMPEXISTS: 2"}));  // true only for 1
    EXPECT_EQ(MS_RC_OK, ms().QueryWMPStatus(&exists));
    EXPECT_FALSE(exists);

    // Status 8 is returned, and the new value is handed out all the same.
    c.agent.Push(MakeReply(8, {"ISWMPEXISTS: 1"}));
    EXPECT_EQ(8, ms().QueryWMPStatus(&exists));
    EXPECT_TRUE(exists);

    // Set to the opposite of the remembered value, so that true afterwards can only come from a
    // write by the call.
    exists = false;
    c.agent.Push(LostReply());
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().QueryWMPStatus(&exists));
    EXPECT_TRUE(exists);  // the last known value, written though the reply failed
}

// The other side of the previous test: when no connection comes about, the request is not sent and
// even QueryWMPStatus leaves its output alone. A fresh object holds true, so a false that stays
// false proves that nothing was written.
TEST_F(UnreachableTest, NothingIsWrittenWithoutAConnection) {
    bool exists = false;
    int out = -1;
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().QueryWMPStatus(&exists));
    EXPECT_FALSE(exists);
    for (const NumericCase& k : kNumericQueries) {
        EXPECT_EQ(MS_RC_NOT_CONNECTED, (ms().*k.query)(&out)) << k.key;
        EXPECT_EQ(-1, out) << k.key;
    }
    // Operations without an output report the failed connection with the same code.
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().StartMediaServer());
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().SetQuality(1));
}

// ---------------------------------------------------------------- checks
struct CheckCase {
    // Like RequestCase, but with the expected result code in place of the request, because these
    // calls must not send one.
    const char* what;
    Call call;
    int result;
};

// Runs the calls that have to fail on their arguments alone. The numbers sit just past a limit
// where there is one: 1073741825 is one more than the size that the request test sends
// successfully.
TEST_F(OperationTest, FailedChecksReturnTheirCodeAndSendNothing) {
    // Exactly as large as the documented buffer and without a zero in it, so a search for the
    // terminator has to stop at the bound by itself.
    char unterminated[OV_MS_UDN_BUFFER_SIZE];
    std::memset(unterminated, 'u', sizeof unterminated);
    OV_WCHAR wunterminated[OV_MS_WFRIENDLY_NAME_UNITS];
    // Filled unit by unit, as memset would set the two bytes of a unit separately.
    for (OV_WCHAR& unit : wunterminated) unit = 'u';
    // The narrow limit is 260 bytes, so 261 is the first length refused. The UTF-16 limit is one
    // lower, which is why 260 units already fail; the accepted lengths are in
    // ValuesAtTheLimitsAreSent.
    const std::string name261(261, 'n');
    const wstring_t wname260(260, 'n');
    const wstring_t wname261(261, 'n');
    // Some rows capture the locals above by reference, so the table must not outlive them. The
    // casts on the null pointers choose between the narrow and the UTF-16 overload; a plain 0
    // would be ambiguous.
    const CheckCase cases[] = {
        {"ShareFolder null",
         [](IOV_MS_MediaServer& m) { return m.ShareFolder(static_cast<const char*>(0)); },
         MS_RC_TYPE_CONFLIC},
        {"ShareFolder W null",
         [](IOV_MS_MediaServer& m) { return m.ShareFolder(static_cast<const OV_WCHAR*>(0)); },
         MS_RC_TYPE_CONFLIC},
        {"RemoveFolderByName null",
         [](IOV_MS_MediaServer& m) { return m.RemoveFolderByName(static_cast<const char*>(0)); },
         MS_RC_TYPE_CONFLIC},
        {"RemoveFolderByName W null",
         [](IOV_MS_MediaServer& m) {
             return m.RemoveFolderByName(static_cast<const OV_WCHAR*>(0));
         },
         MS_RC_TYPE_CONFLIC},
        {"SetMinimumSize audio",
         [](IOV_MS_MediaServer& m) { return m.SetMinimumSize(1073741825, 0, 0); },
         MS_RC_OUT_OF_RANGE},
        {"SetMinimumSize video",
         [](IOV_MS_MediaServer& m) { return m.SetMinimumSize(0, 1073741825, 0); },
         MS_RC_OUT_OF_RANGE},
        {"SetMinimumSize image",
         [](IOV_MS_MediaServer& m) { return m.SetMinimumSize(0, 0, 1073741825); },
         MS_RC_OUT_OF_RANGE},
        {"GetMinimumSize audio",
         [](IOV_MS_MediaServer& m) { return m.GetMinimumSize(0, &g_int, &g_int); },
         MS_RC_TYPE_CONFLIC},
        {"GetMinimumSize video",
         [](IOV_MS_MediaServer& m) { return m.GetMinimumSize(&g_int, 0, &g_int); },
         MS_RC_TYPE_CONFLIC},
        {"GetMinimumSize image",
         [](IOV_MS_MediaServer& m) { return m.GetMinimumSize(&g_int, &g_int, 0); },
         MS_RC_TYPE_CONFLIC},
        {"GetServerState", [](IOV_MS_MediaServer& m) { return m.GetServerState(0); },
         MS_RC_TYPE_CONFLIC},
        {"QueryNetworkStatus", [](IOV_MS_MediaServer& m) { return m.QueryNetworkStatus(0); },
         MS_RC_TYPE_CONFLIC},
        {"GetStreamState", [](IOV_MS_MediaServer& m) { return m.GetStreamState(0); },
         MS_RC_TYPE_CONFLIC},
        {"GetQuality", [](IOV_MS_MediaServer& m) { return m.GetQuality(0); }, MS_RC_TYPE_CONFLIC},
        {"QueryScanState", [](IOV_MS_MediaServer& m) { return m.QueryScanState(0); },
         MS_RC_TYPE_CONFLIC},
        {"GetLogState", [](IOV_MS_MediaServer& m) { return m.GetLogState(0); }, MS_RC_TYPE_CONFLIC},
        {"QueryWMPStatus", [](IOV_MS_MediaServer& m) { return m.QueryWMPStatus(0); },
         MS_RC_TYPE_CONFLIC},
        {"AddService protocol", [](IOV_MS_MediaServer& m) { return m.AddService(0, 1, "u", 0); },
         MS_RC_TYPE_CONFLIC},
        {"AddService port 0", [](IOV_MS_MediaServer& m) { return m.AddService("p", 0, "u", 0); },
         MS_RC_TYPE_CONFLIC},
        {"AddService port -1", [](IOV_MS_MediaServer& m) { return m.AddService("p", -1, "u", 0); },
         MS_RC_TYPE_CONFLIC},
        {"AddService url", [](IOV_MS_MediaServer& m) { return m.AddService("p", 1, 0, 0); },
         MS_RC_TYPE_CONFLIC},
        {"AddService type", [](IOV_MS_MediaServer& m) { return m.AddService("p", 1, "u", -1); },
         MS_RC_TYPE_CONFLIC},
        {"RemoveService 3", [](IOV_MS_MediaServer& m) { return m.RemoveService(3); },
         MS_RC_TYPE_CONFLIC},
        {"RemoveService huge", [](IOV_MS_MediaServer& m) { return m.RemoveService(0xFFFFFFFFu); },
         MS_RC_TYPE_CONFLIC},
        {"GetUDN", [](IOV_MS_MediaServer& m) { return m.GetUDN(0); }, MS_RC_TYPE_CONFLIC},
        {"SetFriendlyName null",
         [](IOV_MS_MediaServer& m) { return m.SetFriendlyName(static_cast<const char*>(0)); },
         MS_RC_TYPE_CONFLIC},
        {"SetFriendlyName W null",
         [](IOV_MS_MediaServer& m) { return m.SetFriendlyName(static_cast<const OV_WCHAR*>(0)); },
         MS_RC_TYPE_CONFLIC},
        {"SetFriendlyName 261",
         [&](IOV_MS_MediaServer& m) { return m.SetFriendlyName(name261.c_str()); },
         MS_RC_NAME_TOO_LONG},
        {"SetFriendlyName W 260",
         [&](IOV_MS_MediaServer& m) { return m.SetFriendlyName(wname260.c_str()); },
         MS_RC_NAME_TOO_LONG},
        {"SetFriendlyName W 261",
         [&](IOV_MS_MediaServer& m) { return m.SetFriendlyName(wname261.c_str()); },
         MS_RC_NAME_TOO_LONG},
        {"GetFriendlyName null",
         [](IOV_MS_MediaServer& m) { return m.GetFriendlyName(static_cast<char*>(0)); },
         MS_RC_TYPE_CONFLIC},
        {"GetFriendlyName W null",
         [](IOV_MS_MediaServer& m) { return m.GetFriendlyName(static_cast<OV_WCHAR*>(0)); },
         MS_RC_TYPE_CONFLIC},
        // A buffer with no terminator within its documented 1024 bytes: not a
        // byte past it is read.
        {"GetUDN unterminated", [&](IOV_MS_MediaServer& m) { return m.GetUDN(unterminated); },
         MS_RC_TYPE_CONFLIC},
        {"GetFriendlyName unterminated",
         [&](IOV_MS_MediaServer& m) { return m.GetFriendlyName(unterminated); },
         MS_RC_TYPE_CONFLIC},
        // Nor a unit past the UTF-16 buffer's 260.
        {"GetFriendlyName W unterminated",
         [&](IOV_MS_MediaServer& m) { return m.GetFriendlyName(wunterminated); },
         MS_RC_TYPE_CONFLIC},
        {"SetSimPath null",
         [](IOV_MS_MediaServer& m) { return m.SetSimPath(static_cast<const char*>(0)); },
         MS_RC_TYPE_CONFLIC},
        {"SetSimPath W null",
         [](IOV_MS_MediaServer& m) { return m.SetSimPath(static_cast<const OV_WCHAR*>(0)); },
         MS_RC_TYPE_CONFLIC},
        {"SetProcessPriority 0", [](IOV_MS_MediaServer& m) { return m.SetProcessPriority(0); },
         MS_RC_TYPE_CONFLIC},
    };
    for (const CheckCase& k : cases) EXPECT_EQ(k.result, k.call(ms())) << k.what;
    // Neither a request nor a connection: the checks come before the client tries to reach the
    // agent.
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(0, c.agent.Connections());
}

// The counterpart of the failed checks: the largest names, the three service types and the
// smallest port go through.
TEST_F(OperationTest, ValuesAtTheLimitsAreSent) {
    // 260 bytes; 259 UTF-16 units, what the UTF-16 GetFriendlyName can hand
    // back with its terminator.
    const std::string name260(260, 'n');
    const wstring_t wname259(259, 'n');
    EXPECT_EQ(MS_RC_OK, ms().SetFriendlyName(name260.c_str()));
    EXPECT_EQ(MS_RC_OK, ms().SetFriendlyName(wname259.c_str()));
    // Types 0, 1 and 2 make up the range; the check table covers 3 and the largest unsigned value.
    for (unsigned type = 0; type <= 2; ++type) EXPECT_EQ(MS_RC_OK, ms().RemoveService(type));
    // Empty texts are accepted where null is refused, and 1 is the lowest port allowed.
    EXPECT_EQ(MS_RC_OK, ms().AddService("", 1, "", 0));
    // Two names, three removals and one added service make six requests.
    ASSERT_TRUE(c.agent.WaitForRequests(6, 1000));
    const std::vector<std::string> requests = Requests();
    EXPECT_EQ(Request("SetFriendlyName", {"FriendlyName: " + name260}), requests[0]);
    // The 260 letters less one give the 259 that the UTF-16 call sent.
    EXPECT_EQ(Request("SetFriendlyName", {"FriendlyName: " + name260.substr(1)}), requests[1]);
    // Index 3 because two names and the removal of type 0 come before it.
    EXPECT_EQ(Request("RemoveService", {"APListenServiceType: 1"}), requests[3]);
}

// The services edit this client's entry of the client-port list after their
// checks and before the exchange, reached or not.
TEST_F(OperationTest, ServicesEditTheClientPortList) {
    // The client-port list lives in an ini file in the data directory, so the test takes a
    // directory of its own.
    const std::string ini = UseDataDirectory("services") + "OVRUDidado.ini";
    // Planted by hand, so that the client's entry in the list is a number the test can search for.
    TestSeam::EventPort(client()) = 45678;
    // Reads the file anew on each call, so the checks see what the client has written by then and
    // not an earlier copy.
    auto entry = [&] {
        char list[1024];
        os::ReadProfileString("RUDidado", "ClientPort", "", list, sizeof list, ini.c_str());
        return std::string(list);
    };
    // Port 0 fails the argument check, and a failed check must leave the list alone.
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().AddService("http", 0, "/u", 0));
    EXPECT_EQ(std::string::npos, entry().find("45678"));
    // The agent refuses the service with 21, yet the entry is there afterwards: it was written
    // before the exchange and is not taken back on failure.
    c.agent.Push(MakeReply(21, {}));
    EXPECT_EQ(21, ms().AddService("http", 80, "/u", 1));
    EXPECT_NE(std::string::npos, entry().find("45678")) << entry();
    // Type 3 is refused by the check, so the entry from the step before has to survive.
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().RemoveService(3));
    EXPECT_NE(std::string::npos, entry().find("45678")) << entry();
    // The reply is lost, but the entry has gone by then, for the same reason that the failed
    // AddService left one behind.
    c.agent.Push(LostReply());
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().RemoveService(1));
    EXPECT_EQ(std::string::npos, entry().find("45678")) << entry();
    // Takes the planted number out again before the fixture ends.
    TestSeam::EventPort(client()) = 0;
}

// Texts that would add lines to the request are refused, the UTF-16 ones
// after conversion; so is a request that does not fit its buffer.
TEST_F(OperationTest, TextsThatWouldBreakTheRequestAreRefused) {
    // If this text were sent as it is, its second line would read as another Function field.
    // GetUDN sends the buffer's present text, so its check applies to an output argument as well.
    char udn[OV_MS_UDN_BUFFER_SIZE] = "uuid:a\r\nFunction: StopMediaServer";
    // As many letters as the whole request may hold, so together with the function and field lines
    // it cannot fit.
    const std::string too_long(CClientMediaServer::kRequestSize, 'x');
    const CheckCase cases[] = {
        {"ShareFolder", [](IOV_MS_MediaServer& m) { return m.ShareFolder("a\r\nb"); },
         MS_RC_TYPE_CONFLIC},
        {"ShareFolder W", [](IOV_MS_MediaServer& m) { return m.ShareFolder(OS_W("a\nb")); },
         MS_RC_TYPE_CONFLIC},
        {"RemoveFolderByName W",
         [](IOV_MS_MediaServer& m) { return m.RemoveFolderByName(OS_W("\r")); },
         MS_RC_TYPE_CONFLIC},
        {"AddService url", [](IOV_MS_MediaServer& m) { return m.AddService("http", 1, "/x\n", 0); },
         MS_RC_TYPE_CONFLIC},
        {"GetUDN", [&](IOV_MS_MediaServer& m) { return m.GetUDN(udn); }, MS_RC_TYPE_CONFLIC},
        {"SetFriendlyName W", [](IOV_MS_MediaServer& m) { return m.SetFriendlyName(OS_W("a\r")); },
         MS_RC_TYPE_CONFLIC},
        {"SetSimPath", [](IOV_MS_MediaServer& m) { return m.SetSimPath("\n"); },
         MS_RC_TYPE_CONFLIC},
        {"SetSimPath too long",
         [&](IOV_MS_MediaServer& m) { return m.SetSimPath(too_long.c_str()); }, MS_RC_TYPE_CONFLIC},
    };
    for (const CheckCase& k : cases) EXPECT_EQ(k.result, k.call(ms())) << k.what;
    // A refused call leaves the caller's buffer as it was, line break included.
    EXPECT_STREQ("uuid:a\r\nFunction: StopMediaServer", udn);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(0, c.agent.Connections());

    // The refusal comes before any connection is tried: the same code with
    // no agent listening (port 1 on loopback refuses at once).
    IOV_MS_MediaServer* unreachable = nullptr;
    ASSERT_EQ(MS_RC_OK, CreateMediaServer("127.0.0.1:1", &unreachable));
    // Had the client tried to connect first, these calls would return MS_RC_NOT_CONNECTED instead
    // of the code in the table.
    for (const CheckCase& k : cases) EXPECT_EQ(k.result, k.call(*unreachable)) << k.what;
    EXPECT_FALSE(TestSeam::Connected(*static_cast<CClientMediaServer*>(unreachable)));
    // This object was created here and not by the fixture, so the test has to release it.
    unreachable->Release();
}

// The bounded conversion sends a folder whose UTF-8 form needs more than
// 1023 bytes as an empty text.
TEST_F(OperationTest, BoundedFoldersOverflowToAnEmptyValue) {
    // The bound counts UTF-8 bytes, not UTF-16 units: 1023 letters just fit and 1024 do not, and
    // 512 units of U+00E9 at two bytes each also come to 1024.
    const wstring_t fits(1023, 'f');
    const wstring_t over(1024, 'f');
    const wstring_t over_multibyte(512, 0x00e9);  // 1024 bytes in UTF-8
    EXPECT_EQ(MS_RC_OK, ms().ShareFolder(fits.c_str()));
    // The call still succeeds. Unlike a line break in the text, an oversized folder is not refused
    // but goes out as an empty value, which the second and third requests show.
    EXPECT_EQ(MS_RC_OK, ms().ShareFolder(over.c_str()));
    EXPECT_EQ(MS_RC_OK, ms().RemoveFolderByName(over_multibyte.c_str()));
    ASSERT_TRUE(c.agent.WaitForRequests(3, 1000));
    const std::vector<std::string> requests = Requests();
    EXPECT_EQ(Request("ShareFolder", {"Folder: " + std::string(1023, 'f')}), requests[0]);
    EXPECT_EQ(Request("ShareFolder", {"Folder: "}), requests[1]);
    EXPECT_EQ(Request("RemoveFolderByName", {"Folder: "}), requests[2]);
}

// ---------------------------------------------------------------- identity texts
TEST_F(OperationTest, NarrowIdentityTextsAreCopiedWhenTheyFit) {
    // GetFriendlyName has a narrow and a UTF-16 form; casting to this type picks the narrow one
    // for the table.
    typedef int (IOV_MS_MediaServer::*Get)(char*);
    struct Row {
        const char* key;
        Get get;
    } rows[] = {
        {"UDN", &IOV_MS_MediaServer::GetUDN},
        {"FriendlyName", static_cast<Get>(&IOV_MS_MediaServer::GetFriendlyName)},
    };
    for (const Row& row : rows) {
        const std::string key = std::string(row.key) + ": ";
        // Eight bytes larger than the size the interface documents, so the array does not end
        // exactly where the limit lies.
        char buffer[OV_MS_UDN_BUFFER_SIZE + 8];
        // The getters send the buffer's text with the request, so it must hold a terminated text
        // before the first call.
        std::strcpy(buffer, "old");
        c.agent.Push(MakeReply(0, {key + "a:b "}));
        EXPECT_EQ(MS_RC_OK, (ms().*row.get)(buffer)) << row.key;
        // A value may itself contain a colon, and its trailing space is kept: the field is split
        // at the first colon and not trimmed at the end.
        EXPECT_STREQ("a:b ", buffer) << row.key;

        // One byte less than the documented size, which leaves exactly the place for the
        // terminator.
        const std::string longest(OV_MS_UDN_BUFFER_SIZE - 1, 'v');
        c.agent.Push(MakeReply(0, {key + longest}));
        EXPECT_EQ(MS_RC_OK, (ms().*row.get)(buffer)) << row.key;
        EXPECT_EQ(longest, buffer) << row.key;

        // A short known text, so that a partly copied value would be noticed.
        std::strcpy(buffer, "old");
        // With one more byte the terminator no longer fits. The call reports this instead of
        // cutting the value, and the buffer keeps its old text.
        c.agent.Push(MakeReply(0, {key + longest + "v"}));
        EXPECT_EQ(MS_RC_VALUE_TOO_LONG, (ms().*row.get)(buffer)) << row.key;
        EXPECT_STREQ("old", buffer) << row.key;

        c.agent.Push(MakeReply(3, {key + "new"}));
        EXPECT_EQ(3, (ms().*row.get)(buffer)) << row.key;
        c.agent.Push(LostReply());
        EXPECT_EQ(MS_RC_NOT_CONNECTED, (ms().*row.get)(buffer)) << row.key;
        // Checked once for both calls above: neither the failure status nor the lost reply may
        // touch the buffer.
        EXPECT_STREQ("old", buffer) << row.key;
    }
}

// The limit here counts UTF-16 units after conversion, not the bytes of the reply. Successes and
// failures alternate on the same buffer, and a failure must leave the name of the last success in
// place.
TEST_F(OperationTest, WideFriendlyNameIsConvertedIntoItsUnits) {
    os::wchar name[OV_MS_WFRIENDLY_NAME_UNITS + 4] = {'o', 'l', 'd', 0};
    c.agent.Push(MakeReply(0, {"FriendlyName: Wohnzimmer \xc3\xa9\xf0\x9f\x8e\xb5"}));
    EXPECT_EQ(MS_RC_OK, ms().GetFriendlyName(name));
    // The two-byte letter becomes one unit and the four-byte character a surrogate pair, so the
    // name takes 14 units: 11 up to the space, then 1 and 2.
    EXPECT_EQ(W(OS_W("Wohnzimmer \u00e9\U0001F3B5")), name);

    // 259 units and the terminator fit; one more does not.
    c.agent.Push(MakeReply(0, {"FriendlyName: " + std::string(259, 'x')}));
    EXPECT_EQ(MS_RC_OK, ms().GetFriendlyName(name));
    EXPECT_EQ(wstring_t(259, 'x'), name);
    // A copy of the text, not a pointer to the buffer; otherwise the comparisons below would
    // compare the buffer with itself.
    const wstring_t before = name;
    // 260 units would need a 261st for the terminator.
    c.agent.Push(MakeReply(0, {"FriendlyName: " + std::string(260, 'y')}));
    EXPECT_EQ(MS_RC_VALUE_TOO_LONG, ms().GetFriendlyName(name));
    EXPECT_EQ(before, name);

    c.agent.Push(MakeReply(7, {"FriendlyName: z"}));
    EXPECT_EQ(7, ms().GetFriendlyName(name));
    EXPECT_EQ(before, name);

    // Characters outside the first plane take two units each, and a pair
    // is never cut: 129 of them and one more unit fit, 130 do not.
    std::string emoji;
    for (int i = 0; i < 130; ++i) emoji += "\xF0\x9F\x8E\xB5";
    wstring_t wide_emoji;
    for (int i = 0; i < 129; ++i) wide_emoji += W(OS_W("\U0001F3B5"));
    // The character takes four bytes, so the substring ends between two characters. 129 pairs make
    // 258 units, and the letter brings them to 259.
    c.agent.Push(MakeReply(0, {"FriendlyName: " + emoji.substr(0, 129 * 4) + "x"}));
    EXPECT_EQ(MS_RC_OK, ms().GetFriendlyName(name));
    EXPECT_EQ(wide_emoji + OS_W("x"), name);
    const wstring_t fitted = name;
    // 130 pairs make 260 units, one too many, although the value is far shorter than 260
    // characters.
    c.agent.Push(MakeReply(0, {"FriendlyName: " + emoji}));
    EXPECT_EQ(MS_RC_VALUE_TOO_LONG, ms().GetFriendlyName(name));
    EXPECT_EQ(fitted, name);
    // After 258 letters one unit is left beside the terminator. The pair needs two, so the whole
    // value is refused rather than stored with half a character.
    c.agent.Push(MakeReply(0, {"FriendlyName: " + std::string(258, 'x') + "\xF0\x9F\x8E\xB5"}));
    EXPECT_EQ(MS_RC_VALUE_TOO_LONG, ms().GetFriendlyName(name)) << "a pair on the last unit";
    EXPECT_EQ(fitted, name);

    // A value that ends in a cut-short lead byte still arrives terminated.
    // (The buffer goes out as the request's argument: an empty text.)
    std::fill(name, name + OV_MS_WFRIENDLY_NAME_UNITS + 4, os::wchar(0xFFFF));
    name[0] = 0;
    c.agent.Push(MakeReply(0, {"FriendlyName: abc\xE2"}));
    EXPECT_EQ(MS_RC_OK, ms().GetFriendlyName(name));
    // The search stays within the 260 documented units; a zero in the four spare ones would not
    // count.
    const os::wchar* end = std::find(name, name + OV_MS_WFRIENDLY_NAME_UNITS, os::wchar(0));
    ASSERT_NE(name + OV_MS_WFRIENDLY_NAME_UNITS, end) << "no terminator";
    // Allows a terminator at index 3 or 4: the test leaves open whether the incomplete byte is
    // dropped or becomes one unit, but not more than that.
    EXPECT_LE(end - name, 4);
    // Compares three units only, for the same reason.
    EXPECT_EQ(wstring_t(OS_W("abc")), wstring_t(name, 3));
}

// ---------------------------------------------------------------- log switches
TEST_F(OperationTest, LogStateWritesTheSwitchesAndSendsTheFlags) {
    const std::string ini = UseDataDirectory("log-state") + "OVMediaServer.ini";
    struct Case {
        int flags;
        const char* discovery;
        const char* streaming;
    } cases[] = {
        {2, "No", "Yes"},
        {1, "Yes", "No"},
        {7, "Yes", "Yes"},
        {0, "No", "No"},
    };
    // The order makes the switches change between rows: from 2 to 1 both flip, 7 turns both on and
    // 0 turns both off. A switch that was not rewritten would therefore show.
    for (const Case& k : cases) {
        EXPECT_EQ(MS_RC_OK, ms().SetLogState(k.flags));
        char value[16];
        // The default is empty, so a missing key fails the comparison instead of passing as "No".
        os::ReadProfileString("MediaServer", "LogDiscovery", "", value, sizeof value, ini.c_str());
        EXPECT_STREQ(k.discovery, value) << k.flags;
        os::ReadProfileString("MediaServer", "LogStreaming", "", value, sizeof value, ini.c_str());
        EXPECT_STREQ(k.streaming, value) << k.flags;
        // The agent gets the number as given: 7 is sent as 7, although just two of its bits have a
        // switch in the file.
        EXPECT_EQ(Request("SetLogState", {"LogState: " + std::to_string(k.flags)}),
                  Requests().back());
    }
}

// The switches are stored even if the agent cannot be told, so the result reports the connection
// while the file already holds the new state.
TEST_F(UnreachableTest, LogStateIsWrittenWithoutTheAgent) {
    const std::string dir = TestFolder("log-state-unreachable");
    const std::string ini = dir + "OVMediaServer.ini";
    // Removes what an earlier run may have left, since old switches with the same values would
    // hide a missing write.
    os::RemoveFile(ini.c_str());
    // Points the client at the test's folder by overwriting its directory text in place; it has to
    // happen before SetLogState uses the path.
    std::strcpy(TestSeam::DataDir(*c.client), dir.c_str());
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().SetLogState(1));
    char value[16];
    os::ReadProfileString("MediaServer", "LogDiscovery", "", value, sizeof value, ini.c_str());
    EXPECT_STREQ("Yes", value);
    os::ReadProfileString("MediaServer", "LogStreaming", "", value, sizeof value, ini.c_str());
    EXPECT_STREQ("No", value);
}

// ---------------------------------------------------------------- connection
TEST_F(OperationTest, DropConnectionMakesTheNextOperationConnectAnew) {
    int quality = 0;
    // Brings up the first connection; without it there would be nothing to drop.
    EXPECT_EQ(MS_RC_OK, ms().GetQuality(&quality));
    EXPECT_EQ(MS_RC_OK, ms().DropConnection());
    EXPECT_FALSE(TestSeam::Connected(client()));
    EXPECT_EQ(os::kNoSocket, TestSeam::Socket(client()));  // closed, not only marked down
    c.agent.Push(MakeReply(0, {"QUALITY: 5"}));
    EXPECT_EQ(MS_RC_OK, ms().GetQuality(&quality));
    EXPECT_EQ(5, quality);
    // One connection from before the drop and one from the GetQuality after it.
    EXPECT_EQ(2, c.agent.Connections());
}

// ---------------------------------------------------------------- log lines
TEST_F(OperationTest, LoggedOperationsWriteTheirLines) {
    // Opened before the first call, because the expected list starts with that call's Enter line.
    DebugLogScope on(1);
    int state = 0;
    c.agent.Push(MakeReply(0, {"STATE: 1"}));
    ms().GetServerState(&state);
    c.agent.Push(MakeReply(4, {}));
    ms().QueryScanState(&state);
    // A null output is logged too: the Enter line is written before the argument check, and the
    // code's name follows in place of a result.
    ms().GetServerState(0);
    ms().PauseScanFolder();
    c.agent.Push(MakeReply(3, {}));
    ms().ResumeScanFolder();
    ms().SetFriendlyName("Den");
    // The path is logged in UTF-8, the form in which it is also sent.
    ms().SetSimPath(OS_W("C:\\\u00e9"));
    // Zero is refused after the enter line and before the value is logged, so this call gives one
    // line, while the 9 below gives two.
    ms().SetProcessPriority(0);
    ms().SetProcessPriority(9);
    // The wording is not uniform: GetServerState ends with "End ret =", QueryScanState with "ret
    // =", and the prefixes differ as well. The list pins these texts as they are, so evening them
    // out in the client breaks this test.
    const std::vector<std::string> expected = {
        "[CClientMediaServer::CClientEventHandler] GetServerState() Enter",
        "[CClientMediaServer::CClientEventHandler] GetServerState() End ret = 0",
        "[CClientMediaServer::CClientEventHandler] QueryScanState() Enter",
        "[CClientMediaServer::CClientEventHandler] QueryScanState() ret = 4",
        "[CClientMediaServer::CClientEventHandler] GetServerState() Enter",
        "[CClientMediaServer::CClientEventHandler] GetServerState() MS_RC_TYPE_CONFLIC",
        "[CClientMediaServer] PauseScanFolder() Enter",
        "[CClientMediaServer] PauseScanFolder() ret = 0",
        "[CClientMediaServer] ResumeScanFolder() Enter",
        "[CClientMediaServer] ResumeScanFolder() ret = 3",
        "[CClientMediaServer] SetFriendlyName enter",
        "[CClientMediaServer]: Den",
        "[CClientMediaServer] SetSimPath enter",
        "[CClientMediaServer]: C:\\\xc3\xa9",
        "[CClientMediaServer] SetProcessPriority enter",
        "[CClientMediaServer] SetProcessPriority enter",
        "[CClientMediaServer]: 9",
    };
    EXPECT_EQ(expected, LogMessages(on.NewText()));
}

// With no agent to reach, the closing line names the failed connection instead of a numeric
// result, for a query and for a scan operation.
TEST_F(UnreachableTest, ScanOperationsLogTheFailedConnection) {
    DebugLogScope on(1);
    int state = 0;
    ms().GetServerState(&state);
    ms().PauseScanFolder();
    const std::vector<std::string> expected = {
        "[CClientMediaServer::CClientEventHandler] GetServerState() Enter",
        "[CClientMediaServer::CClientEventHandler] GetServerState() MS_RC_NOT_CONNECTED",
        "[CClientMediaServer] PauseScanFolder() Enter",
        "[CClientMediaServer] PauseScanFolder() MS_RC_NOT_CONNECTED",
    };
    EXPECT_EQ(expected, LogWithoutRestart(on.NewText()));
}

// ---------------------------------------------------------------- allocation
// Once the reply fields and the reader have their buffers, a numeric query
// formats into m_request and parses in the reader: no heap allocation.
TEST_F(OperationTest, NumericQueryAllocatesNothingInASteadyState) {
    int state = 0;
    // Warm-up: the first replies may still make buffers grow, and those allocations are not what
    // this test measures.
    for (int i = 0; i < 3; ++i) {
        c.agent.Push(MakeReply(0, {"STATE: 2"}));
        ASSERT_EQ(MS_RC_OK, ms().GetServerState(&state));
    }
    // The replies are built and queued before counting starts, as making their strings can
    // allocate.
    for (int i = 0; i < 20; ++i) c.agent.Push(MakeReply(0, {"STATE: " + std::to_string(i)}));
    {
        // The counter sees what the library would allocate.
        CountAllocations probe;
        // The volatile pointer keeps the compiler from removing an allocation that is otherwise
        // unused. This proves that the counter works, for a counter that saw nothing would let the
        // real check pass as well.
        void* volatile block = ::operator new(16);
        ::operator delete(block);
        EXPECT_EQ(1, probe.Count());
    }
    // Starts at a value that fails the final check unless the count is really stored.
    long allocations = -1;
    {
        CountAllocations count;
        // Only the calls themselves run while counting; the assertions wait until the scope has
        // closed.
        for (int i = 0; i < 20; ++i) ms().GetServerState(&state);
        allocations = count.Count();
    }
    // The last queued value shows that the queries ran through all twenty replies. Calls that
    // failed early might also allocate nothing, but would leave a different number here.
    EXPECT_EQ(19, state);
    EXPECT_EQ(0, allocations);
}

}  // namespace
