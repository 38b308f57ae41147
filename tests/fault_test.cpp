// The agent failing in every way a host can meet: killed in the middle of a
// reply, gone and started again on another port, silent, accepting and
// never answering.  Each time the operation returns a result code (in the
// time the receive time-out allows), and the next operation works as soon
// as the agent is sound again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/AgentClient.h"
#include "support/DaemonPeers.h"
#include "tools/agent/Agent.h"
#include "support/TestSeam.h"
#include "os/testing.h"

namespace {

// The receive time-out for these tests; the product keeps 30 seconds.
const int kShortTimeoutMs = 300;
const int kProductTimeoutMs = 30000;

std::string StateReply(int state) { return MakeReply(0, {"STATE: " + std::to_string(state)}); }

struct FaultCase {
    const char* name;
    FakeReply reply;
    int expected;        // the operation's result
    int expected_state;  // m_state after it: what arrived before the fault
};

FakeReply ClosedAt(const std::string& bytes, std::size_t at) {
    FakeReply r;
    r.bytes = bytes;
    r.close_at = at;
    return r;
}

FakeReply Stalled(const std::string& bytes, std::size_t at) {
    FakeReply r;
    r.bytes = bytes;
    r.stall_at = at;
    return r;
}

TEST(Faults, EveryFaultGivesAResultCodeAndTheNextOperationWorks) {
    const std::string reply = MakeReply(0, {"STATE: 9"}, std::string(3000, 'b'));
    const std::size_t header = reply.find("\r\n\r\n") + 4;
    FakeReply silent;
    silent.stall = true;
    const FaultCase cases[] = {
        // Killed in the middle of the header: nothing of it counts.
        {"killed in the status line", ClosedAt(reply, 1), MS_RC_NOT_CONNECTED, 1},
        {"killed in the header", ClosedAt(reply, header - 3), MS_RC_NOT_CONNECTED, 1},
        // Killed in the body: the status stands, the fields were taken.
        {"killed in the body", ClosedAt(reply, header + 100), MS_RC_OK, 9},
        {"silent before the reply", silent, MS_RC_NOT_CONNECTED, 1},
        {"silent in the header", Stalled(reply, 5), MS_RC_NOT_CONNECTED, 1},
        {"silent in the body", Stalled(reply, header + 10), MS_RC_OK, 9},
    };
    for (const FaultCase& fault : cases) {
        SCOPED_TRACE(fault.name);
        AgentClient c;
        ASSERT_NE(nullptr, c.client);
        TestSeam::ReceiveTimeoutMs(*c.client) = kShortTimeoutMs;
        ASSERT_EQ(MS_RC_OK, c.Query(StateReply(1)));
        c.agent.Push(fault.reply);
        int state = -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fault.expected, c.iface->GetServerState(&state));
        const long long took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
        // Ended by the test's time-out, not the product's 30 s: a bound
        // halfway between leaves load fifty times the short one.
        EXPECT_LT(took_ms, kProductTimeoutMs / 2);
        EXPECT_EQ(fault.expected_state, TestSeam::Fields(*c.client).m_state);
        EXPECT_FALSE(TestSeam::Connected(*c.client).load())
            << "a failed receive closes the connection";
        // The agent is sound again: the next operation connects anew.
        c.agent.Push(StateReply(4));
        EXPECT_EQ(MS_RC_OK, c.iface->GetServerState(&state));
        EXPECT_EQ(4, state);
        EXPECT_EQ(2, c.agent.Connections());
    }
}

