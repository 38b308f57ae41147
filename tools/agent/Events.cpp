#include "tools/agent/Events.h"

#include "os/os.h"
#include "tools/agent/Protocol.h"

namespace agent {

namespace {

void PutInt(std::string* out, std::int32_t value) {
    const std::uint32_t bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) *out += static_cast<char>((bits >> shift) & 0xFF);
}

}  // namespace

std::string BuildEventDatagram(int type, int status, const std::string& path,
                               const std::string& result_path) {
    // A zero byte inside either text would end the receiver's text early.
    if (path.find('\0') != std::string::npos || result_path.find('\0') != std::string::npos)
        return std::string();
    if (12 + path.size() + result_path.size() + 1 > kMaxDatagramBytes) return std::string();
    std::string datagram;
    PutInt(&datagram, type);
    PutInt(&datagram, status);
    PutInt(&datagram, static_cast<std::int32_t>(path.size() + 1));
    datagram += path;
    datagram += result_path;
    datagram += '\0';
    return datagram;
}

std::vector<int> ParseClientPortList(const std::string& value) {
    std::vector<int> ports;
    std::size_t start = 0;
    while (start < value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        const std::string entry = value.substr(start, comma - start);
        const std::size_t equals = entry.rfind('=');
        int port = 0;
        if (equals != std::string::npos && ParseNumber(entry.substr(equals + 1), &port) &&
            port > 0 && port < 65536)
            ports.push_back(port);
        start = comma + 1;
    }
    return ports;
}

void SendEvent(const std::vector<CClientPort>& targets, const std::string& datagram) {
    if (datagram.empty() || targets.empty()) return;
    const os::socket_t socket = os::UdpSocket();
    if (socket == os::kNoSocket) return;
    for (const CClientPort& target : targets)
        os::SendTo(socket, datagram.data(), static_cast<int>(datagram.size()),
                   target.ip != 0 ? target.ip : os::kLoopback,
                   static_cast<std::uint16_t>(target.port));
    os::CloseSocket(socket);
}

}  // namespace agent
