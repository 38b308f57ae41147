// The daemon's connection table with real TCP peers on 127.0.0.1: accepting
// and echoing through jobs, refusals, removal during the building pass, idle
// notifications, the rate-limited send queue, pools, modules and messages.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libsrc/Daemon.h"
#include "libsrc/DaemonConnection.h"
#include "support/DaemonPeers.h"
#include "support/TestSeam.h"

namespace {

const char kBusy[] = "Unknown error code !\n";
const char kSourceTag[] = "Daemonlib[..\\..\\..\\libsrc\\Daemon]:";

// Echoes whatever the reader holds.
class EchoJob : public CJob {
public:
    void Run(CConnection* c) override {
        CRoleLex& reader = c->Reader();
        const int unread = reader.UnreadLength();
        const int got = reader.ReadFixed(unread);
        if (got > 0) c->Queue(reader.m_token, got);
    }
    void DataArrived(CConnection*) override {}
};

// The echo protocol: "quit" asks the server to close the connection.
class EchoHandler : public CConnHandler {
public:
    explicit EchoHandler(int period = 0) : CConnHandler(period), m_mutex(os::NewMutex()) {}
    ~EchoHandler() override { os::FreeMutex(m_mutex); }

    CJob* NextJob(CConnection* c, bool* close) override {
        const int unread = c->Reader().UnreadLength();
        if (unread <= 0) return nullptr;
        if (std::string(c->Reader().Unread(), unread) == "quit") {
            c->Reader().Consume(unread);
            *close = true;
            return nullptr;
        }
        return &m_job;
    }
    void Notify(CConnection*, int code) override {
        os::LockMutex(m_mutex);
        m_codes.push_back(code);
        m_ticks.push_back(os::TickCount());
        os::UnlockMutex(m_mutex);
    }
    int CountOf(int code) {
        os::LockMutex(m_mutex);
        int n = 0;
        for (int c : m_codes) n += c == code;
        os::UnlockMutex(m_mutex);
        return n;
    }
    std::uint32_t FirstTickOf(int code) {
        os::LockMutex(m_mutex);
        std::uint32_t tick = 0;
        for (std::size_t i = 0; i < m_codes.size(); ++i)
            if (m_codes[i] == code) {
                tick = m_ticks[i];
                break;
            }
        os::UnlockMutex(m_mutex);
        return tick;
    }

private:
    EchoJob m_job;
    os::mutex_t m_mutex;
    std::vector<int> m_codes;
    std::vector<std::uint32_t> m_ticks;
};

// Hands out pooled connections first, and remembers the ones it made.
class EchoService : public CListenService {
public:
    EchoService(EchoHandler* handler, int max_in_use)
        : CListenService(max_in_use), m_handler(handler), m_mutex(os::NewMutex()) {}
    ~EchoService() override { os::FreeMutex(m_mutex); }

