// The daemon's event loop: the event port, the hand-off rule for event
// datagrams, the sender check, and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "libsrc/Daemon.h"
#include "libsrc/ExternalRoutine.h"
#include "libsrc/Indexer.h"
#include "os/testing.h"
#include "support/DaemonPeers.h"
#include "support/TestSeam.h"

namespace {

const std::int32_t kMarker = 4242;

class DaemonLoop : public ::testing::Test {
protected:
    void SetUp() override {
        daemon.reset(new CDaemon);
        daemon->SetPortHandler(&handler);
    }
    void TearDown() override { daemon.reset(); }

    // Sends bytes, then a marker, and gives what was handed on in between
    // (datagrams on the loopback keep their order).
    std::vector<std::string> Delivered(const std::string& bytes) {
        const std::size_t before = handler.Received().size();
        const std::string marker = Datagram(kMarker, 4);
        EXPECT_TRUE(sender.Send(daemon->EventPort(), bytes));
        EXPECT_TRUE(sender.Send(daemon->EventPort(), marker));
        EXPECT_TRUE(WaitUntil([&] {
            std::vector<std::string> got = handler.Received();
            return got.size() > before && got.back() == marker;
        }));
        std::vector<std::string> got = handler.Received();
        std::vector<std::string> between;
        for (std::size_t i = before; i + 1 < got.size(); ++i) between.push_back(got[i]);
        return between;
    }
    // True when exactly these bytes, and nothing else, were handed on.
    bool HandedOn(const std::string& bytes) {
        std::vector<std::string> got = Delivered(bytes);
        return got.size() == 1 && got[0] == bytes;
    }

