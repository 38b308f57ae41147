// Sockets of the OS layer on loopback: streams, datagrams, time-outs and the
// select()-style wait, including full sets and descriptors above 1024.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "os/testing.h"

namespace {

class OsSockets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(os::SocketsStartup()); }
    void TearDown() override {
        for (os::socket_t s : m_sockets) os::CloseSocket(s);
    }

    os::socket_t Keep(os::socket_t s) {
        if (s != os::kNoSocket) m_sockets.push_back(s);
        return s;
    }

    // A UDP socket bound to a free loopback port.
    os::socket_t BoundUdp(std::uint16_t* port) {
        const os::socket_t s = Keep(os::UdpSocket());
        EXPECT_NE(os::kNoSocket, s);
        EXPECT_TRUE(os::Bind(s, os::kLoopback, 0));
        std::uint32_t ip = 0;
        EXPECT_TRUE(os::LocalAddress(s, &ip, port));
        return s;
    }

    // A connected pair: client and the server side accepted from a listener.
    void TcpPair(os::socket_t* client, os::socket_t* server) {
        const os::socket_t listener = Keep(os::TcpSocket());
        ASSERT_NE(os::kNoSocket, listener);
        ASSERT_TRUE(os::Bind(listener, os::kLoopback, 0));
        ASSERT_TRUE(os::Listen(listener, 4));
        std::uint16_t port = 0;
        ASSERT_TRUE(os::LocalAddress(listener, nullptr, &port));
        *client = Keep(os::TcpSocket());
        ASSERT_TRUE(os::Connect(*client, os::kLoopback, port));
        std::uint32_t peer_ip = 0;
        std::uint16_t peer_port = 0;
        *server = Keep(os::Accept(listener, &peer_ip, &peer_port));
        ASSERT_NE(os::kNoSocket, *server);
        EXPECT_EQ(os::kLoopback, peer_ip);
        std::uint16_t client_port = 0;
        ASSERT_TRUE(os::LocalAddress(*client, nullptr, &client_port));
        EXPECT_EQ(client_port, peer_port);
    }

    std::vector<os::socket_t> m_sockets;
};

}  // namespace

