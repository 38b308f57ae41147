// The panel's parts that decide without a browser: who may talk to it,
// how requests are read and answers written, what numbers mean, which
// files stand for a thumbnail.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <string>
#include <vector>

#include "tools/ovms/panel/EventLog.h"
#include "tools/ovms/panel/Explain.h"
#include "tools/ovms/panel/Guard.h"
#include "tools/ovms/panel/HttpServer.h"
#include "tools/ovms/panel/MediaFiles.h"
#include "os/os.h"

namespace panel {
namespace {

const std::uint16_t kPort = 8123;
const char kToken[] = "0123456789abcdef0123456789abcdef";

CRequestIn Request(const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
    CRequestIn request;
    request.head.method = method;
    request.head.target = target;
    request.head.headers = headers;
    const std::size_t mark = target.find('?');
    request.path = target.substr(0, mark);
    if (mark != std::string::npos) {
        EXPECT_TRUE(ParseQuery(target.substr(mark + 1), &request.query));
    }
    return request;
}

TEST(PanelGuard, DecidesEveryRequestByHostOriginSiteAndToken) {
    const std::string good = std::string("/api/status?token=") + kToken;
    struct CCase {
        const char* what;
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        bool allowed;
    };
    const std::vector<CCase> cases = {
        {"the printed URL", "GET", good, {{"host", "127.0.0.1:8123"}}, true},
        {"localhost names the panel too", "GET", good, {{"host", "LocalHost:8123"}}, true},
        {"same-origin fetch",
         "GET",
         good,
         {{"host", "127.0.0.1:8123"},
          {"origin", "http://127.0.0.1:8123"},
          {"sec-fetch-site", "same-origin"}},
         true},
        {"typed into the address bar",
         "GET",
         good,
         {{"host", "127.0.0.1:8123"}, {"sec-fetch-site", "none"}},
         true},
        {"no token", "GET", "/api/status", {{"host", "127.0.0.1:8123"}}, false},
        {"a wrong token",
         "GET",
         "/api/status?token=0123456789abcdef0123456789abcdee",
         {{"host", "127.0.0.1:8123"}},
         false},
        {"a token cut short", "GET", "/api/status?token=0123", {{"host", "127.0.0.1:8123"}}, false},
        {"an empty token", "GET", "/api/status?token=", {{"host", "127.0.0.1:8123"}}, false},
        {"no Host", "GET", good, {}, false},
        {"DNS rebinding: another name", "GET", good, {{"host", "evil.example:8123"}}, false},
        {"another port", "GET", good, {{"host", "127.0.0.1:8124"}}, false},
        {"a foreign Origin",
         "GET",
         good,
         {{"host", "127.0.0.1:8123"}, {"origin", "http://evil.example"}},
         false},
        {"another port's page",
         "GET",
         good,
         {{"host", "127.0.0.1:8123"}, {"origin", "http://127.0.0.1:9000"}},
         false},
        {"Origin null (a sandboxed page)",
         "GET",
         good,
         {{"host", "127.0.0.1:8123"}, {"origin", "null"}},
         false},
        {"an image of another site",
         "GET",
         good,
         {{"host", "127.0.0.1:8123"}, {"sec-fetch-site", "cross-site"}},
         false},
        {"an image of another port",
         "GET",
         good,
         {{"host", "127.0.0.1:8123"}, {"sec-fetch-site", "same-site"}},
         false},
        {"a change with the header token",
         "POST",
         "/api/server",
         {{"host", "127.0.0.1:8123"},
          {"origin", "http://127.0.0.1:8123"},
          {"x-panel-token", kToken}},
         true},
        {"a change with the token in the URL only (a form)",
         "POST",
         std::string("/api/server?token=") + kToken,
         {{"host", "127.0.0.1:8123"}, {"origin", "http://127.0.0.1:8123"}},
         false},
        {"a change from another page with the token",
         "POST",
         "/api/server",
         {{"host", "127.0.0.1:8123"},
          {"origin", "http://127.0.0.1:9000"},
          {"x-panel-token", kToken}},
         false},
    };
    for (const CCase& c : cases) {
        const CVerdict verdict =
            CheckRequest(Request(c.method, c.target, c.headers), kPort, kToken);
        EXPECT_EQ(verdict.allowed, c.allowed) << c.what << ": " << verdict.reason;
        if (!verdict.allowed) {
            EXPECT_STRNE(verdict.reason, "") << c.what;
        }
    }
}

TEST(PanelGuard, TokensAreRandomHexOfSixteenBytes) {
    const std::string a = NewToken();
    const std::string b = NewToken();
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_TRUE(SameSecret(a, a));
    EXPECT_FALSE(SameSecret(a, b));
    EXPECT_FALSE(SameSecret("", ""));
}

TEST(PanelHttp, QueryTextsAreDecoded) {
    std::vector<std::pair<std::string, std::string>> query;
    ASSERT_TRUE(ParseQuery("path=%2Fmedia%2Fa%20b.wav&x=1+2&flag&&token=ab", &query));
    ASSERT_EQ(query.size(), 4u);
    EXPECT_EQ(query[0].second, "/media/a b.wav");
    EXPECT_EQ(query[1].second, "1 2");
    EXPECT_EQ(query[2].first, "flag");
    EXPECT_EQ(query[2].second, "");
    EXPECT_EQ(query[3].second, "ab");
    EXPECT_FALSE(ParseQuery("path=%zz", &query));
    EXPECT_FALSE(ParseQuery("path=%00", &query));  // no zero byte reaches a path
}

TEST(PanelHttp, ResponsesCarryTheirLengthAndClose) {
    CHttpResponse response;
    response.status = 403;
    response.content_type = "text/plain";
    response.headers.emplace_back("X-Test", "1");
    response.body = "refused\n";
    EXPECT_EQ(SerializeResponse(response),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nX-Test: 1\r\n"
              "Content-Length: 8\r\nConnection: close\r\n\r\nrefused\n");
}

TEST(PanelExplain, EveryLibraryCodeHasMeaningAndAction) {
    for (int code :
         {MS_RC_TYPE_CONFLIC, MS_RC_FAIL, MS_RC_NOT_CONNECTED, MS_RC_REPLY_TOO_LARGE,
          MS_RC_NO_ART_FOLDER, MS_RC_NAME_TOO_LONG, MS_RC_OUT_OF_RANGE, MS_RC_VALUE_TOO_LONG}) {
        const CMeaning meaning = ExplainResult(code);
        EXPECT_STRNE(meaning.name, "") << code;
        EXPECT_FALSE(meaning.meaning.empty()) << code;
        EXPECT_FALSE(meaning.action.empty()) << code;
    }
    EXPECT_STREQ(ExplainResult(MS_RC_NOT_CONNECTED).name, "MS_RC_NOT_CONNECTED");
    const CMeaning unknown = ExplainResult(12345);
    EXPECT_STREQ(unknown.name, "");
    EXPECT_NE(unknown.meaning.find("12345"), std::string::npos);
}

TEST(PanelExplain, EventsAreNamedWithTheirStatusInWords) {
    EXPECT_STREQ(ExplainEvent(1001, 1).handler, "OnNotifyPath1");
    EXPECT_EQ(ExplainEvent(1001, 1).status, "kind: audio");
    EXPECT_EQ(ExplainEvent(1001, 3).status, "kind: image");
    EXPECT_EQ(ExplainEvent(1001, 77).status, "status 77");
    EXPECT_STREQ(ExplainEvent(1005, 1).name, "MS_EVENT_SERVER_WAKEUP");
    EXPECT_EQ(ExplainEvent(1005, 1).status, "server running");
    EXPECT_EQ(ExplainEvent(1006, 0).status, "success");
    EXPECT_EQ(ExplainEvent(1006, 404).status, "failed, status 404");
    EXPECT_STREQ(ExplainEvent(1999, 0).name, "");
}

TEST(PanelEventLog, KeepsABoundedLogAndFindsResultsByPath) {
    CEventLog log;
    const OV_WCHAR path[] = {'/', 'a', '.', 'w', 'a', 'v', 0};
    const OV_WCHAR result[] = {'S', 'i', 'z', 'e', ':', ' ', '9', 0};
    for (std::size_t i = 0; i < kLogEntries + 20; ++i) log.OnNotifyPath1(1, path);
    EXPECT_EQ(log.FoundCount(), kLogEntries + 20);
    const std::vector<CEntry> all = log.Since(0, 10000);
    ASSERT_EQ(all.size(), kLogEntries);
    EXPECT_EQ(all.front().seq, 21u);  // the oldest went
    EXPECT_EQ(all.back().path, "/a.wav");

    const std::uint64_t before = log.LastSeq();
    CEntry found;
    EXPECT_FALSE(log.WaitResult("/a.wav", before, 10, &found));
    log.OnNotifyPathResult(0, path, result);
    ASSERT_TRUE(log.WaitResult("/a.wav", before, 10, &found));
    EXPECT_EQ(found.result, "Size: 9");
    // An answer from before the request does not count as its answer.
    EXPECT_FALSE(log.WaitResult("/a.wav", found.seq, 10, &found));
    const std::string json = EntryJson(found);
    EXPECT_NE(json.find("\"handler\":\"OnNotifyPathResult\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"result\":\"Size: 9\""), std::string::npos) << json;
}

TEST(PanelMedia, PicturesAreKnownByTheirSignature) {
    EXPECT_STREQ(PictureType(std::string("\x89PNG\r\n\x1a\n....", 12)), "image/png");
    EXPECT_STREQ(PictureType("\xFF\xD8\xFF\xE0"), "image/jpeg");
    EXPECT_STREQ(PictureType("GIF89a.."), "image/gif");
    EXPECT_STREQ(PictureType("RIFF1234WEBPVP8 "), "image/webp");
    EXPECT_STREQ(PictureType("RIFF1234WAVEfmt "), "");
    EXPECT_STREQ(PictureType("<svg onload=alert(1)>"), "");
    EXPECT_STREQ(PictureType(""), "");
}

// A client of the server on the loopback address: sends bytes, reads the
// whole answer until the server closes.
std::string Exchange(std::uint16_t port, const std::string& bytes, bool close_write = false) {
    os::socket_t socket = os::TcpSocket();
    EXPECT_TRUE(os::Connect(socket, os::kLoopback, port));
    if (!bytes.empty()) os::Send(socket, bytes.data(), static_cast<int>(bytes.size()));
    if (close_write) os::ShutdownSocket(socket);
    os::SetReceiveTimeout(socket, 20000);
    std::string answer;
    char buffer[4096];
    int got;
    while ((got = os::Receive(socket, buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    os::CloseSocket(socket);
    return answer;
}

class PanelServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(os::SocketsStartup());
        ASSERT_TRUE(m_server.Start(0));
    }
    std::atomic<int> m_calls{0};
    CHttpServer m_server{[this](const CRequestIn& request) {
        ++m_calls;
        CHttpResponse response;
        response.content_type = "text/plain";
        response.body = request.head.method + " " + request.path + " [" + request.body + "]";
        return response;
    }};
};

TEST_F(PanelServer, AnswersARequestWithItsBody) {
    const std::string answer =
        Exchange(m_server.Port(),
                 "POST /api/x%20y?token=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer;
    EXPECT_NE(answer.find("\r\n\r\nPOST /api/x y [hello]"), std::string::npos) << answer;
    const std::string head = Exchange(m_server.Port(), "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: 9\r\n"), std::string::npos) << head;  // "HEAD / []"
    EXPECT_EQ(head.find("HEAD /"), std::string::npos) << "a HEAD answer has no body: " << head;
}

TEST_F(PanelServer, RefusesWhatItWillNotReadWithoutCallingTheHandler) {
    struct CCase {
        const char* what;
        std::string bytes;
        const char* status;
    };
    const std::vector<CCase> cases = {
        {"a head over 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
        {"a body over 64 KiB", "POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", "413"},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
        {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "411"},
        {"no request line", "hello\r\n\r\n", "400"},
        {"a broken escape", "GET /%zz HTTP/1.1\r\n\r\n", "400"},
    };
    for (const CCase& c : cases) {
        const std::string answer = Exchange(m_server.Port(), c.bytes);
        EXPECT_EQ(answer.compare(0, 12, std::string("HTTP/1.1 ") + c.status), 0)
            << c.what << ": " << answer;
    }
    // A client that stops halfway gets no answer and costs nothing more.
    EXPECT_EQ(Exchange(m_server.Port(), "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true),
              "");
    EXPECT_EQ(m_calls.load(), 0);
}

TEST_F(PanelServer, ConnectionsBeyondTheLimitAreTurnedAwayAndStopEndsTheWaitingOnes) {
    // Clients that connect and say nothing hold their connections until the
    // request time runs out; the server takes kMaxConnections of them.
    std::vector<os::socket_t> idle;
    for (int i = 0; i < kMaxConnections; ++i) {
        os::socket_t socket = os::TcpSocket();
        ASSERT_TRUE(os::Connect(socket, os::kLoopback, m_server.Port()));
        idle.push_back(socket);
    }
    std::string answer;
    for (int tries = 0; tries < 50 && answer.find(" 503 ") == std::string::npos; ++tries) {
        answer = Exchange(m_server.Port(), "GET / HTTP/1.1\r\n\r\n");
        if (answer.find(" 503 ") == std::string::npos) os::SleepMs(20);
    }
    EXPECT_NE(answer.find("HTTP/1.1 503"), std::string::npos) << answer;
    const std::uint32_t start = os::TickCount();
    m_server.Stop();  // must not wait for the silent clients' time to run out
    EXPECT_LT(os::TickCount() - start, static_cast<std::uint32_t>(kRequestSeconds) * 1000u);
    for (os::socket_t socket : idle) os::CloseSocket(socket);
}

}  // namespace
}  // namespace panel
