// URL look-ups and GetResfromPath with its thumbnail files, against the fake
// agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "client/Resources.h"
#include "os/testing.h"
#include "supervision/RSHash.h"
#include "support/OperationFixture.h"
#include "support/SettingsScope.h"
#include "support/TestSeam.h"

namespace {

// ---------------------------------------------------------------- URLs
typedef int (IOV_MS_MediaServer::*NarrowUrl)(const char*, char*);
typedef int (IOV_MS_MediaServer::*WideUrl)(const OV_WCHAR*, OV_WCHAR*);
struct UrlLookup {
    const char* function;
    NarrowUrl narrow;
    WideUrl wide;
};
const UrlLookup kLookups[] = {
    {"GetURLfromPath", &IOV_MS_MediaServer::GetURLfromPath, &IOV_MS_MediaServer::GetURLfromPath},
    {"GetVirtualURLfromPath", &IOV_MS_MediaServer::GetVirtualURLfromPath,
     &IOV_MS_MediaServer::GetVirtualURLfromPath},
};

TEST_F(OperationTest, UrlLookupsCopyTheFileUrl) {
    for (const UrlLookup& k : kLookups) {
        char url[OV_MS_URL_BUFFER_SIZE + 8] = "old";
        c.agent.Push(MakeReply(0, {"FileURL: http://127.0.0.1:9000/a.mp3"}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.narrow)("C:\\a.mp3", url)) << k.function;
        EXPECT_STREQ("http://127.0.0.1:9000/a.mp3", url);
        EXPECT_EQ(Request(k.function, {"FilePath: C:\\a.mp3"}), Requests().back());

        os::wchar wurl[OV_MS_WURL_UNITS + 8] = {'o', 0};
        c.agent.Push(MakeReply(0, {"FileURL: http://h/\xc3\xa9"}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.wide)(OS_W("C:\\\u00e9.mp3"), wurl)) << k.function;
        EXPECT_EQ(W(OS_W("http://h/\u00e9")), wurl);
        EXPECT_EQ(Request(k.function, {"FilePath: C:\\\xc3\xa9.mp3"}), Requests().back());

        // A reply without the key hands out the last URL.
        c.agent.Push(MakeReply(0, {}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.narrow)("C:\\b.mp3", url));
        EXPECT_STREQ("http://h/\xc3\xa9", url);

        // A URL that ends in a cut-short lead byte still arrives terminated.
        std::fill(wurl, wurl + OV_MS_WURL_UNITS + 8, os::wchar(0xFFFF));
        c.agent.Push(MakeReply(0, {"FileURL: abc\xE2"}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.wide)(OS_W("C:\\c.mp3"), wurl)) << k.function;
        const os::wchar* end = std::find(wurl, wurl + OV_MS_WURL_UNITS, os::wchar(0));
        ASSERT_NE(wurl + OV_MS_WURL_UNITS, end) << "no terminator";
        EXPECT_LE(end - wurl, 4);
    }
}

TEST_F(OperationTest, UrlOutputsStayOnFailureAndTooLongUrlsAreNotCut) {
    for (const UrlLookup& k : kLookups) {
        char url[OV_MS_URL_BUFFER_SIZE + 8] = "old";
        os::wchar wurl[OV_MS_WURL_UNITS + 8] = {'o', 0};
        c.agent.Push(MakeReply(3, {"FileURL: x"}));
        EXPECT_EQ(3, (ms().*k.narrow)("p", url)) << k.function;
        c.agent.Push(MakeReply(3, {"FileURL: x"}));
        EXPECT_EQ(3, (ms().*k.wide)(OS_W("p"), wurl)) << k.function;
        c.agent.Push(LostReply());
        EXPECT_EQ(MS_RC_NOT_CONNECTED, (ms().*k.narrow)("p", url)) << k.function;
        EXPECT_STREQ("old", url);
        EXPECT_EQ(W(OS_W("o")), wurl);

        // 1023 bytes or units fit with the terminator; 1024 do not.
        const std::string longest(1023, 'u');
        c.agent.Push(MakeReply(0, {"FileURL: " + longest}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.narrow)("p", url));
        EXPECT_EQ(longest, url);
        c.agent.Push(MakeReply(0, {"FileURL: " + longest}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.wide)(OS_W("p"), wurl));
        EXPECT_EQ(wstring_t(1023, 'u'), wurl);

        std::strcpy(url, "old");
        c.agent.Push(MakeReply(0, {"FileURL: " + longest + "u"}));
        EXPECT_EQ(MS_RC_VALUE_TOO_LONG, (ms().*k.narrow)("p", url)) << k.function;
        EXPECT_STREQ("old", url);
        c.agent.Push(MakeReply(0, {"FileURL: " + longest + "u"}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.wide)(OS_W("p"), wurl)) << k.function;
        EXPECT_EQ(W(OS_W("")), wurl);  // the agent's result, an empty text

        // Two units per character outside the first plane: 511 of them and
        // one unit fit; 512 would need the terminator's unit for a half.
        std::string emoji;
        wstring_t wide_emoji;
        for (int i = 0; i < 511; ++i) {
            emoji += "\xF0\x9F\x8E\xB5";
            wide_emoji += W(OS_W("\U0001F3B5"));
        }
        c.agent.Push(MakeReply(0, {"FileURL: " + emoji + "u"}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.wide)(OS_W("p"), wurl)) << k.function;
        EXPECT_EQ(wide_emoji + OS_W("u"), wurl);
        c.agent.Push(MakeReply(0, {"FileURL: " + emoji + "\xF0\x9F\x8E\xB5"}));
        EXPECT_EQ(MS_RC_OK, (ms().*k.wide)(OS_W("p"), wurl)) << k.function;
        EXPECT_EQ(W(OS_W("")), wurl) << "no half of a pair";
    }
}

TEST_F(OperationTest, UrlChecks) {
    char url[16];
    os::wchar wurl[16];
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetURLfromPath(static_cast<const char*>(0), url));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetURLfromPath("p", static_cast<char*>(0)));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetURLfromPath(static_cast<const OV_WCHAR*>(0), wurl));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetVirtualURLfromPath(static_cast<const char*>(0), url));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetVirtualURLfromPath("p", static_cast<char*>(0)));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC,
              ms().GetVirtualURLfromPath(static_cast<const OV_WCHAR*>(0), wurl));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetVirtualURLfromPath(OS_W("p"), static_cast<OV_WCHAR*>(0)));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetURLfromPath("a\r\nb", url));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetVirtualURLfromPath(OS_W("a\n"), wurl));
    EXPECT_TRUE(Requests().empty());

    // The UTF-16 GetURLfromPath does not test its buffer: the exchange runs.
    c.agent.Push(MakeReply(0, {"FileURL: x"}));
    EXPECT_EQ(MS_RC_OK, ms().GetURLfromPath(OS_W("p"), static_cast<OV_WCHAR*>(0)));
    EXPECT_EQ(Request("GetURLfromPath", {"FilePath: p"}), OnlyRequest());
}

