// The power-event window: found by its class name, the service name of the
// library directory's "Common.ini", and sent the messages the system would
// send (on Linux through the OS layer's window table).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/AgentClient.h"
#include "support/EventSender.h"
#include "support/OperationFixture.h"
#include "support/SettingsScope.h"
#include "support/TestSeam.h"
#include "os/testing.h"

namespace {

const unsigned kQueryStandby = 1;      // PBT_APMQUERYSTANDBY: not handled
const unsigned kQuerySuspend = 0;      // PBT_APMQUERYSUSPEND
const unsigned kSuspend = 4;           // PBT_APMSUSPEND
const unsigned kResumeCritical = 6;    // PBT_APMRESUMECRITICAL
const unsigned kResumeSuspend = 7;     // PBT_APMRESUMESUSPEND
const unsigned kResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC
const unsigned kPowerSettingChange = 0x8013;

// A class name of this run only, so that runs side by side do not find each
// other's windows.
std::string TestServiceName() {
    return "OVMS Window Test " + std::to_string(os::CurrentProcessId());
}

class WindowThread : public ::testing::Test {
protected:
    // The log switches are read under the default service name first; only
    // then does "Common.ini" name the test's service, for the window class.
    WindowThread()
        : log(1),
          common("[Settings]\r\nServiceName=" + TestServiceName() + "\r\n"),
          class_name(TestServiceName()) {}

    void SetUp() override {
        fixture.reset(new AgentClient);
        ASSERT_NE(nullptr, fixture->client);
        ASSERT_TRUE(WaitForWindow());
    }

    // The window exists once the thread has created it: probe with a power
    // event that is neither logged nor acted on.
    bool WaitForWindow() {
        for (int i = 0; i < 500; ++i) {
            bool found = false;
            os::SendToWindowClass(class_name.c_str(), os::kWmPowerBroadcast, kQueryStandby, 0,
                                  &found);
            if (found) return true;
            os::SleepMs(10);
        }
        return false;
    }

    std::intptr_t Send(unsigned message, std::uintptr_t wparam, bool* found = nullptr) {
        bool was_found = false;
        const std::intptr_t result =
            os::SendToWindowClass(class_name.c_str(), message, wparam, 0, &was_found);
        EXPECT_TRUE(was_found);
        if (found) *found = was_found;
        return result;
    }

    static std::size_t Count(const std::string& text, const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos;
             at = text.find(line, at + 1))
            ++n;
        return n;
    }

    DebugLogScope log;
    CommonIniScope common;
    std::string class_name;
    RecordingHost host;
    std::unique_ptr<AgentClient> fixture;
};

TEST_F(WindowThread, ResumeRegistersThePortAgainOnANewConnection) {
    ASSERT_EQ(MS_RC_OK, fixture->iface->SetEventHandler(&host));
    const int port = fixture->client->EventPort();
    const std::string registration =
        "OV_MS_ClientQuery\r\nFunction: SetEventHandler\r\nClientPort: " + std::to_string(port) +
        "\r\n\r\n";
    ASSERT_EQ(1, fixture->agent.Connections());
    // A resume brings PBT_APMRESUMEAUTOMATIC and then PBT_APMRESUMESUSPEND:
    // each registers once more, each on a connection of its own.
    EXPECT_EQ(0, Send(os::kWmPowerBroadcast, kResumeAutomatic));
    EXPECT_EQ(0, Send(os::kWmPowerBroadcast, kResumeSuspend));
    ASSERT_TRUE(fixture->agent.WaitForRequests(3, 5000));
    const std::vector<std::string> requests = fixture->agent.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(registration, requests[1]);
    EXPECT_EQ(registration, requests[2]);
    EXPECT_EQ(3, fixture->agent.Connections());
    EXPECT_TRUE(TestSeam::Connected(*fixture->client).load());
    const std::string text = log.NewText();
    EXPECT_EQ(1u, Count(text, "[WndProc] WM_POWERBROADCAST :PBT_APMRESUMEAUTOMATIC!!"));
    EXPECT_EQ(1u, Count(text, "[WndProc] WM_POWERBROADCAST :PBT_APMRESUMESUSPEND!!"));
    EXPECT_EQ(2u, Count(text, "[WndProc][CClientMediaServer] ResetConnection Enter"));
    EXPECT_EQ(2u, Count(text, "[WndProc][CClientMediaServer] ResetConnection m_event_port:" +
                                  std::to_string(port)));
    EXPECT_EQ(2u, Count(text, "[WndProc][CClientMediaServer] ResetConnection Leave"));
    // The exchanges after it use the new connection.
    EXPECT_EQ(MS_RC_OK, fixture->Query("0\r\nSTATE: 1\r\n\r\n"));
    EXPECT_EQ(3, fixture->agent.Connections());
    // A critical resume (no suspend announced before it) registers as well.
    EXPECT_EQ(0, Send(os::kWmPowerBroadcast, kResumeCritical));
    ASSERT_TRUE(fixture->agent.WaitForRequests(5, 5000));
    EXPECT_EQ(registration, fixture->agent.Requests()[4]);
    EXPECT_EQ(4, fixture->agent.Connections());
    EXPECT_EQ(1u, Count(log.NewText(), "[WndProc] WM_POWERBROADCAST :PBT_APMRESUMECRITICAL!!"));
}

