// The service name the agent is installed under: the Service Control
// Manager's rules for it, checked before anything is registered, and the
// names derived from it.
#ifndef TOOLS_AGENT_SERVICE_SERVICENAME_H
#define TOOLS_AGENT_SERVICE_SERVICENAME_H

#include <string>

namespace agent {

// The manager keeps at most 256 characters of a service's key name.
const std::size_t kMaxServiceNameLength = 256;

// Empty when `name` may be installed; otherwise why not, as a sentence
// that names the fault: empty, longer than the manager takes, a slash or
// backslash (the manager refuses both) or a control character, or so long
// that the data directory would not fit its 259 characters.
// `common_settings` is the Common.ini the name came from, for the message.
std::string ServiceNameFault(const std::string& name, const std::string& common_settings);

// "Global\EventTimeOut " + name.
std::string RestartEventName(const std::string& name);

}  // namespace agent

#endif  // TOOLS_AGENT_SERVICE_SERVICENAME_H
