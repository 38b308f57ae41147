// What the agent serves, reads and writes when someone who can write the
// shared folders or the data directory works against it: folders swapped
// for links while files are fetched, paths that probe for files outside,
// thumbnail paths that name devices or other people's files, links planted
// where the agent creates its files, link loops in a shared folder, and a
// state file that is damaged or cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ResultFiles.h"
#include "os/testing.h"
#include "os/tools.h"
#include "supervision/RSHash.h"
#include "tools/agent/Agent.h"
#include "tools/agent/Common.h"
#include "tools/agent/tests/AgentFixture.h"
#include "tools/common/HiddenPages.h"

namespace {

const std::string kQuery = "OV_MS_ClientQuery\r\nFunction: ";

std::string Request(const std::string& function, const std::string& lines = std::string()) {
    return kQuery + function + "\r\n" + lines + "\r\n";
}

std::string Line(const std::string& key, const std::string& value) {
    return key + ": " + value + "\r\n";
}

// The status number at the start of a reply; -1 for no reply.
int Status(const std::string& reply) { return reply.empty() ? -1 : std::atoi(reply.c_str()); }

// The value of key in a reply, "" when missing.
std::string Field(const std::string& reply, const std::string& key) {
    const std::size_t at = reply.find("\r\n" + key + ": ");
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + key.size() + 4;
    return reply.substr(start, reply.find("\r\n", start) - start);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = os::OpenFileUtf8(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::string ReadBytes(const std::string& path) {
    std::string text;
    std::FILE* file = os::OpenFileUtf8(path.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// The bytes MediaFile writes.
std::string SampleBytes(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) text += static_cast<char>(i * 7 % 251);
    return text;
}

std::string Canonical(const std::string& path) {
    std::string out;
    return os::CanonicalPathUtf8(path.c_str(), &out) ? out : std::string();
}

// A link at link to target that this system follows, or false.
bool Link(const std::string& target, const std::string& link, const std::string& probe) {
    return os::MakeSymbolicLink(target.c_str(), link.c_str()) &&
           os::PathKindUtf8((link + probe).c_str()) != os::kPathMissing;
}

// Removes a file or a link, which on Windows may be a folder's.
void Unlink(const std::string& path) {
    if (!os::RemoveFileUtf8(path.c_str())) os::RemoveDirectoryUtf8(path.c_str());
}

const char kNoLinks[] = "this system makes no symbolic links that it follows";

class AgentFilesTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        ASSERT_EQ(Status(Exchange(Request("StartMediaServer"))), 0);
    }
    int Share(const std::string& folder, const std::string& exclusions = std::string()) {
        return Status(Exchange(Request(
            "ShareFolderEx", Line("Folder", folder) + Line("NonShareFolderList", exclusions))));
    }
    std::string Url(const std::string& path) {
        return Field(Exchange(Request("GetURLfromPath", Line("FilePath", path))), "FileURL");
    }
    // The URL of a shared folder's root: a served file's URL up to its folder id.
    std::string FolderUrl(const std::string& file_url) {
        const std::size_t files = file_url.find("/files/");
        return file_url.substr(0, file_url.find('/', files + 7) + 1);
    }
    int Resource(const std::string& path, const std::string& thumbnail, int port = 0) {
        return Status(Exchange(Request(
            "GetResfromPath", Line("FilePath", path) + Line("ClientPort", std::to_string(port)) +
                                  Line("TNFilePath", thumbnail))));
    }
    // Waits up to 20 s for the scan to go idle.
    bool ScanSettles() {
        for (int i = 0; i < 400; ++i) {
            const std::string reply = Exchange(Request("QueryScanState"));
            if (Status(reply) == 0 && Field(reply, "SCANSTATE") == "0") return true;
            os::SleepMs(50);
        }
        return false;
    }
    int CatalogCount() {
        const std::string reply =
            Exchange(Request("Extension", Line("ExtCmd", std::to_string(agent::kExtCatalogCount)) +
                                              Line("ExtParam", "") + Line("ExtBufSize", "64")));
        return std::atoi(Field(reply, "ExtBuf").c_str());
    }
    std::string StatePath() const { return m_data_dir + agent::kStateFileName; }
};

}  // namespace

// A folder inside a share is swapped, again and again, for a link to a
// folder outside, while its file is fetched.  Whatever the timing, the
// server sends the file inside or nothing; never the file outside.
TEST_F(AgentFilesTest, FolderSwappedForALinkNeverServesTheFileOutside) {
    const std::size_t kBytes = 4096;
    const std::string share = m_media + "race";
    os::MakeDirectoryUtf8(share.c_str());
    MediaFile("race" OS_SEP "d" OS_SEP "x.mp3", kBytes);
    const std::string outside = m_data_dir + "race-outside";
    os::MakeDirectoryUtf8(outside.c_str());
    const std::string secret(kBytes, 'S');
    ASSERT_TRUE(WriteBytes(outside + OS_SEP "x.mp3", secret));
    const std::string d = share + OS_SEP "d", away = share + OS_SEP "d-away",
                      link = share + OS_SEP "d-link";
    Unlink(link);
    if (!Link(outside, link, OS_SEP "x.mp3")) GTEST_SKIP() << kNoLinks;
    ASSERT_EQ(Share(share), 0);
    const std::string url = Url(d + OS_SEP "x.mp3");
    ASSERT_FALSE(url.empty());
    const std::string inside = SampleBytes(kBytes);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    os::thread_t swapper = agent::RunThread([&] {
        while (!stop) {
            os::ReplaceFileUtf8(d.c_str(), away.c_str());
            os::ReplaceFileUtf8(link.c_str(), d.c_str());
            os::ReplaceFileUtf8(d.c_str(), link.c_str());
            os::ReplaceFileUtf8(away.c_str(), d.c_str());
            ++swaps;
        }
    });
    ASSERT_NE(swapper, nullptr);
    int leaked = 0, served = 0, refused = 0, requests = 0;
    const std::uint32_t start = os::TickCount();
    for (; requests < 3000 && os::TickCount() - start < 20000; ++requests) {
        std::string body;
        const int status = HttpGet(url, "", &body);
        if (status == 200 && body == secret) ++leaked;
        if (status == 200 && body == inside) ++served;
        if (status == 404) ++refused;
    }
    stop = true;
    os::WaitThread(swapper, -1);
    os::CloseThread(swapper);
    std::printf("swap race: %d requests, %d swaps: %d outside file, %d inside file, %d refused\n",
                requests, swaps.load(), leaked, served, refused);
    EXPECT_EQ(leaked, 0) << "of " << requests << " requests";
    std::string body;
    EXPECT_EQ(HttpGet(url, "", &body), 200);
    EXPECT_EQ(body, inside);
}

// The root of a share is swapped, while nobody looks, for a link to a folder
// outside or for another folder: what the share names now is never served,
// not even after a restart, until the host shares the folder again; the
// folder put back is served again at once.
TEST_F(AgentFilesTest, AShareWhoseRootWasSwappedServesNothingUntilSharedAgain) {
    const std::size_t kBytes = 512;
    const std::string outside = m_data_dir + "swap-outside";
    os::MakeDirectoryUtf8(outside.c_str());
    const std::string secret(kBytes, 'S');
    ASSERT_TRUE(WriteBytes(outside + OS_SEP "x.mp3", secret));
    const std::string inside = SampleBytes(kBytes);
    struct Case {
        const char* name;
        bool link;  // a link to the folder outside; else another folder with a file of its own
        bool restart;
    };
    const Case cases[] = {
        {"folder", false, false},  // first: every system can swap a folder
        {"link", true, false},
        {"link-restart", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of this run: the media folder outlives the tests.
        const std::string name =
            std::string("swap-") + c.name + "-" + std::to_string(os::TickCount());
        const std::string root = m_media + name, away = root + "-away";
        MediaFile(name + OS_SEP "x.mp3", kBytes);
        ASSERT_EQ(Share(root), 0);
        const std::string file = root + OS_SEP "x.mp3";
        std::string url = Url(file);
        ASSERT_FALSE(url.empty());
        std::string body;
        ASSERT_EQ(HttpGet(url, "", &body), 200);
        const std::string path = url.substr(url.find("/files/"));

        ASSERT_TRUE(os::ReplaceFileUtf8(root.c_str(), away.c_str()));
        if (c.link) {
            if (!Link(outside, root, OS_SEP "x.mp3")) {
                os::ReplaceFileUtf8(away.c_str(), root.c_str());
                GTEST_SKIP() << kNoLinks;
            }
        } else {
            os::MakeDirectoryUtf8(root.c_str());
            ASSERT_TRUE(WriteBytes(file, secret));
        }
        if (c.restart) {
            KillAgent();
            StartAgent();
            url = "http://127.0.0.1:" + std::to_string(m_agent->HttpPort()) + path;
        }
        body.clear();
        EXPECT_EQ(HttpGet(url, "", &body), 404) << body.substr(0, 16);
        // Nor under the URL the agent would give for the file now.
        const std::string now = Url(file);
        EXPECT_EQ(now, "");
        if (!now.empty()) {
            EXPECT_FALSE(HttpGet(now, "", &body) == 200 && body == secret);
        }
        EXPECT_EQ(Resource(file, ""), agent::kStatusNotFound);

        // Put back: the same folder again, served again.
        if (c.link)
            Unlink(root);
        else
            ASSERT_TRUE(os::ReplaceFileUtf8(root.c_str(), (root + "-other").c_str()));
        ASSERT_TRUE(os::ReplaceFileUtf8(away.c_str(), root.c_str()));
        EXPECT_EQ(HttpGet(url, "", &body), 200);
        EXPECT_EQ(body, inside);
        if (c.link) continue;
        // Swapped again, then shared again by the host: the new folder is the share.
        ASSERT_TRUE(os::ReplaceFileUtf8(root.c_str(), away.c_str()));
        ASSERT_TRUE(os::ReplaceFileUtf8((root + "-other").c_str(), root.c_str()));
        EXPECT_EQ(HttpGet(url, "", &body), 404);
        ASSERT_EQ(Share(root), 0);
        EXPECT_EQ(HttpGet(Url(file), "", &body), 200);
        EXPECT_EQ(body, secret);
    }
}

// Paths outside the shares, excluded or hidden, get the same answer whether
// or not they name a file: nothing tells a client what exists there.
TEST_F(AgentFilesTest, EveryRefusedPathAnswers404WhetherItExistsOrNot) {
    const std::string share = m_media + "oracle";
    os::MakeDirectoryUtf8(share.c_str());
    MediaFile("oracle" OS_SEP "ok.mp3", 100);
    MediaFile("oracle" OS_SEP "private" OS_SEP "excluded.mp3", 100);
    MediaFile("oracle" OS_SEP "hidden.mp3", 100);
    MediaFile("oracle" OS_SEP "live" OS_SEP "song.mp3", 100);
    MediaFile("beside.mp3", 100);  // next to the share, not in it
    ASSERT_EQ(Share(share, "private"), 0);
    ASSERT_EQ(Status(Exchange(
                  Request("HideSharingFiles", Line("FilePath", share + OS_SEP "hidden.mp3")))),
              0);
    const std::string root = FolderUrl(Url(share + OS_SEP "ok.mp3"));
    ASSERT_FALSE(root.empty());
    const char* const targets[] = {
        "../beside.mp3",
        "../missing.mp3",
        "../../" /* the data directory */,
        "../../OVMSServer.ini",
        "../../missing.ini",
        "private/excluded.mp3",
        "private/missing.mp3",
        "hidden.mp3",
        "missing.mp3",
        "%2e%2e/beside.mp3",
        "%2e%2e/nothing",
        // Folders, the share's own and one below it: Browse lists them, not HTTP.
        "",
        "live/",
        "private/",
    };
    for (const char* target : targets) {
        std::string body;
        EXPECT_EQ(HttpGet(root + target, "", &body), 404) << target;
    }
    // A FIFO in the share is refused as no regular file, at once: an open
    // that waited for a writer would hold the answer for ever.  Should it
    // wait, the test opens the FIFO for writing itself, which ends the wait,
    // and fails.
    const std::string fifo = share + OS_SEP "pipe.mp3";
    if (os::MakeFifo(fifo.c_str())) {
        std::atomic<int> status(0);
        std::thread get([&] {
            std::string ignored;
            status = HttpGet(root + "pipe.mp3", "", &ignored);
        });
        for (int i = 0; i < 20000 && status.load() == 0; ++i) os::SleepMs(1);
        const bool waited = status.load() == 0;
        if (waited) {
            std::FILE* writer = os::OpenFileUtf8(fifo.c_str(), "wb");
            if (writer != nullptr) std::fclose(writer);
        }
        get.join();
        EXPECT_FALSE(waited) << "the agent waited on a FIFO in the share";
        EXPECT_EQ(status.load(), 404);
        os::RemoveFileUtf8(fifo.c_str());
    }
    std::string body;
    EXPECT_EQ(HttpGet(root + "ok.mp3", "", &body), 200);
    // A stopped server serves nothing, not even the URLs it handed out.
    const std::string virtual_url =
        Field(Exchange(Request("GetVirtualURLfromPath", Line("FilePath", share + OS_SEP "ok.mp3"))),
              "FileURL");
    ASSERT_FALSE(virtual_url.empty());
    EXPECT_EQ(HttpGet(virtual_url, "", &body), 200);
    ASSERT_EQ(Status(Exchange(Request("StopMediaServer"))), 0);
    EXPECT_EQ(HttpGet(root + "ok.mp3", "", &body), 503);
    EXPECT_EQ(HttpGet(virtual_url, "", &body), 503);
    ASSERT_EQ(Status(Exchange(Request("StartMediaServer"))), 0);
    EXPECT_EQ(HttpGet(root + "ok.mp3", "", &body), 200);
}

// A thumbnail is read only when it is a regular file inside the album-art
// folder and not larger than the bound; anything else is refused (406) at
// once, without reading, so nothing about it reaches the result file.
TEST_F(AgentFilesTest, ThumbnailsComeOnlyFromTheAlbumArtFolder) {
    const std::string song = MediaFile("thumbs" OS_SEP "song.mp3", 100);
    ASSERT_EQ(Share(m_media + "thumbs"), 0);
    const std::string art = m_data_dir + "VivovaAlbumArt" OS_SEP;
    ASSERT_TRUE(WriteBytes(art + "1.jpg", "\xFF\xD8\xFF\xD9"));
    ASSERT_TRUE(WriteBytes(art + "big.jpg", std::string(agent::kMaxThumbnailBytes + 1, 'j')));
    // Pictures outside the folder whose paths are longer than the folder's
    // own, one of them with its name as a prefix: only the check that the
    // file lies inside refuses them.
    ASSERT_TRUE(WriteBytes(m_data_dir + "VivovaAlbumArtX.jpg", "\xFF\xD8\xFF\xD9"));
    ASSERT_TRUE(WriteBytes(m_data_dir + "a picture beside the folder.jpg", "\xFF\xD8\xFF\xD9"));
    struct Case {
        std::string path;
        int status;
    };
    std::vector<Case> cases = {
        {"", 0},
        {art + "1.jpg", 0},
        {art + "missing.jpg", agent::kStatusThumbnailUnreadable},
        {art + "big.jpg", agent::kStatusThumbnailUnreadable},
        {m_data_dir + "VivovaAlbumArtX.jpg", agent::kStatusThumbnailUnreadable},
        {m_data_dir + "a picture beside the folder.jpg", agent::kStatusThumbnailUnreadable},
        {m_data_dir + "OVMSServer.ini", agent::kStatusThumbnailUnreadable},
        {art + ".." OS_SEP "OVMSServer.ini", agent::kStatusThumbnailUnreadable},
        {song, agent::kStatusThumbnailUnreadable},
        {art, agent::kStatusThumbnailUnreadable},  // a folder
    };
    if (os::MakeSymbolicLink((m_data_dir + "OVMSServer.ini").c_str(), (art + "link.jpg").c_str()))
        cases.push_back({art + "link.jpg", agent::kStatusThumbnailUnreadable});
    // A device that reads without end: the reader would never stop.
    if (os::PathExists("/dev/zero"))
        cases.push_back({"/dev/zero", agent::kStatusThumbnailUnreadable});
    for (const Case& c : cases) {
        const std::uint32_t start = os::TickCount();
        EXPECT_EQ(Resource(song, c.path), c.status) << c.path;
        EXPECT_LT(os::TickCount() - start, 4000u) << c.path;
    }
}

namespace {

// Files only: a folder or a link of that name (another test's) is no
// result file, and the agent leaves it alone.
void CollectResultNames(void* context, const char* name, bool is_directory, bool is_link,
                        std::int64_t) {
    if (!is_directory && !is_link && IsResultFileName(name))
        static_cast<std::vector<std::string>*>(context)->push_back(name);
}

// The result files in folder, by name.
std::vector<std::string> ResultNames(const std::string& folder) {
    std::vector<std::string> names;
    os::ListDirectoryUtf8(folder.c_str(), &CollectResultNames, &names);
    std::sort(names.begin(), names.end());
    return names;
}

// The result file's name that a 1006 datagram on socket names, "" when none
// comes within 5 s.
std::string NextResultName(os::socket_t socket) {
    char datagram[6000];
    os::SetReceiveTimeout(socket, 5000);
    const int n = os::ReceiveFrom(socket, datagram, sizeof datagram, nullptr, nullptr);
    if (n < 13) return std::string();
    std::uint32_t length = 0;
    std::memcpy(&length, datagram + 8, 4);  // little-endian on every system tested
    if (length == 0 || 12 + length > static_cast<std::uint32_t>(n)) return std::string();
    const std::string path(datagram + 12 + length - 1, datagram + n - 1);
    return path.substr(path.find_last_of("/\\") + 1);
}

template <typename Condition>
bool Eventually(Condition condition, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition()) return true;
        os::SleepMs(20);
    }
    return condition();
}

}  // namespace

