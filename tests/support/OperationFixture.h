// A client object on a fake agent with a data directory of its own, for the
// tests of the interface's operations.
#ifndef TESTS_SUPPORT_OPERATIONFIXTURE_H
#define TESTS_SUPPORT_OPERATIONFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Text.h"
#include "support/AgentClient.h"

// The request text of `function` with its argument lines, as sent.
std::string Request(const std::string& function, const std::vector<std::string>& lines = {});

// A reply the agent drops before it is complete: the connection is closed
// after the request arrived, so the operation sent it but gets no reply.
FakeReply LostReply();

// A UTF-16 literal of the platform's type as a wide string.
inline wstring_t W(const os::wchar* text) { return wstring_t(text); }

class OperationTest : public ::testing::Test {
protected:
    OperationTest();
    void SetUp() override { ASSERT_NE(nullptr, c.client); }

    IOV_MS_MediaServer& ms() { return *c.iface; }
    CClientMediaServer& client() { return *c.client; }
    std::vector<std::string> Requests() const { return c.agent.Requests(); }
    // The only request received so far ("" when the count is not one).
    std::string OnlyRequest() const;
    // A fresh data directory for this client, ending in the separator.
    std::string UseDataDirectory(const std::string& name);

    AgentClient c;
};

// A client whose settings name no port: every connect fails.
class UnreachableTest : public ::testing::Test {
protected:
    UnreachableTest() : c(0, false) {}
    void SetUp() override { ASSERT_NE(nullptr, c.client); }
    IOV_MS_MediaServer& ms() { return *c.iface; }
    AgentClient c;
};

// The messages of the debug log text `log` (the part after each line's time
// stamp and ids), in order; those holding `except` are left out.
std::vector<std::string> LogMessages(const std::string& log, const char* except = 0);

// What an unreachable client logs beside the restart request's own lines.
inline std::vector<std::string> LogWithoutRestart(const std::string& log) {
    return LogMessages(log, "RestartMediaServer");
}

#endif  // TESTS_SUPPORT_OPERATIONFIXTURE_H
