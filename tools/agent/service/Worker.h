// The agent's work under a supervisor: the agent without a restart event of
// its own, told through its standard input what the supervisor saw.
#ifndef TOOLS_AGENT_SERVICE_WORKER_H
#define TOOLS_AGENT_SERVICE_WORKER_H

#include "tools/agent/Agent.h"

namespace agent {

// Runs until standard input ends (the supervisor stops it or has gone).
// The exit status: 0, or 1 when the agent cannot start.
int RunWorker(CAgentOptions options);

}  // namespace agent

#endif  // TOOLS_AGENT_SERVICE_WORKER_H