TEST_F(OsSockets, TcpExchangeAndOrderlyClose) {
    os::socket_t client, server;
    TcpPair(&client, &server);
    ASSERT_EQ(5, os::Send(client, "hello", 5));
    char buffer[16] = {};
    int got = 0;
    while (got < 5) {
        const int n = os::Receive(server, buffer + got, sizeof buffer - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(0, std::memcmp(buffer, "hello", 5));
    EXPECT_TRUE(os::ShutdownSocket(client));
    EXPECT_EQ(0, os::Receive(server, buffer, sizeof buffer)) << "0 at the peer's close";
}

TEST_F(OsSockets, ReceiveTimesOut) {
    os::socket_t client, server;
    TcpPair(&client, &server);
    ASSERT_TRUE(os::SetReceiveTimeout(client, 200));
    const std::uint32_t start = os::TickCount();
    char buffer[4];
    EXPECT_EQ(-1, os::Receive(client, buffer, sizeof buffer));
    EXPECT_FALSE(os::IsInterrupted(os::LastSocketError()));
    EXPECT_GE(os::TickCount() - start, 100u) << "returned without waiting";
    // The connection still works after a time-out.
    ASSERT_EQ(1, os::Send(server, "x", 1));
    EXPECT_EQ(1, os::Receive(client, buffer, sizeof buffer));
}

// Writing to a connection the peer has closed fails; it must not end the
// process (SIGPIPE on POSIX).
TEST_F(OsSockets, SendToClosedPeerFails) {
    os::socket_t client, server;
    TcpPair(&client, &server);
    os::CloseSocket(server);
    m_sockets.erase(m_sockets.end() - 1);
    int result = 0;
    for (int i = 0; i < 50 && result >= 0; ++i) {
        result = os::Send(client, "data", 4);
        os::SleepMs(10);
    }
    EXPECT_EQ(-1, result);
}

TEST_F(OsSockets, DatagramsCarryTheSenderAddress) {
    std::uint16_t receiver_port = 0, sender_port = 0;
    const os::socket_t receiver = BoundUdp(&receiver_port);
    const os::socket_t sender = BoundUdp(&sender_port);
    EXPECT_NE(0, receiver_port);
    ASSERT_EQ(4, os::SendTo(sender, "ping", 4, os::kLoopback, receiver_port));
    char buffer[16];
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    ASSERT_EQ(4, os::ReceiveFrom(receiver, buffer, sizeof buffer, &ip, &port));
    EXPECT_EQ(0, std::memcmp(buffer, "ping", 4));
    EXPECT_EQ(os::kLoopback, ip);
    EXPECT_EQ(sender_port, port);
    // One datagram per call, and the address outputs are optional.
    ASSERT_EQ(1, os::SendTo(sender, "a", 1, os::kLoopback, receiver_port));
    ASSERT_EQ(2, os::SendTo(sender, "bc", 2, os::kLoopback, receiver_port));
    EXPECT_EQ(1, os::ReceiveFrom(receiver, buffer, sizeof buffer, nullptr, nullptr));
    EXPECT_EQ(2, os::ReceiveFrom(receiver, buffer, sizeof buffer, nullptr, nullptr));
}

// Asking for more room gives more than the system's default, and never
// fails for a size above what the system allows (it grants less).
TEST_F(OsSockets, ReceiveBufferGrowsWhenAskedFor) {
    std::uint16_t port = 0;
    const os::socket_t plain = BoundUdp(&port);
    const os::socket_t grown = BoundUdp(&port);
    const int default_size = os::ReceiveBufferSize(plain);
    ASSERT_GT(default_size, 0);
    EXPECT_TRUE(os::SetReceiveBuffer(grown, 8 * default_size));
    EXPECT_GT(os::ReceiveBufferSize(grown), default_size);
    EXPECT_TRUE(os::SetReceiveBuffer(grown, 1 << 30));
    EXPECT_FALSE(os::SetReceiveBuffer(os::kNoSocket, 1 << 20));
}

TEST_F(OsSockets, WaitReportsTimeoutAndReadiness) {
    std::uint16_t port_a = 0, port_b = 0;
    const os::socket_t a = BoundUdp(&port_a);
    const os::socket_t b = BoundUdp(&port_b);
    os::SocketSet read;
    read.Add(a);
    read.Add(b);
    EXPECT_EQ(0, os::WaitSockets(&read, nullptr, 0));
    EXPECT_EQ(0, os::WaitSockets(&read, nullptr, 1)) << "nothing arrives within a second";
    EXPECT_FALSE(read.IsReady(a));

    ASSERT_EQ(1, os::SendTo(a, "x", 1, os::kLoopback, port_b));
    EXPECT_EQ(1, os::WaitSockets(&read, nullptr, -1));
    EXPECT_FALSE(read.IsReady(a));
    EXPECT_TRUE(read.IsReady(b));

    // A fresh datagram socket is writable at once.
    os::SocketSet write;
    write.Add(a);
    read.Clear();
    read.Add(a);
    EXPECT_EQ(1, os::WaitSockets(&read, &write, 5));
    EXPECT_TRUE(write.IsReady(a));
    EXPECT_FALSE(read.IsReady(a));
}

// A set holds 256 sockets; the wait must see the last of them (a default
// Winsock fd_set would silently hold only 64).
TEST_F(OsSockets, FullSetOf256) {
    const int capacity = os::SocketSet::kCapacity;
    os::SocketSet read;
    std::vector<os::socket_t> sockets;
    std::uint16_t last_port = 0;
    for (int i = 0; i < capacity; ++i) {
        std::uint16_t port = 0;
        const os::socket_t s = BoundUdp(&port);
        ASSERT_NE(os::kNoSocket, s);
        ASSERT_TRUE(read.Add(s));
        sockets.push_back(s);
        last_port = port;
    }
    EXPECT_FALSE(read.Add(sockets[0])) << "the 257th does not fit";
    EXPECT_EQ(capacity, read.Count());
    ASSERT_EQ(1, os::SendTo(sockets[0], "z", 1, os::kLoopback, last_port));
    const int ready = os::WaitSockets(&read, nullptr, 5);
    EXPECT_GE(ready, 1);
    EXPECT_TRUE(read.IsReady(sockets.back()));
    EXPECT_FALSE(read.IsReady(sockets[0]));
    // Other programs of this machine send datagrams to loopback ports too
    // (an agent's events to a port it once knew), so a socket of the set
    // may hold one of theirs: every socket reported holds a datagram, and
    // ours reached the last one only.
    const std::uint16_t first_port = [&] {
        std::uint16_t port = 0;
        os::LocalAddress(sockets[0], nullptr, &port);
        return port;
    }();
    int reported = 0, ours = 0;
    for (const os::socket_t s : sockets) {
        if (!read.IsReady(s)) continue;
        ++reported;
        ASSERT_TRUE(os::SetNonBlocking(s));
        char buffer[64];
        std::uint32_t ip = 0;
        std::uint16_t from = 0;
        const int got = os::ReceiveFrom(s, buffer, sizeof buffer, &ip, &from);
        EXPECT_GT(got, 0) << "reported ready with nothing to read";
        if (got == 1 && buffer[0] == 'z' && from == first_port) ++ours;
    }
    EXPECT_EQ(reported, ready);
    EXPECT_EQ(ours, 1);
}

// poll(), not an fd_set, so a descriptor above 1024 can be waited on.
TEST_F(OsSockets, WaitOnHighDescriptor) {
    const int opened = os::OpenManyDescriptors(1100);
    if (opened < 1100) {
        os::CloseDescriptors();
        GTEST_SKIP() << "no small-integer descriptors here, or the limit is too low (" << opened
                     << ")";
    }
    std::uint16_t port = 0;
    const os::socket_t high = BoundUdp(&port);
    os::CloseDescriptors();
    ASSERT_GT(high, 1024);
    const os::socket_t sender = Keep(os::UdpSocket());
    os::SocketSet read;
    read.Add(high);
    EXPECT_EQ(0, os::WaitSockets(&read, nullptr, 0));
    ASSERT_EQ(1, os::SendTo(sender, "h", 1, os::kLoopback, port));
    EXPECT_EQ(1, os::WaitSockets(&read, nullptr, 5));
    EXPECT_TRUE(read.IsReady(high));
}

TEST(OsParseIPv4, InetAddrForms) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t ip;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001u},
        {"0.0.0.0", true, 0u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"192.168.1.20", true, 0xC0A80114u},
        {"10.1", true, 0x0A000001u},        // a.b: b fills 24 bits
        {"0x7f.0.0.1", true, 0x7F000001u},  // hex part
        {"1.2.3.256", false, 0},
        {"localhost", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t ip = 0xDEADBEEFu;
        EXPECT_EQ(c.ok, os::ParseIPv4(c.text, &ip));
        if (c.ok) {
            EXPECT_EQ(c.ip, ip);
        }
    }
}
