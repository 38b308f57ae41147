// Event datagrams to the clients: the wire format (little-endian type,
// status, text length L = path bytes + 1, then the path, the result-file
// path and one zero byte; 6000 bytes at most) and the list of client ports.
#ifndef TOOLS_AGENT_EVENTS_H
#define TOOLS_AGENT_EVENTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/agent/State.h"

namespace agent {

const std::size_t kMaxDatagramBytes = 6000;

// The datagram's bytes, or "" when path and result path do not fit.
std::string BuildEventDatagram(int type, int status, const std::string& path,
                               const std::string& result_path);

// The ports of a "ClientPort" value of "OVRUDidado.ini": entries
// name=port separated by commas; entries without a valid port are skipped.
std::vector<int> ParseClientPortList(const std::string& value);

// Sends one datagram from a socket of its own to each target.
void SendEvent(const std::vector<CClientPort>& targets, const std::string& datagram);

}  // namespace agent

#endif  // TOOLS_AGENT_EVENTS_H
