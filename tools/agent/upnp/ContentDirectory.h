// The actions of the three services over a snapshot of the content tree:
// Browse and Search with paging and sorting, the capabilities and update
// id, ConnectionManager's protocol information and connection 0, and the
// registrar's fixed answers.
#ifndef TOOLS_AGENT_UPNP_CONTENTDIRECTORY_H
#define TOOLS_AGENT_UPNP_CONTENTDIRECTORY_H

#include <cstdint>
#include <string>

#include "tools/agent/upnp/Content.h"
#include "tools/agent/upnp/Services.h"
#include "tools/agent/upnp/Soap.h"

namespace agent {
namespace upnp {

struct CControlContext {
    const CContentTree* tree = nullptr;
    std::uint32_t system_update_id = 0;
    std::string base_url;  // "http://<address>:<port>" of the request
};

// 0 with the action's outputs, or the UPnP error code.
int Control(const CUpnpService& service, const CSoapRequest& request,
            const CControlContext& context, Arguments* outputs);

// Every protocolInfo the server can serve, comma-separated.
std::string SourceProtocolInfo();

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_CONTENTDIRECTORY_H
