// DIDL-Lite, the XML that Browse and Search answer with, and the Filter
// argument that chooses the optional properties.
#ifndef TOOLS_AGENT_UPNP_DIDL_H
#define TOOLS_AGENT_UPNP_DIDL_H

#include <set>
#include <string>

#include "tools/agent/upnp/Content.h"

namespace agent {
namespace upnp {

// "*" wants everything; otherwise a comma-separated list of property
// names.  The required ones (id, parentID, restricted, dc:title,
// upnp:class, res@protocolInfo) are written whatever it says.
class CFilter {
public:
    explicit CFilter(const std::string& text);
    bool Wants(const char* property) const;

private:
    bool m_all = false;
    std::set<std::string> m_names;
};

std::string DidlOpen();
std::string DidlClose();
// One container or item.  base_url: "http://<address>:<port>", where the
// player reaches this agent.
std::string DidlObject(const CContentTree& tree, const CObject& object, const CFilter& filter,
                       const std::string& base_url);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_DIDL_H