    CConnection* NewConnection() override {
        CConnection* c = TakeFree();
        if (!c) {
            c = new (std::nothrow) CConnection;
            if (!c) return nullptr;
            os::LockMutex(m_mutex);
            m_made.push_back(c);
            os::UnlockMutex(m_mutex);
        }
        c->SetHandler(m_handler);
        os::LockMutex(m_mutex);
        m_handed.push_back(c);
        os::UnlockMutex(m_mutex);
        return c;
    }
    std::size_t Made() {
        os::LockMutex(m_mutex);
        const std::size_t n = m_made.size();
        os::UnlockMutex(m_mutex);
        return n;
    }
    // The connection handed out for the i-th accepted peer.
    CConnection* Handed(std::size_t i) {
        os::LockMutex(m_mutex);
        CConnection* c = i < m_handed.size() ? m_handed[i] : nullptr;
        os::UnlockMutex(m_mutex);
        return c;
    }

private:
    EchoHandler* m_handler;
    os::mutex_t m_mutex;
    std::vector<CConnection*> m_made;
    std::vector<CConnection*> m_handed;
};

// A daemon with one echo service and its log on.  Members are destroyed
// daemon first, then the service, then the handler.
class DaemonConnections : public ::testing::Test {
protected:
    void Open(int max_in_use = 100, int period = 0, int table_limit = CDaemon::kMaxEntries) {
        handler.reset(new EchoHandler(period));
        service.reset(new EchoService(handler.get(), max_in_use));
        ASSERT_TRUE(service->Listen(os::kLoopback, 0, 64));
        daemon.reset(new CDaemon);
        folder = DaemonTestFolder(std::string("daemon_conn_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(
            daemon->OpenLog((folder + "a.log").c_str(), (folder + "b.log").c_str(), 1 << 20));
        TestSeam::SetTableLimit(*daemon, table_limit);
        ASSERT_TRUE(daemon->AddEntry(service.get()));
        ASSERT_TRUE(StartDaemon(daemon.get()));
    }
    void TearDown() override {
        daemon.reset();
        service.reset();
        handler.reset();
    }
    bool WaitForCount(int count) {
        return WaitUntil([&] { return daemon->ConnectionCount() == count; });
    }
    std::string Log() { return ReadFileBytes(folder + "a.log"); }
    // The loop writes its line just after it changed the table.
    bool LogShows(const std::string& text) {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; });
    }
    bool Echoes(TcpPeer& peer, const std::string& text) {
        return peer.Send(text) && peer.Receive(text.size()) == text;
    }

    std::unique_ptr<EchoHandler> handler;
    std::unique_ptr<EchoService> service;
    std::unique_ptr<CDaemon> daemon;
    std::string folder;
};

TEST_F(DaemonConnections, AcceptsAndEchoesThroughAJob) {
    Open();
    TcpPeer a, b;
    ASSERT_TRUE(a.Connect(service->Port()));
    ASSERT_TRUE(b.Connect(service->Port()));
    EXPECT_TRUE(Echoes(a, "hello"));
    EXPECT_TRUE(Echoes(b, "other peer"));
    const std::string big(20000, 'x');  // more than one reader buffer
    EXPECT_TRUE(Echoes(a, big));
    EXPECT_EQ(3, daemon->ConnectionCount());
    EXPECT_EQ(2, service->InUse());
    EXPECT_TRUE(LogShows(std::string(kSourceTag) + "592, accept connection (fd:"));
    EXPECT_TRUE(LogShows("service-conn:2/100)....\n"));
}

TEST_F(DaemonConnections, RefusesPeersWhenTheServiceIsFull) {
    Open(1);
    TcpPeer first, second, third;
    ASSERT_TRUE(first.Connect(service->Port()));
    ASSERT_TRUE(WaitForCount(2));
    ASSERT_TRUE(second.Connect(service->Port()));
    EXPECT_EQ(kBusy, second.Receive(sizeof kBusy - 1));
    EXPECT_TRUE(second.WaitClosed());

    ASSERT_TRUE(daemon->SetMessage(MSG_SERVER_BUSY, "server busy\n"));
    ASSERT_TRUE(third.Connect(service->Port()));
    EXPECT_EQ("server busy\n", third.Receive(12));
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_TRUE(Echoes(first, "still served"));
    EXPECT_EQ(1, service->InUse());
}

// The table counts every entry, the service included: with the limit
// reached the next peer is refused, whatever the service would allow.
TEST_F(DaemonConnections, RefusesPeersWhenTheTableIsFull) {
    const int limit = 4;
    Open(100, 0, limit);
    std::vector<std::unique_ptr<TcpPeer>> peers;
    for (int i = 1; i < limit; ++i) {
        peers.emplace_back(new TcpPeer);
        ASSERT_TRUE(peers.back()->Connect(service->Port()));
        ASSERT_TRUE(WaitForCount(i + 1));
    }
    TcpPeer refused;
    ASSERT_TRUE(refused.Connect(service->Port()));
    EXPECT_EQ(kBusy, refused.Receive(sizeof kBusy - 1));
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_EQ(limit, daemon->ConnectionCount());
    EXPECT_TRUE(Echoes(*peers.back(), "served"));
}

