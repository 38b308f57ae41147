// The panel's parts that decide without a browser: who may talk to it,
// what numbers mean, which files stand for a thumbnail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/ovms/panel/EventLog.h"
#include "tools/ovms/panel/Explain.h"
#include "tools/ovms/panel/FolderPicker.h"
#include "tools/ovms/panel/Guard.h"
#include "tools/ovms/panel/MediaFiles.h"
#include "tools/ovms/panel/ScanCount.h"
#include "tools/ovms/panel/Thumbnails.h"
#include "os/os.h"
#include "os/testing.h"
#include "os/tools.h"
#include "tools/common/Threads.h"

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

// A browser opened without the token (it never goes on a command line) is
// asked for it: only a plain request for the panel's address gets that page;
// a wrong token, another origin or name, another page or a change do not.
TEST(PanelGuard, OnlyTheAddressWithoutAnyTokenIsAskedForIt) {
    struct CCase {
        const char* what;
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        bool asks;
    };
    const std::vector<CCase> cases = {
        {"opened by ovms panel --open",
         "GET",
         "/",
         {{"host", "127.0.0.1:8123"}, {"sec-fetch-site", "none"}},
         true},
        {"HEAD of it", "HEAD", "/", {{"host", "localhost:8123"}}, true},
        {"a wrong token", "GET", "/?token=0123", {{"host", "127.0.0.1:8123"}}, false},
        {"an empty token", "GET", "/?token=", {{"host", "127.0.0.1:8123"}}, false},
        {"a token header", "GET", "/", {{"host", "127.0.0.1:8123"}, {"x-panel-token", "1"}}, false},
        {"another page", "GET", "/api/status", {{"host", "127.0.0.1:8123"}}, false},
        {"a change", "POST", "/", {{"host", "127.0.0.1:8123"}}, false},
        {"DNS rebinding", "GET", "/", {{"host", "evil.example:8123"}}, false},
        {"another site",
         "GET",
         "/",
         {{"host", "127.0.0.1:8123"}, {"sec-fetch-site", "cross-site"}},
         false},
        {"a foreign Origin",
         "GET",
         "/",
         {{"host", "127.0.0.1:8123"}, {"origin", "http://evil.example"}},
         false},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(AsksForTheToken(Request(c.method, c.target, c.headers), kPort), c.asks) << c.what;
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
    // Every character counts, wherever it differs, and so does the length.
    for (const std::size_t at : {std::size_t(0), std::size_t(15), std::size_t(31)}) {
        std::string other = a;
        other[at] = other[at] == '0' ? '1' : '0';
        EXPECT_FALSE(SameSecret(other, a)) << "differing at " << at;
    }
    EXPECT_FALSE(SameSecret(a.substr(0, 31), a));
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
    const std::vector<CEntry> all = log.Since(0, 10000);
    ASSERT_EQ(all.size(), kLogEntries);
    EXPECT_EQ(all.front().seq, 21u);  // the oldest went
    EXPECT_EQ(all.back().path, "/a.wav");
    // At most `max` entries, the first ones after the point asked for; none
    // after the last sequence number, nor after one past it.
    const std::vector<CEntry> five = log.Since(30, 5);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five.front().seq, 31u);
    EXPECT_EQ(five.back().seq, 35u);
    EXPECT_TRUE(log.Since(log.LastSeq(), 5).empty());
    EXPECT_TRUE(log.Since(log.LastSeq() + 1000, 5).empty());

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
    EXPECT_EQ(json.find("\"own\""), std::string::npos) << json;

    // The answers kept per path are bounded: kKeptResults paths fit, one
    // more pushes out the first.
    CEventLog bounded;
    const auto kept = [&bounded](std::size_t i) {
        CEntry entry;
        return bounded.WaitResult("/r" + std::to_string(i), 0, 0, &entry);
    };
    for (std::size_t i = 0; i < kKeptResults; ++i) {
        answer.file_path_utf8 = "/r" + std::to_string(i);
        bounded.OnEvent(answer);
    }
    EXPECT_TRUE(kept(0));
    answer.file_path_utf8 = "/r" + std::to_string(kKeptResults);
    bounded.OnEvent(answer);
    EXPECT_FALSE(kept(0));
    EXPECT_TRUE(kept(1));
    EXPECT_TRUE(kept(kKeptResults));
}