// The agent unreachable at resume: the failure line, a restart request from
// the connection attempt and one more, and no registration.
TEST_F(WindowThread, ResumeWithTheAgentDownAsksForARestartTwice) {
    fixture.reset();  // its window goes first, so that the next client gets one
    fixture.reset(new AgentClient(nullptr, /*write_port=*/false));
    ASSERT_TRUE(WaitForWindow());
    EXPECT_EQ(MS_RC_NOT_CONNECTED, fixture->iface->SetEventHandler(&host));
    const int port = fixture->client->EventPort();
    ASSERT_NE(0, port);
    const std::size_t mark = log.NewText().size();
    EXPECT_EQ(0, Send(os::kWmPowerBroadcast, kResumeSuspend));
    const std::string text = log.NewText().substr(mark);
    const std::vector<std::string> expected = {
        "[WndProc] WM_POWERBROADCAST :PBT_APMRESUMESUSPEND!!",
        "[WndProc][CClientMediaServer] ResetConnection Enter",
        "[WndProc][CClientMediaServer] ResetConnection m_event_port:" + std::to_string(port),
        "[WndProc][CClientMediaServer] ResetConnection ConnectToAgent() fail",
    };
    EXPECT_EQ(expected, LogWithoutRestart(text));
    EXPECT_EQ(2u, Count(text, "[CClientMediaServer] RestartMediaServer Enter"));
    EXPECT_FALSE(TestSeam::Connected(*fixture->client).load());
}

TEST_F(WindowThread, ResumeWithoutHandlerOnlyMarksTheConnectionDown) {
    ASSERT_EQ(MS_RC_OK, fixture->Query("0\r\n\r\n"));
    ASSERT_TRUE(TestSeam::Connected(*fixture->client).load());
    EXPECT_EQ(0, Send(os::kWmPowerBroadcast, kResumeAutomatic));
    EXPECT_FALSE(TestSeam::Connected(*fixture->client).load());
    EXPECT_EQ(1u, fixture->agent.Requests().size());
    const std::string text = log.NewText();
    EXPECT_EQ(1u, Count(text, "ResetConnection Enter"));
    EXPECT_EQ(0u, Count(text, "ResetConnection m_event_port"));
    EXPECT_EQ(MS_RC_OK, fixture->Query("0\r\n\r\n"));  // the next exchange reconnects
    EXPECT_EQ(2, fixture->agent.Connections());
}

TEST_F(WindowThread, SuspendOnlyLogs) {
    ASSERT_EQ(MS_RC_OK, fixture->iface->SetEventHandler(&host));
    EXPECT_EQ(0, Send(os::kWmPowerBroadcast, kQuerySuspend));
    EXPECT_EQ(0, Send(os::kWmPowerBroadcast, kSuspend));
    EXPECT_TRUE(TestSeam::Connected(*fixture->client).load());
    EXPECT_EQ(1u, fixture->agent.Requests().size());
    EXPECT_EQ(1, fixture->agent.Connections());
    const std::string text = log.NewText();
    EXPECT_EQ(1u, Count(text, "[WndProc] WM_POWERBROADCAST :PBT_APMQUERYSUSPEND!!"));
    EXPECT_EQ(1u, Count(text, "[WndProc] WM_POWERBROADCAST :PBT_APMSUSPEND!!"));
    EXPECT_EQ(0u, Count(text, "ResetConnection"));
}