// A client that asks for resources and never reads their files does not
// fill the data directory: the agent keeps the newest files up to its
// bound, removes every one past its age, and removes those of an earlier
// run at its start (by the name form alone: other files stay).
TEST_F(AgentFilesTest, ResultFilesAreBoundedInNumberAndAge) {
    const std::string song = MediaFile("results" OS_SEP "song.mp3", 100);
    const std::string leftover = m_data_dir + "OVMSResult" + std::string(32, 'a') + ".txt";
    const std::string other = m_data_dir + "OVMSResult" + std::string(32, 'g') + ".txt";
    ASSERT_TRUE(WriteBytes(leftover, "from an earlier run"));
    ASSERT_TRUE(WriteBytes(other, "not a result file's name"));
    KillAgent();
    m_options.results.max_files = 8;
    StartAgent();
    EXPECT_FALSE(os::PathExists(leftover.c_str()));
    EXPECT_TRUE(os::PathExists(other.c_str()));
    os::RemoveFileUtf8(other.c_str());
    ASSERT_EQ(Share(m_media + "results"), 0);

    const os::socket_t events = os::UdpSocket();
    std::uint16_t port = 0;
    ASSERT_TRUE(os::Bind(events, os::kLoopback, 0) && os::LocalAddress(events, nullptr, &port));
    std::vector<std::string> created;
    std::size_t most = 0;
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(Resource(song, "", port), 0);
        created.push_back(NextResultName(events));
        ASSERT_FALSE(created.back().empty()) << "no event for request " << i;
        most = std::max(most, ResultNames(m_data_dir).size());
    }
    std::vector<std::string> newest(created.end() - 8, created.end());
    std::sort(newest.begin(), newest.end());
    EXPECT_LE(most, 8u);
    EXPECT_EQ(ResultNames(m_data_dir), newest) << "the oldest go first";

    // Past their age, files go without any new request.
    KillAgent();
    m_options.results.max_age_ms = 300;
    StartAgent();
    EXPECT_TRUE(ResultNames(m_data_dir).empty()) << "removed at the start";
    ASSERT_EQ(Resource(song, "", port), 0);
    const std::string name = NextResultName(events);
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(Eventually([&] { return !os::PathExists((m_data_dir + name).c_str()); }, 10000));
    os::CloseSocket(events);
}

