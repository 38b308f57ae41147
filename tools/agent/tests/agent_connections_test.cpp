// The agent against clients that hold on to what it has: idle and slow
// connections on both servers, peers that stop reading, registrations of
// hosts long gone, a misdirected restart request, a second agent on the
// same directory, a restart on the same ports, and folder names that the
// folder lists cannot carry.  Every flood is bounded in count and time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/testing.h"
#include "os/tools.h"
#include "tools/agent/Agent.h"
#include "tools/agent/Events.h"
#include "tools/agent/Registrations.h"
#include "tools/agent/State.h"
#include "tools/agent/tests/AgentFixture.h"
#include "tools/common/Threads.h"

namespace {

const std::string kQuery = "OV_MS_ClientQuery\r\n";
const std::string kGetQuality = kQuery + "Function: GetQuality\r\n\r\n";

os::socket_t Open(std::uint16_t port) {
    const os::socket_t socket = os::TcpSocket();
    if (socket != os::kNoSocket && os::Connect(socket, os::kLoopback, port)) return socket;
    os::CloseSocket(socket);
    return os::kNoSocket;
}

// One request on a connection that stays open; the reply's header, or ""
// when the connection ended or nothing came within 5 s.
std::string ExchangeOn(os::socket_t socket, const std::string& request) {
    if (os::Send(socket, request.data(), static_cast<int>(request.size())) <= 0)
        return std::string();
    os::SetReceiveTimeout(socket, 5000);
    std::string reply;
    char buffer[1024];
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const int n = os::Receive(socket, buffer, sizeof buffer);
        if (n <= 0) return std::string();
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
}

// True when the peer closed the connection within seconds (an end of
// stream or a reset); false when it is still open.
bool ClosedWithin(os::socket_t socket, int seconds) {
    os::SocketSet read;
    read.Add(socket);
    if (os::WaitSockets(&read, nullptr, seconds) <= 0) return false;
    char byte;
    return os::Receive(socket, &byte, 1) <= 0;
}

template <typename Condition>
bool Eventually(Condition condition, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition()) return true;
        os::SleepMs(20);
    }
    return condition();
}

// A UDP socket on a loopback port of the system's choice: a live host's
// event socket.
struct CEventSocket {
    CEventSocket() : socket(os::UdpSocket()) {
        std::uint16_t bound = 0;
        if (os::Bind(socket, os::kLoopback, 0) && os::LocalAddress(socket, nullptr, &bound))
            port = bound;
    }
    ~CEventSocket() { Close(); }
    CEventSocket(const CEventSocket&) = delete;
    CEventSocket& operator=(const CEventSocket&) = delete;
    void Close() {
        os::CloseSocket(socket);
        socket = os::kNoSocket;
    }
    // Whether a datagram arrives within the time given; drains one.  The
    // agent sends an event after its reply, so a datagram that comes is
    // waited for long; one that must not come is looked for only after
    // those sent in the same round have arrived.
    bool Received(int milliseconds = 10000) {
        os::SetReceiveTimeout(socket, milliseconds);
        char datagram[6000];
        return os::ReceiveFrom(socket, datagram, sizeof datagram, nullptr, nullptr) > 0;
    }
    os::socket_t socket;
    int port = 0;
};

// A port that no socket holds: one the system just handed out and took back.
int FreePort() {
    CEventSocket probe;
    return probe.port;
}

std::string Registration(int port) {
    return kQuery + "Function: SetEventHandler\r\nClientPort: " + std::to_string(port) + "\r\n\r\n";
}

}  // namespace

// ---------------------------------------------------------------- protocol connections

TEST_F(AgentFixture, IdleConnectionsMakeRoomForNewClients) {
    std::vector<os::socket_t> idle;
    for (int i = 0; i < agent::kMaxConnections - 1; ++i) {
        idle.push_back(Open(m_agent->Port()));
        ASSERT_NE(idle.back(), os::kNoSocket);
    }
    // The host that used its connection last keeps it.
    const os::socket_t host = Open(m_agent->Port());
    ASSERT_NE(host, os::kNoSocket);
    ASSERT_TRUE(Eventually([&] { return m_agent->Connections() == agent::kMaxConnections; }, 5000));
    ASSERT_EQ(ExchangeOn(host, kGetQuality), "0\r\nQUALITY: 0\r\n\r\n");

    int failed = 0;
    for (int i = 0; i < 20; ++i)
        if (Exchange(kGetQuality) != "0\r\nQUALITY: 0\r\n\r\n") ++failed;
    EXPECT_EQ(failed, 0) << "of 20 clients beside " << idle.size() + 1 << " open connections";
    EXPECT_TRUE(ClosedWithin(idle[0], 5)) << "the connection idle longest made room";
    EXPECT_EQ(ExchangeOn(host, kGetQuality), "0\r\nQUALITY: 0\r\n\r\n");
    EXPECT_LE(m_agent->Connections(), agent::kMaxConnections);
    for (os::socket_t socket : idle) os::CloseSocket(socket);
    os::CloseSocket(host);
}