TEST_F(DaemonConnections, PeerThatLeavesEndsShutByPeerAndIsPooled) {
    Open();
    {
        TcpPeer peer;
        ASSERT_TRUE(peer.Connect(service->Port()));
        ASSERT_TRUE(Echoes(peer, "once"));
    }
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_TRUE(LogShows(std::string(kSourceTag) +
                         "451, client shutdown connection OK (idx:1, connection count:1).\n"));
    ASSERT_TRUE(WaitUntil([&] { return service->FreeCount() == 1; }));
    EXPECT_EQ(1, handler->CountOf(CONN_NOTIFY_RELEASED));
    EXPECT_EQ(0, service->InUse());
    EXPECT_EQ(CONN_FREE, service->Handed(0)->State());

    TcpPeer again;
    ASSERT_TRUE(again.Connect(service->Port()));
    EXPECT_TRUE(Echoes(again, "twice"));
    EXPECT_EQ(1u, service->Made());
    EXPECT_EQ(service->Handed(0), service->Handed(1));
    EXPECT_EQ(0, service->FreeCount());
}

TEST_F(DaemonConnections, ServerCloseEndsShutByServer) {
    Open();
    TcpPeer peer;
    ASSERT_TRUE(peer.Connect(service->Port()));
    ASSERT_TRUE(peer.Send("quit"));
    EXPECT_TRUE(peer.WaitClosed());
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_TRUE(LogShows(std::string(kSourceTag) +
                         "436, server shutdown connection OK (idx:1, connection count:1).\n"));

    // Close from another thread: the wake makes the loop act at once.
    TcpPeer other;
    ASSERT_TRUE(other.Connect(service->Port()));
    ASSERT_TRUE(Echoes(other, "x"));
    service->Handed(1)->Close();
    EXPECT_TRUE(other.WaitClosed());
    EXPECT_TRUE(WaitForCount(1));
}

TEST_F(DaemonConnections, IdleConnectionIsNotifiedAfterItsPeriod) {
    Open(100, 1);
    TcpPeer peer;
    const std::uint32_t start = os::TickCount();
    ASSERT_TRUE(peer.Connect(service->Port()));
    ASSERT_TRUE(WaitUntil([&] { return handler->CountOf(CONN_NOTIFY_IDLE) >= 1; }, 10000));
    EXPECT_GE(handler->FirstTickOf(CONN_NOTIFY_IDLE) - start, 1000u);
    EXPECT_TRUE(Echoes(peer, "awake"));
}

TEST_F(DaemonConnections, RateLimitedSendSpreadsOverTime) {
    Open();
    TcpPeer peer;
    ASSERT_TRUE(peer.Connect(service->Port()));
    ASSERT_TRUE(WaitForCount(2));
    CConnection* c = service->Handed(0);
    const int rate = 100000;  // 100 bytes per millisecond
    const std::string bytes(20000, 'r');
    const std::uint32_t start = os::TickCount();
    c->SetRateLimit(rate);
    ASSERT_TRUE(c->Queue(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(bytes, peer.Receive(bytes.size(), 10000));
    const std::uint32_t elapsed = os::TickCount() - start;
    // No more than rate bytes per second leave: 20000 bytes take 200 ms at
    // least, and more than one send.
    EXPECT_GE(elapsed, 200u);
    EXPECT_GE(c->SendCount(), 2);
    EXPECT_EQ(0, c->Pending());
}

// Bytes queued while earlier ones still wait behind the rate limit: the
// queue moves its unsent bytes to the front of its buffer, or into a larger
// one, and the peer receives everything in the order it was queued.
TEST_F(DaemonConnections, QueueGrowingWhileBytesWaitKeepsTheirOrder) {
    Open();
    TcpPeer peer;
    ASSERT_TRUE(peer.Connect(service->Port()));
    ASSERT_TRUE(WaitForCount(2));
    CConnection* c = service->Handed(0);
    c->SetRateLimit(20000);  // 20 bytes per millisecond
    std::string expected;
    const auto next = [&](std::size_t length) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i)
            bytes.push_back(static_cast<char>('a' + (expected.size() + i) % 23));
        expected += bytes;
        return bytes;
    };
    const std::string first = next(4000);  // the first buffer holds 4096
    ASSERT_TRUE(c->Queue(first.data(), static_cast<int>(first.size())));
    // 150 more bytes pass the buffer's end but fit once the unsent bytes
    // move to its front; 10000 more need a larger buffer.  Each is queued
    // once some bytes have left and others still wait.
    for (std::size_t length : {150u, 10000u}) {
        SCOPED_TRACE(length);
        const int queued = c->Pending();
        ASSERT_TRUE(WaitUntil([&] { return c->Pending() < queued - 100; }, 5000));
        EXPECT_GT(c->Pending(), 0);
        const std::string more = next(length);
        ASSERT_TRUE(c->Queue(more.data(), static_cast<int>(more.size())));
    }
    EXPECT_EQ(expected, peer.Receive(expected.size(), 10000));
}