    RecordingHandler handler;
    UdpSender sender;
    std::unique_ptr<CDaemon> daemon;
};

TEST_F(DaemonLoop, HandsOnOnlyEventDatagramsOfTheAllowedSize) {
    ASSERT_TRUE(StartDaemon(daemon.get()));
    struct Case {
        std::int32_t type;
        int length;
        bool handed_on;
    } const cases[] = {
        {999, 8, false},     {1000, 8, true},     {1000, 4, true},        {1006, 6000, true},
        {1006, 6001, false}, {1006, 8000, false}, {1000, 3, false},       {-5, 16, false},
        {3, 4, false},       {6, 4, false},       {0x7FFFFFFF, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << c.length << " bytes");
        const std::string bytes = Datagram(c.type, c.length);
        const std::vector<std::string> got = Delivered(bytes);
        if (c.handed_on) {
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(bytes, got[0]);  // whole, with its full length
        } else {
            EXPECT_TRUE(got.empty());  // not even a part of it
        }
    }
}

TEST_F(DaemonLoop, EventPortIsTheBoundLoopbackPort) {
    EXPECT_EQ(0, daemon->EventPort());
    ASSERT_TRUE(StartDaemon(daemon.get()));
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(os::LocalAddress(TestSeam::EventSocket(*daemon), &ip, &port));
    EXPECT_EQ(os::kLoopback, ip);
    EXPECT_EQ(port, daemon->EventPort());
    EXPECT_TRUE(HandedOn(Datagram(1001, 20)));
}

// A burst arrives while the handler is busy with its first datagram: the
// socket's buffer keeps the rest until the loop reads again.  The system's
// default buffer holds a few hundred small datagrams; the burst is 2000.
TEST_F(DaemonLoop, EventSocketKeepsABurstWhileTheHandlerIsBusy) {
    const os::socket_t probe = os::UdpSocket();
    ASSERT_NE(os::kNoSocket, probe);
    os::SetReceiveBuffer(probe, CDaemon::kEventReceiveBuffer);
    const int granted = os::ReceiveBufferSize(probe);
    os::CloseSocket(probe);
    if (granted < 1024 * 1024)
        GTEST_SKIP() << "this system grants a receive buffer of " << granted << " bytes only";

    const int kBurst = 2000;
    const os::event_t release = os::NewEvent();
    std::atomic<bool> holding(false);
    handler.on_datagram = [&](const std::string& bytes) {
        if (bytes.compare(0, 4, Datagram(1001, 4)) != 0) return;
        holding = true;
        os::WaitEvents(&release, 1, 20000);  // bounded: a lost release fails below
    };
    ASSERT_TRUE(StartDaemon(daemon.get()));
    ASSERT_TRUE(sender.Send(daemon->EventPort(), Datagram(1001, 64)));
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    for (int i = 0; i < kBurst; ++i)
        ASSERT_TRUE(sender.Send(daemon->EventPort(), Datagram(1002, 64)));
    os::SignalEvent(release);
    EXPECT_TRUE(WaitUntil([&] { return handler.Received().size() == kBurst + 1u; }, 10000))
        << handler.Received().size() - 1 << " of " << kBurst << " arrived";
    daemon.reset();
    os::FreeEvent(release);
}

TEST_F(DaemonLoop, BindAnyReceivesOnLoopbackAndStillStops) {
    daemon->SetBindAny(true);
    ASSERT_TRUE(StartDaemon(daemon.get()));
    std::uint32_t ip = 1;
    std::uint16_t port = 0;
    ASSERT_TRUE(os::LocalAddress(TestSeam::EventSocket(*daemon), &ip, &port));
    EXPECT_EQ(os::kAnyAddress, ip);
    EXPECT_TRUE(HandedOn(Datagram(1002, 10)));
    // The wake datagram must reach the socket although its address read back
    // is the wildcard: Stop returns only once the thread has ended.
    daemon->Stop();
    EXPECT_EQ(nullptr, TestSeam::Thread(*daemon));
}

TEST(DaemonSender, LoopbackAndTheTrustedAddressOnly) {
    const std::uint32_t agent = 0x0A000005u;  // 10.0.0.5
    struct Case {
        std::uint32_t trusted, sender;
        bool accepted;
    } const cases[] = {
        {0, os::kLoopback, true},  {0, 0x7F000002u, false},
        {0, agent, false},         {0, 0, false},
        {agent, agent, true},      {agent, os::kLoopback, true},
        {agent, agent + 1, false}, {agent, 0, false},
    };
    CDaemon daemon;
    for (const Case& c : cases) {
        daemon.SetTrustedSender(c.trusted);
        EXPECT_EQ(c.accepted, daemon.AcceptsSender(c.sender))
            << std::hex << "trusted " << c.trusted << ", sender " << c.sender;
    }
}

// Sends from 127.0.0.2.  Some systems (Wine among them) report every
// loopback sender as 127.0.0.1; there the rule is shown by the table above.
TEST_F(DaemonLoop, ForeignSenderIsDroppedAndReported) {
    const std::uint32_t other = 0x7F000002u;  // 127.0.0.2
    UdpSender foreign(other);
    if (!foreign.Ready()) GTEST_SKIP() << "no second loopback address to send from";
    {
        os::socket_t probe = os::UdpSocket();
        ASSERT_TRUE(os::Bind(probe, os::kLoopback, 0));
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        ASSERT_TRUE(os::LocalAddress(probe, &ip, &port));
        ASSERT_TRUE(foreign.Send(port, "p"));
        char byte;
        const int got = os::ReceiveFrom(probe, &byte, 1, &ip, &port);
        os::CloseSocket(probe);
        ASSERT_EQ(1, got);
        if (ip != other) GTEST_SKIP() << "the system reports 127.0.0.2 as another address";
    }
    ASSERT_TRUE(StartDaemon(daemon.get()));
    ASSERT_TRUE(foreign.Send(daemon->EventPort(), Datagram(1003, 8)));
    ASSERT_TRUE(WaitUntil([&] { return !handler.Foreign().empty(); }));
    EXPECT_EQ(other, handler.Foreign()[0]);
    EXPECT_TRUE(HandedOn(Datagram(1003, 9)));  // loopback is still heard
    for (const std::string& got : handler.Received()) EXPECT_NE(Datagram(1003, 8), got);

    // The agent's address, once trusted, is heard.
    daemon->SetTrustedSender(other);
    ASSERT_TRUE(foreign.Send(daemon->EventPort(), Datagram(1004, 8)));
    EXPECT_TRUE(handler.WaitForType(1004));
    EXPECT_EQ(1u, handler.Foreign().size());
}

TEST_F(DaemonLoop, DestroyingAnUnstartedDaemonCreatesNothing) {
    CDaemon* raw = daemon.get();
    EXPECT_EQ(os::kNoSocket, TestSeam::EventSocket(*raw));
    EXPECT_EQ(nullptr, TestSeam::Thread(*raw));
    daemon.reset();  // no thread to wake or wait for
}

TEST_F(DaemonLoop, StartThreadStartsOneThread) {
    os::thread_t first = daemon->StartThread();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, daemon->StartThread());
    ASSERT_TRUE(WaitUntil([&] { return daemon->EventPort() != 0; }));
    EXPECT_TRUE(HandedOn(Datagram(1007, 8)));
}

