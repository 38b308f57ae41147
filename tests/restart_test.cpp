// The restart request: the named event of the agent's service is set after
// every failed connection, when "TimeOutRestart" allows it.
#include <gtest/gtest.h>

#include <string>

#include "OVRUDidado.h"
#include "client/ClientMediaServer.h"
#include "supervision/ServiceRestart.h"
#include "log/DebugLog.h"
#include "os/tools.h"
#include "support/SettingsScope.h"

namespace {

const char kDefaultEventName[] = "Global\\EventTimeOut Ostravine Media Server Service";

// The service side of the restart event, for one test.
class RestartEvent {
public:
    explicit RestartEvent(const std::string& name) : m_event(os::CreateNamedEvent(name.c_str())) {}
    ~RestartEvent() { os::CloseNamedEvent(m_event); }
    bool Created() const { return m_event != nullptr; }
    bool WasSet(int milliseconds) { return os::WaitNamedEvent(m_event, milliseconds); }

private:
    void* m_event;
};

// A client object whose operations fail to connect.
class Client {
public:
    explicit Client(const char* address = nullptr) : m_interface(nullptr) {
        CreateMediaServer(address, &m_interface);
    }
    ~Client() {
        if (m_interface != nullptr) m_interface->Release();
    }
    IOV_MS_MediaServer* operator->() const { return m_interface; }
    CClientMediaServer* Object() const { return static_cast<CClientMediaServer*>(m_interface); }

private:
    IOV_MS_MediaServer* m_interface;
};

std::string Settings(const char* service_name, const char* time_out_restart) {
    std::string text = "[Settings]\n";
    if (service_name != nullptr) text += std::string("ServiceName=") + service_name + "\n";
    if (time_out_restart != nullptr)
        text += std::string("TimeOutRestart=") + time_out_restart + "\n";
    return text;
}

TEST(RestartTest, EventIsSetWhenTimeOutRestartSaysYes) {
    struct Case {
        bool settings_file;
        const char* service_name;      // null: key missing
        const char* time_out_restart;  // null: key missing
        const char* event_name;
        bool set;
    };
    const Case cases[] = {
        {false, nullptr, nullptr, kDefaultEventName, true},
        {true, nullptr, nullptr, kDefaultEventName, true},
        {true, "Restart Test", "Yes", "Global\\EventTimeOut Restart Test", true},
        {true, "Restart Test", "yes", "Global\\EventTimeOut Restart Test", true},
        {true, "Restart Test", "YES", "Global\\EventTimeOut Restart Test", true},
        {true, "Restart Test", "No", "Global\\EventTimeOut Restart Test", false},
        {true, "Restart Test", "1", "Global\\EventTimeOut Restart Test", false},
        {true, "Restart Test", "", "Global\\EventTimeOut Restart Test", false},
        {true, "Restart Test", "Yes please", "Global\\EventTimeOut Restart Test", false},
        // An empty name keeps the closing blank of "EventTimeOut ".
        {true, "", "Yes", "Global\\EventTimeOut ", true},
    };
    // A free function of the settings alone: no client object is needed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event_name) + " / " +
                     (c.time_out_restart ? c.time_out_restart : "(missing)"));
        CommonIniScope settings(Settings(c.service_name, c.time_out_restart), c.settings_file);
        RestartEvent event(c.event_name);
        ASSERT_TRUE(event.Created());
        RestartMediaServer();
        EXPECT_EQ(c.set, event.WasSet(c.set ? 2000 : 50));
        // Nothing else is set by a second name of the same service.
        EXPECT_FALSE(event.WasSet(0));
    }
}

TEST(RestartTest, LogLinesTellWhatHappened) {
    struct Case {
        const char* time_out_restart;
        bool event_exists;
        const char* expected;
    };
    const Case cases[] = {
        {"Yes", true,
         "[CClientMediaServer] RestartMediaServer Enter|[CClientMediaServer] RestartMediaServer "
         "End|"},
        {"Yes", false,
         "[CClientMediaServer] RestartMediaServer Enter|"
         "[CClientMediaServer] RestartMediaServer OpenEvent error:2|"
         "[CClientMediaServer] RestartMediaServer End|"},
        {"No", true, "[CClientMediaServer] RestartMediaServer Enter|"},
    };
    // A free function of the settings alone: no client object is needed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CommonIniScope no_settings(std::string(), false);
        DebugLogScope log(1);  // under the default service name's key
        CommonIniScope settings(Settings("Restart Log Test", c.time_out_restart));
        RestartEvent* event =
            c.event_exists ? new RestartEvent("Global\\EventTimeOut Restart Log Test") : nullptr;
        RestartMediaServer();
        delete event;
        // The messages of the lines, in order.
        std::string messages;
        const std::string text = log.NewText();
        for (std::size_t at = text.find("] ["); at != std::string::npos;
             at = text.find("] [", at + 1)) {
            const std::size_t end = text.find_first_of("\r\n", at);
            const std::string message = text.substr(at + 2, end - at - 2);
            if (message.find("RestartMediaServer") != std::string::npos) messages += message + "|";
        }
        EXPECT_EQ(c.expected, messages) << text;
    }
}

TEST(RestartTest, FailedConnectionOfAnOperationSetsTheEvent) {
    CommonIniScope settings(Settings("Restart Connect Test", nullptr));
    RestartEvent event("Global\\EventTimeOut Restart Connect Test");
    ASSERT_TRUE(event.Created());
    // Nothing listens on port 1 of the loopback address.
    Client client("127.0.0.1:1");
    ASSERT_NE(nullptr, client.Object());
    int state = -1;
    EXPECT_EQ(MS_RC_NOT_CONNECTED, client->GetServerState(&state));
    EXPECT_TRUE(event.WasSet(2000));
    // Every failed attempt asks again.
    EXPECT_EQ(MS_RC_NOT_CONNECTED, client->StartMediaServer());
    EXPECT_TRUE(event.WasSet(2000));
    EXPECT_EQ(-1, state);
}

TEST(RestartTest, FailedConnectionWithRestartOffLeavesTheEventAlone) {
    CommonIniScope settings(Settings("Restart Connect Test", "No"));
    RestartEvent event("Global\\EventTimeOut Restart Connect Test");
    Client client("127.0.0.1:1");
    ASSERT_NE(nullptr, client.Object());
    int state = -1;
    EXPECT_EQ(MS_RC_NOT_CONNECTED, client->GetServerState(&state));
    EXPECT_FALSE(event.WasSet(50));
}

}  // namespace
