// ovms-agent service install | uninstall | start | stop | status | run, and
// ovms-agent supervise (the supervisor in the foreground).
#ifndef TOOLS_AGENT_SERVICE_SERVICECOMMAND_H
#define TOOLS_AGENT_SERVICE_SERVICECOMMAND_H

#include <string>
#include <vector>

#include "os/tools.h"

namespace agent {

// The accounts a service may run under.
enum class CServiceAccount {
    kOwn,     // the default: a low-privileged account of its own (Local Service)
    kSystem,  // LocalSystem
    kUser,    // a named user (--account), whose own data directory it uses
};

// The registration for `name`: the command line that runs `program` as the
// service, the account, the description and the recovery actions.
os::CServiceConfig ServiceConfigFor(const std::string& name, const std::string& program,
                                    CServiceAccount account, const std::string& user);

// argv[0] is "service" or "supervise".  The exit status: 0, 1 when the
// system refused, 2 for a usage fault or a name that cannot be installed.
int ServiceCommand(int argc, char** argv);

}  // namespace agent

#endif  // TOOLS_AGENT_SERVICE_SERVICECOMMAND_H
