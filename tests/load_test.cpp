// Load: 16 host threads on one client object against the reference agent,
// each operation an echo extension command with a text of its own, so every
// reply is matched to its request.  None may be lost or mismatched, and the
// library's memory stays flat: once each thread has run its first thousand
// operations, the library allocates nothing more on that thread.
//
// OVMS_LOAD_OPS sets the operations per thread (10000 by default) and
// OVMS_LOAD_SECONDS a time limit (30 by default): a slow system (Wine, a
// sanitizer) stops early, with at least the warm-up's operations done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/AgentClient.h"
#include "support/CountingAllocator.h"
#include "tools/agent/Agent.h"

namespace {

const int kThreads = 16;
const int kWarmUp = 1000;

int Setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

struct ThreadResult {
    int done = 0;
    int mismatched = 0;
    int lost = 0;           // a result other than MS_RC_OK
    long allocations = -1;  // after the warm-up
};

void EchoThread(IOV_MS_MediaServer* ms, int index, int operations,
                std::chrono::steady_clock::time_point deadline, ThreadResult* result) {
    char text[48];
    char reply[64];
    std::unique_ptr<CountAllocations> counting;
    for (int i = 0; i < operations; ++i) {
        if (i > kWarmUp && std::chrono::steady_clock::now() > deadline) break;
        if (i == kWarmUp) counting.reset(new CountAllocations);
        // A text of this request alone: thread, sequence and a check digit.
        std::snprintf(text, sizeof text, "load-%02d-%07d-%d", index, i, (index * 7 + i) % 10);
        int size = sizeof reply;
        reply[0] = 0;
        const int rc = ms->Extension(agent::kExtEcho, text, reply, &size);
        if (rc != MS_RC_OK)
            ++result->lost;
        else if (std::strcmp(reply, text) != 0)
            ++result->mismatched;
        ++result->done;
    }
    if (counting) result->allocations = counting->Count();
}

TEST(Load, SixteenThreadsOfEchoesAgainstTheReferenceAgent) {
    agent::CAgentOptions options;
    options.quiet = true;
    options.serving = agent::ConnectionServing::kWorkers;  // as on one CPU
    options.reset = true;
    options.data_dir = TestFolder("load-agent");
    agent::CAgent agent(options);
    ASSERT_TRUE(agent.Start()) << agent.Error();

    AgentClient c(nullptr, false);
    ASSERT_NE(nullptr, c.client);
    ASSERT_TRUE(os::WriteProfileString(
        "Settings", "ListenPort ", std::to_string(agent.Port()).c_str(), c.settings_path.c_str()));
    const int operations = Setting("OVMS_LOAD_OPS", 10000);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(Setting("OVMS_LOAD_SECONDS", 30));
    std::vector<ThreadResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(EchoThread, c.iface, t, operations, deadline, &results[t]);
    for (std::thread& t : threads) t.join();
    agent.Stop();

    int mismatched = 0, lost = 0;
    long done = 0;
    for (int t = 0; t < kThreads; ++t) {
        done += results[t].done;
        mismatched += results[t].mismatched;
        lost += results[t].lost;
        if (operations > kWarmUp) {
            EXPECT_EQ(0, results[t].allocations)
                << "thread " << t << " allocated after its warm-up";
        }
    }
    EXPECT_EQ(0, mismatched);
    EXPECT_EQ(0, lost);
    std::printf("[ load ] %d threads, %ld echoes (of %d x %d): %d mismatched, %d lost\n", kThreads,
                done, kThreads, operations, mismatched, lost);
}

}  // namespace
