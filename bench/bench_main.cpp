// The library's figures, each against a baseline measured in the same run,
// in alternating rounds (Alternate), with an A/A pair of the baseline
// against itself beside each ratio to show its noise:
//   Exchange   GetServerState vs raw socket clients sending the same bytes,
//              every connection served by the one agent thread;
//   Body       the same with a 1 MB body, the raw clients reading it in
//              large reads;
//   Events     datagrams handled by the host's counting handler vs raw
//              recvfrom loops on sockets of the same kind;
//   Lists      a 256-entry folder list, plain and extended, both variants:
//              time and allocations per query;
//   Fairness   sixteen host threads on one client: their exchanges per
//              second against one thread's, the slowest call over the
//              median call (beside a lone thread's) and the calls per thread;
//   Anchor     client overheads: the library over a raw client on the bench
//              agent, beside hiredis over raw RESP on redis-server (with hiredis);
//   Release    latency of Release after events were registered.
// scripts/bench.sh runs them once with every thread pinned to one CPU and
// once unpinned.  `--callgrind-exchanges=N` runs N exchanges and nothing
// else, for callgrind's instruction count per exchange;
// `--callgrind-body-exchanges=N` the same with a 1 MB body in every reply;
// `--callgrind-raw-exchanges=N` the raw client's.
#ifdef OVMS_MINI_BENCHMARK
#include "MiniBenchmark.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "client/ClientMediaServer.h"
#include "common/Text.h"
#include "os/testing.h"
#include "support/CountingAllocator.h"
#include "tools/agent/Events.h"
#include "tests/support/TestSeam.h"

#ifdef OVMS_BENCH_HIREDIS
#include <hiredis/hiredis.h>
#endif