// Links planted in the data directory at the names the agent creates files
// under are never written through: the result file of a resource and the
// state file's temporary are new files with names nobody can guess.
TEST_F(AgentFilesTest, LinksPlantedInTheDataDirectoryAreNeverWrittenThrough) {
    const std::string song = MediaFile("planted" OS_SEP "song.mp3", 100);
    ASSERT_EQ(Share(m_media + "planted"), 0);
    const std::string victim = m_data_dir + "victim.txt";
    ASSERT_TRUE(WriteBytes(victim, "precious"));
    std::vector<std::string> planted;
    for (int i = 0; i <= 64; ++i)
        planted.push_back(m_data_dir + "OVMSResult" + std::to_string(i) + ".txt");
    planted.push_back(StatePath() + ".tmp");
    for (const std::string& name : planted) os::RemoveFileUtf8(name.c_str());
    for (const std::string& name : planted)
        if (!Link(victim, name, "")) GTEST_SKIP() << kNoLinks;

    const os::socket_t events = os::UdpSocket();
    ASSERT_NE(events, os::kNoSocket);
    std::uint16_t port = 0;
    ASSERT_TRUE(os::Bind(events, os::kLoopback, 0));
    ASSERT_TRUE(os::LocalAddress(events, nullptr, &port));
    os::SetReceiveTimeout(events, 5000);
    std::vector<std::string> results;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Resource(song, "", port), 0);
        char datagram[6000];
        const int got = os::ReceiveFrom(events, datagram, sizeof datagram - 1, nullptr, nullptr);
        ASSERT_GT(got, 12);
        datagram[got] = 0;
        std::int32_t path_bytes = 0;
        std::memcpy(&path_bytes, datagram + 8, 4);
        ASSERT_LT(12 + path_bytes, got);
        results.push_back(datagram + 12 + path_bytes - 1);
    }
    os::CloseSocket(events);
    ASSERT_EQ(Status(Exchange(Request("SetQuality", Line("Quality", "5")))), 0);

    EXPECT_EQ(ReadBytes(victim), "precious");
    EXPECT_NE(results[0], results[1]);
    for (const std::string& result : results) {
        EXPECT_NE(Canonical(result), Canonical(victim)) << result;
        // The one form of name that a client reads and deletes.
        EXPECT_TRUE(NamesResultFile(m_data_dir.c_str(), result.c_str())) << result;
        EXPECT_NE(ReadBytes(result).find("FilePath: "), std::string::npos) << result;
        os::RemoveFileUtf8(result.c_str());
    }
    // The state file is a file of its own, not the planted link renamed over it.
    EXPECT_NE(Canonical(StatePath()), Canonical(victim));
    EXPECT_NE(ReadBytes(StatePath()).find("\"quality\": 5"), std::string::npos);
    for (const std::string& name : planted) os::RemoveFileUtf8(name.c_str());
}