// ---------------------------------------------------------------- thumbnails
class ThumbnailTest : public OperationTest {
protected:
    void SetUp() override {
        OperationTest::SetUp();
        m_art = UseDataDirectory("thumbnails") + kAlbumArtFolder;
        os::MakeDirectory(m_art.c_str());  // may be left from an earlier run
        ASSERT_TRUE(os::IsDirectory(m_art.c_str()));
    }
    // The file a thumbnail of `utf8_path` gets under serial `serial`.
    std::string Expected(const std::string& utf8_path, int serial) const {
        std::string key = utf8_path + "_";
        key += static_cast<char>(serial & 0xFF);
        return m_art + OS_SEP + std::to_string(RSHash(key.data(), static_cast<int>(key.size()))) +
               ".jpg";
    }
    std::string Sent(const std::string& utf8_path, const std::string& tn_path) const {
        return Request("GetResfromPath", {"FilePath: " + utf8_path,
                                          "ClientPort: " + std::to_string(c.client->EventPort()),
                                          "TNFilePath: " + tn_path});
    }
    std::string m_art;
};

const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x0D, 0x0A, 0x1A, 0x00, 0xFF, 0xD9};

TEST_F(ThumbnailTest, EachThumbnailGetsAFileNamedByPathAndSerial) {
    const int serial = s_thumbnail_serial;
    const std::string first = Expected("C:\\a.mp3", serial + 1);
    const std::string second = Expected("C:\\a.mp3", serial + 2);
    ASSERT_NE(first, second);
    EXPECT_EQ(MS_RC_OK, ms().GetResfromPath("C:\\a.mp3", kJpeg, sizeof kJpeg));
    EXPECT_EQ(MS_RC_OK, ms().GetResfromPath("C:\\a.mp3", kJpeg, sizeof kJpeg));
    EXPECT_EQ(serial + 2, s_thumbnail_serial);
    ASSERT_TRUE(c.agent.WaitForRequests(2, 1000));
    EXPECT_EQ(Sent("C:\\a.mp3", first), Requests()[0]);
    EXPECT_EQ(Sent("C:\\a.mp3", second), Requests()[1]);
    const std::string bytes(reinterpret_cast<const char*>(kJpeg), sizeof kJpeg);
    for (const std::string& file : {first, second}) {
        std::string written;
        ASSERT_TRUE(ReadWholeFile(file, &written)) << file;
        EXPECT_EQ(bytes, written) << file;  // byte for byte, CR LF and zeros kept
    }
}

