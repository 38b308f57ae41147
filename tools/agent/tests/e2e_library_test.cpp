// The library against the reference agent, in one process: every operation
// once, the agent killed and started again, the listener brought back by
// the library's restart request, events from a scan and a resource look-up
// reaching the host's handler; and the agent's answers to bad requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "OVRUDidado.h"
#include "os/os.h"
#include "os/testing.h"
#include "tools/agent/Agent.h"
#include "tools/agent/tests/AgentFixture.h"

namespace {

typedef std::basic_string<OV_WCHAR> wstring;

// UTF-16 never needs more units than UTF-8 needs bytes, so the text's size plus one for the zero
// is room enough. The returned count includes that zero and one is taken off: "p\xC3\xA9" is three
// bytes and gives three units, so a size of 2. A failed conversion gives an empty string.
wstring Wide(const std::string& text) {
    wstring wide(text.size() + 1, 0);
    const int units = os::Utf8ToUtf16(text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(units > 0 ? static_cast<std::size_t>(units - 1) : 0);
    return wide;
}

// The inverse of Wide, through a fixed buffer. A conversion that fails gives an empty string.
std::string Narrow(const OV_WCHAR* text) {
    char buffer[8192];
    return os::Utf16ToUtf8(text, -1, buffer, sizeof buffer) > 0 ? std::string(buffer)
                                                                : std::string();
}

// Keeps a copy of the events the library reports, so that a test can wait for one. The callbacks
// and the waiting test may run on different threads, so the list is touched only under the mutex.
// The numbers handed to Record must equal the MS_EVENT_ constants that tests pass to WaitFor.
class CRecordingHandler : public IOV_MS_EventHandler {
public:
    void OnNotifyPath1(int status, const OV_WCHAR* path) override {
        Record(1001, status, path, nullptr);
    }
    void OnNotifyPath2(int status, const OV_WCHAR* path) override {
        Record(1002, status, path, nullptr);
    }
    void OnNotifyPath3(int status, const OV_WCHAR* path) override {
        Record(1003, status, path, nullptr);
    }
    void OnNotifyPath4(int status, const OV_WCHAR* path) override {
        Record(1004, status, path, nullptr);
    }
    void OnNotifyServerWakeUP(int status) override { Record(1005, status, nullptr, nullptr); }
    // Nothing is stored here, so WaitFor can never find a reserved event.
    void OnNotifyReserved(int) override {}
    void OnNotifyPathResult(int status, const OV_WCHAR* path, const OV_WCHAR* result) override {
        Record(1006, status, path, result);
    }

    struct CEvent {
        int type, status;
        std::string path, result;
    };
    // Waits up to 10 s for an event of the type whose path ends in suffix.
    bool WaitFor(int type, const std::string& suffix, CEvent* out) {
        // 200 rounds of 50 ms make the 10 s. Events are not removed once found, so one that came
        // before the call is seen at once, and a second call with the same arguments gives the
        // same first match.
        for (int i = 0; i < 200; ++i) {
            os::LockMutex(m_mutex);
            for (const CEvent& event : m_events)
                if (event.type == type && event.path.size() >= suffix.size() &&
                    event.path.compare(event.path.size() - suffix.size(), suffix.size(), suffix) ==
                        0) {
                    *out = event;
                    // The event has been copied while the lock was held. A reference into the list
                    // would not do, since the next push_back may move its elements.
                    os::UnlockMutex(m_mutex);
                    return true;
                }
            // The mutex must be free during the sleep, or Record could not add the event that is
            // waited for.
            os::UnlockMutex(m_mutex);
            os::SleepMs(50);
        }
        return false;
    }
    CRecordingHandler() : m_mutex(os::NewMutex()) {}
    // No callback may come after this, so a test has to release the server before its handler goes
    // out of scope.
    ~CRecordingHandler() { os::FreeMutex(m_mutex); }

private:
    void Record(int type, int status, const OV_WCHAR* path, const OV_WCHAR* result) {
        // The texts are converted and copied before the lock is taken. The event owns them, so it
        // does not depend on the library's pointers after the callback returns. A null path or
        // result is stored as an empty string.
        CEvent event{type, status, path ? Narrow(path) : std::string(),
                     result ? Narrow(result) : std::string()};
        os::LockMutex(m_mutex);
        m_events.push_back(event);
        os::UnlockMutex(m_mutex);
    }
    os::mutex_t m_mutex;
    std::vector<CEvent> m_events;
};

class LibraryAgentTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        ASSERT_EQ(CreateMediaServer(nullptr, &m_server), MS_RC_OK);
        // The data directory comes from the fixture, so the base SetUp has to run first. The
        // library has to be pointed at it before a test makes its first request.
        UseDataDirectory(m_server, m_data_dir);
    }
    void TearDown() override {
        // Tests that set a handler release the server themselves and leave null here. The others
        // are released now, while the fixture is still up.
        if (m_server != nullptr) m_server->Release();
        AgentFixture::TearDown();
    }
    // Repeats the query until the library reaches the agent again (a lost
    // connection costs one result, a failed connect one more), up to 5 s.
    int UntilConnected(const std::function<int()>& operation) {
        int result = MS_RC_NOT_CONNECTED;
        // 50 tries with 100 ms between them make the 5 s. Any result other than
        // MS_RC_NOT_CONNECTED ends the loop, errors included, so the caller still has to check it.
        for (int i = 0; i < 50 && result == MS_RC_NOT_CONNECTED; ++i) {
            result = operation();
            if (result == MS_RC_NOT_CONNECTED) os::SleepMs(100);
        }
        return result;
    }

