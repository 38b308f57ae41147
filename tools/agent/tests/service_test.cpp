// The agent as a service: the back-off of worker restarts, the service
// names the manager takes, the registration, the restart event's rights
// read back, and the supervisor with a real worker process against the
// library (a killed worker, a closed listener, a host asking in a loop, a
// second supervisor).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "OVRUDidado.h"
#include "os/testing.h"
#include "os/tools.h"
#include "supervision/CommonSettings.h"
#include "supervision/DataPaths.h"
#include "tools/agent/Agent.h"
#include "tools/agent/service/Backoff.h"
#include "tools/agent/service/ServiceCommand.h"
#include "tools/agent/service/ServiceFiles.h"
#include "tools/agent/service/ServiceName.h"
#include "tools/agent/service/Supervisor.h"
#include "tools/agent/tests/AgentFixture.h"
#include "tools/common/Threads.h"

namespace {

TEST(ServiceBackoffTest, DelaysDoubleUpToTheCapAndAHealthyWorkerEndsTheStreak) {
    agent::CBackoffPolicy policy;  // 1 s doubling to 60 s; healthy after 60 s
    struct Step {
        std::uint32_t start_at;  // a worker starts here
        std::uint32_t probe_at;  // then the wait asked for here
        std::uint32_t wait;
    } steps[] = {
        {0, 0, 1000},            // right after the first start: 1 s
        {1000, 1500, 1500},      // second start: 2 s after it
        {3000, 3000, 4000},      // third: 4 s
        {7000, 10000, 5000},     // fourth: 8 s, 3 s of it gone
        {15000, 15000, 16000},   // 16 s
        {31000, 31000, 32000},   // 32 s
        {63000, 63000, 60000},   // the cap
        {123000, 183000, 0},     // this worker ran a minute: the next start is now
        {183000, 183000, 1000},  // and it counts as the first of a new streak
    };
    agent::CRestartBackoff backoff(policy);
    EXPECT_EQ(backoff.Wait(0), 0u) << "the first start waits for nothing";
    for (const Step& step : steps) {
        backoff.Started(step.start_at);
        EXPECT_EQ(backoff.Wait(step.probe_at), step.wait) << "start at " << step.start_at;
    }
    // The tick count wraps: differences stay right across it.
    agent::CRestartBackoff wrapped(policy);
    wrapped.Started(0xFFFFFF00u);
    EXPECT_EQ(wrapped.Wait(0x00000100u), 1000u - 0x200u);
}

// A host that sets the restart event 1000 times in 10 s while every worker
// dies at once: the starts stay bounded by the back-off.
TEST(ServiceBackoffTest, AThousandRequestsInTenSecondsStartAFewWorkers) {
    agent::CRestartBackoff backoff;
    int starts = 0;
    for (std::uint32_t now = 0; now < 10000; now += 10) {  // a request every 10 ms
        if (backoff.Wait(now) == 0) {
            backoff.Started(now);
            ++starts;
        }
    }
    EXPECT_EQ(starts, 4);  // at 0, 1, 3 and 7 s
}

TEST(ServiceNameTest, NamesTheManagerRefusesAreNamedBeforeAnythingIsRegistered) {
    struct Case {
        std::string name;
        const char* fault;  // a part of the message; "" when the name is fine
    } cases[] = {
        {"Ostravine Media Server Service", ""},
        {"My Server", ""},
        {"Wohnzimmer \xC3\xBC", ""},
        {"", "the service name is empty"},
        {std::string(2047, 'x'),
         "has 2047 characters; the Service Control Manager takes at most 256"},
        {std::string(257, 'x'), "has 257 characters"},
        {"a/b", "holds '/'"},
        {"a\\b", "holds '\\'"},
        {"tab\there", "control character 0x09"},
        {"line\nbreak", "control character 0x0A"},
        // Short enough for the manager, too long for the data directory.
        {std::string(250, 'x'), "the data directory below"},
    };
    for (const Case& c : cases) {
        const std::string fault = agent::ServiceNameFault(c.name, "Common.ini");
        if (c.fault[0] == 0) {
            EXPECT_EQ(fault, "") << c.name;
        } else {
            EXPECT_NE(fault.find(c.fault), std::string::npos)
                << c.name.substr(0, 20) << ": " << fault;
            EXPECT_NE(fault.find("Common.ini"), std::string::npos)
                << "names where the name came from";
        }
    }
}

TEST(ServiceConfigTest, RegistrationByAccount) {
    struct Case {
        agent::CServiceAccount account;
        const char* user;
        std::string expected_account;
    } cases[] = {
        {agent::CServiceAccount::kOwn, "", "NT AUTHORITY\\LocalService"},
        {agent::CServiceAccount::kSystem, "", ""},  // LocalSystem
        {agent::CServiceAccount::kUser, ".\\alice", ".\\alice"},
        {agent::CServiceAccount::kUser, "", os::CurrentAccount()},
    };
    for (const Case& c : cases) {
        const os::CServiceConfig config = agent::ServiceConfigFor(
            "My Server", "C:\\Program Files\\Ovms\\ovms-agent.exe", c.account, c.user);
        EXPECT_EQ(config.account, c.expected_account);
        EXPECT_EQ(config.name, "My Server");
        // The path has blanks: quoted, or the manager would run C:\Program.
        EXPECT_EQ(config.command_line, "\"C:\\Program Files\\Ovms\\ovms-agent.exe\" service run");
        EXPECT_EQ(config.restart_delays_ms, (std::vector<int>{1000, 5000, 60000}));
        EXPECT_EQ(config.reset_seconds, 86400);
        EXPECT_FALSE(config.description.empty());
    }
}

TEST(RestartEventRightsTest, EveryAccountMaySetAndWaitAndNothingMore) {
    const std::string name =
        agent::RestartEventName("ovms rights test " + std::to_string(os::CurrentProcessId()));
    void* event = os::CreateNamedEvent(name.c_str());
    ASSERT_NE(event, nullptr);
    std::vector<os::CAccessEntry> entries;
    ASSERT_TRUE(os::NamedEventAccess(event, &entries));
    bool found = false;
    for (const os::CAccessEntry& entry : entries) {
        if (entry.who == os::EveryAccount()) {
            found = true;
            EXPECT_TRUE(entry.allow);
            EXPECT_EQ(entry.rights, os::kRightSet | os::kRightWait)
                << "every account may set the event and wait on it, and nothing more";
        } else if (entry.allow && (entry.rights & os::kRightChangeRights) != 0) {
            // Only the system, the administrators or the owner may change its rights.
            EXPECT_TRUE(entry.who == "S-1-5-18" || entry.who == "S-1-5-32-544" ||
                        entry.who == "owner")
                << entry.who;
        }
    }
    EXPECT_TRUE(found) << "no entry for every account";
    // The library sets it with no more than that right.
    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 0);
    EXPECT_TRUE(os::WaitNamedEvent(event, 1000));
    os::CloseNamedEvent(event);
}

