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
// below the median was starved), how long the hosts took to connect, and
// how long the fewest-requests host's thread and the median host's thread
// waited for a CPU (-1 where the system does not tell).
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
    long long cpu_wait_ns = -1;  // the host thread's wait for a CPU during the run
    bool failed = false;
};

// How long the calling thread has waited for a CPU so far, in nanoseconds
// (Linux's /proc/thread-self/schedstat, its second field); -1 where the
// system does not tell.  A host far below the median host whose own thread
// waited far longer was held back by the machine, not by the server.
long long CpuWaitNs() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (file == nullptr) return -1;
    unsigned long long running = 0, waiting = 0;
    const bool read = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
    std::fclose(file);
    return read ? static_cast<long long>(waiting) : -1;
}

// Whether the reply in buffer[0, length) is complete.
bool Complete(bool agent, const char* buffer, std::size_t length) {
    if (agent)  // a header ending in an empty line; GetServerState has no body
        return length >= 4 && std::memcmp(buffer + length - 4, "\r\n\r\n", 4) == 0;
    return length >= 2 && std::memcmp(buffer + length - 2, "\r\n", 2) == 0;  // "+PONG"
}

// The run's phases: the hosts start on `go`; each counts itself in
// `answered` after its first reply; requests count only once `measuring`
// is set, after every host had a reply (so a host thread that the machine
// starts late is not counted as one the server served less); all end on
// `stop`.
struct CPhases {
    std::atomic<bool> go{false}, measuring{false}, stop{false};
    std::atomic<int> answered{0};
};

void Run(bool agent, const std::string& request, CHost* host, CPhases* phases) {
    char buffer[4096];
    while (!phases->go.load(std::memory_order_acquire)) std::this_thread::yield();
    long long waited_before = -1;
    bool first = true;
    while (!phases->stop.load(std::memory_order_relaxed)) {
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
        if (first) {
            first = false;
            ++phases->answered;
        }
        if (!phases->measuring.load(std::memory_order_relaxed)) continue;
        if (waited_before < 0) waited_before = CpuWaitNs();
        ++host->requests;
        if (host->latencies_ns.size() < host->latencies_ns.capacity())
            host->latencies_ns.push_back(static_cast<std::uint32_t>(
                std::min<long long>(ns, static_cast<long long>(UINT32_MAX))));
    }
    const long long waited_after = CpuWaitNs();
    if (waited_before >= 0 && waited_after >= waited_before)
        host->cpu_wait_ns = waited_after - waited_before;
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
    CPhases phases;
    std::vector<std::thread> threads;
    for (CHost& host : table) threads.emplace_back(Run, agent, request, &host, &phases);
    phases.go = true;
    // Every host answered once, or at most 10 s (a host that failed never is).
    const Clock::time_point going = Clock::now();
    while (phases.answered.load() < hosts && Clock::now() - going < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Clock::time_point start = Clock::now();
    phases.measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    phases.stop = true;
    for (std::thread& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    // The thread of the host that made the fewest requests, its wait for a
    // CPU beside the median host thread's.
    std::vector<const CHost*> by_requests;
    for (const CHost& host : table) by_requests.push_back(&host);
    std::sort(by_requests.begin(), by_requests.end(),
              [](const CHost* a, const CHost* b) { return a->requests < b->requests; });
    std::vector<long long> waits;
    for (const CHost& host : table) waits.push_back(host.cpu_wait_ns);
    std::sort(waits.begin(), waits.end());
    const double least_host_wait_ms = by_requests.front()->cpu_wait_ns / 1e6;
    const double median_wait_ms = waits[waits.size() / 2] / 1e6;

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
        "host_max=%llu connect_ms=%.1f least_host_cpu_wait_ms=%.1f "
        "median_host_cpu_wait_ms=%.1f%s\n",
        argv[1], hosts, static_cast<double>(total) / elapsed, all[all.size() / 2] / 1000.0,
        all[all.size() * 99 / 100] / 1000.0, static_cast<unsigned long long>(counts.front()),
        static_cast<unsigned long long>(counts[counts.size() / 2]),
        static_cast<unsigned long long>(counts.back()), connect_ms, least_host_wait_ms,
        median_wait_ms, failed ? " (a host failed)" : "");
    return failed ? 1 : 0;
}