// Folders made beforehand at the names the agent once used for the files
// it creates (result files numbered from 1, the state file's ".tmp") stop
// nothing: the agent never creates a file under a name known in advance.
TEST_F(AgentFilesTest, NamesTakenBeforehandInTheDataDirectoryStopNothing) {
    const std::string song = MediaFile("taken" OS_SEP "song.mp3", 100);
    ASSERT_EQ(Share(m_media + "taken"), 0);
    std::vector<std::string> taken;
    for (int i = 0; i <= 16; ++i)
        taken.push_back(m_data_dir + "OVMSResult" + std::to_string(i) + ".txt");
    taken.push_back(StatePath() + ".tmp");
    for (const std::string& name : taken) ASSERT_TRUE(os::MakeDirectoryUtf8(name.c_str())) << name;

    EXPECT_EQ(Status(Exchange(Request("SetQuality", Line("Quality", "6")))), 0);
    EXPECT_NE(ReadBytes(StatePath()).find("\"quality\": 6"), std::string::npos);
    const os::socket_t events = os::UdpSocket();
    ASSERT_NE(events, os::kNoSocket);
    std::uint16_t port = 0;
    ASSERT_TRUE(os::Bind(events, os::kLoopback, 0));
    ASSERT_TRUE(os::LocalAddress(events, nullptr, &port));
    os::SetReceiveTimeout(events, 5000);
    ASSERT_EQ(Resource(song, "", port), 0);
    char datagram[6000];
    const int got = os::ReceiveFrom(events, datagram, sizeof datagram - 1, nullptr, nullptr);
    os::CloseSocket(events);
    for (const std::string& name : taken) os::RemoveDirectoryUtf8(name.c_str());
    ASSERT_GT(got, 12) << "no result event";
    datagram[got] = 0;
    std::int32_t path_bytes = 0;
    std::memcpy(&path_bytes, datagram + 8, 4);
    ASSERT_LT(12 + path_bytes, got);
    const std::string result = datagram + 12 + path_bytes - 1;
    EXPECT_NE(ReadBytes(result).find("FilePath: "), std::string::npos) << result;
    os::RemoveFileUtf8(result.c_str());
}