TEST_F(AgentFixture, AHostThatTakesNoRepliesHoldsUpNoOtherHost) {
    // Echoes of 6000 bytes, sent back to back and never read: once both
    // sockets' buffers are full, the agent's reply to this host waits (for
    // its send time-out) and the agent reads nothing more from it.
    const os::socket_t stalled = os::TcpSocket();
    ASSERT_NE(stalled, os::kNoSocket);
    os::SetReceiveBuffer(stalled, 4096);
    ASSERT_TRUE(os::Connect(stalled, os::kLoopback, m_agent->Port()));
    os::SetSendTimeout(stalled, 2000);
    const std::string echo =
        kQuery + "Function: Extension\r\nExtCmd: 1\r\nExtParam: " + std::string(6000, 'e') +
        "\r\nExtBufSize: 8192\r\n\r\n";
    const int size = static_cast<int>(echo.size());
    std::atomic<bool> refused(false), done(false);
    std::thread flood([&] {
        // At most 36 MB: far more than the buffers of two loopback sockets.
        for (int i = 0; i < 6000 && !refused; ++i)
            if (os::Send(stalled, echo.data(), size) != size) refused = true;
        done = true;
    });
    const os::socket_t host = Open(m_agent->Port());
    ASSERT_NE(host, os::kNoSocket);
    int exchanges = 0, failed = 0;
    // Another host's requests, while the flood fills the buffers and then
    // while the agent's reply waits, and a few more after.
    for (int after = 0; after < 20 && exchanges < 200000; ++exchanges) {
        if (ExchangeOn(host, kGetQuality) != "0\r\nQUALITY: 0\r\n\r\n") {
            ++failed;
            break;
        }
        if (done) ++after;
    }
    flood.join();
    EXPECT_TRUE(refused) << "the agent read every request: its reply never waited";
    EXPECT_EQ(failed, 0) << "exchange " << exchanges << " beside the host that reads nothing";
    os::CloseSocket(stalled);
    os::CloseSocket(host);
}

TEST_F(AgentFixture, APartialRequestDoesNotCountAsActivity) {
    // A peer that trickles a request it never ends is as idle as one that
    // says nothing: it goes first, not the host that was answered last.
    const os::socket_t trickler = Open(m_agent->Port());
    ASSERT_NE(trickler, os::kNoSocket);
    std::vector<os::socket_t> hosts;
    for (int i = 0; i < agent::kMaxConnections - 1; ++i) {
        hosts.push_back(Open(m_agent->Port()));
        ASSERT_EQ(ExchangeOn(hosts.back(), kGetQuality), "0\r\nQUALITY: 0\r\n\r\n");
    }
    const std::string part = kQuery + "Function: Get";
    for (char c : part) {
        os::Send(trickler, &c, 1);
        os::SleepMs(2);
    }
    ASSERT_TRUE(Eventually([&] { return m_agent->Connections() == agent::kMaxConnections; }, 5000));
    // Until the trickler's thread has read the last byte it sent, that byte
    // may be the rest of a request, and the newcomer is turned away; once read,
    // the trickler goes. The hosts stay well inside their idle allowance.
    EXPECT_TRUE(
        Eventually([&] { return Exchange(kGetQuality) == "0\r\nQUALITY: 0\r\n\r\n"; }, 5000));
    EXPECT_TRUE(ClosedWithin(trickler, 5));
    for (os::socket_t socket : hosts) {
        EXPECT_EQ(ExchangeOn(socket, kGetQuality), "0\r\nQUALITY: 0\r\n\r\n");
        os::CloseSocket(socket);
    }
    os::CloseSocket(trickler);
}