// The UTF-16 variant keys the hash on the UTF-8 form: the same name results.
TEST_F(ThumbnailTest, WideAndNarrowPathsShareTheirNames) {
    const int serial = s_thumbnail_serial;
    EXPECT_EQ(MS_RC_OK, ms().GetResfromPath(OS_W("C:\\\u00e9.mp3"), kJpeg, 3));
    s_thumbnail_serial = serial;
    EXPECT_EQ(MS_RC_OK, ms().GetResfromPath("C:\\\xc3\xa9.mp3", kJpeg, 3));
    ASSERT_TRUE(c.agent.WaitForRequests(2, 1000));
    const std::string sent = Sent("C:\\\xc3\xa9.mp3", Expected("C:\\\xc3\xa9.mp3", serial + 1));
    EXPECT_EQ(sent, Requests()[0]);
    EXPECT_EQ(sent, Requests()[1]);
}

// Only the serial's low byte counts: the 256th thumbnail uses byte 0, which
// enters the hash like any other.
TEST_F(ThumbnailTest, TheLowByteWrapsToZero) {
    s_thumbnail_serial = 255;
    EXPECT_EQ(MS_RC_OK, ms().GetResfromPath("C:\\z.jpg", kJpeg, 2));
    EXPECT_EQ(256, s_thumbnail_serial);
    const std::string key("C:\\z.jpg_\0", 10);
    const int hash = RSHash(key.data(), static_cast<int>(key.size()));
    EXPECT_NE(hash, RSHash(key.data(), 9));  // the zero byte counts
    const std::string expected = m_art + OS_SEP + std::to_string(hash) + ".jpg";
    EXPECT_EQ(Sent("C:\\z.jpg", expected), OnlyRequest());
    EXPECT_TRUE(os::PathExists(expected.c_str()));
}

// Threads that write thumbnails at once never share a serial.
TEST_F(ThumbnailTest, ConcurrentThumbnailsGetDistinctSerials) {
    const int serial = s_thumbnail_serial;
    const int kThreads = 4, kCalls = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < kCalls; ++i) ms().GetResfromPath("C:\\same.mp3", kJpeg, 2);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(serial + kThreads * kCalls, s_thumbnail_serial);
    ASSERT_TRUE(c.agent.WaitForRequests(kThreads * kCalls, 2000));
    std::set<std::string> names;
    for (const std::string& request : Requests()) names.insert(request);
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kCalls), names.size());
}

TEST_F(ThumbnailTest, WithoutThumbnailNothingIsWritten) {
    const int serial = s_thumbnail_serial;
    EXPECT_EQ(MS_RC_OK, ms().GetResfromPath("C:\\a.mp3", 0, 0));
    EXPECT_EQ(MS_RC_OK, ms().GetResfromPath(OS_W("C:\\a.mp3"), 0, -4));
    ASSERT_TRUE(c.agent.WaitForRequests(2, 1000));
    EXPECT_EQ(Sent("C:\\a.mp3", ""), Requests()[0]);
    EXPECT_EQ(Sent("C:\\a.mp3", ""), Requests()[1]);
    EXPECT_EQ(serial, s_thumbnail_serial);
}

TEST_F(ThumbnailTest, ArgumentChecksComeFirst) {
    const int serial = s_thumbnail_serial;
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetResfromPath(static_cast<const char*>(0), 0, 0));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetResfromPath(static_cast<const OV_WCHAR*>(0), 0, 0));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetResfromPath("p", 0, 10));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetResfromPath("p", kJpeg, 0));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetResfromPath(OS_W("p"), kJpeg, -1));
    // A path the request would refuse writes no thumbnail either.
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetResfromPath("a\r\nb", kJpeg, 2));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetResfromPath(OS_W("a\n"), kJpeg, 2));
    EXPECT_EQ(serial, s_thumbnail_serial);
    EXPECT_TRUE(Requests().empty());
}