// Each daemon has its own stop flag: stopping one leaves the other's loop
// running, and each destruction waits for its own thread.
TEST_F(DaemonLoop, StoppingOneDaemonLeavesAnotherRunning) {
    ASSERT_TRUE(StartDaemon(daemon.get()));
    RecordingHandler other_handler;
    std::unique_ptr<CDaemon> other(new CDaemon);
    other->SetPortHandler(&other_handler);
    ASSERT_TRUE(StartDaemon(other.get()));
    EXPECT_EQ(other.get(), CDaemon::s_current_daemon.load());

    other.reset();
    EXPECT_EQ(nullptr, CDaemon::s_current_daemon.load());  // no pointer to a dead daemon
    EXPECT_FALSE(TestSeam::Stopping(*daemon));
    EXPECT_TRUE(HandedOn(Datagram(1008, 8)));
}

// A handler may stop its own daemon: the loop ends after the call and the
// destruction that follows does not wait for ever.
TEST_F(DaemonLoop, StopFromTheEventThread) {
    std::atomic<bool> stopped(false);
    handler.on_datagram = [&](const std::string&) {
        daemon->Stop();
        stopped = true;
    };
    ASSERT_TRUE(StartDaemon(daemon.get()));
    ASSERT_TRUE(sender.Send(daemon->EventPort(), Datagram(1009, 8)));
    ASSERT_TRUE(WaitUntil([&] { return stopped.load(); }));
    EXPECT_TRUE(TestSeam::Stopping(*daemon));
    daemon.reset();
}

TEST_F(DaemonLoop, RoutinesByNameAndClassQuery) {
    void* found = nullptr;
    daemon->QueryClass("CRole", &found);
    EXPECT_EQ(nullptr, found);
    daemon->QueryClass(nullptr, &found);
    daemon->QueryClass("CDaemon", nullptr);
    EXPECT_EQ(nullptr, found);
    daemon->QueryClass("CDaemon", &found);
    EXPECT_EQ(static_cast<void*>(daemon.get()), found);

    EXPECT_EQ(0, daemon->CallRoutine(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, daemon->CallRoutine("NoSuchRoutine", nullptr, nullptr));
    EXPECT_EQ(nullptr, TestSeam::Thread(*daemon));
    EXPECT_EQ(0, daemon->CallRoutine("StartThread", nullptr, nullptr));
    EXPECT_NE(nullptr, TestSeam::Thread(*daemon));
    ASSERT_TRUE(WaitUntil([&] { return daemon->EventPort() != 0; }));
    EXPECT_TRUE(HandedOn(Datagram(1010, 8)));
}

// "Start" runs the loop on the calling thread: it opens the ports that the
// event thread would have opened, and Stop from another thread wakes it.
TEST_F(DaemonLoop, StartRunsTheLoopOnTheCallingThread) {
    std::atomic<bool> returned(false);
    std::thread runner([&] {
        daemon->CallRoutine("Start", nullptr, nullptr);
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return daemon->EventPort() != 0; }));
    EXPECT_TRUE(HandedOn(Datagram(1011, 8)));
    EXPECT_FALSE(returned.load());
    daemon->Stop();
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 10000));
    if (!returned.load()) sender.Send(daemon->EventPort(), "x");  // so that join returns
    runner.join();
    EXPECT_EQ(nullptr, TestSeam::Thread(*daemon));
}

class PrintingRole : public CRole {
public:
    void Print(const char* text, void*) override { printed += text; }
    std::string printed;
};

TEST(DaemonRole, PrintGoesToTheRootRole) {
    PrintingRole root;
    CRole middle;
    CRole leaf;
    middle.m_parent = &root;
    leaf.m_parent = &middle;
    leaf.Print("from the leaf", nullptr);
    middle.Print(" and the middle", nullptr);
    EXPECT_EQ("from the leaf and the middle", root.printed);
    EXPECT_EQ(0, leaf.RunInit());
}

TEST(DaemonRole, JobIndexHasAZeroedRootBlock) {
    CIndexer<CBaseJobFactory*> index;
    ASSERT_NE(nullptr, index.Root());
    for (std::size_t i = 0; i < CBaseIndexer::kBlockSize; ++i) ASSERT_EQ(0, index.Root()[i]);
}

TEST(DaemonRole, ExternalRoutineTellsTheTime) {
    CExternalRoutine& routine = ExternalRoutine();
    EXPECT_EQ(0, routine.Call(nullptr, nullptr, nullptr));
    std::int64_t stored = 0;
    const std::int64_t before = os::UnixTime();
    const std::int64_t returned = routine.TimeOfDay(&stored);
    EXPECT_EQ(returned, stored);
    EXPECT_GE(returned, before);
    EXPECT_LE(returned, os::UnixTime());
}

}  // namespace