// A crash between writing the state file's temporary and renaming it
// leaves the temporary behind; the next start removes it, and nothing else.
TEST_F(AgentFilesTest, TemporariesACrashLeftAreRemovedAtTheNextStart) {
    KillAgent();
    const std::string left = StatePath() + ".0123456789abcdef0123456789abcdef.tmp";
    const std::string others[] = {StatePath() + ".tmp", StatePath() + ".0123.tmp",
                                  StatePath() + ".0123456789abcdef0123456789abcdeg.tmp",
                                  m_data_dir + "other.0123456789abcdef0123456789abcdef.tmp"};
    ASSERT_TRUE(WriteBytes(left, "{\"quality\": 1"));
    for (const std::string& other : others) ASSERT_TRUE(WriteBytes(other, "x"));
    StartAgent();
    EXPECT_FALSE(os::PathExists(left.c_str()));
    for (const std::string& other : others) {
        EXPECT_TRUE(os::PathExists(other.c_str())) << other;
        os::RemoveFileUtf8(other.c_str());
    }
}

// Links in a shared folder: two that lead back to the folder itself make no
// endless walk; links out of the share, or to excluded or hidden paths, are
// neither in the catalog nor served; a link to a shared file adds nothing.
// An exclusion named through a link to the share excludes what it leads to.
TEST_F(AgentFilesTest, ScanFollowsNoLoopAndNoLinkOutOfTheShare) {
    const std::string share = m_media + "loops";
    os::MakeDirectoryUtf8(share.c_str());
    const std::string song = MediaFile("loops" OS_SEP "a.mp3", 100);
    MediaFile("loops" OS_SEP "private" OS_SEP "c.mp3", 100);
    MediaFile("loops" OS_SEP "hidden.mp3", 100);
    MediaFile("loops" OS_SEP "secret" OS_SEP "d.mp3", 100);
    const std::string alias = m_media + "loops-alias";  // beside the share, leading to it
    const std::string outside = m_data_dir + "loops-outside";
    os::MakeDirectoryUtf8(outside.c_str());
    ASSERT_TRUE(WriteBytes(outside + OS_SEP "b.mp3", std::string(100, 'b')));
    const std::string s = share + OS_SEP;
    for (const char* name : {"loop1", "loop2", "out", "ex", "hid.mp3", "alias.mp3"})
        Unlink(s + name);
    Unlink(alias);
    if (!Link(share, alias, OS_SEP "a.mp3") || !Link(share, s + "loop1", OS_SEP "a.mp3") ||
        !Link(share, s + "loop2", OS_SEP "a.mp3") || !Link(outside, s + "out", OS_SEP "b.mp3") ||
        !Link(s + "private", s + "ex", "") || !Link(s + "hidden.mp3", s + "hid.mp3", "") ||
        !Link(song, s + "alias.mp3", ""))
        GTEST_SKIP() << kNoLinks;
    ASSERT_EQ(Share(share, "private|" + alias + OS_SEP "secret"), 0);
    ASSERT_EQ(Status(Exchange(Request("HideSharingFiles", Line("FilePath", s + "hidden.mp3")))), 0);
    ASSERT_TRUE(ScanSettles()) << CatalogCount() << " files found so far";
    EXPECT_EQ(CatalogCount(), 1);  // a.mp3 alone

    const std::string root = FolderUrl(Url(song));
    ASSERT_FALSE(root.empty());
    for (const char* name : {"out/b.mp3", "ex/c.mp3", "hid.mp3", "secret/d.mp3"}) {
        EXPECT_EQ(Url(s + name), "") << name;
        std::string body;
        EXPECT_EQ(HttpGet(root + name, "", &body), 404) << name;
    }
    std::string body;
    EXPECT_EQ(HttpGet(root + "loop1/loop2/a.mp3", "", &body), 200);
    EXPECT_EQ(HttpGet(root + "alias.mp3", "", &body), 200);
}

// A change whose state file cannot be written is answered with 500 and not
// made: what the agent answers afterwards is what a restart would find.
TEST_F(AgentFilesTest, AChangeThatCannotBeSavedIsNotApplied) {
    MediaFile("unsaved" OS_SEP "a.mp3", 100);
    ASSERT_EQ(Status(Exchange(Request("SetQuality", Line("Quality", "3")))), 0);
    // A folder where the state file is: the rename over it fails.
    ASSERT_TRUE(os::RemoveFileUtf8(StatePath().c_str()));
    ASSERT_TRUE(os::MakeDirectoryUtf8(StatePath().c_str()));
    EXPECT_EQ(Status(Exchange(Request("SetQuality", Line("Quality", "9")))),
              agent::kStatusStateNotSaved);
    EXPECT_EQ(Field(Exchange(Request("GetQuality")), "QUALITY"), "3");
    EXPECT_EQ(Share(m_media + "unsaved"), agent::kStatusStateNotSaved);
    EXPECT_EQ(Url(m_media + "unsaved" OS_SEP "a.mp3"), "");
    EXPECT_EQ(Status(Exchange(Request("PauseScanFolder"))), agent::kStatusStateNotSaved);
    EXPECT_NE(Field(Exchange(Request("QueryScanState")), "SCANSTATE"), "2");  // not paused
    KillAgent();
    EXPECT_TRUE(os::RemoveDirectoryUtf8(StatePath().c_str()));
}