// Which answers are the panel's own: one per request it made for that path,
// none once a request is taken back, none for another path or event.
TEST(PanelEventLog, MarksTheAnswersToItsOwnRequests) {
    CEventLog log;
    OVRUDidado::Event answer;
    answer.type = OVRUDidado::EventType::PathResult;
    answer.result_utf8 = "Size: 9";
    const auto marked = [&](const char* path, OVRUDidado::EventType type) {
        answer.file_path_utf8 = path;
        answer.type = type;
        log.OnEvent(answer);
        const CEntry last = log.Since(log.LastSeq() - 1, 1).at(0);
        EXPECT_EQ(EntryJson(last).find("\"own\":true") != std::string::npos, last.own);
        return last.own;
    };
    const OVRUDidado::EventType result = OVRUDidado::EventType::PathResult;
    log.Asking("/a.wav");
    log.Asking("/a.wav");
    log.Asking("/b.wav");
    EXPECT_FALSE(marked("/b.wav", OVRUDidado::EventType::Path1));  // not an answer
    EXPECT_FALSE(marked("/c.wav", result));                        // nobody asked
    EXPECT_TRUE(marked("/a.wav", result));
    EXPECT_TRUE(marked("/a.wav", result));
    EXPECT_FALSE(marked("/a.wav", result));  // asked twice, answered twice
    log.NotAsked("/b.wav");
    EXPECT_FALSE(marked("/b.wav", result));  // taken back: a late answer is anyone's
    log.NotAsked("/b.wav");                  // more than asked: nothing to take
    log.Asking("/b.wav");
    EXPECT_TRUE(marked("/b.wav", result));
    // Bounded: a path asked for and never answered gives way.
    for (std::size_t i = 0; i <= kKeptResults; ++i) log.Asking("/n" + std::to_string(i));
    EXPECT_FALSE(marked("/n0", result));
    EXPECT_TRUE(marked("/n1", result));
}

// The files a scan found, from the agent's count at each look: per scan,
// whatever happened before; unknown when no idle look gave the start.
TEST(PanelScanCount, CountsEachScanFromTheLastIdleLook) {
    const struct {
        const char* what;
        std::vector<std::pair<int, long long>> looks;  // scan state, agent's count
        long long found;
    } kCases[] = {
        {"no look yet", {}, -1},
        {"idle only", {{0, 7}}, -1},
        {"a scan under way", {{0, 7}, {1, 9}}, 2},
        {"paused", {{0, 7}, {1, 9}, {2, 10}}, 3},
        {"ended", {{0, 7}, {1, 9}, {0, 12}}, 5},
        {"ended, then idle", {{0, 7}, {1, 9}, {0, 12}, {0, 12}}, 5},
        {"the next scan starts afresh", {{0, 7}, {1, 9}, {0, 12}, {1, 13}}, 1},
        {"a new scan that found nothing", {{0, 7}, {1, 9}, {0, 12}, {1, 12}, {0, 12}}, 0},
        {"begun and ended between two looks", {{0, 7}, {0, 11}}, 4},
        {"begun before the panel's first look", {{1, 50}, {0, 60}}, -1},
        {"a folder unshared during the scan", {{0, 7}, {1, 9}, {1, 4}}, 0},
        {"the count not told", {{0, 7}, {1, -1}}, -1},
        {"the count told again", {{0, 7}, {1, -1}, {1, 8}}, 1},
        {"a state not known", {{0, 7}, {1, 9}, {-1, 100}}, 2},
        {"idle not told, then a scan", {{0, -1}, {1, 9}}, -1},
    };
    for (const auto& c : kCases) {
        CScanCount count;
        for (const auto& look : c.looks) count.Seen(look.first, look.second);
        EXPECT_EQ(count.Found(), c.found) << c.what;
    }
}

// The pictures kept for the page stay within their bound: a new file's takes
// the place of the first by path, a file's new picture replaces its old one
// without pushing another out.
TEST(PanelThumbnails, KeepsABoundedStoreByPath) {
    CThumbnails store(3);
    EXPECT_EQ(store.Find("/a.mp3"), "");
    const std::pair<const char*, const char*> kKept[] = {
        {"/b.mp3", "B"}, {"/a.mp3", "A"}, {"/c.mp3", "C"}, {"/a.mp3", "A2"}};
    for (const auto& row : kKept) store.Keep(row.first, row.second);
    EXPECT_EQ(store.Size(), 3u);
    EXPECT_EQ(store.Find("/a.mp3"), "A2");
    EXPECT_EQ(store.Find("/b.mp3"), "B");
    store.Keep("/d.mp3", "D");
    EXPECT_EQ(store.Size(), 3u);
    EXPECT_EQ(store.Find("/a.mp3"), "");  // the first by path went
    EXPECT_EQ(store.Find("/b.mp3"), "B");
    EXPECT_EQ(store.Find("/c.mp3"), "C");
    EXPECT_EQ(store.Find("/d.mp3"), "D");
    // Many threads at once: the bound holds (and TSan sees no race).
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i)
                store.Keep("/t" + std::to_string(t) + "-" + std::to_string(i), "x");
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(store.Size(), 3u);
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