TEST_F(WindowThread, MessagesAndTheirResults) {
    const struct {
        unsigned message;
        std::uintptr_t wparam;
        std::intptr_t result;
        const char* line;  // null: no line at all
    } rows[] = {
        {os::kWmQueryEndSession, 0, 1, "[WndProc] WM_QUERYENDSESSION"},
        {os::kWmClose, 0, 0, "[WndProc] WM_CLOSE"},
        {os::kWmDestroy, 0, 0, "[WndProc] WM_DESTROY"},  // sent, not a destruction
        {os::kWmPowerBroadcast, 2, 0, "[WndProc] WM_POWERBROADCAST :PBT_APMQUERYSUSPENDFAILED!!"},
        {os::kWmPowerBroadcast, 9, 0, "[WndProc] WM_POWERBROADCAST :PBT_APMBATTERYLOW!!"},
        {os::kWmPowerBroadcast, 10, 0, "[WndProc] WM_POWERBROADCAST :PBT_APMPOWERSTATUSCHANGE!!"},
        {os::kWmPowerBroadcast, 11, 0, "[WndProc] WM_POWERBROADCAST :PBT_APMOEMEVENT!!"},
        {os::kWmPowerBroadcast, kQueryStandby, 0, nullptr},
        {os::kWmPowerBroadcast, kPowerSettingChange, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.message) + "/" + std::to_string(row.wparam));
        const std::size_t mark = log.NewText().size();
        EXPECT_EQ(row.result, Send(row.message, row.wparam));
        const std::string text = log.NewText().substr(mark);
        if (row.line) {
            EXPECT_EQ(1u, Count(text, row.line)) << text;
        } else {
            EXPECT_EQ(0u, Count(text, "[WndProc]")) << text;
        }
    }
    // WM_CLOSE left the window in place.
    bool found = false;
    Send(os::kWmClose, 0, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(0u, Count(log.NewText(), "ResetConnection"));
}

TEST_F(WindowThread, ReleaseEndsTheThreadAndRemovesTheWindow) {
    ASSERT_EQ(MS_RC_OK, fixture->iface->SetEventHandler(&host));
    fixture.reset();
    EXPECT_EQ(nullptr, s_window_thread.load());
    EXPECT_EQ(nullptr, s_window_client.load());
    bool found = true;
    os::SendToWindowClass(class_name.c_str(), os::kWmPowerBroadcast, kQueryStandby, 0, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(1u, Count(log.NewText(), "[OVRUDidado][WndThreadStart] Terminate event!"));
    // The class went with the window: a new client gets a window again.
    fixture.reset(new AgentClient);
    EXPECT_TRUE(WaitForWindow());
}

// The window procedure runs the reset of its own client; Release of the
// client waits for its own window thread.
TEST_F(WindowThread, ASecondClientHasNoWindowAndLeavesTheFirstsAlone) {
    ASSERT_EQ(MS_RC_OK, fixture->iface->SetEventHandler(&host));
    {
        AgentClient second;
        ASSERT_NE(nullptr, second.client);
        EXPECT_EQ(0, Send(os::kWmPowerBroadcast, kResumeAutomatic));
        EXPECT_TRUE(fixture->agent.WaitForRequests(2, 5000));
        EXPECT_EQ(0u, second.agent.Requests().size());
    }
    // The first client's window is still served after the second is gone.
    EXPECT_EQ(0, Send(os::kWmPowerBroadcast, kResumeAutomatic));
    EXPECT_TRUE(fixture->agent.WaitForRequests(3, 5000));
}

}  // namespace

// Release while resumes keep arriving: the reset on the window thread and
// Release both close and replace the socket, each under the request mutex;
// Release ends cleanly and the window goes with it, round after round.
class ConcurrencyWindow : public WindowThread {};

TEST_F(ConcurrencyWindow, ReleaseRacingResumes) {
    for (int round = 0; round < 5; ++round) {
        if (!fixture) {
            fixture.reset(new AgentClient);
            ASSERT_TRUE(WaitForWindow());
        }
        ASSERT_EQ(MS_RC_OK, fixture->iface->SetEventHandler(&host));
        std::atomic<bool> released(false);
        std::atomic<int> resumes(0);
        std::thread resumer([&] {
            while (!released) {
                bool found = false;
                os::SendToWindowClass(class_name.c_str(), os::kWmPowerBroadcast, kResumeAutomatic,
                                      0, &found);
                if (found) ++resumes;
            }
        });
        while (resumes < 3) os::SleepMs(1);
        fixture.reset();  // Release, with a resume in flight
        released = true;
        resumer.join();
        bool found = true;
        os::SendToWindowClass(class_name.c_str(), os::kWmPowerBroadcast, kQueryStandby, 0, &found);
        EXPECT_FALSE(found);
    }
}