// A client connects in a loop and holds what it gets, while a host keeps
// its connection and uses it now and then, and new clients come and go:
// between two operations of the host the loop opens more connections than
// the table holds.  The loop's own connections, which never complete an
// exchange, make room for each other; neither the host nor a new client
// loses an operation, and the agent closes exactly the loop's connections
// that find no room beside the host.
TEST_F(AgentFixture, AClientConnectingInALoopPushesOutOnlyItsOwnConnections) {
    KillAgent();
    m_options.max_connections = 8;  // the rule is the same at 64; the loop is shorter
    StartAgent();
    const int capacity = m_options.max_connections;
    // How long the agent may take to take in a round of the loop's
    // connections, or to see a client go, on a loaded machine.  A host
    // pushed out ends the wait at once.
    const int kTakenInMs = 30000;
    os::socket_t host = Open(m_agent->Port());
    ASSERT_NE(host, os::kNoSocket);
    ASSERT_EQ(ExchangeOn(host, kGetQuality), "0\r\nQUALITY: 0\r\n\r\n");
    std::vector<os::socket_t> held;  // the loop's connections still open
    int connects = 0, closed = 0, host_failed = 0, client_failed = 0, operations = 0;
    const auto count_closed = [&held, &closed] {
        for (std::size_t i = 0; i < held.size();) {
            if (ClosedWithin(held[i], 0)) {
                os::CloseSocket(held[i]);
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
                ++closed;
            } else {
                ++i;
            }
        }
    };
    for (; operations < 8; ++operations) {
        // The host is idle while the loop connects: twice the table's size.
        for (int i = 0; i < 2 * capacity; ++i) {
            const os::socket_t socket = Open(m_agent->Port());
            if (socket == os::kNoSocket) continue;
            ++connects;
            held.push_back(socket);  // kept open: the agent closes what it pushes out
        }
        // Until the agent has taken the last one in: the table has room
        // for capacity - 1 of them beside the host, and each one more
        // pushes one out.  The count of connections cannot tell: the table
        // is full again from the round's first one on.
        const int beyond_room = connects - (capacity - 1);
        ASSERT_TRUE(Eventually(
            [&] {
                count_closed();
                return closed >= beyond_room || ClosedWithin(host, 0);
            },
            kTakenInMs))
            << "of " << connects << " connections the agent closed " << closed
            << ", not every one beyond the room";
        EXPECT_EQ(closed, beyond_room) << "round " << operations;
        if (ExchangeOn(host, kGetQuality) != "0\r\nQUALITY: 0\r\n\r\n") {
            ++host_failed;
            os::CloseSocket(host);
            host = Open(m_agent->Port());  // as the library connects again
        }
        if (Exchange(kGetQuality) != "0\r\nQUALITY: 0\r\n\r\n") {
            ++client_failed;
            continue;
        }
        // The client took one of the loop's slots and left: until the agent
        // has seen it go, its slot is taken.
        ASSERT_TRUE(Eventually([&] { return m_agent->Connections() == capacity - 1; }, kTakenInMs))
            << m_agent->Connections() << " connections after a client left, round " << operations;
    }
    std::printf(
        "connect loop: %d connections, %d closed by the agent; host failed %d of %d, "
        "new clients %d of %d\n",
        connects, closed, host_failed, operations, client_failed, operations);
    EXPECT_EQ(host_failed, 0) << "of " << operations;
    EXPECT_EQ(client_failed, 0) << "of " << operations;
    EXPECT_EQ(connects, operations * 2 * capacity);
    EXPECT_LE(m_agent->Connections(), capacity);
    for (os::socket_t socket : held) os::CloseSocket(socket);
    os::CloseSocket(host);
}

