// The library's figures, each against a baseline measured in the same run:
//   Exchange      GetServerState round trips vs a raw socket client sending
//                 the same bytes to the same minimal agent and reading the
//                 same reply;
//   Events        datagrams handled by the host's counting handler vs a raw
//                 recv loop on the same kind of socket;
//   Lists         a 256-entry folder list, plain and extended, both
//                 variants: time and allocations per query;
//   Release       latency of Release after events were registered.
// `--callgrind-exchanges=N` runs N exchanges and nothing else, for
// callgrind's instruction count per exchange (scripts/bench.sh).
#ifdef OVMS_MINI_BENCHMARK
#include "MiniBenchmark.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "client/ClientMediaServer.h"
#include "common/Text.h"
#include "support/CountingAllocator.h"

namespace {

// A client object on the minimal agent.
struct BenchClient {
    explicit BenchClient(const MinimalAgent& agent) : iface(0), client(0) {
        if (CreateMediaServer(0, &iface) == MS_RC_OK) {
            client = static_cast<CClientMediaServer*>(iface);
            client->m_settings_path = agent.SettingsPath();
        }
    }
    ~BenchClient() {
        if (iface) iface->Release();
    }
    IOV_MS_MediaServer* iface;
    CClientMediaServer* client;
};

// ---------------------------------------------------------------- exchange
typedef std::chrono::steady_clock Clock;

// Library and raw client in turns on the same minimal agent, each timed on
// its own, the order swapped every round: a burst of load on a shared
// machine falls on both alike, and the ratio compares like with like.
void BM_Exchange(benchmark::State& state) {
    MinimalAgent agent;
    BenchClient c(agent);
    const os::socket_t raw = ConnectRaw(agent.Port());
    int value = 0;
    for (int i = 0; i < 10; ++i) c.iface->GetServerState(&value);  // connects, warms
    // Allocations counted around the calls only: the benchmark's own loop
    // allocates too.
    long allocations = 0;
    Clock::duration library(0), baseline(0);
    bool library_first = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = Clock::now();
            if (library_first == (turn == 0)) {
                CountAllocations counting;
                const int rc = c.iface->GetServerState(&value);
                allocations += counting.Count();
                library += Clock::now() - start;
                if (rc != MS_RC_OK || value != 3) state.SkipWithError("bad reply");
            } else {
                const int raw_state = RawStateQuery(raw);
                baseline += Clock::now() - start;
                if (raw_state != 3) state.SkipWithError("bad raw reply");
            }
        }
        library_first = !library_first;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["library_per_s"] = n / std::chrono::duration<double>(library).count();
    state.counters["raw_per_s"] = n / std::chrono::duration<double>(baseline).count();
    state.counters["ratio"] = std::chrono::duration<double>(baseline).count() /
                              std::chrono::duration<double>(library).count();
    state.counters["allocs_per_op"] = static_cast<double>(allocations) / n;
    os::CloseSocket(raw);
}

// ---------------------------------------------------------------- events
// Bursts small enough for the receive buffer, each awaited before the next,
// so no datagram is dropped and both sides are measured the same way.
const int kBurst = 32;

class CountingHandler : public IOV_MS_EventHandler {
public:
    std::atomic<long> count{0};
    void OnNotifyPath1(int, const OV_WCHAR*) override { ++count; }
    void OnNotifyPath2(int, const OV_WCHAR*) override { ++count; }
    void OnNotifyPath3(int, const OV_WCHAR*) override { ++count; }
    void OnNotifyPath4(int, const OV_WCHAR*) override { ++count; }
    void OnNotifyServerWakeUP(int) override { ++count; }
    void OnNotifyReserved(int) override {}
    void OnNotifyPathResult(int, const OV_WCHAR*, const OV_WCHAR*) override { ++count; }
};

std::string PathEvent() {
    const std::string path = "C:\\Media\\Music\\Album\\Track 01.mp3";
    std::string d(12, '\0');
    const std::uint32_t fields[3] = {1001, 0, static_cast<std::uint32_t>(path.size() + 1)};
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i)
            d[static_cast<std::size_t>(f * 4 + i)] =
                static_cast<char>((fields[f] >> (8 * i)) & 0xFF);
    return d + path + '\0';
}

// One burst to `port`, waiting until `count` has reached what was sent;
// false when delivery stalls (a datagram lost).
template <typename Count>
bool Burst(os::socket_t sender, const std::string& datagram, std::uint16_t port, const Count& count,
           long* sent) {
    for (int i = 0; i < kBurst; ++i)
        os::SendTo(sender, datagram.data(), static_cast<int>(datagram.size()), os::kLoopback, port);
    *sent += kBurst;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (count() < *sent)
        if (Clock::now() > deadline) return false;
    return true;
}