// The agent program beside this test program.
std::string AgentProgram() {
    std::string self = os::OwnProgramPath();
    const std::string::size_type cut = self.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : self.substr(0, cut + 1);
    for (const char* name : {"ovms-agent.exe", "ovms-agent"})
        if (os::PathKindUtf8((folder + name).c_str()) == os::kPathFile) return folder + name;
    return std::string();
}

class SupervisorTest : public ::testing::Test {
protected:
    // How long the supervisor may take to act on a loaded machine: a probe
    // of a hung worker alone takes its 3 s, the time given to reopen the
    // listener 3 s more.
    static constexpr int kSupervisorActsMs = 30000;
    void SetUp() override {
        ASSERT_TRUE(os::SocketsStartup());
        // A data directory of the test's own, the supervisor's and its
        // workers' (--data-dir), which the library is pointed at too.
        m_data_dir = FreshDataDirectory();
        ASSERT_FALSE(m_data_dir.empty()) << "no data directory of the test's own";
        m_options.data_dir = m_data_dir;
        m_options.program = AgentProgram();
        ASSERT_FALSE(m_options.program.empty()) << "no ovms-agent beside the test program";
        char service[kServiceNameSize];
        ReadServiceName(service, sizeof service);
        m_options.service_name = service;
        m_options.worker_options = {"--quiet"};
        m_options.backoff.first_delay_ms = 200;
        // The supervisor's lines go to the event log under the service
        // manager; here they are kept with their kind.
        m_options.log = [this](int kind, const std::string& line) {
            tools::CLock lock(m_lines_mutex);
            m_lines.push_back({kind, line});
        };
        // On POSIX the event's name outlives a supervisor that was killed
        // (a test run cut short): then it cannot be seen to go.
        m_event_was_there =
            os::SignalNamedEvent(agent::RestartEventName(m_options.service_name).c_str()) == 0;
        m_supervisor.reset(new agent::CSupervisor(m_options));
        std::string error;
        ASSERT_TRUE(m_supervisor->Start(&error)) << error;
        ASSERT_EQ(CreateMediaServer(nullptr, &m_server), MS_RC_OK);
        UseDataDirectory(m_server, m_data_dir);
    }
    void TearDown() override {
        if (m_server != nullptr) m_server->Release();
        if (m_supervisor) m_supervisor->Stop();
    }
    int State() {
        int state = 0;
        return m_server->GetServerState(&state);
    }
    // Whether done() holds within the time given, by the clock: a call to a
    // worker that hangs takes the library's whole time-out.  Looks every
    // 50 ms.
    static bool Within(int milliseconds, const std::function<bool()>& done) {
        const std::uint32_t begin = os::TickCount();
        for (;;) {
            if (done()) return true;
            if (os::TickCount() - begin >= static_cast<std::uint32_t>(milliseconds)) return false;
            os::SleepMs(50);
        }
    }
    // Asks until the library reaches a worker again, for at most 30 s.
    int UntilAnswered() {
        int result = MS_RC_NOT_CONNECTED;
        Within(kSupervisorActsMs, [&] { return (result = State()) == MS_RC_OK; });
        return result;
    }
    agent::CServiceStatusFile Status() {
        agent::CServiceStatusFile status;
        agent::ReadStatusFile(m_data_dir, &status);
        return status;
    }