// Anyone may hide files (the protocol has no accounts), so the hidden list
// is bounded in entries and bytes with its own status, the state file stays
// far below its bound, sharing goes on working, also after a restart, and
// the extension commands list every hide and undo any.
TEST_F(AgentFilesTest, TheHiddenListIsBoundedListedAndUndone) {
    const std::string song = MediaFile("hides" OS_SEP "song.mp3", 100);
    ASSERT_EQ(Share(m_media + "hides"), 0);
    auto hide = [&](const std::string& path) {
        return Status(Exchange(Request("HideSharingFiles", Line("FilePath", path))));
    };
    auto extension = [&](int command, const std::string& parameter, int size) {
        return Exchange(Request("Extension", Line("ExtCmd", std::to_string(command)) +
                                                 Line("ExtParam", parameter) +
                                                 Line("ExtBufSize", std::to_string(size))));
    };
    // Every entry, paged with a buffer of size bytes.
    auto list = [&](int size, std::size_t* total) {
        std::vector<std::string> entries;
        for (int page = 0; page < 5000; ++page) {
            const std::string reply =
                extension(agent::kExtListHidden, std::to_string(entries.size()), size);
            if (Status(reply) != 0) break;
            const std::string text = Field(reply, "ExtBuf");
            const std::size_t before = entries.size();
            EXPECT_TRUE(tools::ParseHiddenPage(text, total, &entries)) << text;
            const std::size_t on_page = entries.size() - before;
            // It fits the buffer, or it is one entry, too long, whose size
            // ExtBufSize tells.
            EXPECT_TRUE(
                text.size() < static_cast<std::size_t>(size) ||
                (on_page == 1 && Field(reply, "ExtBufSize") == std::to_string(text.size() + 1)))
                << text.size() << " bytes, " << on_page << " entries";
            if (on_page == 0) break;
            if (entries.size() >= *total) break;
        }
        return entries;
    };

    // Bounded in bytes: the longest paths fill it in fewer entries; undone,
    // they leave the room.
    std::vector<std::string> longest;
    for (int i = 0; i < 100; ++i) {
        std::string path = m_media + "l" OS_SEP + std::to_string(i) + OS_SEP;
        path += std::string(agent::kMaxHiddenPathBytes - path.size(), 'x');
        const int status = hide(path);
        if (status != 0) {
            EXPECT_EQ(status, agent::kStatusTooManyHidden);
            break;
        }
        longest.push_back(path);
    }
    EXPECT_EQ(longest.size(), agent::kMaxHiddenBytes / agent::kMaxHiddenPathBytes);
    for (const std::string& path : longest)
        EXPECT_EQ(Status(extension(agent::kExtUnhide, path, 64)), 0);

    const std::string base = m_media + "h" OS_SEP;  // absolute, as every path must be
    const std::string long_path = base + std::string(agent::kMaxHiddenPathBytes - base.size(), 'x');
    ASSERT_EQ(long_path.size(), agent::kMaxHiddenPathBytes);
    struct Case {
        std::string path;
        int status;
    };
    const Case cases[] = {
        {long_path, 0},
        {long_path + "y", agent::kStatusTooManyHidden},
        // The list codes '|' and '%' and reads them back.
        {base + "a|b", 0},
        {base + "a%7Cb", 0},
        {base + "100%", 0},
        {base + "a\rb", agent::kStatusNotListable},
        {base + "a,b", 0},  // a hidden entry is listed after '|', so ',' is fine
        {"relative", agent::kStatusNotAbsolute},
    };
    for (const Case& c : cases) EXPECT_EQ(hide(c.path), c.status) << c.path.substr(0, 40);
    std::vector<std::string> hidden = {long_path, base + "a|b", base + "a%7Cb", base + "100%",
                                       base + "a,b"};
    int refused = 0;
    for (std::size_t i = hidden.size(); i < agent::kMaxHidden + 10; ++i) {
        const std::string path = base + std::to_string(i);
        const int status = hide(path);
        if (status == 0) hidden.push_back(path);
        if (status == agent::kStatusTooManyHidden) ++refused;
    }
    EXPECT_EQ(hidden.size(), agent::kMaxHidden);
    EXPECT_EQ(refused, 10);
    EXPECT_EQ(hide(hidden[5]), 0) << "hiding again what is hidden changes nothing";
    std::printf("hidden list full: %zu entries, %d refused, state file %lld bytes\n", hidden.size(),
                refused, static_cast<long long>(os::FileSizeUtf8(StatePath().c_str())));
    EXPECT_LT(os::FileSizeUtf8(StatePath().c_str()), 1 << 20);
    EXPECT_EQ(Share(m_media + "hides"), 0);
    ASSERT_EQ(hide(song), agent::kStatusTooManyHidden);

    std::size_t total = 0;
    EXPECT_TRUE(list(8192, &total) == hidden);
    EXPECT_EQ(total, agent::kMaxHidden);
    EXPECT_TRUE(list(64, &total) == hidden) << "one entry a page at least";

    // Undone: the room is there again; a path not hidden is not found.
    EXPECT_EQ(Status(extension(agent::kExtUnhide, hidden[1], 64)), 0);
    EXPECT_EQ(Status(extension(agent::kExtUnhide, hidden[1], 64)), agent::kStatusNotFound);
    EXPECT_EQ(hide(song), 0);
    EXPECT_EQ(Url(song), "");
    KillAgent();
    StartAgent();
    EXPECT_EQ(Share(m_media + "hides"), 0);
    EXPECT_EQ(Status(extension(agent::kExtUnhide, song, 64)), 0);
    EXPECT_NE(Url(song), "");
    hidden.erase(hidden.begin() + 1);
    EXPECT_TRUE(list(8192, &total) == hidden);
}

// Whatever the requests set, the state file stays within its budget, far
// below the bound that a start accepts: a change past it is refused with its
// own status, a change that shrinks the state still goes through, and the
// agent starts again on what it wrote.
TEST_F(AgentFilesTest, TheStateFileStaysWithinItsBudget) {
    // Control characters take six bytes each in the file ("\u0001").
    const std::string exclusion(15000, '\x01');
    std::vector<std::string> shared;
    int status = 0;
    os::MakeDirectoryUtf8((m_media + "budget").c_str());
    for (int i = 0; i < 100 && status == 0; ++i) {
        const std::string folder = m_media + "budget" OS_SEP + std::to_string(i);
        MediaFile("budget" OS_SEP + std::to_string(i) + OS_SEP "a.mp3", 10);
        status = Share(folder, exclusion);
        if (status == 0) shared.push_back(folder);
    }
    EXPECT_EQ(status, agent::kStatusStateFull);
    ASSERT_GT(shared.size(), 10u);
    const std::int64_t size = os::FileSizeUtf8(StatePath().c_str());
    std::printf("state budget: %zu folders, state file %lld bytes\n", shared.size(),
                static_cast<long long>(size));
    EXPECT_LE(size, static_cast<std::int64_t>(agent::kStateBudgetBytes));
    EXPECT_EQ(Status(Exchange(Request("RemoveFolderByName", Line("Folder", shared.back())))), 0);
    KillAgent();
    StartAgent();
    EXPECT_EQ(Share(shared.front()), 0);
}

