// The reference agent's answer to its info extension (kExtInfo):
// "ovms-agent V; port P; http H; files N; upnp IF,IF" (or "upnp none").
// The UPnP part comes last and runs to the end, so that ovms and the
// panel read the interfaces the agent keeps without guessing at the rest.
#ifndef TOOLS_COMMON_AGENTINFO_H
#define TOOLS_COMMON_AGENTINFO_H

#include <string>
#include <vector>

namespace tools {

// "upnp eth0,10.0.0.5", or "upnp none" for no interface (loopback only).
std::string UpnpInfoField(const std::vector<std::string>& interfaces);

// The interfaces of an info answer; false when it has no UPnP part (an
// older agent, or another one).  An empty list is "none".
bool UpnpInterfacesOfInfo(const std::string& info, std::vector<std::string>* interfaces);

// The agent's count of media files, its answer to the file count extension
// (kExtCatalogCount): a number and nothing else; -1 for anything else.
long long FileCountOfAnswer(const char* answer);

}  // namespace tools

#endif  // TOOLS_COMMON_AGENTINFO_H
