// A client object wired to a fake agent: the settings file it reads its port
// from lives in a folder of its own below the test root, its data directory
// is a folder of its own in the machine's, and exchanges run through the
// operations' frame.
#ifndef TESTS_SUPPORT_AGENTCLIENT_H
#define TESTS_SUPPORT_AGENTCLIENT_H

#include <string>

#include "OVRUDidado.h"
#include "client/ClientMediaServer.h"
#include "client/OperationFrame.h"
#include "support/FakeAgent.h"
#include "support/TestSeam.h"

// A fresh folder <test root>/<name>/ (the root is OVMS_ROOT, else the working
// directory), with its separator at the end.
std::string TestFolder(const std::string& name);

class AgentClient {
public:
    // address: passed to CreateMediaServer (null: none).  The settings file
    // names the agent's port unless told otherwise.
    explicit AgentClient(const char* address = 0, bool write_port = true);
    ~AgentClient();

    // One exchange of request `id`, through the operations' own frame.
    template <typename... Args>
    int Run(RequestId id, Args... args) {
        return RunRequest(*client, id, args...).result;
    }
    // The GetServerState query, its reply scripted.
    int Query(const std::string& reply) {
        agent.Push(reply);
        return Run(kReqGetServerState);
    }

    FakeAgent agent;
    std::string settings_path;
    IOV_MS_MediaServer* iface;
    CClientMediaServer* client;

private:
    AgentClient(const AgentClient&);
    AgentClient& operator=(const AgentClient&);
};

#endif  // TESTS_SUPPORT_AGENTCLIENT_H