// A thumbnail whose name makes the request too long for the request buffer:
// refused before anything is written, logged or counted.  Without the
// thumbnail the same path fits (a request of 10239 bytes and its terminator).
TEST_F(ThumbnailTest, ARequestThatCannotFitWritesNoThumbnail) {
    const std::size_t base = Sent("", "").size();
    ASSERT_LT(base, 10239u);
    const std::string path(10239 - base, 'p');
    const int serial = s_thumbnail_serial;
    const std::string would_be = Expected(path, serial + 1);
    os::RemoveFile(would_be.c_str());
    DebugLogScope log(1);
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().GetResfromPath(path.c_str(), kJpeg, sizeof kJpeg));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC,
              ms().GetResfromPath(ToUtf16(path.c_str(), -1).c_str(), kJpeg, sizeof kJpeg));
    EXPECT_EQ(serial, s_thumbnail_serial);
    EXPECT_FALSE(os::PathExists(would_be.c_str())) << would_be;
    EXPECT_EQ(std::string::npos, log.NewText().find("GetResfromPath")) << log.NewText();
    EXPECT_TRUE(Requests().empty());
    // The same path without a thumbnail fits, exactly.
    EXPECT_EQ(MS_RC_OK, ms().GetResfromPath(path.c_str(), 0, 0));
    EXPECT_EQ(Sent(path, ""), OnlyRequest());
}

TEST_F(OperationTest, NoAlbumArtFolderMeans25AndNoSerial) {
    const int serial = s_thumbnail_serial;
    EXPECT_EQ(MS_RC_NO_ART_FOLDER, ms().GetResfromPath("p", kJpeg, 2));  // no data directory
    UseDataDirectory("no-art");
    EXPECT_EQ(MS_RC_NO_ART_FOLDER, ms().GetResfromPath("p", kJpeg, 2));
    EXPECT_EQ(MS_RC_NO_ART_FOLDER, ms().GetResfromPath(OS_W("p"), kJpeg, 2));
    // A file of the folder's name is no folder.
    const std::string file = std::string(TestSeam::DataDir(client())) + kAlbumArtFolder;
    ASSERT_TRUE(WriteWholeFile(file, "x"));
    EXPECT_EQ(MS_RC_NO_ART_FOLDER, ms().GetResfromPath("p", kJpeg, 2));
    EXPECT_EQ(serial, s_thumbnail_serial);
    EXPECT_TRUE(Requests().empty());
}

// A file that cannot be written is not reported: the agent is told its name.
TEST_F(ThumbnailTest, UnwritableThumbnailIsStillNamed) {
    const int serial = s_thumbnail_serial;
    const std::string target = Expected("C:\\locked.mp3", serial + 1);
    os::MakeDirectory(target.c_str());  // a folder where the file would go
    ASSERT_TRUE(os::IsDirectory(target.c_str()));
    c.agent.Push(MakeReply(14, {}));
    EXPECT_EQ(14, ms().GetResfromPath("C:\\locked.mp3", kJpeg, sizeof kJpeg));
    EXPECT_EQ(Sent("C:\\locked.mp3", target), OnlyRequest());
    EXPECT_TRUE(os::IsDirectory(target.c_str()));
}

// Thumbnail names can be foreseen, and the album-art folder lies in a
// folder that others may write: a link planted at the name, or the folder
// swapped for a link, never leads the thumbnail's bytes to another file.
TEST_F(ThumbnailTest, PlantedLinksAreNeverWrittenThrough) {
    const std::string outside_dir = TestFolder("thumbnail-outside");
    const std::string victim = outside_dir + "victim.txt";
    const std::string bytes(reinterpret_cast<const char*>(kJpeg), sizeof kJpeg);
    int written_outside = 0, links_rows = 0;
    // A link at the name the next thumbnail gets: replaced by the thumbnail.
    {
        ASSERT_TRUE(WriteWholeFile(victim, "precious"));
        const std::string target = Expected("C:\\planted.mp3", s_thumbnail_serial + 1);
        os::RemoveFile(target.c_str());
        if (os::MakeFollowedLink(victim.c_str(), target.c_str())) {
            ++links_rows;
            EXPECT_EQ(MS_RC_OK, ms().GetResfromPath("C:\\planted.mp3", kJpeg, sizeof kJpeg));
            std::string text;
            EXPECT_TRUE(ReadWholeFile(victim, &text));
            EXPECT_EQ("precious", text);
            written_outside += text == "precious" ? 0 : 1;
            // The link is replaced by the thumbnail, which is private.
            EXPECT_TRUE(ReadWholeFile(target, &text));
            EXPECT_EQ(bytes, text) << "the link was replaced by the thumbnail";
            EXPECT_FALSE(os::OthersMayRead(target.c_str())) << "a private picture stays private";
            os::RemoveFile(target.c_str());
        }
    }
    // The album-art folder swapped for a link to a folder outside: nothing
    // is written there.
    {
        const std::string away = m_art + "-away";
        ASSERT_EQ(0, std::rename(m_art.c_str(), away.c_str()));
        const int serial = s_thumbnail_serial;
        const std::string through =
            outside_dir + Expected("C:\\swapped.mp3", serial + 1).substr(m_art.size() + 1);
        os::RemoveFile(through.c_str());
        if (os::MakeFollowedLink(outside_dir.c_str(), m_art.c_str())) {
            ++links_rows;
            EXPECT_EQ(MS_RC_OK, ms().GetResfromPath("C:\\swapped.mp3", kJpeg, sizeof kJpeg));
            EXPECT_FALSE(os::PathExists(through.c_str())) << through;
            written_outside += os::PathExists(through.c_str()) ? 1 : 0;
            os::RemoveFile(through.c_str());
            os::RemoveSymbolicLink(m_art.c_str());
        }
        ASSERT_EQ(0, std::rename(away.c_str(), m_art.c_str()));
    }
    std::printf("planted links: %d cases, %d written outside\n", links_rows, written_outside);
    if (links_rows == 0) std::printf("note: this system makes no symbolic link\n");
    os::RemoveFile(victim.c_str());
}