// A rate below 1000 bytes per second still sends.
TEST_F(DaemonConnections, SlowRateStillSends) {
    Open();
    TcpPeer peer;
    ASSERT_TRUE(peer.Connect(service->Port()));
    ASSERT_TRUE(WaitForCount(2));
    CConnection* c = service->Handed(0);
    c->SetRateLimit(500);
    ASSERT_TRUE(c->Queue("abc", 3));
    EXPECT_EQ("abc", peer.Receive(3, 5000));
}

// Notify job after the queue: runs once every queued byte was sent.
TEST_F(DaemonConnections, JobToNotifyRunsAfterTheQueueIsSent) {
    struct Marker : CJob {
        std::atomic<int> runs{0};
        std::atomic<int> pending_then{-1};
        void Run(CConnection* c) override {
            pending_then = c->Pending();
            ++runs;
        }
        void DataArrived(CConnection*) override {}
    } marker;
    Open();
    TcpPeer peer;
    ASSERT_TRUE(peer.Connect(service->Port()));
    ASSERT_TRUE(WaitForCount(2));
    CConnection* c = service->Handed(0);
    const std::string bytes(50000, 'q');
    ASSERT_TRUE(c->Queue(bytes.data(), static_cast<int>(bytes.size())));
    c->SetNotifyJob(&marker);
    EXPECT_EQ(bytes, peer.Receive(bytes.size()));
    ASSERT_TRUE(WaitUntil([&] { return marker.runs.load() == 1; }));
    EXPECT_EQ(0, marker.pending_then.load());
}

// A job thread fills the queues of several connections while the loop
// sends them (the ThreadSanitizer build runs this too).
TEST_F(DaemonConnections, JobThreadFillsQueuesWhileTheLoopSends) {
    Open();
    const int kPeers = 4;
    const int kChunks = 200;
    const std::string chunk(500, 'j');
    std::vector<std::unique_ptr<TcpPeer>> peers;
    std::vector<CConnection*> connections;
    for (int i = 0; i < kPeers; ++i) {
        peers.emplace_back(new TcpPeer);
        ASSERT_TRUE(peers.back()->Connect(service->Port()));
        ASSERT_TRUE(WaitForCount(i + 2));
        connections.push_back(service->Handed(static_cast<std::size_t>(i)));
        connections.back()->Retain();  // the job thread's reference
    }
    std::thread job([&] {
        for (int n = 0; n < kChunks; ++n)
            for (CConnection* c : connections)
                c->Queue(chunk.data(), static_cast<int>(chunk.size()));
        for (CConnection* c : connections) c->Unref();
    });
    std::vector<std::thread> readers;
    std::vector<std::size_t> got(kPeers, 0);
    for (int i = 0; i < kPeers; ++i)
        readers.emplace_back([&, i] { got[i] = peers[i]->Receive(chunk.size() * kChunks).size(); });
    job.join();
    for (std::thread& r : readers) r.join();
    for (int i = 0; i < kPeers; ++i) EXPECT_EQ(chunk.size() * kChunks, got[i]) << "peer " << i;
}

