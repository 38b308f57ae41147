// Many host threads on one client object while events stream in and a
// resume resets the connection; Release racing the last datagrams.  Run
// under ThreadSanitizer by scripts/test.sh (the `tsan` preset); under the
// other builds they still check the results.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "supervision/CommonSettings.h"
#include "support/AgentClient.h"
#include "support/EventSender.h"
#include "os/testing.h"

namespace {

const int kHostThreads = 16;
const unsigned kResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC

// Counts host calls, and any that arrive once the host said it has gone.
class CountingHost : public IOV_MS_EventHandler {
public:
    std::atomic<int> calls{0};
    std::atomic<int> after_release{0};
    std::atomic<bool> released{false};
    void Count() {
        ++calls;
        if (released.load()) ++after_release;
    }
    void OnNotifyPath1(int, const OV_WCHAR*) override { Count(); }
    void OnNotifyPath2(int, const OV_WCHAR*) override { Count(); }
    void OnNotifyPath3(int, const OV_WCHAR*) override { Count(); }
    void OnNotifyPath4(int, const OV_WCHAR*) override { Count(); }
    void OnNotifyServerWakeUP(int) override { Count(); }
    void OnNotifyReserved(int) override { Count(); }
    void OnNotifyPathResult(int, const OV_WCHAR*, const OV_WCHAR*) override { Count(); }
};

// One host thread's share of mixed operations.  Every result must be a
// result code that the agent's "0" reply or a lost connection explains;
// list queries and their results belong to thread 0 alone (the host keeps
// its list queries apart from its reading of earlier results).
void HostThread(IOV_MS_MediaServer* ms, int index, int rounds, std::atomic<int>* unexpected) {
    for (int i = 0; i < rounds; ++i) {
        int rc = MS_RC_OK;
        int a = 0, b = 0, c = 0;
        switch ((index + i) % 9) {
            case 0:
                rc = ms->GetServerState(&a);
                break;
            case 1:
                rc = ms->GetMinimumSize(&a, &b, &c);
                break;
            case 2:
                rc = ms->SetQuality(1 + i % 3);
                break;
            case 3:
                rc = ms->GetQuality(&a);
                break;
            case 4:
                rc = ms->QueryScanState(&a);
                break;
            case 5:
                rc = (i % 2) ? ms->PauseScanFolder() : ms->ResumeScanFolder();
                break;
            case 6: {
                char buffer[64];
                int size = sizeof buffer;
                const std::string text = "t" + std::to_string(index) + "-" + std::to_string(i);
                rc = ms->Extension(1, text.c_str(), buffer, &size);
                break;
            }
            case 7:
                rc = ms->GetLogState(&a);
                break;
            case 8:
                if (index == 0) {
                    const char** list = nullptr;
                    rc = ms->QuerySharedFolders(&a, &list);
                    if (rc == MS_RC_OK && a != 0) ++*unexpected;  // the agent shares nothing here
                } else {
                    rc = ms->DropConnection();
                }
                break;
        }
        // A resume or a dropped connection may make one exchange fail
        // with MS_RC_NOT_CONNECTED; the next one connects again.
        if (rc != MS_RC_OK && rc != MS_RC_NOT_CONNECTED) ++*unexpected;
    }
}

TEST(Concurrency, SixteenHostThreadsWhileEventsStreamAndAResumeFires) {
    AgentClient c;
    ASSERT_NE(nullptr, c.client);
    CountingHost host;
    ASSERT_EQ(MS_RC_OK, c.iface->SetEventHandler(&host));
    const int port = c.client->EventPort();
    ASSERT_NE(0, port);

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread events([&] {
        EventSender sender;
        for (int i = 0; !stop.load(); ++i) {
            const std::string path = "C:\\Media\\file" + std::to_string(i) + ".mp3";
            if (sender.Send(port, EventDatagram(1001 + i % 5, i, path))) ++sent;
            if (i % 64 == 63) os::SleepMs(1);  // a stream, not a flood that only fills buffers
        }
    });
    // The resume: PBT_APMRESUMEAUTOMATIC sent to the client's hidden window,
    // whose procedure resets the connection and registers the port again on
    // the window thread.
    char class_name[kServiceNameSize];
    ReadServiceName(class_name, sizeof class_name);
    std::atomic<int> resumes{0};
    std::thread resume([&] {
        for (int i = 0; i < 20 && !stop.load(); ++i) {
            os::SleepMs(5);
            bool found = false;
            os::SendToWindowClass(class_name, os::kWmPowerBroadcast, kResumeAutomatic, 0, &found);
            if (found) ++resumes;
        }
    });
    std::atomic<int> unexpected{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHostThreads; ++t)
        hosts.emplace_back(HostThread, c.iface, t, 150, &unexpected);
    for (std::thread& t : hosts) t.join();
    stop = true;
    resume.join();
    events.join();

    EXPECT_EQ(0, unexpected.load());
    EXPECT_GT(resumes.load(), 0) << "the window got the resume";
    // Every exchange went through the one mutex: the agent saw whole
    // requests only, each one the library's own format.
    for (const std::string& request : c.agent.Requests())
        ASSERT_EQ(0u, request.find("OV_MS_ClientQuery\r\nFunction: ")) << request;
    // The channel delivered while the operations ran; then the client works.
    EXPECT_GT(host.calls.load(), 0);
    int state = -1;
    EXPECT_EQ(MS_RC_OK, c.iface->GetServerState(&state));
}

// Release while datagrams are still arriving: the event thread is stopped
// before Release returns, so the host is never called after it.
TEST(Concurrency, ReleaseRacingTheLastDatagrams) {
    for (int round = 0; round < 5; ++round) {
        CountingHost host;
        std::atomic<bool> stop{false};
        std::thread events;
        {
            AgentClient c;
            ASSERT_NE(nullptr, c.client);
            ASSERT_EQ(MS_RC_OK, c.iface->SetEventHandler(&host));
            const int port = c.client->EventPort();
            events = std::thread([&, port] {
                EventSender sender;
                for (int i = 0; !stop.load(); ++i)
                    sender.Send(port, EventDatagram(1001, i, "C:\\a.mp3"));
            });
            while (host.calls.load() < 10) os::SleepMs(1);
            c.iface->Release();  // while the sender keeps sending
            c.iface = nullptr;
            host.released = true;
        }
        os::SleepMs(20);
        stop = true;
        events.join();
        EXPECT_EQ(0, host.after_release.load()) << "round " << round;
    }
}

unsigned OS_CALLBACK EndAtOnce(void* counter) {
    ++*static_cast<std::atomic<int>*>(counter);
    return 0;
}

// A thread handle closed while the thread ends: the thread frees its own
// record once it sees the handle closed, so closing must not touch the
// record after it has said so (ThreadSanitizer and ASan watch this).
TEST(Concurrency, ThreadsClosedWhileTheyEnd) {
    std::atomic<int> ran{0};
    int started = 0;
    for (int i = 0; i < 2000; ++i) {
        os::thread_t thread = os::StartThread(EndAtOnce, &ran);
        ASSERT_NE(nullptr, thread);
        ++started;
        os::CloseThread(thread);
    }
    for (int i = 0; i < 3000 && ran.load() < started; ++i) os::SleepMs(10);
    EXPECT_EQ(started, ran.load());
}

}  // namespace