// An agent that drips its reply a byte at a time, each byte well within the
// receive time-out: the head must be complete within the time-out counted
// from the request, so the operation ends with MS_RC_NOT_CONNECTED instead
// of lasting as long as the agent likes.  A body may take longer: each of
// its receives waits the whole time-out again.
TEST(Faults, AReplyHeadDrippedSlowerThanTheTimeOutEndsTheOperation) {
    const int kTimeoutMs = 1000;
    const int kDripMs = 50;  // a twentieth of the time-out between bytes
    const std::string head = MakeReply(0, {"STATE: 7", "COUNT: 1", "FOLDER_SN: 4", "QUALITY: 3"});
    ASSERT_GT(head.size() * kDripMs, 2u * kTimeoutMs);  // the drip outlasts the time-out twice
    FakeReply drip;
    drip.bytes = head;
    for (std::size_t i = 1; i < head.size(); ++i) drip.split_at.push_back(i);
    drip.pause_ms = kDripMs;

    AgentClient c;
    ASSERT_NE(nullptr, c.client);
    TestSeam::ReceiveTimeoutMs(*c.client) = kTimeoutMs;
    ASSERT_EQ(MS_RC_OK, c.Query(StateReply(1)));
    c.agent.Push(drip);
    int state = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MS_RC_NOT_CONNECTED, c.iface->GetServerState(&state));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("a head dripped over %d ms ended the operation after %d ms\n",
                static_cast<int>(head.size()) * kDripMs, static_cast<int>(took.count()));
    EXPECT_EQ(-1, state);
    EXPECT_EQ(1, TestSeam::Fields(*c.client).m_state) << "nothing of the dripped head counts";
    EXPECT_FALSE(TestSeam::Connected(*c.client).load());

    // A body dripped over longer than the time-out is still taken whole.
    const std::string body(40, 'b');
    FakeReply slow_body;
    slow_body.bytes = MakeReply(0, {"STATE: 5"}, body);
    const std::size_t body_start = slow_body.bytes.size() - body.size();
    for (std::size_t i = body_start; i < slow_body.bytes.size(); i += 2)
        slow_body.split_at.push_back(i);
    slow_body.pause_ms = kDripMs;
    c.agent.Push(slow_body);
    EXPECT_EQ(MS_RC_OK, c.iface->GetServerState(&state));
    EXPECT_EQ(5, state);
    EXPECT_EQ(body, TestSeam::Fields(*c.client).m_body);
    // The time-out the body's receives set back stays for the next exchange.
    c.agent.Push(StateReply(6));
    EXPECT_EQ(MS_RC_OK, c.iface->GetServerState(&state));
    EXPECT_EQ(6, state);
}

// The agent gone (its port closed) and then started again on another port,
// as a restarted service does: while it is away every operation fails at
// once with MS_RC_NOT_CONNECTED; the first one after the restart works.
TEST(Faults, AgentGoneAndRestartedOnAnotherPort) {
    std::unique_ptr<FakeAgent> second;
    AgentClient c;
    ASSERT_NE(nullptr, c.client);
    TestSeam::ReceiveTimeoutMs(*c.client) = kShortTimeoutMs;
    int state = -1;
    ASSERT_EQ(MS_RC_OK, c.Query(StateReply(2)));
    // The agent's connection goes (a kill closes it) and nothing listens on
    // the port any more: the settings name a port of a listener now closed.
    {
        FakeAgent gone;
        gone.WritePortTo(c.settings_path);
    }
    c.client->DropConnection();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(MS_RC_NOT_CONNECTED, c.iface->GetServerState(&state));
    second.reset(new FakeAgent);
    second->WritePortTo(c.settings_path);
    second->Push(StateReply(6));
    EXPECT_EQ(MS_RC_OK, c.iface->GetServerState(&state));
    EXPECT_EQ(6, state);
}

// A listener that accepts (the system completes the connection from its
// backlog) but never reads or answers: the receive time-out ends the
// operation, and the next one, on a sound agent, works.
TEST(Faults, AcceptingAndNeverAnswering) {
    AgentClient c;
    ASSERT_NE(nullptr, c.client);
    TestSeam::ReceiveTimeoutMs(*c.client) = kShortTimeoutMs;
    const os::socket_t deaf = os::TcpSocket();
    ASSERT_NE(os::kNoSocket, deaf);
    std::uint16_t port = 0;
    ASSERT_TRUE(os::Bind(deaf, os::kLoopback, 0) && os::Listen(deaf, 4) &&
                os::LocalAddress(deaf, 0, &port));
    ASSERT_TRUE(os::WriteProfileString("Settings", "ListenPort ", std::to_string(port).c_str(),
                                       c.settings_path.c_str()));
    int state = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MS_RC_NOT_CONNECTED, c.iface->GetServerState(&state));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kShortTimeoutMs - 50));
    EXPECT_FALSE(TestSeam::Connected(*c.client).load());
    os::CloseSocket(deaf);
    c.agent.WritePortTo(c.settings_path);
    c.agent.Push(StateReply(3));
    EXPECT_EQ(MS_RC_OK, c.iface->GetServerState(&state));
    EXPECT_EQ(3, state);
}