    agent::CSupervisorOptions m_options;
    std::unique_ptr<agent::CSupervisor> m_supervisor;
    std::string m_data_dir;
    // Whether a line of that kind holds `text`.
    bool Logged(int kind, const std::string& text) {
        tools::CLock lock(m_lines_mutex);
        for (const auto& line : m_lines)
            if (line.first == kind && line.second.find(text) != std::string::npos) return true;
        return false;
    }
    tools::CMutex m_lines_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
    bool m_event_was_there = false;
    IOV_MS_MediaServer* m_server = nullptr;
};

TEST_F(SupervisorTest, AKilledWorkerIsStartedAgainAndTheHostsNextCallsReachIt) {
    ASSERT_EQ(State(), MS_RC_OK);
    const std::uint32_t first = m_supervisor->WorkerPid();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(Status().worker_pid, first) << "the status file names the worker";
    EXPECT_NE(first, os::CurrentProcessId());

    ASSERT_TRUE(os::KillProcessById(first));
    // The kept connection went with the worker: one call fails.
    EXPECT_EQ(State(), MS_RC_NOT_CONNECTED);
    EXPECT_EQ(UntilAnswered(), MS_RC_OK);
    EXPECT_NE(m_supervisor->WorkerPid(), first);
    EXPECT_EQ(m_supervisor->WorkerStarts(), 2);
    EXPECT_TRUE(Logged(os::kLogWarning, "worker pid " + std::to_string(first) + " "));
    EXPECT_TRUE(Logged(os::kLogInformation, "started"));
}

TEST_F(SupervisorTest, AHungWorkerIsReplacedWhenAHostAsks) {
    ASSERT_EQ(State(), MS_RC_OK);
    const std::uint32_t hung = m_supervisor->WorkerPid();
    ASSERT_TRUE(os::FreezeProcess(hung));
    // A host whose call timed out sets the event (the library's 30 s are
    // not waited for here).
    ASSERT_EQ(os::SignalNamedEvent(agent::RestartEventName(m_options.service_name).c_str()), 0);
    ASSERT_TRUE(Within(kSupervisorActsMs, [&] { return m_supervisor->WorkerPid() != hung; }))
        << "the hung worker is still the worker";
    EXPECT_FALSE(os::ProcessRuns(hung));
    EXPECT_TRUE(Logged(os::kLogWarning, "does not answer; ending it"));
    EXPECT_EQ(UntilAnswered(), MS_RC_OK);
    EXPECT_EQ(m_supervisor->WorkerStarts(), 2);
}

