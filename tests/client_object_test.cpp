// CreateMediaServer, the client object's initial state, AddRef and Release,
// and calls through the interface's table slots as a host makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/AgentClient.h"
#include "support/EventSender.h"
#include "support/OperationFixture.h"
#include "support/SettingsScope.h"
#include "os/testing.h"
#include "support/TestSeam.h"

namespace {

typedef CClientMediaServer Client;

TEST(CreateMediaServer, NullOutCreatesNothing) {
    EXPECT_EQ(MS_RC_FAIL, CreateMediaServer(0, 0));
    EXPECT_EQ(MS_RC_FAIL, CreateMediaServer("127.0.0.1", 0));
    EXPECT_EQ(MS_RC_FAIL, CreateMediaServer("", 0));
}

TEST(CreateMediaServer, AddressAndBindAny) {
    struct Case {
        const char* address;
        bool bind_any;
        const char* stored;
    } cases[] = {
        {0, false, ""},
        {"", true, ""},  // an empty address counts as one
        {"10.0.0.5", true, "10.0.0.5"},
        {"10.0.0.5:4000", true, "10.0.0.5:4000"},
    };
    for (const Case& k : cases) {
        IOV_MS_MediaServer* iface = 0;
        ASSERT_EQ(MS_RC_OK, CreateMediaServer(k.address, &iface));
        ASSERT_NE(nullptr, iface);
        Client* client = static_cast<Client*>(iface);
        EXPECT_EQ(k.bind_any, TestSeam::BindsAny(*client));
        EXPECT_EQ(k.stored, TestSeam::Address(*client));
        EXPECT_EQ(MS_RC_OK, iface->Release());
    }
}

TEST(CreateMediaServer, InitialState) {
    IOV_MS_MediaServer* iface = 0;
    ASSERT_EQ(MS_RC_OK, CreateMediaServer(0, &iface));
    Client* client = static_cast<Client*>(iface);
    // The host's pointer is the interface within the object, not the object.
    EXPECT_NE(static_cast<void*>(iface), static_cast<void*>(client));
    EXPECT_FALSE(TestSeam::Connected(*client));
    EXPECT_EQ(os::kNoSocket, TestSeam::Socket(*client));
    EXPECT_TRUE(TestSeam::Fields(*client).m_wmp_exists);
    const int ReplyFields::*numbers[] = {
        &ReplyFields::m_count,         &ReplyFields::m_state,
        &ReplyFields::m_scan_state,    &ReplyFields::m_folder_sn,
        &ReplyFields::m_is_exist,      &ReplyFields::m_stream_state,
        &ReplyFields::m_audio_size,    &ReplyFields::m_video_size,
        &ReplyFields::m_img_size,      &ReplyFields::m_network_status,
        &ReplyFields::m_quality,       &ReplyFields::m_log_state,
        &ReplyFields::m_pr_revocation, &ReplyFields::m_pr_individualization,
        &ReplyFields::m_ext_buf_size};
    for (const int ReplyFields::*number : numbers) EXPECT_EQ(0, TestSeam::Fields(*client).*number);
    EXPECT_TRUE(TestSeam::Fields(*client).m_body.empty() &&
                TestSeam::Fields(*client).m_file_url.empty() &&
                TestSeam::Fields(*client).m_udn.empty() &&
                TestSeam::Fields(*client).m_friendly_name.empty() &&
                TestSeam::Fields(*client).m_ext_buf.empty());
    EXPECT_NE(nullptr, TestSeam::RequestMutex(*client));
    EXPECT_TRUE(TestSeam::Window(*client).HasEvents());
    EXPECT_EQ(std::string(TestSeam::DataDir(*client)) + "OVMSServer.ini",
              TestSeam::SettingsPath(*client));
    EXPECT_EQ(30000, TestSeam::ReceiveTimeoutMs(*client));
    EXPECT_EQ(MS_RC_OK, iface->Release());
}

TEST(CreateMediaServer, NoConnectionUntilTheFirstOperation) {
    AgentClient c;
    ASSERT_NE(nullptr, c.client);
    EXPECT_FALSE(c.agent.WaitForRequests(1, 100));
    EXPECT_EQ(0, c.agent.Connections());
    EXPECT_EQ(os::kNoSocket, TestSeam::Socket(*c.client));
}

TEST(CreateMediaServer, AddRefCountsNothing) {
    IOV_MS_MediaServer* iface = 0;
    ASSERT_EQ(MS_RC_OK, CreateMediaServer(0, &iface));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(1, iface->AddRef());
    // One Release ends the object however often AddRef ran (ASan reports a
    // leak otherwise), also with a live connection.
    FakeAgent agent;
    Client* client = static_cast<Client*>(iface);
    TestSeam::Address(*client) = "127.0.0.1:" + std::to_string(agent.Port());
    EXPECT_EQ(0, RunRequest(*client, kReqGetServerState).result);
    EXPECT_TRUE(TestSeam::Connected(*client));
    EXPECT_EQ(MS_RC_OK, iface->Release());
}

// Release closes the socket before destruction begins; the window thread's
// reconnect after resume, or a host handler on the event thread, may open a
// new one until those threads have ended.  The destructor closes what it
// finds open.
TEST(CreateMediaServer, DestructionClosesAConnectionLeftOpen) {
    AgentClient c;
    ASSERT_NE(nullptr, c.client);
    ASSERT_EQ(0, c.Query("0\r\n\r\n"));
    ASSERT_TRUE(c.agent.WaitForOpenConnections(1, 5000));
    Client* client = c.client;
    c.iface = 0;
    c.client = 0;
    delete client;  // the destructor alone, without Release's close
    EXPECT_TRUE(c.agent.WaitForOpenConnections(0, 5000));
}

// Hosts call the operations by table slot: slot = row - 1.
template <typename Fn>
Fn Slot(IOV_MS_MediaServer* iface, int slot) {
    void** table = *reinterpret_cast<void***>(iface);
    return reinterpret_cast<Fn>(table[slot]);
}

typedef int(OS_THISCALL* NoArgument)(IOV_MS_MediaServer*);
typedef int(OS_THISCALL* IntPointer)(IOV_MS_MediaServer*, int*);

TEST(InterfaceSlots, OperationsByIndex) {
    AgentClient c;
    ASSERT_NE(nullptr, c.client);
    EXPECT_EQ(1, Slot<NoArgument>(c.iface, 11)(c.iface));  // AddRef
    c.agent.Push(MakeReply(0, {"STATE: 3"}));
    int state = -1;
    EXPECT_EQ(MS_RC_OK, Slot<IntPointer>(c.iface, 10)(c.iface, &state));  // GetServerState
    EXPECT_EQ(3, state);
    c.agent.Push(MakeReply(0, {"QUALITY: 4"}));
    int quality = -1;
    EXPECT_EQ(MS_RC_OK, Slot<IntPointer>(c.iface, 22)(c.iface, &quality));  // GetQuality
    EXPECT_EQ(4, quality);
    std::vector<std::string> requests = c.agent.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("OV_MS_ClientQuery\r\nFunction: GetServerState\r\n\r\n", requests[0]);
    EXPECT_EQ("OV_MS_ClientQuery\r\nFunction: GetQuality\r\n\r\n", requests[1]);

    // Release, slot 12, frees the object (ASan reports a leak otherwise).
    IOV_MS_MediaServer* iface = c.iface;
    c.iface = 0;
    EXPECT_EQ(MS_RC_OK, Slot<NoArgument>(iface, 12)(iface));
}

// Calls table slot `slot` with a function type made of the arguments' types.
template <typename... A>
int CallSlot(IOV_MS_MediaServer* iface, int slot, A... args) {
    typedef int(OS_THISCALL * Fn)(IOV_MS_MediaServer*, A...);
    return Slot<Fn>(iface, slot)(iface, args...);
}

// Texts that tell the two slots of an overload pair apart: a narrow slot
// given the UTF-16 text reads "a", a UTF-16 slot given the narrow one reads a
// single CJK letter.  Both are padded with zeros, so a wrong slot reads
// nothing beyond them.
char g_narrow[8] = "ab";
const os::wchar g_wide[4] = {'a', 0xe9, 0, 0};
const char kNarrowSent[] = "ab";
const char kWideSent[] = "a\xc3\xa9";

struct SlotRow {
    int slot;
    std::function<int(IOV_MS_MediaServer*)> call;
    std::string request;
};

// Every slot that sends a request, called by index as a host calls it: the
// request shows which operation the slot holds.  (Slot 0 starts the event
// thread; the event-registration tests call it.)
TEST_F(OperationTest, EverySlotHoldsItsOperation) {
    const std::string n = kNarrowSent;
    const std::string w = kWideSent;
    const char* np = g_narrow;
    const os::wchar* wp = g_wide;
    int i = 0;
    bool b = false;
    char text[OV_MS_UDN_BUFFER_SIZE];
    os::wchar wtext[OV_MS_WURL_UNITS];
    int size = 64;
    const unsigned char* no_thumbnail = nullptr;
    auto narrow_buffer = [&] { return static_cast<char*>(std::strcpy(text, g_narrow)); };
    auto wide_buffer = [&] {
        std::copy(g_wide, g_wide + 4, wtext);
        return static_cast<os::wchar*>(wtext);
    };
    typedef IOV_MS_MediaServer* M;
    const SlotRow rows[] = {
        {2, [&](M m) { return CallSlot(m, 2); }, Request("StartMediaServer")},
        {3, [&](M m) { return CallSlot(m, 3); }, Request("StopMediaServer")},
        {4, [&](M m) { return CallSlot(m, 4, wp); }, Request("ShareFolder", {"Folder: " + w})},
        {5, [&](M m) { return CallSlot(m, 5, np); }, Request("ShareFolder", {"Folder: " + n})},
        {6, [&](M m) { return CallSlot(m, 6, wp); },
         Request("RemoveFolderByName", {"Folder: " + w})},
        {7, [&](M m) { return CallSlot(m, 7, np); },
         Request("RemoveFolderByName", {"Folder: " + n})},
        {10, [&](M m) { return CallSlot(m, 10, &i); }, Request("GetServerState")},
        {13, [&](M m) { return CallSlot(m, 13, 1, 2, 3); },
         Request("SetMinimumSize", {"AudioSize: 1", "VideoSize: 2", "ImgSize: 3"})},
        {14, [&](M m) { return CallSlot(m, 14, &i, &i, &i); }, Request("GetMinimumSize")},
        {15, [&](M m) { return CallSlot(m, 15, np, np); },
         Request("ShareFolderEx", {"Folder: " + n, "NonShareFolderList: " + n})},
        {16, [&](M m) { return CallSlot(m, 16, wp, wp); },
         Request("ShareFolderEx", {"Folder: " + w, "NonShareFolderList: " + w})},
        {19, [&](M m) { return CallSlot(m, 19, &i); }, Request("QueryNetworkStatus")},
        {20, [&](M m) { return CallSlot(m, 20, &i); }, Request("GetStreamState")},
        {21, [&](M m) { return CallSlot(m, 21, 7); }, Request("SetQuality", {"Quality: 7"})},
        {22, [&](M m) { return CallSlot(m, 22, &i); }, Request("GetQuality")},
        {23, [&](M m) { return CallSlot(m, 23); }, Request("NotifyAuthorizationChange")},
        {24, [&](M m) { return CallSlot(m, 24, 1); },
         Request("ServerSetAwayModeKeyValue", {"Value: 1"})},
        {25, [&](M m) { return CallSlot(m, 25, &b); }, Request("QueryWMPStatus")},
        {26, [&](M m) { return CallSlot(m, 26, np, 80, np, 1); },
         Request("AddService", {"APProtocol: " + n, "APListenPort: 80", "APListenURL: " + n,
                                "APListenServiceType: 1"})},
        {27, [&](M m) { return CallSlot(m, 27, 2u); },
         Request("RemoveService", {"APListenServiceType: 2"})},
        {28, [&](M m) { return CallSlot(m, 28, wp, static_cast<os::wchar*>(wtext)); },
         Request("GetVirtualURLfromPath", {"FilePath: " + w})},
        {29, [&](M m) { return CallSlot(m, 29, np, static_cast<char*>(text)); },
         Request("GetVirtualURLfromPath", {"FilePath: " + n})},
        {30, [&](M m) { return CallSlot(m, 30, wp, static_cast<os::wchar*>(wtext)); },
         Request("GetURLfromPath", {"FilePath: " + w})},
        {31, [&](M m) { return CallSlot(m, 31, np, static_cast<char*>(text)); },
         Request("GetURLfromPath", {"FilePath: " + n})},
        {32, [&](M m) { return CallSlot(m, 32, wp, no_thumbnail, 0); },
         Request("GetResfromPath", {"FilePath: " + w, "ClientPort: 0", "TNFilePath: "})},
        {33, [&](M m) { return CallSlot(m, 33, np, no_thumbnail, 0); },
         Request("GetResfromPath", {"FilePath: " + n, "ClientPort: 0", "TNFilePath: "})},
        {34, [&](M m) { return CallSlot(m, 34, narrow_buffer()); },
         Request("GetUDN", {"UDN: " + n})},
        {35, [&](M m) { return CallSlot(m, 35, wp); },
         Request("SetFriendlyName", {"FriendlyName: " + w})},
        {36, [&](M m) { return CallSlot(m, 36, np); },
         Request("SetFriendlyName", {"FriendlyName: " + n})},
        {37, [&](M m) { return CallSlot(m, 37, wide_buffer()); },
         Request("GetFriendlyName", {"FriendlyName: " + w})},
        {38, [&](M m) { return CallSlot(m, 38, narrow_buffer()); },
         Request("GetFriendlyName", {"FriendlyName: " + n})},
        {39, [&](M m) { return CallSlot(m, 39, wp); }, Request("SetSimPath", {"SimPath: " + w})},
        {40, [&](M m) { return CallSlot(m, 40, np); }, Request("SetSimPath", {"SimPath: " + n})},
        {41, [&](M m) { return CallSlot(m, 41, 5); },
         Request("SetProcessPriority", {"ProcessPriority: 5"})},
        {42, [&](M m) { return CallSlot(m, 42); }, Request("PauseScanFolder")},
        {43, [&](M m) { return CallSlot(m, 43); }, Request("ResumeScanFolder")},
        {44, [&](M m) { return CallSlot(m, 44, &i); }, Request("QueryScanState")},
        {45, [&](M m) { return CallSlot(m, 45, wp); },
         Request("HideSharingFiles", {"FilePath: " + w})},
        {46, [&](M m) { return CallSlot(m, 46, np); },
         Request("HideSharingFiles", {"FilePath: " + n})},
        {47, [&](M m) { return CallSlot(m, 47, 3); }, Request("SetLogState", {"LogState: 3"})},
        {48, [&](M m) { return CallSlot(m, 48, &i); }, Request("GetLogState")},
        {49, [&](M m) { return CallSlot(m, 49, 1, wp, static_cast<os::wchar*>(wtext), &size); },
         Request("Extension", {"ExtCmd: 1", "ExtParam: " + w, "ExtBufSize: 64"})},
        {50, [&](M m) { return CallSlot(m, 50, 1, np, static_cast<char*>(text), &size); },
         Request("Extension", {"ExtCmd: 1", "ExtParam: " + n, "ExtBufSize: 64"})},
    };
    std::size_t sent = 0;
    for (const SlotRow& row : rows) {
        size = 64;
        EXPECT_EQ(MS_RC_OK, row.call(c.iface)) << "slot " << row.slot;
        ASSERT_TRUE(c.agent.WaitForRequests(++sent, 1000)) << "slot " << row.slot;
        EXPECT_EQ(row.request, Requests().back()) << "slot " << row.slot;
    }

    // The list queries send the same request in both variants; the texts
    // they hand out show which one a slot holds.
    const std::string accented = "x\xc3\xa9";
    const wstring_t wide_expected = W(OS_W("x\u00e9"));
    int count = 0;
    const char** list = nullptr;
    const char** list2 = nullptr;
    const os::wchar** wlist = nullptr;
    const os::wchar** wlist2 = nullptr;
    c.agent.Push(MakeReply(0, {}, accented + "\r\n"));
    ASSERT_EQ(MS_RC_OK, CallSlot(c.iface, 8, &count, &wlist));
    ASSERT_EQ(1, count);
    EXPECT_EQ(wide_expected, wlist[0]);
    c.agent.Push(MakeReply(0, {}, "xy\r\n"));
    ASSERT_EQ(MS_RC_OK, CallSlot(c.iface, 9, &count, &list));
    ASSERT_EQ(1, count);
    EXPECT_STREQ("xy", list[0]);
    c.agent.Push(MakeReply(0, {}, "xy,zw\r\n"));
    ASSERT_EQ(MS_RC_OK, CallSlot(c.iface, 17, &count, &list, &list2));
    ASSERT_EQ(1, count);
    EXPECT_STREQ("xy", list[0]);
    EXPECT_STREQ("zw", list2[0]);
    c.agent.Push(MakeReply(0, {}, accented + "," + accented + "\r\n"));
    ASSERT_EQ(MS_RC_OK, CallSlot(c.iface, 18, &count, &wlist, &wlist2));
    ASSERT_EQ(1, count);
    EXPECT_EQ(wide_expected, wlist[0]);
    EXPECT_EQ(wide_expected, wlist2[0]);
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(sent + 4, requests.size());
    EXPECT_EQ(Request("QuerySharedFolders"), requests[sent]);
    EXPECT_EQ(Request("QuerySharedFolders"), requests[sent + 1]);
    EXPECT_EQ(Request("QuerySharedFoldersEx"), requests[sent + 2]);
    EXPECT_EQ(Request("QuerySharedFoldersEx"), requests[sent + 3]);

    // DropConnection, slot 1: the next request comes on a new connection.
    EXPECT_EQ(1, c.agent.Connections());
    EXPECT_EQ(MS_RC_OK, CallSlot(c.iface, 1));
    EXPECT_FALSE(TestSeam::Connected(client()));
    EXPECT_EQ(MS_RC_OK, CallSlot(c.iface, 10, &i));
    EXPECT_EQ(2, c.agent.Connections());
}

// A host that ends its object from its own handler, on the event thread,
// while datagrams keep arriving: Release returns at once, the handler is
// called no more, and the event thread ends by itself (its port comes
// free), with the result file of a 1006 event still deleted after the call.
class ReleasingHost : public RecordingHost {
public:
    IOV_MS_MediaServer* server = 0;
    std::int32_t release_on = 0;  // the event type whose call releases
    std::atomic<int> result{-1};
    std::atomic<int> calls_after{0};

