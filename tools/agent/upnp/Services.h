// The media server's device and its three services as one table: each
// service's type, id and URLs, its actions with their arguments and its
// state variables.  The description documents are written from it and the
// SOAP dispatcher checks requests against it, so the two cannot disagree.
#ifndef TOOLS_AGENT_UPNP_SERVICES_H
#define TOOLS_AGENT_UPNP_SERVICES_H

#include <string>

namespace agent {
namespace upnp {

extern const char kMediaServerType[];  // "urn:schemas-upnp-org:device:MediaServer:1"

struct CArgument {
    const char* name;
    bool out;
    const char* variable;  // relatedStateVariable
};

struct CAction {
    const char* name;
    const CArgument* arguments;
    int argument_count;
};

struct CStateVariable {
    const char* name;
    const char* type;
    bool events;
    const char* allowed;  // allowed values separated by '|', or nullptr
};

enum class ServiceId { kContentDirectory, kConnectionManager, kRegistrar };

struct CUpnpService {
    ServiceId id;
    const char* name;  // the last part of its URLs: /upnp/<name>.xml, /upnp/control/<name>
    const char* type;
    const char* service_id;
    const CAction* actions;
    int action_count;
    const CStateVariable* variables;
    int variable_count;
};

const CUpnpService* Services();
const int kServiceCount = 3;
const CUpnpService* ServiceByName(const std::string& name);
const CAction* FindAction(const CUpnpService& service, const std::string& name);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_SERVICES_H