// Connections that a program adds itself: one that accepts its single peer
// on a socket of its own, and one whose connect the program started.  Both
// go on as active connections; without a pool they are deleted at the end.
TEST_F(DaemonConnections, AcceptingAndConnectingEntriesBecomeActive) {
    Open();
    CConnection* accepting = new CConnection;
    const os::socket_t accept_socket = os::TcpSocket();
    ASSERT_TRUE(os::Bind(accept_socket, os::kLoopback, 0));
    ASSERT_TRUE(os::Listen(accept_socket, 1));
    std::uint32_t ip = 0;
    std::uint16_t accept_port = 0;
    ASSERT_TRUE(os::LocalAddress(accept_socket, &ip, &accept_port));
    accepting->SetHandler(handler.get());
    accepting->BeginAccepting(accept_socket);

    // The far end of the connecting entry: a listener of the test.
    os::socket_t listener = os::TcpSocket();
    ASSERT_TRUE(os::Bind(listener, os::kLoopback, 0));
    ASSERT_TRUE(os::Listen(listener, 1));
    std::uint16_t listen_port = 0;
    ASSERT_TRUE(os::LocalAddress(listener, &ip, &listen_port));
    CConnection* connecting = new CConnection;
    const os::socket_t connect_socket = os::TcpSocket();
    ASSERT_TRUE(os::Connect(connect_socket, os::kLoopback, listen_port));
    connecting->SetHandler(handler.get());
    connecting->BeginConnecting(connect_socket, os::UnixTime() + 60);
    os::socket_t far_end = os::Accept(listener, &ip, &listen_port);
    ASSERT_NE(os::kNoSocket, far_end);

    // Entries are added on the event thread once the loop runs: a fresh
    // daemon takes these two before its thread starts.
    daemon.reset(new CDaemon);
    ASSERT_TRUE(daemon->AddEntry(accepting));
    ASSERT_TRUE(daemon->AddEntry(connecting));
    ASSERT_TRUE(StartDaemon(daemon.get()));

    TcpPeer peer;
    ASSERT_TRUE(peer.Connect(accept_port));
    EXPECT_TRUE(Echoes(peer, "accepted"));
    EXPECT_EQ(CONN_ACTIVE, accepting->State());

    ASSERT_EQ(4, os::Send(far_end, "ping", 4));
    char echoed[8] = {0};
    os::SetReceiveTimeout(far_end, 20000);
    EXPECT_EQ(4, os::Receive(far_end, echoed, sizeof echoed));
    EXPECT_EQ(std::string("ping"), echoed);

    // The table drops its reference, which notifies, just after the entry
    // leaves the count: the notification is awaited, not assumed.
    peer.Close();
    ASSERT_TRUE(WaitForCount(1));  // the accepting entry left, and was deleted
    EXPECT_TRUE(WaitUntil([&] { return handler->CountOf(CONN_NOTIFY_RELEASED) == 1; }));
    os::CloseSocket(far_end);
    os::CloseSocket(listener);
    ASSERT_TRUE(WaitForCount(0));
    EXPECT_TRUE(WaitUntil([&] { return handler->CountOf(CONN_NOTIFY_RELEASED) == 2; }));
    EXPECT_EQ(2, handler->CountOf(CONN_NOTIFY_RELEASED));
}

// A failed accept (here: a "listening" socket that is a datagram socket)
// ends the event thread cleanly with error 998.
TEST_F(DaemonConnections, FailedAcceptEndsTheEventThread) {
    Open();
    struct NoService : CListenService {
        NoService() : CListenService(1) {}
        CConnection* NewConnection() override { return nullptr; }
    };
    daemon.reset();
    NoService broken;
    TestSeam::SetSocket(&broken, os::UdpSocket());
    ASSERT_TRUE(os::Bind(broken.Socket(), os::kLoopback, 0));
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(os::LocalAddress(broken.Socket(), &ip, &port));
    daemon.reset(new CDaemon);
    ASSERT_TRUE(daemon->OpenLog((folder + "a.log").c_str(), nullptr, 1 << 20));
    ASSERT_TRUE(daemon->AddEntry(&broken));
    ASSERT_TRUE(StartDaemon(daemon.get()));
    UdpSender sender;
    ASSERT_TRUE(sender.Send(port, "x"));
    EXPECT_TRUE(os::WaitThread(TestSeam::Thread(*daemon), 5000));
    EXPECT_TRUE(LogShows("(error 998), event loop ends.\n"));
    daemon.reset();
}

