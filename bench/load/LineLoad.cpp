// A load program for line-protocol servers on loopback: N host threads,
// each on its own connection, send one request at a time back to back and
// wait for its whole reply.  The same program drives the agent
// (GetServerState) and redis-server (PING), so the two are measured alike.
//
//   ovms_line_load agent|redis PORT HOSTS SECONDS
//
// Prints one line: the requests per second of all hosts together, the
// median and 99th-percentile latency of one request (microseconds), and the
// least, median and greatest number of requests one host made (a host far
// below the median was starved), and how long the hosts took to connect.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/tools.h"

namespace {

typedef std::chrono::steady_clock Clock;

struct CHost {
    os::socket_t socket = os::kNoSocket;
    std::vector<std::uint32_t> latencies_ns;  // one per request, capped
    std::uint64_t requests = 0;
    bool failed = false;
};

// Whether the reply in buffer[0, length) is complete.
bool Complete(bool agent, const char* buffer, std::size_t length) {
    if (agent)  // a header ending in an empty line; GetServerState has no body
        return length >= 4 && std::memcmp(buffer + length - 4, "\r\n\r\n", 4) == 0;
    return length >= 2 && std::memcmp(buffer + length - 2, "\r\n", 2) == 0;  // "+PONG"
}

void Run(bool agent, const std::string& request, CHost* host, const std::atomic<bool>* go,
         const std::atomic<bool>* stop) {
    char buffer[4096];
    while (!go->load(std::memory_order_acquire)) std::this_thread::yield();
    while (!stop->load(std::memory_order_relaxed)) {
        const Clock::time_point start = Clock::now();
        if (os::Send(host->socket, request.data(), static_cast<int>(request.size())) !=
            static_cast<int>(request.size())) {
            host->failed = true;
            return;
        }
        std::size_t length = 0;
        while (!Complete(agent, buffer, length)) {
            const int n = os::Receive(host->socket, buffer + length,
                                      static_cast<int>(sizeof buffer - length));
            if (n <= 0 || length + static_cast<std::size_t>(n) >= sizeof buffer) {
                host->failed = true;
                return;
            }
            length += static_cast<std::size_t>(n);
        }
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        ++host->requests;
        if (host->latencies_ns.size() < host->latencies_ns.capacity())
            host->latencies_ns.push_back(static_cast<std::uint32_t>(
                std::min<long long>(ns, static_cast<long long>(UINT32_MAX))));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s agent|redis PORT HOSTS SECONDS\n", argv[0]);
        return 2;
    }
    const bool agent = std::strcmp(argv[1], "agent") == 0;
    const int port = std::atoi(argv[2]);
    const int hosts = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    if ((!agent && std::strcmp(argv[1], "redis") != 0) || port <= 0 || port > 65535 || hosts < 1 ||
        hosts > 1000 || !(seconds > 0 && seconds <= 60)) {
        std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 2;
    }
    const std::string request =
        agent ? "OV_MS_ClientQuery\r\nFunction: GetServerState\r\n\r\n" : "PING\r\n";
    if (!os::SocketsStartup()) return 1;
    std::vector<CHost> table(static_cast<std::size_t>(hosts));
    const Clock::time_point connecting = Clock::now();
    for (CHost& host : table) {
        host.socket = os::TcpSocket();
        if (host.socket == os::kNoSocket ||
            !os::Connect(host.socket, os::kLoopback, static_cast<std::uint16_t>(port))) {
            std::fprintf(stderr, "%s: cannot connect to port %d\n", argv[0], port);
            return 1;
        }
        os::SetNoDelay(host.socket);
        os::SetReceiveTimeout(host.socket, 5000);  // a server that stops answering ends the run
        host.latencies_ns.reserve(1u << 20);
    }
    // How long every host took to connect: a server whose queue of new
    // connections is too short for them makes some wait for the system's
    // second try.
    const double connect_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - connecting).count();
    std::atomic<bool> go(false), stop(false);
    std::vector<std::thread> threads;
    for (CHost& host : table) threads.emplace_back(Run, agent, request, &host, &go, &stop);
    const Clock::time_point start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<std::uint32_t> all;
    std::vector<std::uint64_t> counts;
    std::uint64_t total = 0;
    bool failed = false;
    for (CHost& host : table) {
        all.insert(all.end(), host.latencies_ns.begin(), host.latencies_ns.end());
        counts.push_back(host.requests);
        total += host.requests;
        failed = failed || host.failed;
        os::CloseSocket(host.socket);
    }
    if (all.empty()) {
        std::fprintf(stderr, "%s: no request was answered\n", argv[0]);
        return 1;
    }
    std::sort(all.begin(), all.end());
    std::sort(counts.begin(), counts.end());
    std::printf(
        "%s hosts=%d requests/s=%.0f p50_us=%.1f p99_us=%.1f host_min=%llu host_median=%llu "
        "host_max=%llu connect_ms=%.1f%s\n",
        argv[1], hosts, static_cast<double>(total) / elapsed, all[all.size() / 2] / 1000.0,
        all[all.size() * 99 / 100] / 1000.0, static_cast<unsigned long long>(counts.front()),
        static_cast<unsigned long long>(counts[counts.size() / 2]),
        static_cast<unsigned long long>(counts.back()), connect_ms,
        failed ? " (a host failed)" : "");
    return failed ? 1 : 0;
}
