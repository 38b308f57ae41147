// The panel's parts that decide without a browser: who may talk to it,
// what numbers mean, which files stand for a thumbnail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ovms/panel/EventLog.h"
#include "tools/ovms/panel/Explain.h"
#include "tools/ovms/panel/Guard.h"
#include "tools/ovms/panel/MediaFiles.h"
#include "os/os.h"

namespace panel {
namespace {

const std::uint16_t kPort = 8123;
const char kToken[] = "0123456789abcdef0123456789abcdef";

CHttpRequest Request(const std::string& method, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
    CHttpRequest request;
    request.method = method;
    request.target = target;
    request.headers = headers;
    const std::size_t mark = target.find('?');
    request.path = target.substr(0, mark);
    if (mark != std::string::npos) {
        EXPECT_TRUE(tools::ParseQuery(target.substr(mark + 1), &request.query));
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
    OVRUDidado::Event found_file;
    found_file.type = OVRUDidado::EventType::Path1;
    found_file.status = 1;
    found_file.file_path_utf8 = "/a.wav";
    OVRUDidado::Event answer = found_file;
    answer.type = OVRUDidado::EventType::PathResult;
    answer.status = 0;
    answer.result_utf8 = "Size: 9";
    for (std::size_t i = 0; i < kLogEntries + 20; ++i) log.OnEvent(found_file);
    EXPECT_EQ(log.FoundCount(), kLogEntries + 20);
    const std::vector<CEntry> all = log.Since(0, 10000);
    ASSERT_EQ(all.size(), kLogEntries);
    EXPECT_EQ(all.front().seq, 21u);  // the oldest went
    EXPECT_EQ(all.back().path, "/a.wav");

    const std::uint64_t before = log.LastSeq();
    CEntry found;
    EXPECT_FALSE(log.WaitResult("/a.wav", before, 10, &found));
    log.OnEvent(answer);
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

}  // namespace
}  // namespace panel