// Another local account fills every slot with hosts that keep talking (no
// connection idle long enough to be closed, none that never talked): this
// account's new clients are still served, taking slots from it until the
// two hold half each, and the other account cannot take them back.
TEST_F(AgentFixture, NoLocalAccountHoldsEverySlot) {
    if (os::TcpSocketOfAccount("nobody", nullptr) == os::kNoSocket)
        GTEST_SKIP() << "no socket of another account here (the superuser makes them)";
    KillAgent();
    m_options.max_connections = 8;  // the rule is the same at 64; the test is shorter
    StartAgent();
    const int capacity = m_options.max_connections;
    const auto open_as_nobody = [this] {
        const os::socket_t socket = os::TcpSocketOfAccount("nobody", nullptr);
        if (socket != os::kNoSocket && !os::Connect(socket, os::kLoopback, m_agent->Port())) {
            os::CloseSocket(socket);
            return os::kNoSocket;
        }
        return socket;
    };
    std::vector<os::socket_t> theirs, ours;
    for (int i = 0; i < capacity; ++i) {
        theirs.push_back(open_as_nobody());
        ASSERT_EQ(ExchangeOn(theirs.back(), kGetQuality), "0\r\nQUALITY: 0\r\n\r\n") << i;
    }
    // Every slot is taken; ours come one by one and stay.
    int served = 0, refused = 0;
    for (int i = 0; i < capacity; ++i) {
        ours.push_back(Open(m_agent->Port()));
        if (ExchangeOn(ours.back(), kGetQuality) == "0\r\nQUALITY: 0\r\n\r\n")
            ++served;
        else
            ++refused;
    }
    int kept = 0;  // a connection closed to make room answers nothing
    for (os::socket_t socket : theirs)
        kept += ExchangeOn(socket, kGetQuality) == "0\r\nQUALITY: 0\r\n\r\n" ? 1 : 0;
    std::printf(
        "%d slots all held by nobody: this account's newcomers %d served, %d refused; "
        "nobody kept %d\n",
        capacity, served, refused, kept);
    EXPECT_EQ(served, capacity / 2);
    EXPECT_EQ(kept, capacity / 2);
    // Nobody's newcomers are refused now, and take nothing back.
    const os::socket_t again = open_as_nobody();
    EXPECT_EQ(ExchangeOn(again, kGetQuality), "");
    int still_ours = 0;
    for (int i = 0; i < served; ++i)
        still_ours +=
            ExchangeOn(ours[static_cast<std::size_t>(i)], kGetQuality) == "0\r\nQUALITY: 0\r\n\r\n"
                ? 1
                : 0;
    EXPECT_EQ(still_ours, served);
    os::CloseSocket(again);
    for (os::socket_t socket : theirs) os::CloseSocket(socket);
    for (os::socket_t socket : ours) os::CloseSocket(socket);
}

// ---------------------------------------------------------------- HTTP connections

// Forty peers that trickle their requests byte by byte, more than the
// server answers at once, keep nobody else out: every other request is
// served while they trickle.
TEST_F(AgentFixture, TricklingHttpPeersKeepNoRequestOut) {
    ASSERT_EQ(Exchange(kQuery + "Function: StartMediaServer\r\n\r\n"), "0\r\n\r\n");
    const int tricklers = 40;
    ASSERT_GT(tricklers, m_options.http.max_answering);
    std::vector<os::socket_t> slow;
    for (int i = 0; i < tricklers; ++i) {
        slow.push_back(Open(m_agent->HttpPort()));
        ASSERT_NE(slow.back(), os::kNoSocket);
        os::Send(slow.back(), "GET /files/", 11);
    }
    ASSERT_TRUE(Eventually([&] { return m_agent->HttpConnections() == tricklers; }, 5000));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(m_agent->HttpPort()) + "/files/1/x";
    int served = 0;
    for (int i = 0; i < 20; ++i) {
        for (os::socket_t socket : slow) os::Send(socket, "1", 1);
        std::string body;
        if (HttpGet(url, "", &body) == 404) ++served;  // answered: no such file
    }
    EXPECT_EQ(served, 20);
    for (os::socket_t socket : slow) os::CloseSocket(socket);
    ASSERT_TRUE(Eventually([&] { return m_agent->HttpConnections() == 0; }, 5000));
}