// A state file that is damaged, of the wrong shape, out of range or not a
// file stops the start with a reason, and is left as it was.
TEST_F(AgentFilesTest, ADamagedStateFileStopsTheStartAndIsLeftUntouched) {
    KillAgent();
    struct Case {
        std::string bytes;
        const char* reason;  // a word the error names
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const Case cases[] = {
        {"{\"folders\": 5}", "folders"},
        {"{\"folders\": {\"path\": \"/m\"}}", "folders"},
        {"{\"quality\": 1e20}", "quality"},
        {"{\"server_state\": 3000000000}", "server_state"},
        {"{\"friendly_name\": {\"a\": 1}}", "friendly_name"},
        {"{\"folders\": " + deep + "}", "nest"},
        {"{\"udn\": \"uuid:1\"", "JSON"},
        {std::string(agent::kMaxStateFileBytes + 1, ' '), "large"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteBytes(StatePath(), c.bytes));
        agent::CAgentOptions options = m_options;
        agent::CAgent agent(options);
        EXPECT_FALSE(agent.Start()) << c.reason;
        EXPECT_NE(agent.Error().find(c.reason), std::string::npos) << agent.Error();
        EXPECT_NE(agent.Error().find(agent::kStateFileName), std::string::npos) << agent.Error();
        agent.Stop();
        EXPECT_TRUE(ReadBytes(StatePath()) == c.bytes) << c.reason;
    }
    os::RemoveFileUtf8(StatePath().c_str());
    if (os::PathExists("/dev/zero") && os::MakeSymbolicLink("/dev/zero", StatePath().c_str())) {
        agent::CAgentOptions options = m_options;
        agent::CAgent agent(options);
        EXPECT_FALSE(agent.Start());
        EXPECT_NE(agent.Error().find("regular"), std::string::npos) << agent.Error();
        agent.Stop();
        os::RemoveFileUtf8(StatePath().c_str());
    }
    StartAgent();
}

// Names that are not UTF-8 (a Linux file name is bytes) survive a restart
// byte for byte: the folder stays shared and removable, the hidden file
// stays hidden.
TEST_F(AgentFilesTest, NamesThatAreNotUtf8SurviveARestart) {
    const std::string folder = m_media +
                               "n\xFF"
                               "o";
    os::MakeDirectoryUtf8(folder.c_str());
    const std::string song = MediaFile(
        "n\xFF"
        "o" OS_SEP "s.mp3",
        100);
    const std::string hidden = MediaFile(
        "n\xFF"
        "o" OS_SEP "h\xFE.mp3",
        100);
    std::string listed;
    os::ListDirectoryUtf8(
        m_media.c_str(),
        [](void* context, const char* name, bool, bool, std::int64_t) {
            if (name[0] == 'n') *static_cast<std::string*>(context) = name;
        },
        &listed);
    if (listed !=
        "n\xFF"
        "o")
        GTEST_SKIP()
            << "file names on this system are UTF-16: bytes that are no UTF-8 name no file";
    ASSERT_EQ(Share(folder), 0);
    ASSERT_EQ(Status(Exchange(Request("HideSharingFiles", Line("FilePath", hidden)))), 0);
    ASSERT_NE(Url(song), "");
    ASSERT_EQ(Url(hidden), "");
    KillAgent();
    StartAgent();
    EXPECT_NE(Url(song), "");
    EXPECT_EQ(Url(hidden), "");
    EXPECT_EQ(Status(Exchange(Request("RemoveFolderByName", Line("Folder", folder)))), 0);
}

// A relative path would be taken from the agent's own working directory,
// which the host knows nothing of: every request that names a path refuses
// one with its own status, and changes nothing.
TEST_F(AgentFilesTest, RelativePathsAreRefusedWithTheirOwnStatus) {
    const std::string song = MediaFile("relative" OS_SEP "a.mp3", 100);
    ASSERT_EQ(Share(m_media + "relative"), 0);
    struct CCase {
        const char* function;
        std::string lines;
    };
    const CCase cases[] = {
        {"ShareFolder", Line("Folder", "relative")},
        {"ShareFolder", Line("Folder", "." OS_SEP "relative")},
        {"ShareFolderEx", Line("Folder", "relative") + Line("NonShareFolderList", "")},
        {"RemoveFolderByName", Line("Folder", "relative")},
        {"HideSharingFiles", Line("FilePath", "relative" OS_SEP "a.mp3")},
        {"GetURLfromPath", Line("FilePath", "relative" OS_SEP "a.mp3")},
        {"GetVirtualURLfromPath", Line("FilePath", "a.mp3")},
        {"GetResfromPath",
         Line("FilePath", "a.mp3") + Line("ClientPort", "0") + Line("TNFilePath", "")},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(Status(Exchange(Request(c.function, c.lines))), agent::kStatusNotAbsolute)
            << c.function << " " << c.lines;
    const std::string folders = Exchange(Request("QuerySharedFolders"));
    EXPECT_EQ(Field(folders, "COUNT"), "1") << folders;
    EXPECT_FALSE(Url(song).empty());  // the absolute path still works, nothing was hidden
}

// A folder unshared while the scan walks it is walked no further: at most
// the file in hand is still reported, and the pass that follows at once
// leaves its files out of the catalog.  Only a whole pass is summed up.
TEST_F(AgentFilesTest, UnsharingDuringAScanStopsThatFoldersScanAtOnce) {
    const std::string folder = m_media + "unshared-during-scan";
    for (int i = 0; i < 200; ++i)
        MediaFile("unshared-during-scan" OS_SEP "t" + std::to_string(i) + ".mp3", 100);
    agent::CMutex mutex;
    agent::CAgentState rules;
    agent::CSharedFolder shared;
    shared.path = folder;
    ASSERT_TRUE(agent::RecordRoot(&shared));  // as sharing it does
    rules.folders.push_back(shared);
    std::atomic<int> found{0}, passes{0};
    std::atomic<std::size_t> last_files{9999};
    agent::CScanner scanner(
        [&] {
            agent::CLock lock(mutex);
            return rules;
        },
        [&](const agent::CMediaFile&) { ++found; }, 5);
    scanner.SetPassDone([&](const agent::CPassSummary& summary) {
        last_files = summary.files;
        ++passes;
    });
    ASSERT_TRUE(scanner.Start(false));
    scanner.Rescan();
    for (int i = 0; i < 2000 && found < 5; ++i) os::SleepMs(10);
    ASSERT_GE(found.load(), 5);
    {
        agent::CLock lock(mutex);
        rules.folders.clear();
    }
    scanner.Rescan();
    const int at_unshare = found;
    for (int i = 0; i < 2000 && scanner.State() != agent::kScanIdle; ++i) os::SleepMs(10);
    ASSERT_EQ(scanner.State(), agent::kScanIdle);
    EXPECT_LE(found - at_unshare, 1) << "files reported after the folder was unshared";
    EXPECT_LT(found.load(), 200);
    EXPECT_EQ(scanner.Count(), 0u);
    EXPECT_EQ(passes.load(), 1) << "the pass cut short is not summed up";
    EXPECT_EQ(last_files.load(), 0u);
    scanner.Stop();
}

namespace {

// A WAV head that tells a duration of seconds (1000 bytes a second), and
// its data.
std::string WavOf(int seconds) {
    auto le32 = [](std::uint32_t v) {
        std::string text(4, '\0');
        for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return text;
    };
    const std::uint32_t data = static_cast<std::uint32_t>(seconds) * 1000;
    const std::string fmt =
        std::string("\x01\0\x01\0", 4) + le32(8000) + le32(1000) + std::string("\x01\0\x08\0", 4);
    return "RIFF" + le32(36 + data) + "WAVE" + "fmt " + le32(16) + fmt + "data" + le32(data) +
           std::string(data, '\0');
}

}  // namespace

// The catalog's version moves on with every pass that changed the catalog
// (a file added, resized or gone) and with no other; every file's facts
// are read, those beyond the first thousand a pass finds once the catalog
// is whole; the catalog is in the order of its paths, each path once.
TEST_F(AgentFilesTest, ScanVersionFollowsTheCatalogAndEveryFileGetsItsFacts) {
    const std::string folder = m_media + "versions";
    os::MakeDirectoryUtf8(folder.c_str());
    std::vector<std::string> left;  // by an earlier run
    os::ListDirectoryUtf8(
        folder.c_str(),
        [](void* context, const char* name, bool, bool, std::int64_t) {
            static_cast<std::vector<std::string>*>(context)->push_back(name);
        },
        &left);
    for (const std::string& name : left) os::RemoveFileUtf8((folder + OS_SEP + name).c_str());
    std::map<std::string, std::int64_t> expected;  // path -> duration
    auto write = [&](int i, int seconds) {
        const std::string path = folder + OS_SEP "w" + std::to_string(10000 + i) + ".wav";
        ASSERT_TRUE(WriteBytes(path, WavOf(seconds)));
        expected[path] = seconds * 1000;
    };
    for (int i = 0; i < 1100; ++i) write(i, 1 + i % 5);
    agent::CAgentState rules;
    agent::CSharedFolder shared;
    shared.path = folder;
    ASSERT_TRUE(agent::RecordRoot(&shared));
    rules.folders.push_back(shared);
    agent::CScanner scanner([&] { return rules; }, nullptr, 0);
    ASSERT_TRUE(scanner.Start(false));
    struct Step {
        const char* what;
        std::function<void()> change;
        bool moves;
    };
    const std::string first = folder + OS_SEP "w10000.wav";
    const Step steps[] = {
        {"the first pass", [] {}, true},
        {"nothing changed", [] {}, false},
        {"a file added", [&] { write(2000, 4); }, true},
        {"a file resized", [&] { write(0, 9); }, true},
        {"a file gone",
         [&] {
             Unlink(first);
             expected.erase(first);
         },
         true},
        {"nothing changed again", [] {}, false},
    };
    for (const Step& step : steps) {
        step.change();
        const std::uint32_t before = scanner.Version();
        scanner.Rescan();
        for (int i = 0; i < 3000 && scanner.State() != agent::kScanIdle; ++i) os::SleepMs(10);
        ASSERT_EQ(scanner.State(), agent::kScanIdle) << step.what;
        EXPECT_EQ(scanner.Version() != before, step.moves) << step.what;
        const std::shared_ptr<const agent::CCatalog> catalog = scanner.Catalog();
        ASSERT_EQ(catalog->size(), expected.size()) << step.what;
        std::size_t i = 0;
        for (const auto& file : expected) {  // in the order of the paths
            const agent::CMediaFile& got = (*catalog)[i++];
            ASSERT_EQ(got.path, file.first) << step.what;
            EXPECT_TRUE(got.probed) << step.what << " " << got.path;
            EXPECT_EQ(got.info.duration_ms, file.second) << step.what << " " << got.path;
        }
    }
    scanner.Stop();
}

// A pass cut short by a change of the rules keeps what it reported in the
// catalog, and the catalog's version moves on with it: a tree built
// before the file was found must be built again, even when the pass that
// follows finds the same files.
TEST_F(AgentFilesTest, FilesOfAPassCutShortMoveTheVersionOn) {
    const std::string folder = m_media + "cut-short";
    os::MakeDirectoryUtf8(folder.c_str());
    MediaFile("cut-short" OS_SEP "only.mp3", 100);
    agent::CAgentState rules;
    agent::CSharedFolder shared;
    shared.path = folder;
    ASSERT_TRUE(agent::RecordRoot(&shared));
    rules.folders.push_back(shared);
    std::atomic<int> found{0};
    agent::CScanner* scanner_of_callback = nullptr;
    agent::CScanner scanner([&] { return rules; },
                            [&](const agent::CMediaFile&) {
                                if (found++ == 0) scanner_of_callback->Rescan();  // cut it short
                            },
                            0);
    scanner_of_callback = &scanner;
    const std::uint32_t before = scanner.Version();
    ASSERT_TRUE(scanner.Start(false));
    scanner.Rescan();
    for (int i = 0; i < 2000 && (found == 0 || scanner.State() != agent::kScanIdle); ++i)
        os::SleepMs(10);
    ASSERT_EQ(scanner.State(), agent::kScanIdle);
    EXPECT_EQ(found.load(), 1) << "reported once, by the pass cut short";
    EXPECT_EQ(scanner.Count(), 1u);
    EXPECT_NE(scanner.Version(), before);
    scanner.Stop();
}