TEST_F(SupervisorTest, TheRestartEventReopensAClosedListenerWithoutANewWorker) {
    ASSERT_EQ(State(), MS_RC_OK);
    const std::uint32_t worker = m_supervisor->WorkerPid();
    ASSERT_EQ(m_server->Extension(agent::kExtListenerDown, "", nullptr, nullptr), MS_RC_OK);
    // The listener closes once the reply is out: calls fail from then on,
    // until it is back; a failed connect sets the event.
    int result = MS_RC_OK;
    Within(kSupervisorActsMs, [&] { return (result = State()) != MS_RC_OK; });
    ASSERT_EQ(result, MS_RC_NOT_CONNECTED);
    EXPECT_EQ(UntilAnswered(), MS_RC_OK);
    EXPECT_EQ(m_supervisor->WorkerPid(), worker);
    EXPECT_EQ(m_supervisor->WorkerStarts(), 1);
    Within(kSupervisorActsMs, [&] { return Status().listener_restarts != 0; });
    EXPECT_EQ(Status().listener_restarts, 1);
    EXPECT_TRUE(Logged(os::kLogInformation, "the worker listens again"));
}

TEST_F(SupervisorTest, AResumeFromSleepReopensAClosedListener) {
    ASSERT_EQ(State(), MS_RC_OK);
    ASSERT_EQ(m_server->Extension(agent::kExtListenerDown, "", nullptr, nullptr), MS_RC_OK);
    m_server->Release();  // no host left to set the restart event
    m_server = nullptr;
    const std::string settings = m_data_dir + "OVMSServer.ini";
    char port[16] = {0};
    os::ReadProfileString("Settings", "ListenPort ", "", port, sizeof port, settings.c_str());
    auto listening = [&] {
        const os::socket_t socket = os::TcpSocket();
        const bool connected =
            os::Connect(socket, os::kLoopback, static_cast<std::uint16_t>(std::atoi(port)));
        os::CloseSocket(socket);
        return connected;
    };
    ASSERT_TRUE(Within(kSupervisorActsMs, [&] { return !listening(); }));
    m_supervisor->Resumed();
    EXPECT_TRUE(Within(kSupervisorActsMs, listening));
    EXPECT_EQ(m_supervisor->WorkerStarts(), 1);
}

TEST_F(SupervisorTest, AThousandRestartRequestsToAWorkerThatAnswersRestartNothing) {
    ASSERT_EQ(State(), MS_RC_OK);
    const std::string name = agent::RestartEventName(m_options.service_name);
    const std::uint32_t begin = os::TickCount();
    for (int i = 0; i < 1000 && os::TickCount() - begin < 10000; ++i) {
        ASSERT_EQ(os::SignalNamedEvent(name.c_str()), 0);
        os::SleepMs(1);
    }
    EXPECT_EQ(State(), MS_RC_OK);
    EXPECT_EQ(m_supervisor->WorkerStarts(), 1);
    EXPECT_EQ(Status().listener_restarts, 0);
}

TEST_F(SupervisorTest, ASecondSupervisorOnTheSameDataDirectoryIsRefused) {
    agent::CSupervisor second(m_options);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_NE(error.find("another supervisor runs on the data directory"), std::string::npos)
        << error;
    EXPECT_EQ(State(), MS_RC_OK) << "the first one is untouched";
}

TEST_F(SupervisorTest, StopEndsTheWorker) {
    const std::uint32_t worker = m_supervisor->WorkerPid();
    ASSERT_TRUE(os::ProcessRuns(worker));
    m_supervisor->Stop();
    EXPECT_FALSE(os::ProcessRuns(worker));
    if (!m_event_was_there) {
        EXPECT_EQ(os::SignalNamedEvent(agent::RestartEventName(m_options.service_name).c_str()), 2)
            << "the restart event is gone with the supervisor";
    }
}

}  // namespace