namespace {

// A client object on the minimal agent.
struct BenchClient {
    explicit BenchClient(const MinimalAgent& agent) : iface(0), client(0) {
        if (CreateMediaServer(0, &iface) == MS_RC_OK) {
            client = static_cast<CClientMediaServer*>(iface);
            TestSeam::SettingsPath(*client) = agent.SettingsPath();
        }
    }
    ~BenchClient() {
        if (iface) iface->Release();
    }
    IOV_MS_MediaServer* iface;
    CClientMediaServer* client;
};

// ---------------------------------------------------------------- rounds
typedef std::chrono::steady_clock Clock;

// Rounds and the work in each, from the environment: OVMS_BENCH_ROUNDS
// (default 15) alternating rounds, OVMS_BENCH_SCALE (default 1) scaling the
// operations per side and round (the Wine run lowers it).
int Rounds() {
    const char* v = std::getenv("OVMS_BENCH_ROUNDS");
    const int n = v ? std::atoi(v) : 15;
    return n < 3 ? 3 : n;
}
int Scaled(int n) {
    const char* v = std::getenv("OVMS_BENCH_SCALE");
    const double scale = v ? std::atof(v) : 1.0;
    const int scaled = static_cast<int>(n * (scale > 0 ? scale : 1.0));
    return scaled < 1 ? 1 : scaled;
}

typedef std::function<double()> Side;  // runs its share of a round; seconds

// Every round runs each side once, the order turned by one every round, so
// that no side always follows the same one and a burst of load falls on
// all alike.  times[side][round].
std::vector<std::vector<double>> Alternate(const std::vector<Side>& sides, int rounds) {
    std::vector<std::vector<double>> times(sides.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = (k + static_cast<std::size_t>(r)) % sides.size();
            times[side].push_back(sides[side]());
        }
    return times;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Per round a / b.
std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return r;
}

// The median, least and greatest of per-round values, as counters `name`,
// `name`_min and `name`_max.
void SpreadCounters(benchmark::State& state, const char* name, const std::vector<double>& r) {
    const std::string n = name;
    state.counters["rounds"] = static_cast<double>(r.size());
    state.counters[n] = Median(r);
    state.counters[n + "_min"] = r.empty() ? 0.0 : *std::min_element(r.begin(), r.end());
    state.counters[n + "_max"] = r.empty() ? 0.0 : *std::max_element(r.begin(), r.end());
}

// Per round a / b, as SpreadCounters.
void RatioCounters(benchmark::State& state, const char* name, const std::vector<double>& a,
                   const std::vector<double>& b) {
    SpreadCounters(state, name, Ratios(a, b));
}

template <typename Work>
double Timed(Work work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------- exchange
// GetServerState through the library against two raw clients that send the
// same bytes and read the same reply; all three connections are served by
// the one agent thread.  ratio = raw time / library time; A/A = raw / raw.
void BM_Exchange(benchmark::State& state) {
    MinimalAgent agent;
    BenchClient c(agent);
    const os::socket_t raw[2] = {ConnectRaw(agent.Port()), ConnectRaw(agent.Port())};
    int value = 0;
    for (int i = 0; i < 100; ++i) c.iface->GetServerState(&value);  // connects, warms
    for (os::socket_t s : raw)
        for (int i = 0; i < 100; ++i) RawStateQuery(s);
    const int n = Scaled(2000);
    long allocations = 0;
    bool bad = false;
    const auto library = [&] {
        return Timed([&] {
            for (int i = 0; i < n; ++i) {
                CountAllocations counting;
                bad |= c.iface->GetServerState(&value) != MS_RC_OK || value != 3;
                allocations += counting.Count();
            }
        });
    };
    const auto baseline = [&](int k) {
        return [&, k] {
            return Timed([&] {
                for (int i = 0; i < n; ++i) bad |= RawStateQuery(raw[k]) != 3;
            });
        };
    };
    for (auto _ : state) {
        const auto t = Alternate({library, baseline(0), baseline(1)}, Rounds());
        RatioCounters(state, "ratio", t[1], t[0]);
        RatioCounters(state, "aa", t[1], t[2]);
        state.counters["library_per_s"] = n / Median(t[0]);
        state.counters["raw_per_s"] = n / Median(t[1]);
        state.counters["exchange_us"] = Median(t[0]) / n * 1e6;
        state.counters["allocs_per_op"] =
            static_cast<double>(allocations) / (static_cast<double>(n) * Rounds());
    }
    if (bad) state.SkipWithError("bad reply");
    for (os::socket_t s : raw) os::CloseSocket(s);
}

// Where the exchange's remainder goes, side by side in one run: the
// library as it runs (its socket has the 30 s receive time-out), the raw
// client, the raw client again (A/A), the raw client with the library's
// receive time-out on its socket, and the library with no time-out on its
// socket.  Each ratio is a side's time per exchange over the raw client's:
//   timeout_cost  raw with the time-out / raw      (the kernel's timer)
//   library_cost  library, no time-out / raw       (the library's own work)
//   whole         library / raw                    (both; 1 / BM_Exchange)
void BM_ExchangeParts(benchmark::State& state) {
    MinimalAgent agent;
    BenchClient timed(agent), untimed(agent);
    TestSeam::ReceiveTimeoutMs(*untimed.client) = 0;  // before its first connect
    const os::socket_t raw[3] = {ConnectRaw(agent.Port()), ConnectRaw(agent.Port()),
                                 ConnectRaw(agent.Port())};
    os::SetReceiveTimeout(raw[2], 30000);
    int value = 0;
    for (int i = 0; i < 100; ++i) {
        timed.iface->GetServerState(&value);
        untimed.iface->GetServerState(&value);
        for (os::socket_t s : raw) RawStateQuery(s);
    }
    const int n = Scaled(2000);
    bool bad = false;
    const auto library = [&](BenchClient& c) {
        return [&] {
            return Timed([&] {
                for (int i = 0; i < n; ++i)
                    bad |= c.iface->GetServerState(&value) != MS_RC_OK || value != 3;
            });
        };
    };
    const auto baseline = [&](int k) {
        return [&, k] {
            return Timed([&] {
                for (int i = 0; i < n; ++i) bad |= RawStateQuery(raw[k]) != 3;
            });
        };
    };
    for (auto _ : state) {
        const auto t = Alternate(
            {library(timed), baseline(0), baseline(1), baseline(2), library(untimed)}, Rounds());
        RatioCounters(state, "whole", t[0], t[1]);
        RatioCounters(state, "aa", t[2], t[1]);
        RatioCounters(state, "timeout_cost", t[3], t[1]);
        RatioCounters(state, "library_cost", t[4], t[1]);
        state.counters["raw_us"] = Median(t[1]) / n * 1e6;
        state.counters["library_us"] = Median(t[0]) / n * 1e6;
    }
    if (bad) state.SkipWithError("bad reply");
    for (os::socket_t s : raw) os::CloseSocket(s);
}

// ---------------------------------------------------------------- body
// A reply with a 1 MB body: the library's GetServerState collects it into
// m_body; the raw clients read the header and then the body in large reads
// straight into a buffer of their own.  ratio = library time / raw time.
void BM_Body(benchmark::State& state) {
    const int kBody = 1 << 20;
    MinimalAgent agent(256, kBody);
    BenchClient c(agent);
    const os::socket_t raw[2] = {ConnectRaw(agent.Port()), ConnectRaw(agent.Port())};
    std::string bodies[2];
    int value = 0;
    for (int i = 0; i < 5; ++i) {
        c.iface->GetServerState(&value);
        for (int k = 0; k < 2; ++k) RawBodyQuery(raw[k], &bodies[k]);
    }
    const int n = Scaled(200);
    bool bad = false;
    // The slowest single body of each side over every round: a stall (a
    // segment held for the peer's delayed acknowledgement, 40 ms) shows
    // there as tens of milliseconds beside the median body's fraction of one.
    double slowest[3] = {0, 0, 0};
    const auto timed_body = [&](int side, const auto& body) {
        const auto start = Clock::now();
        const bool ok = body();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (s > slowest[side]) slowest[side] = s;
        bad |= !ok;
    };
    const auto library = [&] {
        return Timed([&] {
            for (int i = 0; i < n; ++i)
                timed_body(0, [&] {
                    return c.iface->GetServerState(&value) == MS_RC_OK &&
                           c.client->Reply().m_body.size() == static_cast<std::size_t>(kBody);
                });
        });
    };
    const auto baseline = [&](int k) {
        return [&, k] {
            return Timed([&] {
                for (int i = 0; i < n; ++i)
                    timed_body(1 + k, [&] { return RawBodyQuery(raw[k], &bodies[k]) == kBody; });
            });
        };
    };
    for (auto _ : state) {
        const auto t = Alternate({library, baseline(0), baseline(1)}, Rounds());
        RatioCounters(state, "ratio", t[0], t[1]);
        RatioCounters(state, "aa", t[1], t[2]);
        state.counters["library_ms"] = Median(t[0]) / n * 1e3;
        state.counters["raw_ms"] = Median(t[1]) / n * 1e3;
        state.counters["library_slowest_ms"] = slowest[0] * 1e3;
        state.counters["raw_slowest_ms"] =
            std::max(slowest[1], slowest[2]) * 1e3;  // both raw clients
    }
    if (bad) state.SkipWithError("bad body");
    for (os::socket_t s : raw) os::CloseSocket(s);
}

// ---------------------------------------------------------------- events
// Bursts small enough for the receive buffer, each awaited before the next,
// so no datagram is dropped and every side is measured the same way.  The
// sender yields while it waits: on one CPU a spinning sender would take the
// receiver's time.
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

// A raw receiver: a thread in a plain recvfrom loop on a socket of the same
// kind as the event socket.
class RawReceiver {
public:
    // receive_buffer 0: the system's default.
    explicit RawReceiver(int receive_buffer = 0) : m_socket(os::UdpSocket()) {
        if (receive_buffer > 0) os::SetReceiveBuffer(m_socket, receive_buffer);
        granted = os::ReceiveBufferSize(m_socket);
        os::Bind(m_socket, os::kLoopback, 0);
        os::LocalAddress(m_socket, 0, &port);
        m_thread = std::thread([this] {
            char buffer[6001];
            while (!m_stop.load())
                if (os::ReceiveFrom(m_socket, buffer, sizeof buffer, 0, 0) > 0) ++count;
        });
    }
    ~RawReceiver() {
        m_stop = true;
        const os::socket_t s = os::UdpSocket();
        os::SendTo(s, "x", 1, os::kLoopback, port);
        m_thread.join();
        os::CloseSocket(s);
        os::CloseSocket(m_socket);
    }
    std::uint16_t port = 0;
    int granted = 0;
    std::atomic<long> count{0};

private:
    os::socket_t m_socket;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// `bursts` bursts to `port`, each awaited until `count` has reached what was
// sent; false when delivery stalls (a datagram lost).
bool Bursts(os::socket_t sender, const std::string& datagram, std::uint16_t port,
            const std::atomic<long>& count, int bursts) {
    long sent = count.load();
    for (int b = 0; b < bursts; ++b) {
        for (int i = 0; i < kBurst; ++i)
            os::SendTo(sender, datagram.data(), static_cast<int>(datagram.size()), os::kLoopback,
                       port);
        sent += kBurst;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (count.load() < sent) {
            if (Clock::now() > deadline) return false;
            std::this_thread::yield();
        }
    }
    return true;
}

void BM_Events(benchmark::State& state) {
    MinimalAgent agent;
    BenchClient c(agent);
    CountingHandler host;
    if (c.iface->SetEventHandler(&host) != MS_RC_OK) {
        state.SkipWithError("SetEventHandler failed");
        return;
    }
    const std::uint16_t library_port = static_cast<std::uint16_t>(c.client->EventPort());
    RawReceiver raw[2];
    const std::string datagram = PathEvent();
    const os::socket_t sender = os::UdpSocket();
    const int bursts = Scaled(100);
    bool lost = false;
    const auto side = [&](std::uint16_t port, const std::atomic<long>& count) {
        return [&, port] {
            return Timed([&] { lost |= !Bursts(sender, datagram, port, count, bursts); });
        };
    };
    Bursts(sender, datagram, library_port, host.count, 5);  // warm
    for (auto _ : state) {
        const auto t = Alternate({side(library_port, host.count), side(raw[0].port, raw[0].count),
                                  side(raw[1].port, raw[1].count)},
                                 Rounds());
        RatioCounters(state, "ratio", t[1], t[0]);
        RatioCounters(state, "aa", t[1], t[2]);
        state.counters["library_per_s"] = bursts * kBurst / Median(t[0]);
        state.counters["raw_per_s"] = bursts * kBurst / Median(t[1]);
    }
    if (lost) state.SkipWithError("datagrams lost");
    os::CloseSocket(sender);
}

// ---------------------------------------------------------------- a burst
// What a scan that finds 10,000 new files does: 10,000 events at once, each
// sent as the agent sends it (a socket of its own per datagram), with
// nothing awaited in between.  Per side the datagrams lost, once delivery
// has stopped (nothing more for half a second).  Sides: the library's event
// socket, raw receivers with the system's default buffer (twice: the A/A
// pair) and with the buffer the library asks for; and the library once more
// with the burst sent from one socket as fast as it goes.
const int kBurstEvents = 10000;

long Delivered(const std::atomic<long>& count, long before) {
    long seen = count.load();
    auto quiet_since = Clock::now();
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (seen - before < kBurstEvents && Clock::now() < give_up &&
           Clock::now() - quiet_since < std::chrono::milliseconds(500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const long now = count.load();
        if (now != seen) quiet_since = Clock::now();
        seen = now;
    }
    return seen - before;
}

void BM_EventBurst(benchmark::State& state) {
    MinimalAgent agent;
    BenchClient c(agent);
    CountingHandler host;
    if (c.iface->SetEventHandler(&host) != MS_RC_OK) {
        state.SkipWithError("SetEventHandler failed");
        return;
    }
    const std::uint16_t library_port = static_cast<std::uint16_t>(c.client->EventPort());
    RawReceiver plain[2];
    RawReceiver sized(CDaemon::kEventReceiveBuffer);
    const std::string datagram = PathEvent();
    const os::socket_t sender = os::UdpSocket();
    std::vector<std::vector<double>> lost(5);
    const auto agent_pace = [&](std::uint16_t port, const std::atomic<long>& count,
                                std::vector<double>* out) {
        return [&, port, out] {
            const long before = count.load();
            std::vector<agent::CClientPort> targets(1);
            targets[0].ip = os::kLoopback;
            targets[0].port = port;
            for (int i = 0; i < kBurstEvents; ++i) agent::SendEvent(targets, datagram);
            out->push_back(kBurstEvents - Delivered(count, before));
            return 0.0;
        };
    };
    const auto flat_out = [&] {
        const long before = host.count.load();
        for (int i = 0; i < kBurstEvents; ++i)
            os::SendTo(sender, datagram.data(), static_cast<int>(datagram.size()), os::kLoopback,
                       library_port);
        lost[4].push_back(kBurstEvents - Delivered(host.count, before));
        return 0.0;
    };
    for (auto _ : state) {
        Alternate({agent_pace(library_port, host.count, &lost[0]),
                   agent_pace(plain[0].port, plain[0].count, &lost[1]),
                   agent_pace(plain[1].port, plain[1].count, &lost[2]),
                   agent_pace(sized.port, sized.count, &lost[3]), flat_out},
                  Rounds());
    }
    const char* names[5] = {"library", "raw_default", "raw_default_aa", "raw_sized",
                            "library_one_socket"};
    for (int s = 0; s < 5; ++s) {
        const std::string n = std::string("lost_") + names[s];
        state.counters[n] = Median(lost[static_cast<std::size_t>(s)]);
        state.counters[n + "_max"] = *std::max_element(lost[static_cast<std::size_t>(s)].begin(),
                                                       lost[static_cast<std::size_t>(s)].end());
    }
    state.counters["default_buffer"] = plain[0].granted;
    state.counters["sized_buffer"] = sized.granted;
    os::CloseSocket(sender);
}

// ---------------------------------------------------------------- lists
typedef int (*ListQuery)(IOV_MS_MediaServer*);

int PlainNarrow(IOV_MS_MediaServer* ms) {
    int count = 0;
    const char** list = 0;
    return ms->QuerySharedFolders(&count, &list) == MS_RC_OK ? count : -1;
}
int PlainWide(IOV_MS_MediaServer* ms) {
    int count = 0;
    const OV_WCHAR** list = 0;
    return ms->QuerySharedFolders(&count, &list) == MS_RC_OK ? count : -1;
}
int ExtendedNarrow(IOV_MS_MediaServer* ms) {
    int count = 0;
    const char** first = 0;
    const char** second = 0;
    return ms->QuerySharedFoldersEx(&count, &first, &second) == MS_RC_OK ? count : -1;
}
int ExtendedWide(IOV_MS_MediaServer* ms) {
    int count = 0;
    const OV_WCHAR** first = 0;
    const OV_WCHAR** second = 0;
    return ms->QuerySharedFoldersEx(&count, &first, &second) == MS_RC_OK ? count : -1;
}

// The four list queries on a reply of 256 folders, and the plain narrow one
// once more on a second client (the A/A side), in alternating rounds:
// time and allocations per query, and the extended UTF-16 query against
// the plain narrow one.
void BM_Lists(benchmark::State& state) {
    MinimalAgent agent(256);
    BenchClient c(agent);
    BenchClient c2(agent);
    const ListQuery queries[5] = {PlainNarrow, PlainWide, ExtendedNarrow, ExtendedWide,
                                  PlainNarrow};
    const char* names[5] = {"plain_narrow", "plain_wide", "ext_narrow", "ext_wide",
                            "plain_narrow2"};
    for (int i = 0; i < 10; ++i)  // connects, sizes the storage
        for (int q = 0; q < 5; ++q) queries[q](q == 4 ? c2.iface : c.iface);
    const int n = Scaled(200);
    long allocations[5] = {0, 0, 0, 0, 0};
    bool bad = false;
    std::vector<Side> sides;
    for (int q = 0; q < 5; ++q)
        sides.push_back([&, q] {
            IOV_MS_MediaServer* ms = q == 4 ? c2.iface : c.iface;
            return Timed([&] {
                for (int i = 0; i < n; ++i) {
                    CountAllocations counting;
                    bad |= queries[q](ms) != 256;
                    allocations[q] += counting.Count();
                }
            });
        });
    for (auto _ : state) {
        const auto t = Alternate(sides, Rounds());
        for (int q = 0; q < 5; ++q) {
            state.counters[std::string(names[q]) + "_us"] = Median(t[q]) / n * 1e6;
            state.counters[std::string(names[q]) + "_allocs"] =
                static_cast<double>(allocations[q]) / (static_cast<double>(n) * Rounds());
        }
        RatioCounters(state, "ratio", t[3], t[0]);  // extended UTF-16 / plain narrow
        RatioCounters(state, "aa", t[4], t[0]);
    }
    if (bad) state.SkipWithError("not 256 entries");
}

// ---------------------------------------------------------------- fairness
// Sixteen host threads share one client, each calling GetServerState back
// to back until they have made n calls together, against one thread making
// the n calls alone, and a second lone thread (the A/A row), in alternating
// rounds.  ratio = time per call alone / time per call shared: the share of
// one thread's exchanges per second that the sixteen make together.  Every
// shared call's time from entry to return is its wait for the request lock
// plus its own exchange; per round the slowest shared call is set against
// the median shared call, and the calls per thread show how evenly the lock
// went round.
void BM_Fairness(benchmark::State& state) {
    const int kThreads = 16;
    MinimalAgent agent;
    BenchClient c(agent);
    int value = 0;
    for (int i = 0; i < 100; ++i) c.iface->GetServerState(&value);
    const long n = Scaled(4000);
    // The lone thread times each call as the sixteen do, so both sides do the
    // same work per call; its slowest call over its median call is what the
    // machine alone (other processes, interrupts) does to the tail.
    std::vector<double> alone_slowest_over_median;
    std::vector<double> lone(static_cast<std::size_t>(n));
    const auto alone = [&] {
        const double seconds = Timed([&] {
            for (long i = 0; i < n; ++i)
                lone[static_cast<std::size_t>(i)] = Timed([&] { c.iface->GetServerState(&value); });
        });
        std::sort(lone.begin(), lone.end());
        alone_slowest_over_median.push_back(lone.back() / lone[lone.size() / 2]);
        return seconds / static_cast<double>(n);
    };
    std::vector<double> slowest_over_median, slowest_ms, median_ms, least_share;
    const auto shared = [&] {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<long> made{0};
        std::vector<long> calls(kThreads, 0);
        std::vector<std::vector<double>> times(kThreads);
        for (std::vector<double>& t : times) t.reserve(static_cast<std::size_t>(n));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                int v = 0;
                std::vector<double>& mine = times[static_cast<std::size_t>(t)];
                ++ready;
                while (!go.load()) std::this_thread::yield();
                while (made.fetch_add(1) < n) {
                    mine.push_back(Timed([&] { c.iface->GetServerState(&v); }));
                    ++calls[static_cast<std::size_t>(t)];
                }
            });
        while (ready.load() < kThreads) std::this_thread::yield();
        const double seconds = Timed([&] {
            go = true;
            for (std::thread& t : threads) t.join();
        });
        std::vector<double> all;
        for (const std::vector<double>& t : times) all.insert(all.end(), t.begin(), t.end());
        std::sort(all.begin(), all.end());
        const double median = all[all.size() / 2];
        slowest_over_median.push_back(all.back() / median);
        slowest_ms.push_back(all.back() * 1e3);
        median_ms.push_back(median * 1e3);
        const long fair = n / kThreads;
        least_share.push_back(static_cast<double>(*std::min_element(calls.begin(), calls.end())) /
                              static_cast<double>(fair));
        return seconds / static_cast<double>(n);
    };
    for (auto _ : state) {
        const auto t = Alternate({alone, shared, alone}, Rounds());
        RatioCounters(state, "ratio", t[0], t[1]);
        RatioCounters(state, "aa", t[0], t[2]);
        SpreadCounters(state, "alone_slowest_over_median", alone_slowest_over_median);
        SpreadCounters(state, "slowest_over_median", slowest_over_median);
        state.counters["alone_us"] = Median(t[0]) * 1e6;
        state.counters["shared_us"] = Median(t[1]) * 1e6;
        state.counters["slowest_call_ms"] = Median(slowest_ms);
        state.counters["median_call_ms"] = Median(median_ms);
        state.counters["least_share"] = *std::min_element(least_share.begin(), least_share.end());
    }
}

// ---------------------------------------------------------------- anchor
#ifdef OVMS_BENCH_HIREDIS
// An outside anchor that compares client overheads, not servers: the
// library's GetServerState against a raw client on the bench agent, beside
// hiredis's PING against a raw RESP client on redis-server (loopback,
// OVMS_BENCH_REDIS_PORT, started by scripts/bench.sh), all timed in one
// alternating run.  ratio = (library / raw) / (hiredis / raw RESP): below 1
// the library adds less to its raw client than hiredis adds to its own.
// A/A: the same hiredis overhead measured on a second pair of connections.
int RawRespPing(os::socket_t s) {
    static const char kPing[] = "*1\r\n$4\r\nPING\r\n";
    if (os::Send(s, kPing, sizeof kPing - 1) <= 0) return -1;
    char reply[16];
    int have = 0;
    while (have < 7) {
        const int n = os::Receive(s, reply + have, static_cast<int>(sizeof reply) - have);
        if (n <= 0) return -1;
        have += n;
    }
    return std::memcmp(reply, "+PONG\r\n", 7) == 0 ? 0 : -1;
}

void BM_Anchor(benchmark::State& state) {
    const char* port_text = std::getenv("OVMS_BENCH_REDIS_PORT");
    if (!port_text) {
        state.SkipWithError("no redis-server (OVMS_BENCH_REDIS_PORT)");
        return;
    }
    const int port = std::atoi(port_text);
    redisContext* redis[2] = {redisConnect("127.0.0.1", port), redisConnect("127.0.0.1", port)};
    const os::socket_t resp[2] = {ConnectRaw(static_cast<std::uint16_t>(port)),
                                  ConnectRaw(static_cast<std::uint16_t>(port))};
    MinimalAgent agent;
    BenchClient c(agent);
    const os::socket_t raw = ConnectRaw(agent.Port());
    bool reached = raw != os::kNoSocket;
    for (int k = 0; k < 2; ++k) reached &= redis[k] && !redis[k]->err && resp[k] != os::kNoSocket;
    const auto close_all = [&] {
        for (redisContext* r : redis)
            if (r) redisFree(r);
        for (os::socket_t s : resp)
            if (s != os::kNoSocket) os::CloseSocket(s);
        if (raw != os::kNoSocket) os::CloseSocket(raw);
    };
    if (!reached) {
        state.SkipWithError("redis-server or the bench agent not reached");
        close_all();
        return;
    }
    int value = 0;
    bool bad = false;
    const auto ping = [&](redisContext* r) {
        redisReply* reply = static_cast<redisReply*>(redisCommand(r, "PING"));
        bad |= !reply || reply->type != REDIS_REPLY_STATUS;
        if (reply) freeReplyObject(reply);
    };
    for (int i = 0; i < 100; ++i) {
        c.iface->GetServerState(&value);
        bad |= RawStateQuery(raw) != 3;
        for (int k = 0; k < 2; ++k) {
            ping(redis[k]);
            bad |= RawRespPing(resp[k]) != 0;
        }
    }
    const int n = Scaled(1000);
    const auto library = [&] {
        return Timed([&] {
            for (int i = 0; i < n; ++i) c.iface->GetServerState(&value);
        });
    };
    const auto raw_agent = [&] {
        return Timed([&] {
            for (int i = 0; i < n; ++i) bad |= RawStateQuery(raw) != 3;
        });
    };
    const auto hiredis = [&](int k) {
        return [&, k] {
            return Timed([&] {
                for (int i = 0; i < n; ++i) ping(redis[k]);
            });
        };
    };
    const auto raw_resp = [&](int k) {
        return [&, k] {
            return Timed([&] {
                for (int i = 0; i < n; ++i) bad |= RawRespPing(resp[k]) != 0;
            });
        };
    };
    for (auto _ : state) {
        const auto t = Alternate(
            {library, raw_agent, hiredis(0), raw_resp(0), hiredis(1), raw_resp(1)}, Rounds());
        const std::vector<double> library_over = Ratios(t[0], t[1]);
        const std::vector<double> hiredis_over = Ratios(t[2], t[3]);
        RatioCounters(state, "ratio", library_over, hiredis_over);
        RatioCounters(state, "aa", Ratios(t[4], t[5]), hiredis_over);
        state.counters["library_overhead"] = Median(library_over);
        state.counters["hiredis_overhead"] = Median(hiredis_over);
        state.counters["library_per_s"] = n / Median(t[0]);
        state.counters["raw_agent_per_s"] = n / Median(t[1]);
        state.counters["redis_per_s"] = n / Median(t[2]);
        state.counters["raw_resp_per_s"] = n / Median(t[3]);
    }
    if (bad) state.SkipWithError("a bad reply");
    close_all();
}
#endif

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
        TestSeam::SettingsPath(*static_cast<CClientMediaServer*>(iface)) = agent.SettingsPath();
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

// What the library does to a 1 MB body beyond receiving it: the room in
// m_body (kept from one reply to the next, not filled) and the scan for a
// zero byte.
void BM_Cost_BodyRoomAndScan(benchmark::State& state) {
    const std::size_t n = 1 << 20;
    ReplyBody body;
    std::memset(body.Room(n), 1, n);
    for (auto _ : state) {
        body.clear();
        benchmark::DoNotOptimize(os::FindZeroByte(body.Room(n), n));
        body.SetSize(n);
    }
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
        TestSeam::SettingsPath(*client) = agent.SettingsPath();
        iface->SetEventHandler(&host);
        auto t0 = Clock::now();
        TestSeam::RemoveClientPort(*client);
        auto t1 = Clock::now();
        client->Stop();
        auto t2 = Clock::now();
        TestSeam::Window(*client).Stop();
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

BENCHMARK(BM_Exchange)->Iterations(1);
BENCHMARK(BM_ExchangeParts)->Iterations(1);
BENCHMARK(BM_Events)->Iterations(1);
BENCHMARK(BM_EventBurst)->Iterations(1);
BENCHMARK(BM_Body)->Iterations(1);
BENCHMARK(BM_Lists)->Iterations(1);
BENCHMARK(BM_Fairness)->Iterations(1);
#ifdef OVMS_BENCH_HIREDIS
BENCHMARK(BM_Anchor)->Iterations(1);
#endif
BENCHMARK(BM_Cost_RequestMutex)->MinTime(0.2);
BENCHMARK(BM_Cost_WaitReadySocket)->MinTime(0.2);
BENCHMARK(BM_Cost_BodyRoomAndScan)->MinTime(0.2);
BENCHMARK(BM_ReleaseAfterEvents)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleasePhases)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Exchanges only, for callgrind: no benchmark machinery in the count.
// body_bytes: the reply's body (0: none).
int CallgrindExchanges(int n, int body_bytes) {
    MinimalAgent agent(256, body_bytes);
    BenchClient c(agent);
    int value = 0;
    for (int i = 0; i < 100; ++i) c.iface->GetServerState(&value);  // warm
    for (int i = 0; i < n; ++i) c.iface->GetServerState(&value);
    return value == 3 ? 0 : 1;
}

// The same exchanges from the raw client, for the same count beside them.
int CallgrindRawExchanges(int n) {
    MinimalAgent agent;
    const os::socket_t raw = ConnectRaw(agent.Port());
    int bad = raw == os::kNoSocket;
    for (int i = 0; i < 100 + n && !bad; ++i) bad |= RawStateQuery(raw) != 3;
    if (raw != os::kNoSocket) os::CloseSocket(raw);
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    UseBenchRoot();
    os::SocketsStartup();
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--callgrind-exchanges=", 22) == 0)
            return CallgrindExchanges(std::atoi(argv[i] + 22), 0);
        else if (std::strncmp(argv[i], "--callgrind-body-exchanges=", 27) == 0)
            return CallgrindExchanges(std::atoi(argv[i] + 27), 1 << 20);
        else if (std::strncmp(argv[i], "--callgrind-raw-exchanges=", 26) == 0)
            return CallgrindRawExchanges(std::atoi(argv[i] + 26));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
