/*
 * Runs the discovery side of the server on one thread: it announces the device on each joined
 * network, answers searches after a random wait and says goodbye when the service is switched off
 * or stopped. Start opens the sockets and then the thread; each turn of Loop takes a fresh
 * snapshot from m_source, announces what is due, lets Receive queue answers and lets SendDue send
 * them. m_networks and m_senders run in parallel, and a queued answer refers to both by index.
 * Stop must join the thread before it closes the sockets that the thread uses.
 */
#include "tools/agent/upnp/SsdpServer.h"

#include <algorithm>

#include "os/tools.h"

namespace agent {
namespace upnp {

namespace {

const std::uint32_t kGroup = 0xEFFFFFFAu;  // 239.255.255.250
const int kTtl = 2;
// Also the loop's pace: on a quiet network a turn lasts about this long, so due answers and a stop
// request can wait that much.
const int kReceiveTimeoutMs = 100;
// Bounds one turn, so that steady traffic cannot keep the loop from sending answers and renewals.
const int kMaxDatagramsPerTurn = 256;
const int kAliveRepeats = 3;
const std::uint32_t kRepeatGapMs = 300;
// Well within max-age: a third of it.
const std::uint32_t kRenewalMs = static_cast<std::uint32_t>(kMaxAge) * 1000u / 3u;

// The signed difference survives the wrap of the millisecond counter: when = 0xFFFFFF00 and now =
// 0x10 differ by 272, so it is due. It holds for spans below 2^31 ms, about 24 days.
bool Due(std::uint32_t when, std::uint32_t now) {
    return static_cast<std::int32_t>(now - when) >= 0;
}

}  // namespace

// Each name is an IPv4 address or an interface name, and an interface name may bring in several
// addresses. The first name that matches nothing ends the search with false and lands in *bad,
// with the networks found so far left in the list. No names at all give true and an empty list.
bool ResolveNetworks(const std::vector<std::string>& names, std::vector<CNetwork>* networks,
                     std::string* bad) {
    std::vector<os::InterfaceAddress> addresses;
    os::ListInterfaces(&addresses);
    networks->clear();
    for (const std::string& name : names) {
        std::uint32_t literal = 0;
        const bool is_literal = os::ParseIPv4(name.c_str(), &literal);
        bool found = false;
        for (const os::InterfaceAddress& address : addresses) {
            if (is_literal ? address.ip != literal : address.name != name) continue;
            bool known = false;
            // An address named twice, say by interface and by number, is kept once, as a second
            // entry would double every announcement.
            for (const CNetwork& network : *networks) known = known || network.ip == address.ip;
            if (!known) networks->push_back({address.name, address.ip, address.mask});
            found = true;
        }
        if (!found) {
            *bad = name;
            return false;
        }
    }
    return true;
}

// Compares under each network's own mask; where networks overlap, the first in the list wins.
const CNetwork* NetworkOf(const std::vector<CNetwork>& networks, std::uint32_t ip) {
    for (const CNetwork& network : networks)
        if ((ip & network.mask) == (network.ip & network.mask)) return &network;
    return nullptr;
}

// A token bucket for each source: tokens grow with the time passed up to the burst size, and an
// allowed search costs one.
bool CSearchRate::Allow(std::uint32_t source, std::uint32_t now_ms) {
    auto found = m_buckets.find(source);
    if (found == m_buckets.end()) {
        if (m_buckets.size() >= kMaxSources) {
            // The source idle longest makes room; it starts afresh when it
            // comes back, which gives it no more than a new source gets.
            auto oldest = m_buckets.begin();
            for (auto it = m_buckets.begin(); it != m_buckets.end(); ++it)
                if (static_cast<std::int32_t>(it->second.last - oldest->second.last) < 0)
                    oldest = it;
            m_buckets.erase(oldest);
        }
        CBucket bucket;
        bucket.last = now_ms;
        found = m_buckets.emplace(source, bucket).first;
    }
    CBucket& bucket = found->second;
    // Unsigned subtraction gives the right span even when the counter has wrapped since the last
    // search.
    const double elapsed = static_cast<double>(now_ms - bucket.last) / 1000.0;
    // Moves forward on refusals too; the time is already credited as tokens, so keeping the old
    // mark would count it twice.
    bucket.last = now_ms;
    bucket.tokens = std::min<double>(kSearchesPerSourceBurst,
                                     bucket.tokens + elapsed * kSearchesPerSourcePerSecond);
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
}

// A network that cannot be joined or sent on is logged and left out; the start fails only if no
// network is left, or if the receiver or the thread cannot be had.
bool CSsdpServer::Start(const std::vector<CNetwork>& networks, std::uint16_t port) {
    Stop();
    m_stop = false;
    m_port = port;
    m_receiver = os::SharedUdpSocket(port);
    if (m_receiver == os::kNoSocket) return false;
    os::SetReceiveTimeout(m_receiver, kReceiveTimeoutMs);
    for (const CNetwork& network : networks) {
        if (!os::JoinMulticastGroup(m_receiver, kGroup, network.ip)) {
            m_log("cannot join the discovery group on " + network.name + " (" + IpText(network.ip) +
                  ")");
            continue;
        }
        const os::socket_t sender = os::UdpSocket();
        if (sender == os::kNoSocket || !os::Bind(sender, network.ip, 0) ||
            !os::SetMulticastSender(sender, network.ip, kTtl)) {
            os::CloseSocket(sender);
            m_log("cannot send discovery datagrams on " + network.name);
            continue;
        }
        // Both lists grow together, so index n means the same network in each.
        m_networks.push_back(network);
        m_senders.push_back(sender);
    }
    if (m_networks.empty()) {
        os::CloseSocket(m_receiver);
        m_receiver = os::kNoSocket;
        return false;
    }
    unsigned char seed[4] = {0, 0, 0, 0};
    os::RandomBytes(seed, sizeof seed);
    m_random = (static_cast<std::uint32_t>(seed[0]) << 24) | (seed[1] << 16) | (seed[2] << 8) |
               seed[3] | 1u;
    // Started last, when sockets, networks and seed are in place, because Loop uses them at once.
    m_thread = RunThread([this] { Loop(); });
    if (m_thread == nullptr) {
        Stop();
        return false;
    }
    return true;
}

// Waits without limit for the thread, whose last act is to send goodbyes through these senders.
// Start calls this first, so it must also cope with a server that is not running.
void CSsdpServer::Stop() {
    m_stop = true;
    if (m_thread != nullptr) {
        os::WaitThread(m_thread, -1);
        os::CloseThread(m_thread);
        m_thread = nullptr;
    }
    for (os::socket_t sender : m_senders) os::CloseSocket(sender);
    m_senders.clear();
    m_networks.clear();
    os::CloseSocket(m_receiver);
    m_receiver = os::kNoSocket;
    m_queue.clear();
    m_queued_per_source.clear();
}

// The name's own mark in the URL: control points keep descriptions by
// their URL, and would show the old name from the old document.
std::string CSsdpServer::Location(std::size_t network, std::uint16_t port) const {
    std::uint32_t hash = 2166136261u;  // FNV-1a of the friendly name
    for (char c : m_announced_name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return "http://" + IpText(m_networks[network].ip) + ":" + std::to_string(port) +
           "/upnp/description.xml?name=" + std::to_string(hash);
}

// Sends one datagram for each target on each network: three service types make six targets, so two
// networks take twelve datagrams.
void CSsdpServer::Announce(const CAnnounce& announce, bool alive) {
    const std::vector<CSsdpTarget> targets = NotifyTargets(announce.identity);
    for (std::size_t n = 0; n < m_networks.size(); ++n)
        for (const CSsdpTarget& target : targets) {
            const std::string text =
                alive ? NotifyAlive(target, Location(n, announce.http_port), announce.server)
                      : NotifyByebye(target);
            os::SendTo(m_senders[n], text.data(), static_cast<int>(text.size()), kGroup, kSsdpPort);
        }
    m_log(std::string(alive ? "SSDP alive" : "SSDP byebye") + " on " +
          std::to_string(m_networks.size()) + " network(s)");
}

void CSsdpServer::Receive(const CAnnounce& announce) {
    // The spare byte lets a received count above kMaxSsdpBytes reveal a datagram that is too long.
    char buffer[kMaxSsdpBytes + 1];
    for (int turn = 0; turn < kMaxDatagramsPerTurn && !m_stop; ++turn) {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        const int received =
            os::ReceiveFrom(m_receiver, buffer, static_cast<int>(sizeof buffer), &ip, &port);
        if (received < 0) return;  // the time-out: nothing more now
        // While unannounced, datagrams are still read and dropped, so old searches do not wait in
        // the socket for the device to come back.
        if (!m_announced || received == 0 || static_cast<std::size_t>(received) > kMaxSsdpBytes)
            continue;
        CSsdpMessage message;
        if (!ParseSsdp(buffer, static_cast<std::size_t>(received), &message)) continue;
        int delay = 0;
        std::vector<CSsdpTarget> answers = SearchAnswers(message, announce.identity, &delay);
        if (answers.empty() || port == 0) continue;
        const CNetwork* network = NetworkOf(m_networks, ip);
        if (network == nullptr) continue;  // not from a network we are on
        const std::uint32_t now = os::TickCount();
        // Asked last, so that only searches that would draw an answer use up a source's tokens.
        if (!m_rate.Allow(ip, now)) continue;
        std::size_t& queued = m_queued_per_source[ip];
        // All the answers to a search are queued or none. The lookup above creates a zero count
        // for a new source, which has to go again when nothing is queued.
        if (queued + answers.size() > kMaxQueuedPerSource ||
            m_queue.size() + answers.size() > kMaxQueuedAnswers) {
            if (queued == 0) m_queued_per_source.erase(ip);
            continue;
        }
        m_random = m_random * 1103515245u + 12345u;
        // Spreads answers over the time the searcher allows: a delay of 3 gives 0 to 2999 ms. Zero
        // is handled apart to avoid a modulo by zero, and the shift drops the low bits, the least
        // random ones in such a generator.
        const std::uint32_t wait =
            delay == 0 ? 0 : (m_random >> 8) % (static_cast<std::uint32_t>(delay) * 1000u);
        for (CSsdpTarget& target : answers) {
            CPending pending;
            pending.due = now + wait;
            pending.ip = ip;
            pending.port = port;
            // The position in m_networks also picks the sender, so the answer leaves from the
            // network the search came from.
            pending.network = static_cast<std::size_t>(network - m_networks.data());
            pending.target = std::move(target);
            m_queue.push_back(std::move(pending));
            ++queued;
        }
    }
}

// The location is built at sending time, so an answer queued before a port change carries the new
// port. An answer leaves the queue whether or not the send succeeds; only successes are counted.
void CSsdpServer::SendDue(const CAnnounce& announce) {
    const std::uint32_t now = os::TickCount();
    const std::string date = HttpDate(os::UnixTime());
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (!Due(it->due, now)) {
            ++it;
            continue;
        }
        const std::string text = SearchResponse(
            it->target, Location(it->network, announce.http_port), announce.server, date);
        if (os::SendTo(m_senders[it->network], text.data(), static_cast<int>(text.size()), it->ip,
                       it->port) > 0)
            ++m_answers_sent;
        // Mirrors the increment in Receive; dropping the entry at zero keeps the map down to
        // sources with waiting answers.
        auto count = m_queued_per_source.find(it->ip);
        if (count != m_queued_per_source.end() && --count->second == 0)
            m_queued_per_source.erase(count);
        it = m_queue.erase(it);
    }
}

void CSsdpServer::Loop() {
    while (!m_stop) {
        m_wake = false;
        const CAnnounce announce = m_source();
        const std::uint32_t now = os::TickCount();
        // A new name or port withdraws the old announcement, and the block below announces again
        // in the same turn.
        if (announce.on && m_announced &&
            (announce.name != m_announced_name || announce.http_port != m_announced_port)) {
            Announce(announce, false);  // the old name or place goes first
            m_announced = false;
        }
        if (announce.on && !m_announced) {
            m_announced = true;
            // Must be set before Announce, since Location hashes this name into the URL.
            m_announced_name = announce.name;
            m_announced_port = announce.http_port;
            m_alive_left = kAliveRepeats;
            m_next_alive = now;
        } else if (!announce.on && m_announced) {
            Announce(announce, false);
            m_announced = false;
            // Waiting answers would advertise a device that has just said goodbye; the counts go
            // with them to stay in step.
            m_queue.clear();
            m_queued_per_source.clear();
        }
        if (m_announced && Due(m_next_alive, now)) {
            Announce(announce, true);
            if (m_alive_left > 0) --m_alive_left;
            // The first three announcements come about 300 ms apart, as m_alive_left falls from 3
            // to 0; after that one follows every 600 seconds, a third of the 1800-second lifetime.
            m_next_alive = now + (m_alive_left > 0 ? kRepeatGapMs : kRenewalMs);
        }
        Receive(announce);
        SendDue(announce);
    }
    // Says goodbye on the way out, while Stop is still waiting and the senders are open.
    if (m_announced) {
        Announce(m_source(), false);
        m_announced = false;
    }
}

}  // namespace upnp
}  // namespace agent
