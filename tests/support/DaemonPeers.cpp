#include "support/DaemonPeers.h"

#include "support/SettingsScope.h"
#include "os/testing.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Windows Sockets must be started before the first socket of any test; the
// client starts them in CreateMediaServer, which these tests do not call.
const bool s_sockets_started = os::SocketsStartup();
}  // namespace

bool WaitUntil(const std::function<bool()>& cond, int milliseconds) {
    const std::uint32_t start = os::TickCount();
    for (;;) {
        if (cond()) return true;
        if (static_cast<int>(os::TickCount() - start) > milliseconds) return cond();
        os::SleepMs(1);
    }
}

std::string DaemonTestFolder(const std::string& name) {
    const char* root = std::getenv("OVMS_ROOT");
    std::string folder = root && *root ? std::string(root) + OS_SEP : std::string();
    if (!folder.empty()) os::MakeDirectory(root);
    folder += name;
    os::MakeDirectory(folder.c_str());
    return folder + OS_SEP;
}

std::string ReadFileBytes(const std::string& path) {
    std::string bytes;
    ReadWholeFile(path, &bytes);
    return bytes;
}

std::string Datagram(std::int32_t type, int length) {
    std::string bytes;
    const std::uint32_t u = static_cast<std::uint32_t>(type);
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((u >> (8 * i)) & 0xFF);
    if (length < 4) return bytes.substr(0, length < 0 ? 0 : length);
    for (int i = 4; i < length; ++i) bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

RecordingHandler::RecordingHandler() : m_mutex(os::NewMutex()) {}
RecordingHandler::~RecordingHandler() { os::FreeMutex(m_mutex); }

void RecordingHandler::operator()(int length, const void* data) {
    const std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(length));
    os::LockMutex(m_mutex);
    m_received.push_back(bytes);
    os::UnlockMutex(m_mutex);
    if (on_datagram) on_datagram(bytes);
}

void RecordingHandler::OnForeignDatagram(std::uint32_t ip, std::uint16_t) {
    os::LockMutex(m_mutex);
    m_foreign.push_back(ip);
    os::UnlockMutex(m_mutex);
}

std::vector<std::string> RecordingHandler::Received() {
    os::LockMutex(m_mutex);
    std::vector<std::string> copy = m_received;
    os::UnlockMutex(m_mutex);
    return copy;
}

std::vector<std::uint32_t> RecordingHandler::Foreign() {
    os::LockMutex(m_mutex);
    std::vector<std::uint32_t> copy = m_foreign;
    os::UnlockMutex(m_mutex);
    return copy;
}

bool RecordingHandler::WaitForType(std::int32_t type, int milliseconds) {
    const std::string head = Datagram(type, 4);
    return WaitUntil(
        [&] {
            std::vector<std::string> got = Received();
            for (std::size_t i = 0; i < got.size(); ++i)
                if (got[i].compare(0, 4, head) == 0) return true;
            return false;
        },
        milliseconds);
}

bool StartDaemon(CDaemon* daemon) {
    if (!daemon->StartThread()) return false;
    return WaitUntil([&] { return daemon->EventPort() != 0; });
}

UdpSender::UdpSender(std::uint32_t bind_ip) : m_socket(os::UdpSocket()), m_ready(false) {
    if (m_socket == os::kNoSocket) return;
    m_ready = bind_ip == 0 || os::Bind(m_socket, bind_ip, 0);
}

UdpSender::~UdpSender() { os::CloseSocket(m_socket); }

bool UdpSender::Send(int port, const std::string& bytes, std::uint32_t ip) {
    return os::SendTo(m_socket, bytes.data(), static_cast<int>(bytes.size()), ip,
                      static_cast<std::uint16_t>(port)) == static_cast<int>(bytes.size());
}

TcpPeer::TcpPeer() : m_socket(os::kNoSocket) {}
TcpPeer::~TcpPeer() { Close(); }

bool TcpPeer::Connect(std::uint16_t port) {
    Close();
    m_socket = os::TcpSocket();
    return m_socket != os::kNoSocket && os::Connect(m_socket, os::kLoopback, port);
}

bool TcpPeer::Send(const std::string& bytes) {
    return os::Send(m_socket, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
}

std::string TcpPeer::Receive(std::size_t count, int milliseconds) {
    std::string bytes;
    os::SetReceiveTimeout(m_socket, milliseconds);
    char buffer[4096];
    while (bytes.size() < count) {
        const int got = os::Receive(m_socket, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

bool TcpPeer::WaitClosed(int milliseconds) {
    os::SetReceiveTimeout(m_socket, milliseconds);
    char buffer[256];
    for (;;) {
        const int got = os::Receive(m_socket, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) return false;  // time-out (or reset)
    }
}

void TcpPeer::Close() {
    os::CloseSocket(m_socket);
    m_socket = os::kNoSocket;
}
