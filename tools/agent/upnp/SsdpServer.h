// Discovery on the networks the operator named: the SSDP socket joined to
// 239.255.255.250 on each of them, NOTIFY alive at start (three times),
// renewed well within max-age and sent again when the name or the address
// changes, byebye on stop; M-SEARCH answered after a random part of MX, to
// senders on the network's own subnet only, each source within its rate,
// through a bounded queue.
#ifndef TOOLS_AGENT_UPNP_SSDPSERVER_H
#define TOOLS_AGENT_UPNP_SSDPSERVER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os/os.h"
#include "tools/agent/Common.h"
#include "tools/agent/upnp/Ssdp.h"

namespace agent {
namespace upnp {

// A network the media server is seen on: an interface's IPv4 address.
struct CNetwork {
    std::string name;
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
};

// Resolves names ("eth0", or an IPv4 address of this machine) to the
// machine's addresses; false with the name that matched nothing in *bad.
bool ResolveNetworks(const std::vector<std::string>& names, std::vector<CNetwork>* networks,
                     std::string* bad);
// The network whose subnet holds ip, or nullptr.
const CNetwork* NetworkOf(const std::vector<CNetwork>& networks, std::uint32_t ip);

// Bounds of the answers to searches.
const int kSearchesPerSourceBurst = 10;     // answered at once from one source
const int kSearchesPerSourcePerSecond = 5;  // then this many a second
const std::size_t kMaxQueuedAnswers = 512;
const std::size_t kMaxQueuedPerSource = 64;
const std::size_t kMaxSources = 256;

// Decides whether a search from a source is answered: a token bucket per
// source, in a table of bounded size.  Pure, for tests: time is given.
class CSearchRate {
public:
    bool Allow(std::uint32_t source, std::uint32_t now_ms);

private:
    struct CBucket {
        double tokens = kSearchesPerSourceBurst;
        std::uint32_t last = 0;
    };
    std::map<std::uint32_t, CBucket> m_buckets;
};

class CSsdpServer {
public:
    struct CAnnounce {
        bool on = false;  // the server is started
        CSsdpIdentity identity;
        std::string name;  // the friendly name: a change re-announces
        std::uint16_t http_port = 0;
        std::string server;  // the SERVER header
    };
    typedef std::function<CAnnounce()> Source;
    typedef std::function<void(const std::string&)> Log;

    CSsdpServer(Source source, Log log) : m_source(std::move(source)), m_log(std::move(log)) {}
    ~CSsdpServer() { Stop(); }
    CSsdpServer(const CSsdpServer&) = delete;
    CSsdpServer& operator=(const CSsdpServer&) = delete;

    // Opens the sockets on each network; false when none could be opened.
    bool Start(const std::vector<CNetwork>& networks, std::uint16_t port = kSsdpPort);
    // Sends byebye when announced, then closes everything.
    void Stop();
    // The loop looks at the source again at once (instead of within 100 ms).
    void Wake() { m_wake = true; }
    int AnswersSent() const { return m_answers_sent.load(); }

private:
    struct CPending {
        std::uint32_t due = 0;
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        std::size_t network = 0;
        CSsdpTarget target;
    };

    void Loop();
    void Announce(const CAnnounce& announce, bool alive);
    void Receive(const CAnnounce& announce);
    void SendDue(const CAnnounce& announce);
    std::string Location(std::size_t network, std::uint16_t port) const;

    Source m_source;
    Log m_log;
    std::vector<CNetwork> m_networks;
    std::uint16_t m_port = kSsdpPort;
    os::socket_t m_receiver = os::kNoSocket;
    std::vector<os::socket_t> m_senders;  // one per network
    os::thread_t m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_wake{false};
    std::atomic<int> m_answers_sent{0};

    // The loop's own state.
    bool m_announced = false;
    std::string m_announced_name;
    std::uint16_t m_announced_port = 0;
    std::uint32_t m_next_alive = 0;
    int m_alive_left = 0;  // of the start's repeats
    std::deque<CPending> m_queue;
    std::map<std::uint32_t, std::size_t> m_queued_per_source;
    CSearchRate m_rate;
    std::uint32_t m_random = 0;
};

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_SSDPSERVER_H