// Bursts to the library's event port and to a raw recv loop on a socket of
// the same kind, in turns, each timed on its own.
void BM_Events(benchmark::State& state) {
    MinimalAgent agent;
    BenchClient c(agent);
    CountingHandler host;
    if (c.iface->SetEventHandler(&host) != MS_RC_OK) {
        state.SkipWithError("SetEventHandler failed");
        return;
    }
    const std::uint16_t library_port = static_cast<std::uint16_t>(c.client->m_event_port.load());

    const os::socket_t s = os::UdpSocket();
    std::uint16_t raw_port = 0;
    os::Bind(s, os::kLoopback, 0);
    os::LocalAddress(s, 0, &raw_port);
    std::atomic<long> raw_count{0};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        char buffer[6001];
        while (!stop.load())
            if (os::ReceiveFrom(s, buffer, sizeof buffer, 0, 0) > 0) ++raw_count;
    });

    const std::string datagram = PathEvent();
    const os::socket_t sender = os::UdpSocket();
    long library_sent = 0, raw_sent = 0;
    Clock::duration library(0), baseline(0);
    bool library_first = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = Clock::now();
            if (library_first == (turn == 0)) {
                if (!Burst(
                        sender, datagram, library_port, [&] { return host.count.load(); },
                        &library_sent))
                    state.SkipWithError("datagrams lost");
                library += Clock::now() - start;
            } else {
                if (!Burst(
                        sender, datagram, raw_port, [&] { return raw_count.load(); }, &raw_sent))
                    state.SkipWithError("raw datagrams lost");
                baseline += Clock::now() - start;
            }
        }
        library_first = !library_first;
    }
    const double n = static_cast<double>(state.iterations()) * kBurst;
    state.counters["library_per_s"] = n / std::chrono::duration<double>(library).count();
    state.counters["raw_per_s"] = n / std::chrono::duration<double>(baseline).count();
    state.counters["ratio"] = std::chrono::duration<double>(baseline).count() /
                              std::chrono::duration<double>(library).count();

    stop = true;
    os::SendTo(sender, "x", 1, os::kLoopback, raw_port);
    receiver.join();
    os::CloseSocket(sender);
    os::CloseSocket(s);
}

