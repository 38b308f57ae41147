// Fixtures for the daemon framework's tests: a daemon whose event thread
// runs, a handler that records the datagrams it is given, UDP senders and
// TCP peers on 127.0.0.1, and a polling wait.
#ifndef TESTS_SUPPORT_DAEMONPEERS_H
#define TESTS_SUPPORT_DAEMONPEERS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "libsrc/Daemon.h"
#include "os/os.h"

// Polls cond every millisecond until it holds or milliseconds pass.
bool WaitUntil(const std::function<bool()>& cond, int milliseconds = 20000);

// The folder <OVMS_ROOT>/<name>/ (below the working directory without
// OVMS_ROOT), created when missing, with its separator at the end.
std::string DaemonTestFolder(const std::string& name);
std::string ReadFileBytes(const std::string& path);

// Bytes of a datagram: the 32-bit type, little-endian, then filler up to
// length bytes (length below 4 gives that many bytes of the type).
std::string Datagram(std::int32_t type, int length);

class RecordingHandler : public CDaemon::EventPortHandler {
public:
    RecordingHandler();
    ~RecordingHandler();
    virtual void operator()(int length, const void* data);
    virtual void OnForeignDatagram(std::uint32_t ip, std::uint16_t port);
    std::vector<std::string> Received();
    std::vector<std::uint32_t> Foreign();
    // Waits until a datagram of this type was handed on.
    bool WaitForType(std::int32_t type, int milliseconds = 20000);

    // Called on the event thread for each datagram handed on, if set.
    std::function<void(const std::string&)> on_datagram;

private:
    os::mutex_t m_mutex;
    std::vector<std::string> m_received;
    std::vector<std::uint32_t> m_foreign;
};

// Starts the daemon's event thread and waits for its port; false when the
// port was not bound in time.
bool StartDaemon(CDaemon* daemon);

class UdpSender {
public:
    // bind_ip 0: unbound (the system picks the address).
    explicit UdpSender(std::uint32_t bind_ip = 0);
    ~UdpSender();
    bool Ready() const { return m_ready; }
    bool Send(int port, const std::string& bytes, std::uint32_t ip = os::kLoopback);

private:
    os::socket_t m_socket;
    bool m_ready;
};

// A TCP peer of a daemon's service on 127.0.0.1.
class TcpPeer {
public:
    TcpPeer();
    ~TcpPeer();
    bool Connect(std::uint16_t port);
    bool Send(const std::string& bytes);
    // Receives until count bytes arrived, the peer closed or milliseconds
    // passed without a byte.
    std::string Receive(std::size_t count, int milliseconds = 20000);
    // True when the other side closed the connection (after any bytes).
    bool WaitClosed(int milliseconds = 20000);
    void Close();

private:
    os::socket_t m_socket;
};

#endif  // TESTS_SUPPORT_DAEMONPEERS_H
