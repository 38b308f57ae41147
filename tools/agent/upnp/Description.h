// The device description and the service descriptions (SCPDs) that control
// points fetch after discovery, written from the service table.
#ifndef TOOLS_AGENT_UPNP_DESCRIPTION_H
#define TOOLS_AGENT_UPNP_DESCRIPTION_H

#include <string>

#include "tools/agent/upnp/Services.h"

namespace agent {
namespace upnp {

struct CDeviceInfo {
    std::string friendly_name;  // any bytes: escaped, never cut
    std::string udn;            // "uuid:..."
    std::string version;        // the model number
};

std::string DeviceDescription(const CDeviceInfo& device);
std::string ServiceDescription(const CUpnpService& service);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_DESCRIPTION_H
