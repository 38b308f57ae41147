// The tools' HTTP server driven over loopback sockets: what it answers and
// refuses, its routes, HEAD without a body, files with ranges, and the
// bounds that keep slow or silent peers from costing anyone else.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/tools.h"
#include "tools/common/Http.h"
#include "tools/common/HttpServer.h"
#include "tools/common/Threads.h"

namespace tools {
namespace {

bool Eventually(const std::function<bool()>& condition, int milliseconds) {
    const std::uint32_t start = os::TickCount();
    while (!condition()) {
        if (os::TickCount() - start > static_cast<std::uint32_t>(milliseconds)) return false;
        os::SleepMs(5);
    }
    return true;
}

os::socket_t Open(std::uint16_t port) {
    os::socket_t socket = os::TcpSocket();
    if (socket != os::kNoSocket && !os::Connect(socket, os::kLoopback, port)) {
        os::CloseSocket(socket);
        return os::kNoSocket;
    }
    return socket;
}

// Everything the server sends until it closes (bounded by a receive
// time-out: a server that never closes fails the test, it does not hang it).
std::string ReadAll(os::socket_t socket) {
    os::SetReceiveTimeout(socket, 20000);
    std::string answer;
    char buffer[4096];
    int got;
    while ((got = os::Receive(socket, buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    return answer;
}

std::string Exchange(std::uint16_t port, const std::string& bytes, bool close_write = false) {
    os::socket_t socket = Open(port);
    EXPECT_NE(socket, os::kNoSocket);
    if (socket == os::kNoSocket) return std::string();
    if (!bytes.empty()) os::Send(socket, bytes.data(), static_cast<int>(bytes.size()));
    if (close_write) os::ShutdownSocket(socket);
    const std::string answer = ReadAll(socket);
    os::CloseSocket(socket);
    return answer;
}

int Status(const std::string& answer) {
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) return -1;
    return std::atoi(answer.substr(9, 3).c_str());
}

std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(os::SocketsStartup()); }
    void Start(const CHttpLimits& limits = CHttpLimits()) {
        m_server.reset(new CHttpServer(
            [this](const CHttpRequest& request) {
                ++m_calls;
                return m_handler(request);
            },
            limits));
        ASSERT_TRUE(m_server->Start(os::kLoopback, 0));
    }
    void TearDown() override {
        if (m_server) m_server->Stop();
    }
    std::uint16_t Port() const { return m_server->Port(); }

    std::atomic<int> m_calls{0};
    std::function<CHttpResponse(const CHttpRequest&)> m_handler = [](const CHttpRequest& in) {
        CHttpResponse response;
        response.body = in.method + " " + in.path + " [" + in.body + "]";
        return response;
    };
    std::unique_ptr<CHttpServer> m_server;
};

TEST_F(HttpServerTest, AnswersARequestWithItsBodyAndItsConnectionsAddresses) {
    std::uint32_t local_ip = 0;
    std::uint16_t local_port = 0, peer_port = 0;
    std::string query;
    m_handler = [&](const CHttpRequest& in) {
        local_ip = in.local_ip;
        local_port = in.local_port;
        peer_port = in.peer_port;
        if (in.Query("token") != nullptr) query = *in.Query("token");
        CHttpResponse response;
        response.body = in.method + " " + in.path + " [" + in.body + "]";
        return response;
    };
    Start();
    const std::string answer = Exchange(
        Port(), "POST /api/x%20y?token=a+b HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(Status(answer), 200) << answer;
    EXPECT_EQ(BodyOf(answer), "POST /api/x y [hello]") << answer;
    EXPECT_EQ(query, "a b");
    EXPECT_EQ(local_ip, os::kLoopback);
    EXPECT_EQ(local_port, Port());
    EXPECT_NE(peer_port, 0);
}

TEST_F(HttpServerTest, RefusesWhatItWillNotReadWithoutCallingTheHandler) {
    Start();
    struct CCase {
        const char* what;
        std::string bytes;
        int status;
    };
    const std::vector<CCase> cases = {
        {"a head over 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 431},
        {"a body over 64 KiB", "POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", 413},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab", 400},
        {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"a coding with a length",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: gzip\r\n\r\nabc", 501},
        {"no request line", "hello\r\n\r\n", 400},
        {"a broken escape in the path", "GET /%zz HTTP/1.1\r\n\r\n", 400},
        {"a zero byte in the query", "GET /?a=%00 HTTP/1.1\r\n\r\n", 400},
    };
    for (const CCase& c : cases) {
        const std::string answer = Exchange(Port(), c.bytes);
        EXPECT_EQ(Status(answer), c.status) << c.what << ": " << answer;
    }
    // A client that stops halfway gets no answer.
    EXPECT_EQ(Exchange(Port(), "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true), "");
    EXPECT_EQ(m_calls.load(), 0);
}

// The head is counted through its last line's CR LF: 8192 bytes are read,
// one more is refused; a head that never ends is refused once it passes the
// bound, while its sender still sends, and not read any further.
TEST_F(HttpServerTest, HeadLimitIsExactAndAnEndlessHeadIsCutOff) {
    m_handler = [](const CHttpRequest&) { return CHttpResponse(); };
    Start();
    const auto head = [](std::size_t bytes) {
        const std::string start = "GET / HTTP/1.1\r\nX: ";
        return start + std::string(bytes - start.size() - 2, 'h') + "\r\n";
    };
    ASSERT_EQ(head(kMaxHttpHeadBytes).size(), kMaxHttpHeadBytes);
    EXPECT_EQ(Status(Exchange(Port(), head(kMaxHttpHeadBytes) + "\r\n")), 200);
    EXPECT_EQ(Status(Exchange(Port(), head(kMaxHttpHeadBytes + 1) + "\r\n")), 431);
    EXPECT_EQ(m_calls.load(), 1);
    // The body likewise: 64 KiB are read, one byte more is refused unread.
    const std::size_t most = CHttpLimits().max_body_bytes;
    const auto post = [](std::size_t bytes) {
        return "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n" +
               std::string(bytes, 'b');
    };
    EXPECT_EQ(Status(Exchange(Port(), post(most))), 200);
    EXPECT_EQ(Status(Exchange(Port(), post(most + 1))), 413);
    EXPECT_EQ(m_calls.load(), 2);

    const os::socket_t socket = Open(Port());
    ASSERT_NE(socket, os::kNoSocket);
    const std::size_t kGiveUp = 64u << 20;
    std::atomic<std::size_t> sent(0);
    std::thread endless([&] {
        const std::string line = "X: " + std::string(4093, 'e') + "\r\n";
        os::Send(socket, "GET / HTTP/1.1\r\n", 16);
        while (sent.load() < kGiveUp) {
            const int n = os::Send(socket, line.data(), static_cast<int>(line.size()));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        os::ShutdownSocket(socket);
    });
    const std::string answer = ReadAll(socket);
    endless.join();
    os::CloseSocket(socket);
    EXPECT_LT(sent.load(), kGiveUp) << "the server kept reading the head";
    if (!answer.empty()) {
        EXPECT_EQ(Status(answer), 431) << answer;
    }
    EXPECT_EQ(m_calls.load(), 2);
}

TEST(HttpRoutes, LongestPathWithTheMethodWinsAndOthersGet405Or404) {
    CHttpRoutes routes;
    auto named = [](const char* name) {
        return [name](const CHttpRequest&) {
            CHttpResponse response;
            response.body = name;
            return response;
        };
    };
    routes.Add("GET", "/", named("catch-all"));
    routes.Add("GET", "/api/status", named("status"));
    routes.Add("POST", "/api/status", named("set status"));
    routes.Add("POST", "/control/", named("control"));
    routes.Add("SUBSCRIBE", "/event/", named("subscribe"));
    struct CCase {
        const char* method;
        const char* path;
        int status;
        const char* body_or_allow;
    };
    const CCase cases[] = {
        {"GET", "/api/status", 200, "status"},
        {"HEAD", "/api/status", 200, "status"},
        {"POST", "/api/status", 200, "set status"},
        {"GET", "/api/status/more", 200, "catch-all"},  // a whole path, not a prefix
        {"GET", "/index.html", 200, "catch-all"},
        {"POST", "/control/cd", 200, "control"},
        {"SUBSCRIBE", "/event/cd", 200, "subscribe"},
        {"PUT", "/api/status", 405, "GET, HEAD, POST"},
        {"GET", "/control/cd", 200, "catch-all"},
        {"POST", "/index.html", 405, "GET, HEAD"},
        {"UNSUBSCRIBE", "/event/cd", 405, "GET, HEAD, SUBSCRIBE"},
    };
    for (const CCase& c : cases) {
        CHttpRequest request;
        request.method = c.method;
        request.path = c.path;
        const CHttpResponse response = routes(request);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        if (c.status == 200) {
            EXPECT_EQ(response.body, c.body_or_allow) << c.method << " " << c.path;
        } else {
            ASSERT_EQ(response.headers.size(), 1u) << c.method << " " << c.path;
            EXPECT_EQ(response.headers[0].first, "Allow");
            EXPECT_EQ(response.headers[0].second, c.body_or_allow) << c.method << " " << c.path;
        }
    }
    CHttpRoutes empty;
    CHttpRequest request;
    request.method = "GET";
    request.path = "/";
    EXPECT_EQ(empty(request).status, 404);
    empty.SetRefusal([](int status) {
        CHttpResponse response = CHttpResponse::Error(status);
        response.body = "{\"ok\":false}";
        return response;
    });
    EXPECT_EQ(empty(request).body, "{\"ok\":false}");
}

// A file of the given bytes in the temporary folder, opened for reading.
std::FILE* TemporaryFile(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    return file;
}

TEST_F(HttpServerTest, FilesAreSentWholeOrByRange) {
    const std::string content = "0123456789abcdefghij";
    m_handler = [&](const CHttpRequest&) {
        CHttpResponse response;
        response.content_type = "audio/mpeg";
        response.SetFile(TemporaryFile(content), static_cast<std::int64_t>(content.size()));
        return response;
    };
    Start();
    struct CCase {
        const char* range;  // "" : none
        int status;
        const char* body;
        const char* content_range;
    };
    const CCase cases[] = {
        {"", 200, "0123456789abcdefghij", nullptr},
        {"bytes=2-5", 206, "2345", "Content-Range: bytes 2-5/20\r\n"},
        {"bytes=-3", 206, "hij", "Content-Range: bytes 17-19/20\r\n"},
        {"bytes=18-", 206, "ij", "Content-Range: bytes 18-19/20\r\n"},
        {"bytes=20-", 416, nullptr, "Content-Range: bytes */20\r\n"},
    };
    for (const CCase& c : cases) {
        std::string request = "GET /a.mp3 HTTP/1.1\r\nHost: x\r\n";
        if (c.range[0] != '\0') request += std::string("Range: ") + c.range + "\r\n";
        const std::string answer = Exchange(Port(), request + "\r\n");
        EXPECT_EQ(Status(answer), c.status) << c.range << ": " << answer;
        if (c.body != nullptr) {
            EXPECT_EQ(BodyOf(answer), c.body) << c.range;
            EXPECT_NE(answer.find("Content-Type: audio/mpeg\r\n"), std::string::npos) << answer;
            EXPECT_NE(answer.find("Accept-Ranges: bytes\r\n"), std::string::npos) << answer;
        }
        if (c.content_range != nullptr) {
            EXPECT_NE(answer.find(c.content_range), std::string::npos) << answer;
        }
    }
    EXPECT_EQ(m_server->Transfers(), 0);
}

// Whatever the handler answers, a HEAD request gets the head alone: the
// length GET would send, and no byte after the blank line; a stream is
// never started.
TEST_F(HttpServerTest, HeadAnswersCarryNoBodyAnywhere) {
    std::atomic<int> streams_run{0};
    m_handler = [&](const CHttpRequest& in) {
        CHttpResponse response;
        if (in.path == "/body") {
            response.body = "twelve bytes";
        } else if (in.path == "/file") {
            response.SetFile(TemporaryFile(std::string(100000, 'f')), 100000);
        } else if (in.path == "/stream") {
            response.content_type = "text/event-stream; charset=utf-8";
            response.stream = [&streams_run](IStream* stream) {
                ++streams_run;
                stream->Write(std::string(24000, 'e'));
            };
        } else {
            response = CHttpResponse::Error(404);
        }
        return response;
    };
    Start();
    struct CCase {
        const char* path;
        int status;
        const char* length;  // the Content-Length line, null: none
    };
    const CCase cases[] = {
        {"/body", 200, "Content-Length: 12\r\n"},
        {"/file", 200, "Content-Length: 100000\r\n"},
        {"/stream", 200, nullptr},
        {"/missing", 404, "Content-Length: 14\r\n"},
    };
    for (const CCase& c : cases) {
        const std::string answer =
            Exchange(Port(), std::string("HEAD ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(Status(answer), c.status) << c.path << ": " << answer;
        const std::size_t end = answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.path;
        EXPECT_EQ(answer.size(), end + 4)
            << c.path << " sent a body: " << answer.size() << " bytes";
        if (c.length != nullptr) {
            EXPECT_NE(answer.find(c.length), std::string::npos) << c.path << ": " << answer;
        }
    }
    EXPECT_EQ(streams_run.load(), 0);
    // The same stream does run for GET.
    const std::string streamed = Exchange(Port(), "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(BodyOf(streamed).size(), 24000u);
    EXPECT_EQ(streams_run.load(), 1);
}

// Peers that trickle their requests or send nothing wait in a room that
// one thread watches: they take no answering place, so others are served
// while they trickle; when the room is full the one that waited longest
// goes.
TEST_F(HttpServerTest, TricklersAndSilentPeersCostOthersNothing) {
    CHttpLimits limits;
    limits.max_answering = 4;
    limits.max_waiting = 60;
    // Only the room's bound is at work here, not the deadlines.
    limits.request_deadline_ms = 60000;
    limits.crowded_deadline_ms = 60000;
    Start(limits);
    std::vector<os::socket_t> tricklers;
    for (int i = 0; i < 40; ++i) {
        tricklers.push_back(Open(Port()));
        ASSERT_NE(tricklers.back(), os::kNoSocket);
        os::Send(tricklers.back(), "GET /", 5);
    }
    ASSERT_TRUE(Eventually([&] { return m_server->Connections() == 40; }, 5000));
    int answered = 0;
    for (int round = 0; round < 20; ++round) {
        for (os::socket_t socket : tricklers) os::Send(socket, "a", 1);
        if (Status(Exchange(Port(), "GET /legit HTTP/1.1\r\nHost: x\r\n\r\n")) == 200) ++answered;
    }
    EXPECT_EQ(answered, 20);
    // Overfill the room by four: the first four tricklers make way, in the
    // order they came, and nobody else.
    std::vector<os::socket_t> silent;
    for (int i = 0; i < 24; ++i) silent.push_back(Open(Port()));
    auto closed = [](os::socket_t socket) {
        os::SocketSet read;
        read.Add(socket);
        char byte;
        return os::WaitSockets(&read, nullptr, 0) == 1 && os::Receive(socket, &byte, 1) <= 0;
    };
    ASSERT_TRUE(Eventually([&] { return closed(tricklers[3]); }, 5000));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(closed(tricklers[i])) << i;
    for (int i = 4; i < 40; ++i) EXPECT_FALSE(closed(tricklers[i])) << i;
    for (os::socket_t socket : silent) EXPECT_FALSE(closed(socket));
    EXPECT_EQ(m_server->Connections(), limits.max_waiting);
    EXPECT_EQ(Status(Exchange(Port(), "GET /legit HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
    for (os::socket_t socket : tricklers) os::CloseSocket(socket);
    for (os::socket_t socket : silent) os::CloseSocket(socket);
    EXPECT_TRUE(Eventually([&] { return m_server->Connections() == 0; }, 5000));
}

TEST_F(HttpServerTest, RequestsBeyondTheAnsweringBoundGet503) {
    std::atomic<bool> release{false};
    std::atomic<int> inside{0};
    m_handler = [&](const CHttpRequest&) {
        ++inside;
        // Bounded: a test that fails must not hang.
        Eventually([&] { return release.load(); }, 10000);
        --inside;
        CHttpResponse response;
        response.body = "done";
        return response;
    };
    CHttpLimits limits;
    limits.max_answering = 2;
    Start(limits);
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<os::socket_t> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(Open(Port()));
        os::Send(held.back(), request.data(), static_cast<int>(request.size()));
    }
    ASSERT_TRUE(Eventually([&] { return inside.load() == 2; }, 5000));
    const std::string refused = Exchange(Port(), request);
    EXPECT_EQ(Status(refused), 503) << refused;
    EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
    release = true;
    for (os::socket_t socket : held) {
        EXPECT_EQ(Status(ReadAll(socket)), 200);
        os::CloseSocket(socket);
    }
    // A slot is given back just after its answer went out, so a request at
    // once may still meet the bound; one soon after is answered.
    EXPECT_TRUE(Eventually([&] { return Status(Exchange(Port(), request)) == 200; }, 5000));
}

// The deadline counts from the connection, not from the last byte; while
// the waiting room is more than three quarters full it is the short one.
// A trickler that sends a byte every 50 ms is closed at the deadline that
// applies, never before it (the clock starts before its connection); one
// that is never closed fails the test at its bound.  The crowded row's
// usual deadline lies far past that bound: it can only end by the short
// one.
TEST_F(HttpServerTest, RequestsHaveOneDeadlineShorterWhenCrowded) {
    const int kGiveUpMs = 20000;
    struct CCase {
        const char* what;
        int peers;  // in a room of 8; the first trickles
        int request_deadline_ms, crowded_deadline_ms;
        std::uint32_t at_least_ms;
    };
    const CCase cases[] = {
        {"one trickler", 1, 1500, 200, 1500},
        {"six of eight, not yet crowded", 6, 1500, 200, 1500},
        {"a crowded room", 7, 10 * kGiveUpMs, 200, 200},
    };
    for (const CCase& c : cases) {
        CHttpLimits limits;
        limits.request_deadline_ms = c.request_deadline_ms;
        limits.crowded_deadline_ms = c.crowded_deadline_ms;
        limits.max_waiting = 8;
        Start(limits);
        const std::uint32_t start = os::TickCount();
        std::vector<os::socket_t> peers;
        for (int i = 0; i < c.peers; ++i) peers.push_back(Open(Port()));
        bool closed = false;
        std::string answer;
        while (!closed && os::TickCount() - start < static_cast<std::uint32_t>(kGiveUpMs)) {
            os::Send(peers[0], "G", 1);  // never silent, never done
            os::SocketSet read;
            read.Add(peers[0]);
            if (os::WaitSockets(&read, nullptr, 0) > 0) {
                char buffer[512];
                const int got = os::Receive(peers[0], buffer, sizeof buffer);
                if (got > 0)
                    answer.append(buffer, static_cast<std::size_t>(got));
                else
                    closed = true;
            } else {
                os::SleepMs(50);
            }
        }
        const std::uint32_t spent = os::TickCount() - start;
        EXPECT_TRUE(closed) << c.what << ": still open after " << spent << " ms";
        EXPECT_GE(spent, c.at_least_ms) << c.what;
        EXPECT_TRUE(answer.empty() || Status(answer) == 408) << c.what << ": " << answer;
        for (os::socket_t socket : peers) os::CloseSocket(socket);
        ASSERT_TRUE(Eventually([&] { return m_server->Connections() == 0; }, 5000));
        m_server->Stop();
    }
}

// Stop wakes a stream at once: the stream below ends when the server tells
// it so, or fails the test after 20 s.
TEST_F(HttpServerTest, StopEndsWaitingPeersAndStreamsAtOnce) {
    std::atomic<bool> streaming_now{false}, told_to_end{false};
    m_handler = [&](const CHttpRequest&) {
        CHttpResponse response;
        response.stream = [&](IStream* stream) {
            streaming_now = true;
            const std::uint32_t start = os::TickCount();
            while (os::TickCount() - start < 20000) {
                if (!stream->Open()) {
                    told_to_end = true;
                    return;
                }
                os::SleepMs(10);
            }
        };
        return response;
    };
    Start();
    std::vector<os::socket_t> peers;
    for (int i = 0; i < 8; ++i) peers.push_back(Open(Port()));
    const os::socket_t streaming = Open(Port());
    const std::string request = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    os::Send(streaming, request.data(), static_cast<int>(request.size()));
    ASSERT_TRUE(Eventually([&] { return streaming_now.load(); }, 5000));
    m_server->Stop();
    EXPECT_TRUE(told_to_end) << "the stream ran to its own bound";
    EXPECT_EQ(m_server->Connections(), 0);
    for (os::socket_t socket : peers) {
        os::SocketSet read;
        read.Add(socket);
        char byte;
        EXPECT_TRUE(os::WaitSockets(&read, nullptr, 5) > 0 && os::Receive(socket, &byte, 1) <= 0)
            << "a waiting peer is still open";
    }
    for (os::socket_t socket : peers) os::CloseSocket(socket);
    os::CloseSocket(streaming);
}

}  // namespace
}  // namespace tools