// The building pass: removing an entry moves the last one into its slot,
// and that slot is examined again at once.
class TableProbe : public CDaemon {
public:
    using CDaemon::BuildEntrySets;
};

TEST(DaemonTable, RemovalMovesTheLastEntryAndExaminesItNext) {
    TableProbe daemon;
    std::vector<CConnection*> entries;
    for (int i = 0; i < 5; ++i) {
        CConnection* c = new CConnection;
        TestSeam::SetSocket(c, os::UdpSocket());
        TestSeam::SetState(c, CONN_ACTIVE);
        ASSERT_TRUE(daemon.AddEntry(c));
        entries.push_back(c);
    }
    const os::socket_t third = entries[2]->Socket();
    const os::socket_t fourth = entries[3]->Socket();
    entries[2]->Close();                                // entry 3 of 5
    TestSeam::SetState(entries[4], CONN_SHUT_BY_PEER);  // entry 5, moved into slot 3
    os::SocketSet read, write;
    int timeout = -1;
    daemon.BuildEntrySets(&read, &write, &timeout);
    ASSERT_EQ(3, daemon.ConnectionCount());
    EXPECT_EQ(entries[0], TestSeam::Entry(daemon, 0));
    EXPECT_EQ(entries[1], TestSeam::Entry(daemon, 1));
    EXPECT_EQ(entries[3], TestSeam::Entry(daemon, 2));
    EXPECT_EQ(nullptr, TestSeam::Entry(daemon, 3));
    EXPECT_EQ(3, read.Count());
    for (int i = 0; i < read.Count(); ++i) EXPECT_NE(third, read.At(i));
    bool has_fourth = false;
    for (int i = 0; i < read.Count(); ++i) has_fourth |= read.At(i) == fourth;
    EXPECT_TRUE(has_fourth);
    EXPECT_EQ(-1, timeout);
    // The rest go with the daemon, which releases its remaining connections.
}

// The table grows as entries come, keeping them in their places, up to the
// same maximum as ever (and to a lower limit where one is set); a removal
// after it grew moves the last entry as before.
TEST(DaemonTable, GrowsOnDemandUpToItsMaximum) {
    for (const int limit : {40, int(CDaemon::kMaxEntries)}) {
        SCOPED_TRACE(limit);
        TableProbe daemon;
        TestSeam::SetTableLimit(daemon, limit);
        std::vector<CConnection*> entries;
        for (int i = 0; i < limit; ++i) {
            CConnection* c = new CConnection;
            TestSeam::SetState(c, CONN_ACTIVE);
            ASSERT_TRUE(daemon.AddEntry(c)) << "entry " << i;
            entries.push_back(c);
        }
        ASSERT_EQ(limit, daemon.ConnectionCount());
        for (int i = 0; i < limit; ++i) ASSERT_EQ(entries[i], TestSeam::Entry(daemon, i)) << i;
        CConnection* extra = new CConnection;
        EXPECT_FALSE(daemon.AddEntry(extra)) << "one past the limit";  // and dropped
        EXPECT_EQ(limit, daemon.ConnectionCount());
        TestSeam::SetState(entries[1], CONN_SHUT_BY_PEER);
        os::SocketSet read, write;
        int timeout = -1;
        daemon.BuildEntrySets(&read, &write, &timeout);
        EXPECT_EQ(limit - 1, daemon.ConnectionCount());
        EXPECT_EQ(entries[limit - 1], TestSeam::Entry(daemon, 1));
    }
}

