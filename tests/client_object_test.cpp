// CreateMediaServer, the client object's initial state, AddRef and Release,
// and calls through the interface's table slots as a host makes them.
#include <gtest/gtest.h>

#include <string>

#include "support/AgentClient.h"

namespace {

typedef CClientMediaServer Client;

TEST(CreateMediaServer, NullOutCreatesNothing) {
    EXPECT_EQ(MS_RC_FAIL, CreateMediaServer(0, 0));
    EXPECT_EQ(MS_RC_FAIL, CreateMediaServer("127.0.0.1", 0));
    EXPECT_EQ(MS_RC_FAIL, CreateMediaServer("", 0));
}

TEST(CreateMediaServer, AddressAndBindAny) {
    struct Case { const char* address; bool bind_any; const char* stored; } cases[] = {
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
        EXPECT_EQ(k.bind_any, client->m_bind_any);
        EXPECT_EQ(k.stored, client->m_address);
        EXPECT_EQ(MS_RC_OK, iface->Release());
    }
}

TEST(CreateMediaServer, InitialState) {
    IOV_MS_MediaServer* iface = 0;
    ASSERT_EQ(MS_RC_OK, CreateMediaServer(0, &iface));
    Client* client = static_cast<Client*>(iface);
    // The host's pointer is the interface within the object, not the object.
    EXPECT_NE(static_cast<void*>(iface), static_cast<void*>(client));
    EXPECT_FALSE(client->m_connected);
    EXPECT_EQ(os::kNoSocket, client->m_socket);
    EXPECT_TRUE(client->m_wmp_exists);
    const int Client::*numbers[] = {
        &Client::m_count, &Client::m_state, &Client::m_scan_state, &Client::m_folder_sn,
        &Client::m_is_exist, &Client::m_stream_state, &Client::m_audio_size, &Client::m_video_size,
        &Client::m_img_size, &Client::m_network_status, &Client::m_quality, &Client::m_log_state,
        &Client::m_pr_revocation, &Client::m_pr_individualization, &Client::m_ext_buf_size};
    for (const int Client::*number : numbers) EXPECT_EQ(0, client->*number);
    EXPECT_TRUE(client->m_body.empty() && client->m_file_url.empty() && client->m_udn.empty() &&
                client->m_friendly_name.empty() && client->m_ext_buf.empty());
    EXPECT_NE(nullptr, client->m_request_mutex);
    EXPECT_NE(nullptr, client->m_stop_event);
    EXPECT_NE(nullptr, client->m_window_event);
    EXPECT_EQ(client->m_stop_event, client->m_events[0]);
    EXPECT_EQ(client->m_window_event, client->m_events[1]);
    EXPECT_EQ(std::string(client->m_data_dir) + "OVMSServer.ini", client->m_settings_path);
    EXPECT_EQ(30000, client->m_receive_timeout_ms);
    EXPECT_EQ(MS_RC_OK, iface->Release());
}

TEST(CreateMediaServer, NoConnectionUntilTheFirstOperation) {
    AgentClient c;
    ASSERT_NE(nullptr, c.client);
    EXPECT_FALSE(c.agent.WaitForRequests(1, 100));
    EXPECT_EQ(0, c.agent.Connections());
    EXPECT_EQ(os::kNoSocket, c.client->m_socket);
}

TEST(CreateMediaServer, AddRefCountsNothing) {
    IOV_MS_MediaServer* iface = 0;
    ASSERT_EQ(MS_RC_OK, CreateMediaServer(0, &iface));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(1, iface->AddRef());
    // One Release ends the object however often AddRef ran (ASan reports a
    // leak otherwise), also with a live connection.
    FakeAgent agent;
    Client* client = static_cast<Client*>(iface);
    client->m_address = "127.0.0.1:" + std::to_string(agent.Port());
    {
        Client::RequestLock lock(*client);
        EXPECT_EQ(0, client->Transact(kReqGetServerState));
    }
    EXPECT_TRUE(client->m_connected);
    EXPECT_EQ(MS_RC_OK, iface->Release());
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

}  // namespace
