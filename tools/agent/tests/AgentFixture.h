// A reference agent in the test process, on a data directory of the test's
// own (a fresh folder in the one the library computes, all of them removed
// when the tests end), so every test starts afresh and no other program's
// agent or client meets it; a media folder with sample files; raw request
// and HTTP helpers.
#ifndef TOOLS_AGENT_TESTS_AGENTFIXTURE_H
#define TOOLS_AGENT_TESTS_AGENTFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OVRUDidado.h"
#include "os/os.h"
#include "tools/agent/Agent.h"

// A fresh, empty folder "agent-tests<S><process><S><n><S>" in the data
// directory the library computes; "" when none can be made.  On Windows the
// computed one is every program's of the machine (of the Wine prefix).
std::string FreshDataDirectory();
// Points a client object of CreateMediaServer at that data directory: where
// it reads the agent's port and leaves its own.
void UseDataDirectory(IOV_MS_MediaServer* server, const std::string& folder);

class AgentFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts (or starts again) the agent on the same data directory.
    void StartAgent();
    // Stops the agent as a kill would leave it: nothing is saved on the way.
    void KillAgent();

    std::string MediaFile(const std::string& relative, std::size_t bytes);
    // One request over a fresh connection; the whole reply as text.
    std::string Exchange(const std::string& request);
    // The same over a socket of the caller's, not yet connected (closed after).
    std::string ExchangeOver(os::socket_t socket, const std::string& request);
    // Over a socket already connected to the agent; closes it.
    std::string ExchangeConnected(os::socket_t socket, const std::string& request);
    // GET on the agent's file server; the status code, the body in *body.
    int HttpGet(const std::string& url, const std::string& range, std::string* body);

    agent::CAgentOptions m_options;  // quiet; what StartAgent starts with
    std::unique_ptr<agent::CAgent> m_agent;
    std::string m_data_dir;
    std::string m_media;  // a folder with sample files, ends in the separator
};

#endif  // TOOLS_AGENT_TESTS_AGENTFIXTURE_H