    void OnNotifyServerWakeUP(int status) override {
        RecordingHost::OnNotifyServerWakeUP(status);
        Maybe(MS_EVENT_SERVER_WAKEUP);
    }
    void OnNotifyPathResult(int status, const OV_WCHAR* path, const OV_WCHAR* text) override {
        RecordingHost::OnNotifyPathResult(status, path, text);
        Maybe(MS_EVENT_PATH_RESULT);
    }

private:
    void Maybe(std::int32_t type) {
        if (result.load() != -1) {
            ++calls_after;
        } else if (type == release_on) {
            result = server->Release();
        }
    }
};

bool PortIsFree(int port) {
    const os::socket_t s = os::UdpSocket();
    const bool free =
        s != os::kNoSocket && os::Bind(s, os::kLoopback, static_cast<std::uint16_t>(port));
    os::CloseSocket(s);
    return free;
}

TEST(Release, FromTheHostsHandlerReturnsAndTheEventThreadEndsByItself) {
    for (const std::int32_t type : {MS_EVENT_SERVER_WAKEUP, MS_EVENT_PATH_RESULT}) {
        SCOPED_TRACE(type);
        ReleasingHost host;  // outlives the event thread
        AgentClient agent_client;
        ASSERT_NE(nullptr, agent_client.client);
        host.server = agent_client.iface;
        host.release_on = type;
        ASSERT_EQ(MS_RC_OK, agent_client.iface->SetEventHandler(&host));
        const int port = agent_client.client->EventPort();
        const std::string result_file =
            std::string(agent_client.client->DataDirectory()) + ResultFileName("released");
        ASSERT_TRUE(WriteWholeFile(result_file, "the result"));
        // From here on the object belongs to the handler.
        agent_client.iface = 0;
        agent_client.client = 0;

        std::atomic<bool> stop(false);
        std::thread flood([&] {
            EventSender sender;
            for (int i = 0; i < 20000 && !stop; ++i) {
                sender.Send(port, EventDatagram(type, i, "f.mp3",
                                                type == MS_EVENT_PATH_RESULT ? result_file : ""));
                if (i % 64 == 0) os::SleepMs(1);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (host.result.load() == -1 && std::chrono::steady_clock::now() < deadline)
            os::SleepMs(5);
        bool freed = false;
        while (!freed && std::chrono::steady_clock::now() < deadline) {
            freed = PortIsFree(port);
            if (!freed) os::SleepMs(5);
        }
        stop = true;
        flood.join();
        EXPECT_EQ(MS_RC_OK, host.result.load());
        EXPECT_TRUE(freed) << "the event thread still holds port " << port;
        EXPECT_EQ(0, host.calls_after.load());
        if (type == MS_EVENT_PATH_RESULT) {
            EXPECT_FALSE(os::PathExists(result_file.c_str()));
        }
        os::RemoveFile(result_file.c_str());
    }
}

}  // namespace