TEST_F(AgentFixture, HttpRequestHeadHasOneDeadline) {
    KillAgent();
    m_options.http.request_deadline_ms = 1000;
    StartAgent();
    // One byte every 100 ms: never silent, never done.  It is closed at the
    // deadline, never before it (the clock starts before the connection),
    // or it fails the test at 20 s.
    const std::uint32_t start = os::TickCount();
    const os::socket_t slow = Open(m_agent->HttpPort());
    ASSERT_NE(slow, os::kNoSocket);
    bool closed = false;
    std::string answer;
    while (!closed && os::TickCount() - start < 20000) {
        os::Send(slow, "G", 1);
        os::SocketSet read;
        read.Add(slow);
        os::SleepMs(100);
        char buffer[512];
        int got = 0;
        while (!closed && os::WaitSockets(&read, nullptr, 0) > 0) {
            got = os::Receive(slow, buffer, sizeof buffer);
            if (got <= 0)
                closed = true;
            else
                answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    EXPECT_TRUE(closed) << "a head trickled for 20 s is still being read";
    EXPECT_GE(os::TickCount() - start, 1000u);
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 408"), 0) << answer;
    os::CloseSocket(slow);
}

TEST_F(AgentFixture, HttpSendGivesUpOnAPeerThatStopsReading) {
    KillAgent();
    m_options.http.send_timeout_ms = 1000;
    StartAgent();
    // More than the two sockets' buffers hold, so the sends must wait.
    const std::string path = m_media + "stalled" + OS_SEP + "big.mkv";
    os::MakeDirectoryUtf8((m_media + "stalled").c_str());
    std::FILE* file = os::OpenFileUtf8(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::vector<char> chunk(1 << 20, 'v');
    for (int i = 0; i < 48; ++i) std::fwrite(chunk.data(), 1, chunk.size(), file);
    std::fclose(file);
    ASSERT_EQ(Exchange(kQuery + "Function: StartMediaServer\r\n\r\n"), "0\r\n\r\n");
    ASSERT_EQ(Exchange(kQuery + "Function: ShareFolder\r\nFolder: " + m_media + "stalled\r\n\r\n"),
              "0\r\n\r\n");
    const std::string reply =
        Exchange(kQuery + "Function: GetURLfromPath\r\nFilePath: " + path + "\r\n\r\n");
    const std::size_t at = reply.find("/files/");
    ASSERT_NE(at, std::string::npos) << reply;
    const std::string target = reply.substr(at, reply.find("\r\n", at) - at);

    const os::socket_t reader = Open(m_agent->HttpPort());
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    os::Send(reader, request.data(), static_cast<int>(request.size()));
    ASSERT_TRUE(Eventually([&] { return m_agent->HttpConnections() == 1; }, 5000));
    // It reads nothing: within the time-out and a margin the agent lets go.
    EXPECT_TRUE(Eventually([&] { return m_agent->HttpConnections() == 0; }, 6000))
        << "the transfer still waits for a peer that reads nothing";
    os::CloseSocket(reader);
}

std::size_t StackOfAThread(std::size_t requested) {
    std::size_t stack = 0;
    os::thread_t thread =
        agent::RunThread([&stack] { stack = os::CurrentThreadStackSize(); }, requested);
    if (thread == nullptr) return 0;
    os::WaitThread(thread, -1);
    os::CloseThread(thread);
    return stack;
}

// Wine gives every thread at least 1 MiB, whatever it is asked for.
bool UnderWine() {
    void* ntdll = os::LoadSharedLibrary("ntdll.dll");
    const bool wine = ntdll != nullptr && os::FindSymbol(ntdll, "wine_get_version") != nullptr;
    os::FreeSharedLibrary(ntdll);
    return wine;
}

TEST(AgentThreads, ConnectionThreadsHaveSmallStacks) {
    const std::size_t usual = StackOfAThread(0);
    const std::size_t small = StackOfAThread(agent::kConnectionStackBytes);
    EXPECT_GE(small, agent::kConnectionStackBytes);
    EXPECT_LT(small, usual) << "the system's default: " << usual;
    // A little more for the guard page and rounding.
    if (!UnderWine()) {
        EXPECT_LE(small, agent::kConnectionStackBytes + 64 * 1024);
    }
}

// ---------------------------------------------------------------- registrations

TEST_F(AgentFixture, RegistrationsOfHostsThatAreGoneAreDropped) {
    CEventSocket live, leaving;
    ASSERT_EQ(Exchange(Registration(live.port)), "0\r\n\r\n");
    ASSERT_EQ(Exchange(Registration(leaving.port)), "0\r\n\r\n");
    leaving.Close();
    // Ports nothing holds, as from hosts that ended long ago.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Exchange(Registration(FreePort())), "0\r\n\r\n");

    agent::CAgentState state;
    ASSERT_TRUE(agent::LoadState(m_data_dir + agent::kStateFileName, &state));
    ASSERT_EQ(state.client_ports.size(), 1u);
    EXPECT_EQ(state.client_ports[0].port, live.port);
    ASSERT_EQ(Exchange(kQuery + "Function: Extension\r\nExtCmd: 6\r\nExtParam: 1001,0,x\r\n"
                                "ExtBufSize: 64\r\n\r\n")
                  .compare(0, 3, "0\r\n"),
              0);
    EXPECT_TRUE(live.Received());
}

TEST_F(AgentFixture, RegistrationsAreBoundedAndTheOldestGoFirst) {
    std::vector<CEventSocket> hosts(agent::kMaxRegistrations + 1);
    for (std::size_t i = 0; i < agent::kMaxRegistrations; ++i)
        ASSERT_EQ(Exchange(Registration(hosts[i].port)), "0\r\n\r\n");
    // Host 0 registers again (as after a resume): now host 1 is the oldest.
    ASSERT_EQ(Exchange(Registration(hosts[0].port)), "0\r\n\r\n");
    ASSERT_EQ(Exchange(Registration(hosts.back().port)), "0\r\n\r\n");

    agent::CAgentState state;
    ASSERT_TRUE(agent::LoadState(m_data_dir + agent::kStateFileName, &state));
    std::vector<int> expected;
    for (std::size_t i = 2; i < agent::kMaxRegistrations; ++i) expected.push_back(hosts[i].port);
    expected.push_back(hosts[0].port);
    expected.push_back(hosts.back().port);
    std::vector<int> kept;
    for (const agent::CClientPort& port : state.client_ports) kept.push_back(port.port);
    EXPECT_EQ(kept, expected);

    ASSERT_EQ(Exchange(kQuery + "Function: Extension\r\nExtCmd: 6\r\nExtParam: 1001,0,x\r\n"
                                "ExtBufSize: 64\r\n\r\n")
                  .compare(0, 3, "0\r\n"),
              0);
    EXPECT_TRUE(hosts[0].Received());
    EXPECT_TRUE(hosts.back().Received());
    EXPECT_FALSE(hosts[1].Received(300)) << "the oldest registration still gets events";
}

TEST_F(AgentFixture, AnOldStateFileWithThousandsOfRegistrationsIsTrimmed) {
    KillAgent();
    agent::CAgentState state;
    ASSERT_TRUE(agent::LoadState(m_data_dir + agent::kStateFileName, &state));
    // Hosts of another machine: they cannot be probed, only the bound holds.
    for (int i = 1; i <= 20000; ++i) {
        agent::CClientPort port;
        port.ip = 0x0A000001u;
        port.port = i;
        state.client_ports.push_back(port);
    }
    ASSERT_TRUE(agent::SaveState(m_data_dir + agent::kStateFileName, state));
    StartAgent();
    agent::CAgentState trimmed;
    ASSERT_TRUE(agent::LoadState(m_data_dir + agent::kStateFileName, &trimmed));
    ASSERT_EQ(trimmed.client_ports.size(), agent::kMaxRegistrations);
    EXPECT_EQ(trimmed.client_ports.front().port,
              20000 - static_cast<int>(agent::kMaxRegistrations) + 1);
    EXPECT_EQ(trimmed.client_ports.back().port, 20000);
}

// ---------------------------------------------------------------- restart event

TEST_F(AgentFixture, RestartEventKeepsTheListenerAndItsConnectionsWhenUp) {
    const os::socket_t host = Open(m_agent->Port());
    ASSERT_EQ(ExchangeOn(host, kGetQuality), "0\r\nQUALITY: 0\r\n\r\n");
    const std::uint16_t port = m_agent->Port();
    // A client that read a wrong port (someone changed the settings file)
    // cannot connect and sets the event.
    const std::string settings = m_data_dir + "OVMSServer.ini";
    ASSERT_TRUE(os::WriteProfileString("Settings", "ListenPort ", "1", settings.c_str()));
    const int seen = m_agent->RestartEvents();
    ASSERT_EQ(os::SignalNamedEvent(m_agent->RestartEventName().c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return m_agent->RestartEvents() > seen; }, 5000));

    EXPECT_EQ(ExchangeOn(host, kGetQuality), "0\r\nQUALITY: 0\r\n\r\n")
        << "a healthy connection was dropped";
    EXPECT_EQ(m_agent->Port(), port);
    char written[16] = {0};
    os::ReadProfileString("Settings", "ListenPort ", "", written, sizeof written, settings.c_str());
    EXPECT_EQ(std::string(written), std::to_string(port));
    os::CloseSocket(host);
}

// ---------------------------------------------------------------- one agent per directory

TEST_F(AgentFixture, ASecondAgentOnTheSameDirectoryStopsAtOnce) {
    const std::string settings = m_data_dir + "OVMSServer.ini";
    char before[16] = {0};
    os::ReadProfileString("Settings", "ListenPort ", "", before, sizeof before, settings.c_str());
    {
        agent::CAgent second(m_options);
        EXPECT_FALSE(second.Start());
        EXPECT_NE(second.Error().find("another agent is running"), std::string::npos)
            << second.Error();
        EXPECT_NE(second.Error().find(agent::kInstanceLockFile), std::string::npos);
    }
    char after[16] = {0};
    os::ReadProfileString("Settings", "ListenPort ", "", after, sizeof after, settings.c_str());
    EXPECT_STREQ(after, before);
    EXPECT_EQ(std::string(after), std::to_string(m_agent->Port()));
    // The first one is whole: it answers, and its restart event still exists.
    EXPECT_EQ(Exchange(kGetQuality), "0\r\nQUALITY: 0\r\n\r\n");
    EXPECT_EQ(os::SignalNamedEvent(m_agent->RestartEventName().c_str()), 0);

    // Once it has stopped, the next one starts.
    KillAgent();
    StartAgent();
    EXPECT_EQ(Exchange(kGetQuality), "0\r\nQUALITY: 0\r\n\r\n");
}

TEST_F(AgentFixture, ALinkPlantedAsTheLockFileIsRefused) {
    KillAgent();
    const std::string lock = m_data_dir + agent::kInstanceLockFile;
    os::RemoveFileUtf8(lock.c_str());
    const std::string target = m_data_dir + "elsewhere.txt";
    std::FILE* file = os::OpenFileUtf8(target.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // Wine answers success but makes something that nothing can open.
    if (!os::MakeSymbolicLink(target.c_str(), lock.c_str()) ||
        os::PathKindUtf8(lock.c_str()) != os::kPathFile) {
        // What was made must not stay at the lock's name for the next test's agent.
        os::RemoveSymbolicLink(lock.c_str());
        os::RemoveFileUtf8(lock.c_str());
        GTEST_SKIP() << "this system makes no working link for an unprivileged account";
    }
    agent::CAgent agent(m_options);
    EXPECT_FALSE(agent.Start());
    EXPECT_NE(agent.Error().find("cannot lock " + lock + ": something other than a plain file"),
              std::string::npos)
        << agent.Error();
    agent.Stop();
    os::RemoveFileUtf8(lock.c_str());
    StartAgent();
}

// A FIFO planted as the lock file is refused at once: an open that waited
// for a writer would hold the start for ever.  Should it wait, the test
// opens the FIFO for writing itself, which ends the wait, and fails.
TEST_F(AgentFixture, AFifoPlantedAsTheLockFileIsRefusedAtOnce) {
    KillAgent();
    const std::string lock = m_data_dir + agent::kInstanceLockFile;
    os::RemoveFileUtf8(lock.c_str());
    if (!os::MakeFifo(lock.c_str())) GTEST_SKIP() << "this system makes no FIFO";
    agent::CAgent agent(m_options);
    std::atomic<bool> started(false), returned(false);
    std::thread start([&] {
        started = agent.Start();
        returned = true;
    });
    for (int i = 0; i < 20000 && !returned.load(); ++i) os::SleepMs(1);
    const bool waited = !returned.load();
    if (waited) {
        std::FILE* writer = os::OpenFileUtf8(lock.c_str(), "wb");
        if (writer != nullptr) std::fclose(writer);
    }
    start.join();
    EXPECT_FALSE(waited) << "the start waited on the FIFO";
    EXPECT_FALSE(started.load());
    EXPECT_NE(agent.Error().find("cannot lock " + lock + ": something other than a plain file"),
              std::string::npos)
        << agent.Error();
    agent.Stop();
    os::RemoveSymbolicLink(lock.c_str());
    StartAgent();
}

// A port that another program listens on: the start fails with the
// system's own reason for each listener, never with a guess.
TEST_F(AgentFixture, APortInUseIsRefusedWithTheSystemsReason) {
    KillAgent();
    std::uint16_t taken = 0;
    int error = 0;
    const os::socket_t holder = tools::OpenListener(os::kLoopback, 0, 1, &taken);
    ASSERT_NE(holder, os::kNoSocket);
    EXPECT_EQ(tools::OpenListener(os::kLoopback, taken, 1, nullptr, &error), os::kNoSocket);
    ASSERT_NE(error, 0);
    const std::string reason = os::SystemErrorText(error);
    struct CCase {
        bool http;
        std::string expected;
    };
    const CCase cases[] = {
        {false, "cannot listen on port " + std::to_string(taken) + ": " + reason},
        {true, "cannot listen for HTTP on port " + std::to_string(taken) + ": " + reason},
    };
    for (const CCase& c : cases) {
        agent::CAgentOptions options = m_options;
        (c.http ? options.http_port : options.port) = taken;
        agent::CAgent agent(options);
        EXPECT_FALSE(agent.Start());
        EXPECT_EQ(agent.Error(), c.expected);
        agent.Stop();
    }
    os::CloseSocket(holder);
    StartAgent();
}

// ---------------------------------------------------------------- ports after a kill

TEST_F(AgentFixture, ListenersComeBackOnTheirPortsAfterAKill) {
    ASSERT_EQ(Exchange(kQuery + "Function: StartMediaServer\r\n\r\n"), "0\r\n\r\n");
    m_options.port = m_agent->Port();
    m_options.http_port = m_agent->HttpPort();
    // Connections that the agent ends itself: an open protocol connection
    // when it is killed, answered HTTP requests.
    const os::socket_t host = Open(m_options.port);
    ASSERT_EQ(ExchangeOn(host, kGetQuality), "0\r\nQUALITY: 0\r\n\r\n");
    std::string body;
    const std::string url =
        "http://127.0.0.1:" + std::to_string(m_options.http_port) + "/files/1/x";
    for (int i = 0; i < 3; ++i) ASSERT_EQ(HttpGet(url, "", &body), 404);
    KillAgent();
    os::CloseSocket(host);

    agent::CAgent again(m_options);
    ASSERT_TRUE(again.Start()) << again.Error();
    EXPECT_EQ(again.Port(), m_options.port);
    EXPECT_EQ(again.HttpPort(), m_options.http_port);
    again.Stop();
    m_options.port = 0;
    m_options.http_port = 0;
    StartAgent();
}

TEST_F(AgentFixture, NoOtherSocketCanTakeTheListenersPorts) {
    for (std::uint16_t port : {m_agent->Port(), m_agent->HttpPort()}) {
        const os::socket_t thief = os::TcpSocket();
        os::AllowAddressReuse(thief);
        EXPECT_FALSE(os::Bind(thief, os::kLoopback, port)) << port;
        const os::socket_t wide = os::TcpSocket();
        os::AllowAddressReuse(wide);
        EXPECT_FALSE(os::Bind(wide, os::kAnyAddress, port)) << port;
        os::CloseSocket(thief);
        os::CloseSocket(wide);
    }
}

// ---------------------------------------------------------------- folder lists

TEST_F(AgentFixture, FoldersTheListsCannotCarryAreRefused) {
    const std::string good = m_media + "plain";
    os::MakeDirectoryUtf8(good.c_str());
    const std::string comma = m_media + "a,b";
    os::MakeDirectoryUtf8(comma.c_str());  // ',' is allowed in names on every system
    struct Case {
        std::string lines;
        const char* reply;
    };
    const Case cases[] = {
        {"Function: ShareFolder\r\nFolder: " + comma, "410\r\n\r\n"},
        {"Function: ShareFolderEx\r\nFolder: " + comma + "\r\nNonShareFolderList: ", "410\r\n\r\n"},
        {"Function: ShareFolder\r\nFolder: " + m_media + "a|b", "410\r\n\r\n"},
        {"Function: ShareFolder\r\nFolder: " + good + "\rx", "410\r\n\r\n"},
        {"Function: ShareFolderEx\r\nFolder: " + good + "\r\nNonShareFolderList: x,y|z",
         "410\r\n\r\n"},
        {"Function: ShareFolderEx\r\nFolder: " + good + "\r\nNonShareFolderList: x|z", "0\r\n\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Exchange(kQuery + c.lines + "\r\n\r\n"), c.reply) << c.lines;
    const std::string list = Exchange(kQuery + "Function: QuerySharedFoldersEx\r\n\r\n");
    EXPECT_NE(list.find("COUNT: 1\r\n"), std::string::npos) << list;

    // A folder that an older agent let in stays out of the lists rather
    // than being listed as two.
    KillAgent();
    agent::CAgentState state;
    ASSERT_TRUE(agent::LoadState(m_data_dir + agent::kStateFileName, &state));
    agent::CSharedFolder old;
    old.path = comma;
    state.folders.push_back(old);
    ASSERT_TRUE(agent::SaveState(m_data_dir + agent::kStateFileName, state));
    StartAgent();
    const std::string query = kQuery + "Function: QuerySharedFoldersEx\r\n\r\n";
    const os::socket_t socket = Open(m_agent->Port());
    os::Send(socket, query.data(), static_cast<int>(query.size()));
    os::SetReceiveTimeout(socket, 5000);
    std::string reply;
    char buffer[4096];
    int n;
    while (reply.find(good + ",") == std::string::npos &&
           (n = os::Receive(socket, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<std::size_t>(n));
    os::CloseSocket(socket);
    EXPECT_NE(reply.find("COUNT: 1\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("a,b"), std::string::npos) << reply;
}
