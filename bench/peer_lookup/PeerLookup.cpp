// The cost of telling whose a connection is, on a machine with many
// connections open: the agent asks it for every ShareFolder.  CONNECTIONS
// loopback connections are held open (both ends in this process, so twice
// as many sockets), and one more is looked up, LOOKUPS times per side and
// round, in alternating rounds (each side once a round, the order turned by
// one every round):
//   diagnostics   the one socket asked of the kernel (netlink sock_diag);
//   tables        /proc/net/tcp and tcp6 read whole and searched;
//   diagnostics'  the first side again (the A/A row: its noise).
//
//   ovms_peer_lookup_bench [CONNECTIONS, default 5000] [ROUNDS, default 15] [LOOKUPS, default 20]
//
// Prints the median time of one look-up of each side, and the per-round
// ratios tables / diagnostics and diagnostics' / diagnostics: median
// [least-greatest].  Pin it (taskset -c N) for figures to compare.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/tools.h"

namespace {

typedef std::chrono::steady_clock Clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void PrintRatio(const char* name, const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    std::printf("%-28s %8.2f [%.2f-%.2f]\n", name, Median(r), *std::min_element(r.begin(), r.end()),
                *std::max_element(r.begin(), r.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int connections = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = std::max(3, argc > 2 ? std::atoi(argv[2]) : 15);
    const int lookups = std::max(1, argc > 3 ? std::atoi(argv[3]) : 20);
    os::SocketsStartup();
    const os::socket_t listener = os::TcpSocket();
    std::uint16_t port = 0;
    if (listener == os::kNoSocket || !os::Bind(listener, os::kLoopback, 0) ||
        !os::Listen(listener, 128) || !os::LocalAddress(listener, nullptr, &port)) {
        std::fprintf(stderr, "no listener\n");
        return 1;
    }
    // The crowd, and the connection looked up (made last: a table holds it
    // wherever the system lists it).
    std::vector<os::socket_t> sockets;
    for (int i = 0; i <= connections; ++i) {
        const os::socket_t client = os::TcpSocket();
        if (client == os::kNoSocket || !os::Connect(client, os::kLoopback, port)) {
            std::fprintf(stderr, "connection %d of %d could not be made (descriptor limit?)\n", i,
                         connections);
            return 1;
        }
        const os::socket_t accepted = os::Accept(listener, nullptr, nullptr);
        if (accepted == os::kNoSocket) {
            std::fprintf(stderr, "connection %d was not accepted\n", i);
            return 1;
        }
        sockets.push_back(client);
        sockets.push_back(accepted);
    }
    const os::socket_t looked_up = sockets.back();
    std::string account, why;
    if (!os::PeerAccount(looked_up, os::kPeerByDiagnostics, &account, &why)) {
        std::fprintf(stderr, "no socket diagnostics here: %s\n", why.c_str());
        return 1;
    }
    const int ways[] = {os::kPeerByDiagnostics, os::kPeerByTables, os::kPeerByDiagnostics};
    std::vector<double> times[3];
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < 3; ++k) {
            const int side = (k + r) % 3;
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < lookups; ++i) {
                std::string found;
                if (!os::PeerAccount(looked_up, ways[side], &found, &why) || found != account) {
                    std::fprintf(stderr, "side %d: %s\n", side, why.c_str());
                    return 1;
                }
            }
            times[side].push_back(std::chrono::duration<double>(Clock::now() - start).count() /
                                  lookups);
        }
    std::printf("%d connections open (%zu sockets), %d rounds of %d look-ups a side\n", connections,
                sockets.size(), rounds, lookups);
    std::printf("%-28s %8.1f us\n", "diagnostics (netlink)", Median(times[0]) * 1e6);
    std::printf("%-28s %8.1f us\n", "tables (/proc read whole)", Median(times[1]) * 1e6);
    std::printf("%-28s %8.1f us\n", "diagnostics' (A/A)", Median(times[2]) * 1e6);
    PrintRatio("tables / diagnostics", times[1], times[0]);
    PrintRatio("diagnostics' / diagnostics", times[2], times[0]);
    for (const os::socket_t s : sockets) os::CloseSocket(s);
    os::CloseSocket(listener);
    return 0;
}