// ---------------------------------------------------------------- lists
template <typename Query>
void ListBenchmark(benchmark::State& state, Query query) {
    MinimalAgent agent(256);
    BenchClient c(agent);
    for (int i = 0; i < 10; ++i) query(c.iface);  // connects, sizes the storage
    long allocations = 0;
    for (auto _ : state) {
        CountAllocations counting;
        const int count = query(c.iface);
        allocations += counting.Count();
        if (count != 256) state.SkipWithError("not 256 entries");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_query"] = benchmark::Counter(
        static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void BM_List256_Narrow(benchmark::State& state) {
    ListBenchmark(state, [](IOV_MS_MediaServer* ms) {
        int count = 0;
        const char** list = 0;
        return ms->QuerySharedFolders(&count, &list) == MS_RC_OK ? count : -1;
    });
}
void BM_List256_Wide(benchmark::State& state) {
    ListBenchmark(state, [](IOV_MS_MediaServer* ms) {
        int count = 0;
        const OV_WCHAR** list = 0;
        return ms->QuerySharedFolders(&count, &list) == MS_RC_OK ? count : -1;
    });
}
void BM_List256Ex_Narrow(benchmark::State& state) {
    ListBenchmark(state, [](IOV_MS_MediaServer* ms) {
        int count = 0;
        const char** first = 0;
        const char** second = 0;
        return ms->QuerySharedFoldersEx(&count, &first, &second) == MS_RC_OK ? count : -1;
    });
}
void BM_List256Ex_Wide(benchmark::State& state) {
    ListBenchmark(state, [](IOV_MS_MediaServer* ms) {
        int count = 0;
        const OV_WCHAR** first = 0;
        const OV_WCHAR** second = 0;
        return ms->QuerySharedFoldersEx(&count, &first, &second) == MS_RC_OK ? count : -1;
    });
}

// ---------------------------------------------------------------- release
void BM_ReleaseAfterEvents(benchmark::State& state) {
    MinimalAgent agent;
    std::vector<double> samples;
    CountingHandler host;
    for (auto _ : state) {
        IOV_MS_MediaServer* iface = 0;
        if (CreateMediaServer(0, &iface) != MS_RC_OK) {
            state.SkipWithError("CreateMediaServer failed");
            break;
        }
        static_cast<CClientMediaServer*>(iface)->m_settings_path = agent.SettingsPath();
        iface->SetEventHandler(&host);
        const auto start = std::chrono::steady_clock::now();
        iface->Release();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000.0);
    }
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["max_ms"] = samples.back();
}

// ---------------------------------------------------------------- costs
// What the library does beyond the raw baselines, alone: the request
// mutex around each exchange, and the event thread's wait before each
// datagram (a wait on a socket that has one ready).
void BM_Cost_RequestMutex(benchmark::State& state) {
    os::mutex_t m = os::NewMutex();
    for (auto _ : state) {
        os::LockMutex(m);
        os::UnlockMutex(m);
    }
    os::FreeMutex(m);
}

void BM_Cost_WaitReadySocket(benchmark::State& state) {
    const os::socket_t s = os::UdpSocket();
    std::uint16_t port = 0;
    os::Bind(s, os::kLoopback, 0);
    os::LocalAddress(s, 0, &port);
    const os::socket_t sender = os::UdpSocket();
    os::SendTo(sender, "x", 1, os::kLoopback, port);
    os::SleepMs(10);
    os::SocketSet set;
    for (auto _ : state) {
        set.Clear();
        set.Add(s);
        if (os::WaitSockets(&set, 0, 1) != 1) state.SkipWithError("not ready");
    }
    os::CloseSocket(sender);
    os::CloseSocket(s);
}

// Where a Release's time goes: its steps run one by one (the destructor
// then finds them done), each timed; the maximum of each over the run.
void BM_ReleasePhases(benchmark::State& state) {
    MinimalAgent agent;
    CountingHandler host;
    double port = 0, events = 0, window = 0, rest = 0;
    for (auto _ : state) {
        IOV_MS_MediaServer* iface = 0;
        if (CreateMediaServer(0, &iface) != MS_RC_OK) {
            state.SkipWithError("CreateMediaServer failed");
            break;
        }
        CClientMediaServer* client = static_cast<CClientMediaServer*>(iface);
        client->m_settings_path = agent.SettingsPath();
        iface->SetEventHandler(&host);
        auto t0 = Clock::now();
        client->RemoveClientPort();
        auto t1 = Clock::now();
        client->Stop();
        auto t2 = Clock::now();
        client->m_window.Stop();
        auto t3 = Clock::now();
        iface->Release();
        auto t4 = Clock::now();
        const auto ms = [](Clock::duration d) {
            return std::chrono::duration<double>(d).count() * 1000.0;
        };
        port = std::max(port, ms(t1 - t0));
        events = std::max(events, ms(t2 - t1));
        window = std::max(window, ms(t3 - t2));
        rest = std::max(rest, ms(t4 - t3));
        state.SetIterationTime(std::chrono::duration<double>(t4 - t0).count());
    }
    state.counters["max_port_list_ms"] = port;
    state.counters["max_event_thread_ms"] = events;
    state.counters["max_window_thread_ms"] = window;
    state.counters["max_rest_ms"] = rest;
}

BENCHMARK(BM_Exchange)->MinTime(0.5);
BENCHMARK(BM_Events)->MinTime(0.5);
BENCHMARK(BM_List256_Narrow)->MinTime(0.5);
BENCHMARK(BM_List256_Wide)->MinTime(0.5);
BENCHMARK(BM_List256Ex_Narrow)->MinTime(0.5);
BENCHMARK(BM_List256Ex_Wide)->MinTime(0.5);
BENCHMARK(BM_Cost_RequestMutex)->MinTime(0.2);
BENCHMARK(BM_Cost_WaitReadySocket)->MinTime(0.2);
BENCHMARK(BM_ReleaseAfterEvents)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleasePhases)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Exchanges only, for callgrind: no benchmark machinery in the count.
int CallgrindExchanges(int n) {
    MinimalAgent agent;
    BenchClient c(agent);
    int value = 0;
    for (int i = 0; i < 100; ++i) c.iface->GetServerState(&value);  // warm
    for (int i = 0; i < n; ++i) c.iface->GetServerState(&value);
    return value == 3 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    UseBenchRoot();
    os::SocketsStartup();
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--callgrind-exchanges=", 22) == 0)
            return CallgrindExchanges(std::atoi(argv[i] + 22));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