// A folder of its own for a test, below the current directory.
std::string NewFolder(const char* name) {
    std::string folder;
    EXPECT_TRUE(os::AbsolutePathUtf8(
        (std::string(name) + "-" + std::to_string(os::TickCount())).c_str(), &folder));
    EXPECT_TRUE(os::MakeDirectoryUtf8(folder.c_str()));
    return folder + OS_SEP;
}

bool Write(const std::string& path, const std::string& bytes) {
    std::FILE* file = os::OpenFileUtf8(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

const std::string kJpeg("\xFF\xD8\xFF\xE0picture", 11);

// The list is cut at its bound and says how many there are: the page shows
// "N of T files are listed" from these two numbers.
TEST(PanelMedia, AListCutAtItsBoundCountsEveryFile) {
    const std::string base = NewFolder("panel-list");
    ASSERT_TRUE(os::MakeDirectoryUtf8((base + "sub").c_str()));
    for (const char* name : {"a.mp3", "b.txt", "c.png", "sub" OS_SEP "d.mp4", "sub" OS_SEP "e.wav"})
        ASSERT_TRUE(Write(base + name, "x"));
    std::vector<CSharedFolderRow> rows(1);
    rows[0].path =
        base.substr(0, base.size() - 1);  // as the agent keeps it: no separator at the end
    const struct {
        std::size_t max;
        std::size_t listed;
    } kCases[] = {{kMaxListedFiles, 4}, {4, 4}, {3, 3}, {1, 1}, {0, 0}};
    for (const auto& c : kCases) {
        std::size_t total = 99;
        const std::vector<CMediaItem> items = ListMedia(rows, &total, c.max);
        EXPECT_EQ(total, 4u) << c.max;  // b.txt is no media file
        EXPECT_EQ(items.size(), c.listed) << c.max;
        for (std::size_t i = 1; i < items.size(); ++i) EXPECT_LT(items[i - 1].path, items[i].path);
    }
    EXPECT_TRUE(os::RemoveTree(rows[0].path.c_str()));
}

// The picker lists folders only, in the order people read (t2 before t10),
// at most kMaxPickerFolders of them and says when there are more; a folder
// that is not there is said so, and "" is the panel's own directory.
TEST(PanelFolderPicker, ListsABoundedNaturallyOrderedSetOfFolders) {
    const std::string base = NewFolder("panel-picker");
    const std::string few = base + "few", many = base + "many";
    ASSERT_TRUE(os::MakeDirectoryUtf8(few.c_str()));
    for (const char* name : {"t10", "t2", "T1", "b"})
        ASSERT_TRUE(os::MakeDirectoryUtf8((few + OS_SEP + name).c_str()));
    ASSERT_TRUE(Write(few + OS_SEP "a.mp3", "x"));
    ASSERT_TRUE(os::MakeDirectoryUtf8(many.c_str()));
    for (std::size_t i = 0; i <= kMaxPickerFolders; ++i)
        ASSERT_TRUE(os::MakeDirectoryUtf8((many + OS_SEP "d" + std::to_string(i)).c_str()));
    const nlohmann::json listed = BrowseFolders(few);
    ASSERT_TRUE(listed["ok"]) << listed.dump();
    std::vector<std::string> names;
    for (const auto& folder : listed["folders"]) names.push_back(folder["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "T1", "t2", "t10"}));
    EXPECT_EQ(listed["folders"][0]["path"], few + OS_SEP "b");
    EXPECT_FALSE(listed["truncated"]);
    EXPECT_EQ(listed["parent"], base.substr(0, base.size() - 1));
    const nlohmann::json cut = BrowseFolders(many);
    EXPECT_EQ(cut["folders"].size(), kMaxPickerFolders);
    EXPECT_TRUE(cut["truncated"]);
    const nlohmann::json missing = BrowseFolders(base + "missing");
    EXPECT_FALSE(missing["ok"]);
    EXPECT_NE(missing["error"].get<std::string>().find("does not exist"), std::string::npos);
    std::string here;
    ASSERT_TRUE(os::AbsolutePathUtf8(".", &here));
    EXPECT_EQ(BrowseFolders("")["path"], here);
    EXPECT_TRUE(os::RemoveTree(base.substr(0, base.size() - 1).c_str()));
}

// A folder the panel's user may not read is refused with the system's
// answer, not listed as empty: the picker reads folders as that user.
TEST(PanelFolderPicker, AFolderItsUserMayNotReadIsRefused) {
    const std::string base = NewFolder("panel-picker-closed");
    const std::string closed = base + "closed";
    ASSERT_TRUE(os::MakeDirectoryUtf8(closed.c_str()));
    ASSERT_TRUE(os::MakeDirectoryUtf8((closed + OS_SEP "inside").c_str()));
    if (!os::SetFolderClosed(closed.c_str(), true)) GTEST_SKIP() << "cannot set a folder's rights";
    const nlohmann::json answer = BrowseFolders(closed);
    // An account the system lets into a closed folder all the same (the
    // superuser; under Wine, a Unix superuser) may read any folder.
    const bool reads_anything =
        os::IsSuperuser() ||
        os::PathKindUtf8((closed + OS_SEP "inside").c_str()) == os::kPathDirectory;
    os::SetFolderClosed(closed.c_str(), false);
    EXPECT_TRUE(os::RemoveTree(base.substr(0, base.size() - 1).c_str()));
    if (reads_anything) GTEST_SKIP() << "run by an account that may read any folder";
    EXPECT_FALSE(answer["ok"]) << answer.dump();
    EXPECT_NE(answer.value("error", std::string()).find("may not read"), std::string::npos)
        << answer.dump();
    EXPECT_FALSE(answer.contains("folders")) << answer.dump();
}

// Which files the panel takes for a shared folder's and reads pictures of:
// what the path opens, links resolved, inside the share and in none of its
// exclusions; ".." refused however it ends up; pictures beside a file only
// from the same share; a FIFO, a link out or a device passed over at once.
TEST(PanelMedia, FilesAndPicturesComeOnlyFromTheShareByTheAgentsRule) {
    const std::string base = NewFolder("panel-share");
    const std::string share = base + "share" OS_SEP, outside = base + "outside" OS_SEP;
    ASSERT_TRUE(os::MakeDirectoryUtf8(share.c_str()));
    ASSERT_TRUE(os::MakeDirectoryUtf8(outside.c_str()));
    ASSERT_TRUE(os::MakeDirectoryUtf8((share + "private").c_str()));
    ASSERT_TRUE(Write(share + "song.mp3", "ID3"));
    ASSERT_TRUE(Write(share + "private" OS_SEP "hidden.mp3", "ID3"));
    ASSERT_TRUE(Write(outside + "secret.jpg", kJpeg));
    ASSERT_TRUE(Write(outside + "other.mp3", "ID3"));
    std::vector<CSharedFolderRow> rows(1);
    rows[0].path = base + "share";
    rows[0].exclusions = {share + "private"};
    const bool links =
        os::MakeFollowedLink((outside + "other.mp3").c_str(), (share + "linked.mp3").c_str());
    struct Case {
        std::string path;
        bool shared;
    };
    std::vector<Case> cases = {
        {share + "song.mp3", true},
        {share + "missing.mp3", false},
        {share + ".." OS_SEP "outside" OS_SEP "other.mp3", false},
        {share + "private" OS_SEP ".." OS_SEP "song.mp3", false},  // lands inside, still ".."
        {share + "private" OS_SEP "hidden.mp3", false},
        {outside + "other.mp3", false},
        {"song.mp3", false},  // relative
        {share, false},       // a folder
    };
    if (links) cases.push_back({share + "linked.mp3", false});
    for (const Case& c : cases) {
        CSharedFolderRow found;
        std::string root;
        EXPECT_EQ(FindShare(rows, c.path, &found, &root), c.shared) << c.path;
        if (c.shared) {
            EXPECT_EQ(found.path, rows[0].path);
            EXPECT_FALSE(root.empty());
        }
    }

    CSharedFolderRow found;
    std::string root, picture;
    ASSERT_TRUE(FindShare(rows, share + "song.mp3", &found, &root));
    // A cover that leads out of the share is never read.
    if (os::MakeFollowedLink((outside + "secret.jpg").c_str(), (share + "cover.jpg").c_str())) {
        EXPECT_FALSE(FindThumbnail(share + "song.mp3", found, root, &picture));
        EXPECT_TRUE(picture.empty());
        os::RemoveSymbolicLink((share + "cover.jpg").c_str());
    }
    // A FIFO as the cover is passed over at once (a reader would wait for a
    // writer for ever: the test opens it for writing if the look hangs).
    if (os::MakeFifo((share + "cover.jpg").c_str())) {
        std::atomic<int> done{0};
        std::atomic<bool> found_picture{false};
        os::thread_t look = tools::RunThread([&] {
            std::string bytes;
            found_picture = FindThumbnail(share + "song.mp3", found, root, &bytes);
            done = 1;
        });
        ASSERT_NE(look, nullptr);
        for (int i = 0; i < 250 && done == 0; ++i) os::SleepMs(20);
        const bool hung = done == 0;
        if (hung) {
            std::FILE* writer = os::OpenFileUtf8((share + "cover.jpg").c_str(), "wb");
            if (writer != nullptr) std::fclose(writer);
        }
        os::WaitThread(look, -1);
        os::CloseThread(look);
        EXPECT_FALSE(hung) << "the look for a picture waited on a FIFO";
        EXPECT_FALSE(found_picture.load());
        os::RemoveSymbolicLink((share + "cover.jpg").c_str());
    }
    // A FIFO swapped in and out for a real cover while pictures are looked
    // for: no look ever waits on it (one that opened by name after looking
    // at what the name was would).
    if (os::MakeFifo((share + "fifo.tmp").c_str())) {
        os::RemoveSymbolicLink((share + "fifo.tmp").c_str());
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        os::thread_t swapper = tools::RunThread([&] {
            while (!stop && swaps < 100000) {
                if (os::MakeFifo((share + "fifo.tmp").c_str()))
                    os::ReplaceFileUtf8((share + "fifo.tmp").c_str(),
                                        (share + "cover.jpg").c_str());
                if (Write(share + "file.tmp", kJpeg))
                    os::ReplaceFileUtf8((share + "file.tmp").c_str(),
                                        (share + "cover.jpg").c_str());
                ++swaps;
            }
        });
        ASSERT_NE(swapper, nullptr);
        std::atomic<int> looks{0};
        std::atomic<bool> looking{true};
        os::thread_t look = tools::RunThread([&] {
            const std::uint32_t start = os::TickCount();
            while (looks < 3000 && os::TickCount() - start < 3000) {
                std::string bytes;
                FindThumbnail(share + "song.mp3", found, root, &bytes);
                ++looks;
            }
            looking = false;
        });
        ASSERT_NE(look, nullptr);
        for (int i = 0; i < 300 && looking; ++i) os::SleepMs(20);
        const bool hung = looking;
        stop = true;
        os::WaitThread(swapper, -1);
        os::CloseThread(swapper);
        std::printf("fifo swap: %d looks, %d swaps\n", looks.load(), swaps.load());
        EXPECT_FALSE(hung) << "a look waited on the FIFO after " << looks.load() << " looks";
        if (hung) {
            // Stuck on a FIFO that no name leads to any more: nothing can
            // let it go, and it ends with the process.
            os::CloseThread(look);
            return;
        }
        os::WaitThread(look, -1);
        os::CloseThread(look);
        os::RemoveSymbolicLink((share + "cover.jpg").c_str());
        os::RemoveFileUtf8((share + "cover.jpg").c_str());
    }
    // A device with no end, and a picture too large, are not read.
    if (os::MakeLinkToEndlessDevice((share + "folder.jpg").c_str())) {
        EXPECT_FALSE(FindThumbnail(share + "song.mp3", found, root, &picture));
        os::RemoveSymbolicLink((share + "folder.jpg").c_str());
    }
    ASSERT_TRUE(Write(share + "front.jpg", kJpeg + std::string(kMaxThumbnailBytes, 'x')));
    EXPECT_FALSE(FindThumbnail(share + "song.mp3", found, root, &picture));
    // A picture of the share is read.
    ASSERT_TRUE(Write(share + "front.jpg", kJpeg));
    ASSERT_TRUE(FindThumbnail(share + "song.mp3", found, root, &picture));
    EXPECT_EQ(picture, kJpeg);
    EXPECT_TRUE(os::RemoveTree(base.c_str()));
}

}  // namespace
}  // namespace panel