    IOV_MS_MediaServer* m_server = nullptr;
};

}  // namespace

TEST_F(LibraryAgentTest, EveryOperationOnce) {
    const std::string song = MediaFile("music" OS_SEP "song.mp3", 3000);
    const std::string secret = MediaFile("music" OS_SEP "private" OS_SEP "secret.mp3", 3000);
    const std::string clip = MediaFile("video" OS_SEP "clip.mp4", 5000);
    MediaFile("video" OS_SEP "hidden.mp4", 5000);
    const std::string music = m_media + "music";
    const std::string video = m_media + "video";
    IOV_MS_MediaServer* s = m_server;

    EXPECT_EQ(s->AddRef(), 1);
    EXPECT_EQ(s->StartMediaServer(), MS_RC_OK);
    int state = -1;
    ASSERT_EQ(s->GetServerState(&state), MS_RC_OK);
    EXPECT_EQ(state, 1);

    // Folders: narrow and UTF-16, plain and with exclusions.
    EXPECT_EQ(s->ShareFolder(music.c_str()), MS_RC_OK);
    EXPECT_EQ(s->ShareFolder(Wide(video).c_str()), MS_RC_OK);
    // Both folders are already shared by the calls above. Sharing them again changes their
    // exclusions and adds no entry, so the count below stays 2 with music first and video second.
    EXPECT_EQ(s->ShareFolderEx(music.c_str(), "private"), MS_RC_OK);
    EXPECT_EQ(s->ShareFolderEx(Wide(video).c_str(), Wide("").c_str()), MS_RC_OK);
    EXPECT_EQ(s->HideSharingFiles((video + OS_SEP "hidden.mp4").c_str()), MS_RC_OK);
    EXPECT_EQ(s->HideSharingFiles(Wide(secret).c_str()), MS_RC_OK);
    int count = 0;
    const char** list = nullptr;
    ASSERT_EQ(s->QuerySharedFolders(&count, &list), MS_RC_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::string(list[0]), music);
    const OV_WCHAR** wlist = nullptr;
    ASSERT_EQ(s->QuerySharedFolders(&count, &wlist), MS_RC_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(Narrow(wlist[1]), video);
    const char** first = nullptr;
    const char** second = nullptr;
    ASSERT_EQ(s->QuerySharedFoldersEx(&count, &first, &second), MS_RC_OK);
    ASSERT_EQ(count, 2);
    // The exclusion was given as the bare name "private" and comes back as a full path under its
    // folder. The two lists run in parallel: entry i of the second belongs to folder i of the
    // first, and is empty for a folder without exclusions.
    EXPECT_EQ(std::string(second[0]), music + OS_SEP "private");
    const OV_WCHAR** wfirst = nullptr;
    const OV_WCHAR** wsecond = nullptr;
    ASSERT_EQ(s->QuerySharedFoldersEx(&count, &wfirst, &wsecond), MS_RC_OK);
    EXPECT_EQ(Narrow(wfirst[1]), video);
    EXPECT_EQ(Narrow(wsecond[1]), "");

    // Sizes and settings.
    EXPECT_EQ(s->SetMinimumSize(10, 20, 30), MS_RC_OK);
    int audio = 0, video_size = 0, image = 0;
    ASSERT_EQ(s->GetMinimumSize(&audio, &video_size, &image), MS_RC_OK);
    // The three sizes are folded into one number so that a swapped pair shows: 10, 20, 30 give
    // 102030, while 20, 10, 30 would give 201030.
    EXPECT_EQ(audio * 10000 + video_size * 100 + image, 10 * 10000 + 20 * 100 + 30);
    int value = -1;
    ASSERT_EQ(s->QueryNetworkStatus(&value), MS_RC_OK);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(s->GetStreamState(&value), MS_RC_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(s->SetQuality(7), MS_RC_OK);
    ASSERT_EQ(s->GetQuality(&value), MS_RC_OK);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(s->NotifyAuthorizationChange(), MS_RC_OK);
    EXPECT_EQ(s->ServerSetAwayModeKeyValue(1), MS_RC_OK);
    bool wmp = true;
    EXPECT_EQ(s->QueryWMPStatus(&wmp), MS_RC_OK);
    EXPECT_FALSE(wmp);
    EXPECT_EQ(s->AddService("http", 8080, "/upnp", 1), MS_RC_OK);
    EXPECT_EQ(s->RemoveService(1), MS_RC_OK);
    // The service went with the call before, so the same id is now unknown.
    EXPECT_EQ(s->RemoveService(1), agent::kStatusNotFound);

    // URLs: served, with a byte range; the excluded and hidden files are not.
    char url[OV_MS_URL_BUFFER_SIZE] = {0};
    ASSERT_EQ(s->GetURLfromPath(song.c_str(), url), MS_RC_OK);
    std::string body;
    ASSERT_EQ(HttpGet(url, "", &body), 200) << url;
    EXPECT_EQ(body.size(), 3000u);
    // Both ends of a byte range are included, so 10-19 is ten bytes.
    ASSERT_EQ(HttpGet(url, "bytes=10-19", &body), 206);
    std::string expected;
    for (int i = 10; i < 20; ++i)
        expected += static_cast<char>(i * 7 % 251);  // the sample files' byte pattern
    EXPECT_EQ(body, expected);
    // The file has 3000 bytes, so a range starting at 5000 holds nothing and is answered with 416.
    EXPECT_EQ(HttpGet(url, "bytes=5000-", &body), 416);
    // This file is both in the excluded folder and hidden by name, and either is reason enough to
    // refuse it a URL.
    EXPECT_EQ(s->GetURLfromPath(secret.c_str(), url), agent::kStatusNotFound);
    OV_WCHAR wurl[OV_MS_WURL_UNITS] = {0};
    ASSERT_EQ(s->GetURLfromPath(Wide(clip).c_str(), wurl), MS_RC_OK);
    // A range without a start counts from the end, so this asks for the last 100 of the 5000
    // bytes.
    ASSERT_EQ(HttpGet(Narrow(wurl), "bytes=-100", &body), 206);
    EXPECT_EQ(body.size(), 100u);
    ASSERT_EQ(s->GetVirtualURLfromPath(song.c_str(), url), MS_RC_OK);
    EXPECT_EQ(HttpGet(url, "", &body), 200);
    ASSERT_EQ(s->GetVirtualURLfromPath(Wide(clip).c_str(), wurl), MS_RC_OK);
    EXPECT_NE(Narrow(wurl).find("/virtual/"), std::string::npos);

    // Resources, identity, scan, logs, extensions.
    const unsigned char thumbnail[] = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_EQ(s->GetResfromPath(song.c_str(), thumbnail, sizeof thumbnail), MS_RC_OK);
    // A null thumbnail of size 0 is a valid request.
    EXPECT_EQ(s->GetResfromPath(Wide(clip).c_str(), nullptr, 0), MS_RC_OK);
    char udn[OV_MS_UDN_BUFFER_SIZE] = {0};
    ASSERT_EQ(s->GetUDN(udn), MS_RC_OK);
    EXPECT_EQ(std::string(udn).compare(0, 5, "uuid:"), 0);
    EXPECT_EQ(s->SetFriendlyName("Living room"), MS_RC_OK);
    char name[OV_MS_FRIENDLY_NAME_BUFFER_SIZE] = {0};
    ASSERT_EQ(s->GetFriendlyName(name), MS_RC_OK);
    EXPECT_STREQ(name, "Living room");
    EXPECT_EQ(s->SetFriendlyName(Wide("Salle \xC3\xA0 manger").c_str()), MS_RC_OK);
    OV_WCHAR wname[OV_MS_WFRIENDLY_NAME_UNITS] = {0};
    ASSERT_EQ(s->GetFriendlyName(wname), MS_RC_OK);
    EXPECT_EQ(Narrow(wname), "Salle \xC3\xA0 manger");
    EXPECT_EQ(s->SetSimPath("/sim"), MS_RC_OK);
    EXPECT_EQ(s->SetSimPath(Wide("/sim2").c_str()), MS_RC_OK);
    EXPECT_EQ(s->SetProcessPriority(2), MS_RC_OK);
    EXPECT_EQ(s->PauseScanFolder(), MS_RC_OK);
    EXPECT_EQ(s->ResumeScanFolder(), MS_RC_OK);
    ASSERT_EQ(s->QueryScanState(&value), MS_RC_OK);
    // How far the resumed scan has come depends on timing, so only the lower bound can be checked.
    EXPECT_GE(value, agent::kScanIdle);
    EXPECT_EQ(s->SetLogState(3), MS_RC_OK);
    ASSERT_EQ(s->GetLogState(&value), MS_RC_OK);
    EXPECT_EQ(value, 3);
    char ext[64] = {0};
    // The size goes in as the buffer's room and comes back as the bytes used, the closing zero
    // included: "ping" gives 5. The wide form below counts bytes too, not units, so two letters
    // and the zero give 6.
    int ext_size = sizeof ext;
    ASSERT_EQ(s->Extension(agent::kExtEcho, "ping", ext, &ext_size), MS_RC_OK);
    EXPECT_STREQ(ext, "ping");
    EXPECT_EQ(ext_size, 5);
    OV_WCHAR wext[32] = {0};
    int wext_size = sizeof wext;
    ASSERT_EQ(s->Extension(agent::kExtEcho, Wide("p\xC3\xA9").c_str(), wext, &wext_size), MS_RC_OK);
    EXPECT_EQ(Narrow(wext), "p\xC3\xA9");
    EXPECT_EQ(wext_size, 6);
    EXPECT_EQ(s->Extension(99, "", nullptr, nullptr), agent::kStatusUnknownExtension);

    // Removing, then the connection dropped and made again.
    EXPECT_EQ(s->RemoveFolderByName(music.c_str()), MS_RC_OK);
    EXPECT_EQ(s->RemoveFolderByName(Wide(video).c_str()), MS_RC_OK);
    EXPECT_EQ(s->RemoveFolderByName(music.c_str()), agent::kStatusNotFound);
    // The url buffer still holds the song's virtual URL, fetched with 200 above. It must stop
    // working as soon as the folder is removed, although the file is still on the disk.
    EXPECT_EQ(HttpGet(url, "", &body), 404);  // unshared: no longer served
    EXPECT_EQ(s->DropConnection(), MS_RC_OK);
    // After a drop asked for by the host, the next call connects anew and succeeds at once. A
    // connection lost from the agent's side costs a failed result first, as the restart test
    // shows.
    EXPECT_EQ(s->GetQuality(&value), MS_RC_OK);
    CRecordingHandler handler;
    EXPECT_EQ(s->SetEventHandler(&handler), MS_RC_OK);
    EXPECT_EQ(s->StopMediaServer(), MS_RC_OK);
    ASSERT_EQ(s->GetServerState(&state), MS_RC_OK);
    EXPECT_EQ(state, 0);
    // The handler lives in this function and would be gone before TearDown runs, so the server is
    // released here. The null then keeps TearDown from releasing it a second time.
    m_server->Release();  // before the handler goes
    m_server = nullptr;
}

TEST_F(LibraryAgentTest, AgentKilledAndRestartedKeepsTheSharedFolders) {
    MediaFile("kept" OS_SEP "a.mp3", 100);
    const std::string folder = m_media + "kept";
    ASSERT_EQ(m_server->ShareFolderEx(folder.c_str(), "sub"), MS_RC_OK);
    ASSERT_EQ(m_server->SetFriendlyName("Before the crash"), MS_RC_OK);
    char udn_before[OV_MS_UDN_BUFFER_SIZE] = {0};
    ASSERT_EQ(m_server->GetUDN(udn_before), MS_RC_OK);

    // The agent is killed right after the last reply, with no pause for saving. A change that was
    // answered with success must therefore already be stored.
    KillAgent();
    StartAgent();

    int count = 0;
    const char** first = nullptr;
    const char** second = nullptr;
    // The first call after the restart meets the dead connection and may fail for a while. Once it
    // has succeeded the connection stands, and the calls below need no retry.
    ASSERT_EQ(
        UntilConnected([&] { return m_server->QuerySharedFoldersEx(&count, &first, &second); }),
        MS_RC_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(first[0]), folder);
    // The folder "sub" was never created on the disk. The exclusion is kept all the same and comes
    // back as a full path.
    EXPECT_EQ(std::string(second[0]), folder + OS_SEP "sub");
    char name[OV_MS_FRIENDLY_NAME_BUFFER_SIZE] = {0};
    ASSERT_EQ(m_server->GetFriendlyName(name), MS_RC_OK);
    EXPECT_STREQ(name, "Before the crash");
    char udn_after[OV_MS_UDN_BUFFER_SIZE] = {0};
    ASSERT_EQ(m_server->GetUDN(udn_after), MS_RC_OK);
    EXPECT_STREQ(udn_after, udn_before);  // generated once
}

TEST_F(LibraryAgentTest, RestartRequestBringsTheListenerBack) {
    int quality = 0;
    // This first call opens the connection that the library keeps, which the lost reply below
    // depends on.
    ASSERT_EQ(m_server->GetQuality(&quality), MS_RC_OK);
    ASSERT_EQ(m_server->Extension(agent::kExtListenerDown, "", nullptr, nullptr), MS_RC_OK);
    // The listener goes down some time after the reply, so it is polled for up to 2 s. Calling
    // before it is down could reach it again and upset the two failures expected below.
    for (int i = 0; i < 100 && m_agent->ListenerUp(); ++i) os::SleepMs(20);
    ASSERT_FALSE(m_agent->ListenerUp());

    // The kept connection is gone: this result is the lost reply.
    EXPECT_EQ(m_server->GetQuality(&quality), MS_RC_NOT_CONNECTED);
    // Nothing listens: the failed connect sets the restart event.
    EXPECT_EQ(m_server->GetQuality(&quality), MS_RC_NOT_CONNECTED);
    // Up to 3 s are allowed for the restart request to be noticed and the listener to return. The
    // agent itself is not started again by the test.
    for (int i = 0; i < 150 && !m_agent->ListenerUp(); ++i) os::SleepMs(20);
    EXPECT_TRUE(m_agent->ListenerUp());
    EXPECT_EQ(UntilConnected([&] { return m_server->GetQuality(&quality); }), MS_RC_OK);
}

TEST_F(LibraryAgentTest, ScanAndResourceEventsReachTheHost) {
    CRecordingHandler handler;
    // The handler is set before the folder is shared, and the file is written before that too, so
    // the scan finds the file and its event has somewhere to go.
    ASSERT_EQ(m_server->SetEventHandler(&handler), MS_RC_OK);
    ASSERT_EQ(m_server->StartMediaServer(), MS_RC_OK);
    const std::string song = MediaFile("events" OS_SEP "found.flac", 400);
    ASSERT_EQ(m_server->ShareFolder((m_media + "events").c_str()), MS_RC_OK);

    CRecordingHandler::CEvent event;
    ASSERT_TRUE(handler.WaitFor(MS_EVENT_PATH_1, "found.flac", &event));
    // For this event the status carries the kind of the file found, not a result code.
    EXPECT_EQ(event.status, agent::kKindAudio);

    const unsigned char thumbnail[] = {1, 2, 3};
    ASSERT_EQ(m_server->GetResfromPath(song.c_str(), thumbnail, sizeof thumbnail), MS_RC_OK);
    ASSERT_TRUE(handler.WaitFor(MS_EVENT_PATH_RESULT, "found.flac", &event));
    EXPECT_EQ(event.status, MS_RC_OK);
    // The result text names the URL the file is served under and the size of the thumbnail that
    // was sent, three bytes here.
    EXPECT_NE(event.result.find("URL: http://127.0.0.1:"), std::string::npos) << event.result;
    EXPECT_NE(event.result.find("(3 bytes)"), std::string::npos) << event.result;
    // The local handler is destroyed when this function returns, before TearDown, so the server
    // has to go first.
    m_server->Release();
    m_server = nullptr;
}

// These requests go to the agent as raw text without the library, which would not send such
// things. Each refusal has its own status, so a client can tell an unknown function from an absent
// argument, a bad number or a folder that does not exist.
TEST_F(AgentFixture, BadRequestsGetAnAgentStatusOrAClosedConnection) {
    const std::string q = "OV_MS_ClientQuery\r\n";
    EXPECT_EQ(Exchange(q + "Function: NoSuchThing\r\n\r\n"), "401\r\n\r\n");
    EXPECT_EQ(Exchange(q + "Function: ShareFolder\r\n\r\n"), "402\r\n\r\n");
    EXPECT_EQ(Exchange(q + "Function: SetQuality\r\nQuality: high\r\n\r\n"), "403\r\n\r\n");
    EXPECT_EQ(Exchange(q + "Function: ShareFolder\r\nFolder: " + m_media + "missing\r\n\r\n"),
              "405\r\n\r\n");
    EXPECT_EQ(Exchange("HELLO\r\n\r\n"), "400\r\n\r\n");
    EXPECT_EQ(
        Exchange(q + "Function: SetSimPath\r\nSimPath: " + std::string(20000, 'x') + "\r\n\r\n"),
        "413\r\n\r\n");

    // A client that leaves in the middle of a request harms nobody else.
    const os::socket_t socket = os::TcpSocket();
    ASSERT_TRUE(os::Connect(socket, os::kLoopback, m_agent->Port()));
    // The text breaks off inside the function's name with no empty line after it, so the agent is
    // still waiting for the rest when the socket closes.
    const std::string half = q + "Function: GetQua";
    os::Send(socket, half.data(), static_cast<int>(half.size()));
    os::CloseSocket(socket);
    // A new connection must be answered as usual. The quality is still 0 because the SetQuality
    // request above was refused and stored nothing.
    EXPECT_EQ(Exchange(q + "Function: GetQuality\r\n\r\n"), "0\r\nQUALITY: 0\r\n\r\n");
}

// GetStreamState counts the files being sent to players now: two players
// that started a stream and stopped reading count two; each that hangs up
// counts no more.
TEST_F(LibraryAgentTest, StreamStateCountsPlayerStreams) {
    // 16 MiB is far more than the socket buffers are expected to hold. With a small file the
    // server could finish sending although the player has stopped reading, and the stream would no
    // longer count.
    const std::string movie = MediaFile("streams" OS_SEP "movie.mp4", 16u << 20);
    ASSERT_EQ(m_server->ShareFolder((m_media + "streams").c_str()), MS_RC_OK);
    ASSERT_EQ(m_server->StartMediaServer(), MS_RC_OK);
    char url[OV_MS_URL_BUFFER_SIZE] = {0};
    ASSERT_EQ(m_server->GetURLfromPath(movie.c_str(), url), MS_RC_OK);
    // The players below connect to the HTTP port themselves and need just the path for their
    // request line.
    const std::string path = std::string(url).substr(std::string(url).find("/files/"));
    auto streams = [&] {
        int value = -1;
        // A failed call gives -1, which equals none of the counts waited for.
        return m_server->GetStreamState(&value) == MS_RC_OK ? value : -1;
    };
    auto wait_for = [&](int count) {
        // The count follows the server's own progress and not the test's, so it is polled for up
        // to 10 s in steps of 20 ms.
        for (int i = 0; i < 500; ++i) {
            if (streams() == count) return true;
            os::SleepMs(20);
        }
        return false;
    };
    ASSERT_TRUE(wait_for(0));
    // A player asks as players do and reads the first bytes only.
    auto play = [&](const std::string& range) {
        const os::socket_t socket = os::TcpSocket();
        EXPECT_TRUE(os::Connect(socket, os::kLoopback, m_agent->HttpPort()));
        os::SetReceiveTimeout(socket, 5000);
        const std::string request = "GET " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + range +
                                    "\r\ntransferMode.dlna.org: Streaming\r\n\r\n";
        os::Send(socket, request.data(), static_cast<int>(request.size()));
        char buffer[4096];
        // A first piece of the answer shows that the server has begun to send. The socket is then
        // handed back open and unread; the caller has to close it, and the stream counts until
        // then.
        EXPECT_GT(os::Receive(socket, buffer, sizeof buffer), 0);
        return socket;
    };
    const os::socket_t first = play("bytes=0-");
    EXPECT_TRUE(wait_for(1)) << streams();
    // Starting at byte 8000000 still leaves 8777216 bytes to send, enough to keep this stream open
    // as well.
    const os::socket_t second = play("bytes=8000000-");
    EXPECT_TRUE(wait_for(2)) << streams();
    // The second player is still connected, so the count must fall by exactly one.
    os::CloseSocket(first);
    EXPECT_TRUE(wait_for(1)) << streams();
    os::CloseSocket(second);
    EXPECT_TRUE(wait_for(0)) << streams();
}