// The reference agent killed (stopped with nothing saved, its connections
// cut wherever they are) and started again while host threads keep
// running echo commands: every operation returns OK with its own text or
// MS_RC_NOT_CONNECTED, none hangs, and once the agent is back they work.
TEST(Faults, ReferenceAgentKilledAndRestartedUnderLoad) {
    agent::CAgentOptions options;
    options.quiet = true;
    options.reset = true;
    options.data_dir = TestFolder("fault-agent");
    std::unique_ptr<agent::CAgent> agent(new agent::CAgent(options));
    ASSERT_TRUE(agent->Start()) << agent->Error();
    AgentClient c(nullptr, false);
    ASSERT_NE(nullptr, c.client);
    TestSeam::ReceiveTimeoutMs(*c.client) = kShortTimeoutMs;
    // The agent writes its port there at every start, as the service does.
    TestSeam::SettingsPath(*c.client) = options.data_dir + "OVMSServer.ini";

    std::atomic<bool> stop{false};
    std::atomic<int> ok{0}, not_connected{0}, wrong{0};
    std::mutex wrong_mutex;
    std::string wrong_seen;  // the first few, for the failure's message
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            char text[32];
            char reply[64];
            for (int i = 0; !stop.load(); ++i) {
                std::snprintf(text, sizeof text, "kill-%d-%d", t, i);
                int size = sizeof reply;
                reply[0] = 0;
                const int rc = c.iface->Extension(agent::kExtEcho, text, reply, &size);
                if (rc == MS_RC_OK && std::strcmp(reply, text) == 0)
                    ++ok;
                else if (rc == MS_RC_NOT_CONNECTED)
                    ++not_connected;
                else if (++wrong <= 5) {
                    std::lock_guard<std::mutex> lock(wrong_mutex);
                    wrong_seen += std::string(" [") + text + ": " + std::to_string(rc) + " \"" +
                                  reply + "\"]";
                }
            }
        });
    }
    // Each phase lasts until the hosts have seen it, however slowly they
    // run: operations that work while the agent runs, failures while it is
    // away.
    const auto grows = [](const std::atomic<int>& counter, int by) {
        const int from = counter.load();
        return WaitUntil([&] { return counter.load() >= from + by; }, 30000);
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(grows(ok, 20)) << "round " << round << ": no echo while the agent runs";
        agent->Stop();
        agent.reset();
        EXPECT_TRUE(grows(not_connected, 4)) << "round " << round << ": no failure while away";
        agent.reset(new agent::CAgent(options));
        ASSERT_TRUE(agent->Start()) << agent->Error();
    }
    EXPECT_TRUE(grows(ok, 20)) << "no echo after the last start";
    stop = true;
    for (std::thread& t : hosts) t.join();
    EXPECT_EQ(0, wrong.load()) << wrong_seen;
    EXPECT_GT(not_connected.load(), 0) << "the kills were seen";
    EXPECT_GT(ok.load(), 0);
    // The restart requests that the failed connects made may still reach
    // the new agent, which then opens its listener anew and cuts the
    // connection once more: one more operation may fail, as after any close
    // by the agent; the one after it works.
    char reply[64];
    int attempts = 0, rc = MS_RC_NOT_CONNECTED;
    while (rc != MS_RC_OK && attempts < 20) {
        if (attempts++) os::SleepMs(100);
        int size = sizeof reply;
        rc = c.iface->Extension(agent::kExtEcho, "after", reply, &size);
    }
    EXPECT_EQ(MS_RC_OK, rc);
    EXPECT_STREQ("after", reply);
    EXPECT_LE(attempts, 3);
    agent->Stop();
}

// The product's receive time-out is 30 seconds; only tests lower it.
TEST(Faults, TheProductWaitsThirtySecondsForAReply) {
    IOV_MS_MediaServer* ms = nullptr;
    ASSERT_EQ(MS_RC_OK, CreateMediaServer(nullptr, &ms));
    EXPECT_EQ(30000, TestSeam::ReceiveTimeoutMs(*static_cast<CClientMediaServer*>(ms)));
    ms->Release();
}

}  // namespace