// An album-art folder that a group shares by design (set-group-ID, as the
// system service's is) lets that group read the thumbnails, so that an agent
// under an account of its own can serve them; any other keeps them private.
TEST_F(ThumbnailTest, AGroupFolderLetsItsGroupReadTheThumbnails) {
    if (!os::SetFolderMode(m_art.c_str(), 02775)) GTEST_SKIP() << "no mode bits on this system";
    const struct {
        int folder_mode;
        int file_mode;
    } cases[] = {{02775, 0640}, {02770, 0640}, {0775, 0600}, {0700, 0600}};
    for (const auto& c : cases) {
        ASSERT_TRUE(os::SetFolderMode(m_art.c_str(), c.folder_mode));
        const std::string target = Expected("C:\\group.mp3", s_thumbnail_serial + 1);
        EXPECT_EQ(MS_RC_OK, ms().GetResfromPath("C:\\group.mp3", kJpeg, sizeof kJpeg));
        EXPECT_EQ(os::FileModeBits(target.c_str()), c.file_mode) << std::oct << c.folder_mode;
        os::RemoveFile(target.c_str());
    }
    os::SetFolderMode(m_art.c_str(), 0755);
}

TEST_F(ThumbnailTest, ClientPortCarriesTheEventPort) {
    TestSeam::EventPort(*c.client) = 40123;
    EXPECT_EQ(MS_RC_OK, ms().GetResfromPath("C:\\a.mp3", 0, 0));
    EXPECT_EQ(
        Request("GetResfromPath", {"FilePath: C:\\a.mp3", "ClientPort: 40123", "TNFilePath: "}),
        OnlyRequest());
    TestSeam::EventPort(*c.client) = 0;
}

TEST_F(ThumbnailTest, LogLinesOfBothVariants) {
    DebugLogScope on(1);
    ms().GetResfromPath("C:\\a.mp3", kJpeg, 2);
    ms().GetResfromPath(OS_W("C:\\a.mp3"), 0, 0);
    ms().GetResfromPath("C:\\a.mp3", 0, 5);  // refused: nothing logged
    TestSeam::DataDir(client())[0] = 0;
    ms().GetResfromPath(OS_W("C:\\a.mp3"), kJpeg, 2);  // 25: the enter line only
    const std::vector<std::string> expected = {
        "[OVRUDidado] GetResfromPath() Enter",
        "[OVRUDidado] GetResfromPath() Create TN Success!",
        "[OVRUDidado] GetResfromPath() End",
        "[OVRUDidado] GetResfromPath(WSTR)  Enter",
        "[OVRUDidado] GetResfromPath(WSTR) Create TN Success!",
        "[OVRUDidado] GetResfromPath(WSTR) End",
        "[OVRUDidado] GetResfromPath(WSTR)  Enter",
    };
    EXPECT_EQ(expected, LogMessages(on.NewText()));
}

TEST_F(UnreachableTest, ResourceWithoutConnectionLogsNoEnd) {
    DebugLogScope on(1);
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().GetResfromPath("C:\\a.mp3", 0, 0));
    const std::vector<std::string> expected = {
        "[OVRUDidado] GetResfromPath() Enter",
        "[OVRUDidado] GetResfromPath() Create TN Success!",
    };
    EXPECT_EQ(expected, LogWithoutRestart(on.NewText()));
}

}  // namespace