TEST(DaemonTable, PeriodsAndStatesShapeTheWait) {
    EchoHandler slow(30), fast(5);  // outlive the daemon, which releases its entries
    TableProbe daemon;
    CConnection* active = new CConnection;
    TestSeam::SetSocket(active, os::UdpSocket());
    TestSeam::SetState(active, CONN_ACTIVE);
    active->SetHandler(&slow);
    CConnection* paused = new CConnection;
    TestSeam::SetSocket(paused, os::UdpSocket());
    TestSeam::SetState(paused, CONN_PAUSED);
    paused->SetHandler(&fast);
    ASSERT_TRUE(daemon.AddEntry(active));
    ASSERT_TRUE(daemon.AddEntry(paused));
    os::SocketSet read, write;
    int timeout = -1;
    daemon.BuildEntrySets(&read, &write, &timeout);
    EXPECT_EQ(30, timeout);  // the paused entry is left alone
    EXPECT_EQ(1, read.Count());
    EXPECT_EQ(0, write.Count());  // nothing to send

    ASSERT_TRUE(active->Queue("z", 1));
    read.Clear();
    write.Clear();
    timeout = -1;
    daemon.BuildEntrySets(&read, &write, &timeout);
    EXPECT_EQ(1, write.Count());  // bytes to send

    // A connecting entry waits in both sets, a second at most when nothing
    // else set a time-out.
    TableProbe other;
    CConnection* connecting = new CConnection;
    connecting->BeginConnecting(os::UdpSocket(), os::UnixTime() + 60);
    ASSERT_TRUE(other.AddEntry(connecting));
    read.Clear();
    write.Clear();
    timeout = -1;
    other.BuildEntrySets(&read, &write, &timeout);
    EXPECT_EQ(1, timeout);
    EXPECT_EQ(1, read.Count());
    EXPECT_EQ(1, write.Count());
}

// A connection whose last reference goes without the table's shutdown (a
// full table refused it, or the program dropped it) closes its socket,
// whether it is deleted or goes back to its pool.
TEST(DaemonTable, ReleasedConnectionClosesItsSocket) {
    os::socket_t listener = os::TcpSocket();
    ASSERT_TRUE(os::Bind(listener, os::kLoopback, 0));
    ASSERT_TRUE(os::Listen(listener, 4));
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(os::LocalAddress(listener, &ip, &port));
    EchoHandler handler;
    EchoService pool(&handler, 4);
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled" : "without a pool");
        TcpPeer peer;
        ASSERT_TRUE(peer.Connect(port));
        CConnection* c = pooled ? pool.NewConnection() : new CConnection;
        ASSERT_NE(nullptr, c);
        std::uint32_t peer_ip = 0;
        std::uint16_t peer_port = 0;
        TestSeam::SetSocket(c, os::Accept(listener, &peer_ip, &peer_port));
        ASSERT_NE(os::kNoSocket, c->Socket());
        TestSeam::SetPool(c, pooled ? &pool : nullptr);
        TestSeam::SetState(c, CONN_ACTIVE);
        CDaemon daemon;
        TestSeam::SetTableLimit(daemon, 0);
        EXPECT_FALSE(daemon.AddEntry(c));  // its one reference is dropped here
        EXPECT_TRUE(peer.WaitClosed(2000));
        EXPECT_EQ(pooled ? 1 : 0, pool.FreeCount());
    }
    os::CloseSocket(listener);
}

// The send queue is bounded, and a length near the largest integer is
// refused without a byte copied, not summed past the range.
TEST(DaemonTable, QueueRefusesWhatWouldPassItsBound) {
    CConnection c;
    ASSERT_TRUE(c.Queue("a", 1));
    static const char kByte = 'b';
    for (int length : {0x7FFFFFFF, 0x7FFFFFFF - 1, 1 << 29}) {
        EXPECT_FALSE(c.Queue(&kByte, length)) << length;
        EXPECT_EQ(1, c.Pending());
    }
    EXPECT_TRUE(c.Queue("cd", 2));
    EXPECT_EQ(3, c.Pending());
    EXPECT_EQ(std::string("acd"), std::string(TestSeam::Unsent(c), 3));
}

TEST(DaemonMessages, UnknownNumbersAndEmptySlots) {
    CDaemon daemon;
    for (int number : {-1, 0, 901, 999, 1000, 123456})
        EXPECT_STREQ(kBusy, daemon.GetMessage(number)) << number;
    EXPECT_TRUE(daemon.SetMessage(0, "zero"));
    EXPECT_TRUE(daemon.SetMessage(999, "last"));
    EXPECT_FALSE(daemon.SetMessage(1000, "outside"));
    EXPECT_FALSE(daemon.SetMessage(-1, "outside"));
    EXPECT_STREQ("zero", daemon.GetMessage(0));
    EXPECT_STREQ("last", daemon.GetMessage(999));
    EXPECT_STREQ(kBusy, daemon.GetMessage(1000));
    EXPECT_TRUE(daemon.SetMessage(0, nullptr));
    EXPECT_STREQ(kBusy, daemon.GetMessage(0));
}

// A role object that is, or is not, a module.
class TestModule : public CRole, public CModule {
public:
    TestModule(bool is_module, std::vector<std::string>* opened, bool* deleted)
        : m_is_module(is_module), m_opened(opened), m_deleted(deleted) {}
    ~TestModule() override { *m_deleted = true; }
    void QueryClass(const char* name, void** out) override {
        if (m_is_module && std::string(name) == "CModule") *out = static_cast<CModule*>(this);
    }
    int Open(const char* name) override {
        m_opened->push_back(name);
        return 0;
    }
    bool m_is_module;
    std::vector<std::string>* m_opened;
    bool* m_deleted;
};

TEST(DaemonModules, PluginModuleRegistersAndOpensInOrder) {
    std::vector<std::string> opened;
    bool deleted_a = false, deleted_b = false, deleted_not = false;
    TestModule* a = new TestModule(true, &opened, &deleted_a);
    TestModule* b = new TestModule(true, &opened, &deleted_b);
    TestModule not_module(false, &opened, &deleted_not);
    {
        CDaemon daemon;
        const CRoleValue named[] = {CRoleValue::Object(a), CRoleValue::Text("first")};
        const CRoleValue unnamed[] = {CRoleValue::Object(b), CRoleValue::Integer(7)};
        const CRoleValue plain[] = {CRoleValue::Object(&not_module), CRoleValue::Text("x")};
        const CRoleValue text_only[] = {CRoleValue::Text("x")};
        const CRoleList lists[] = {
            {2, named}, {2, unnamed}, {2, plain}, {1, text_only}, {0, nullptr}};
        for (const CRoleList& list : lists)
            EXPECT_EQ(0, daemon.CallRoutine("PluginModule", nullptr, &list));
        EXPECT_EQ(0, daemon.CallRoutine("PluginModule", nullptr, nullptr));
        ASSERT_EQ(2u, TestSeam::Modules(daemon).size());
        EXPECT_EQ(&daemon, a->m_daemon);
        EXPECT_EQ(&daemon, b->m_daemon);
        ASSERT_EQ(2u, TestSeam::ModuleNames(daemon).size());
        EXPECT_EQ("first", TestSeam::ModuleNames(daemon)[0]);
        EXPECT_EQ("", TestSeam::ModuleNames(daemon)[1]);

        ASSERT_TRUE(StartDaemon(&daemon));
        daemon.Stop();  // the thread has run OpenPorts to its end
        EXPECT_EQ((std::vector<std::string>{"first", ""}), opened);
        EXPECT_TRUE(deleted_a);
        EXPECT_TRUE(deleted_b);
        EXPECT_TRUE(TestSeam::Modules(daemon).empty());
        EXPECT_EQ(2u, TestSeam::ModuleNames(daemon).size());  // kept until destruction
    }
    EXPECT_FALSE(deleted_not);
}

}  // namespace
