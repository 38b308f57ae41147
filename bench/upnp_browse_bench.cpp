// The media server's Browse of one large folder, as VLC asks for it
// (BrowseDirectChildren, RequestedCount 5000) and whole (RequestedCount 0),
// over folders of 10,000, 20,000 and 40,000 items: the time of one answer,
// DIDL-Lite written, from a tree built once.  The 10,000-item cases run
// twice, as their A/A pairs.  Target: under 50 ms for 10,000 items and 5000
// asked, linear in what is written.  scripts/bench.sh runs them with
// repetitions, interleaved at random, and prints the slope.
//
// BM_UpnpTree100k builds the content tree of 100,000 files in folders of
// 500, the pure part of what each change of the state costs.
#ifdef OVMS_MINI_BENCHMARK
#include "MiniBenchmark.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/agent/Common.h"
#include "tools/agent/upnp/ContentDirectory.h"

namespace {

using namespace agent::upnp;

const CContentTree& Folder(int items) {
    static std::map<int, std::unique_ptr<CContentTree>> trees;
    std::unique_ptr<CContentTree>& tree = trees[items];
    if (!tree) {
        std::vector<CContentFile> files;
        for (int i = 0; i < items; ++i)
            files.push_back({"/media/big/Track " + std::to_string(100000 + i) + ".mp3",
                             agent::kKindAudio, 4000000 + i});
        tree.reset(new CContentTree({{"7", "/media/big", "big"}}, files));
    }
    return *tree;
}

void BrowseBig(benchmark::State& state, int items, int requested) {
    const CContentTree& tree = Folder(items);
    CSoapRequest request;
    request.service_type = "urn:schemas-upnp-org:service:ContentDirectory:1";
    request.action = "Browse";
    request.arguments = {{"ObjectID", "7"},
                         {"BrowseFlag", "BrowseDirectChildren"},
                         {"Filter", "*"},
                         {"StartingIndex", "0"},
                         {"RequestedCount", std::to_string(requested)},
                         {"SortCriteria", ""}};
    CControlContext context;
    context.tree = &tree;
    context.base_url = "http://192.168.1.20:8200";
    std::size_t bytes = 0;
    for (auto _ : state) {
        Arguments outputs;
        Control(Services()[0], request, context, &outputs);
        bytes = outputs.at(0).second.size();
        benchmark::DoNotOptimize(outputs);
    }
    state.counters["didl_bytes"] = static_cast<double>(bytes);
}

void BM_UpnpTree100k(benchmark::State& state) {
    std::vector<CContentFile> files;
    for (int i = 0; i < 100000; ++i)
        files.push_back({"/media/big/Artist " + std::to_string(100 + i / 500) + "/Track " +
                             std::to_string(100000 + i) + ".mp3",
                         agent::kKindAudio, 4000000 + i});
    const std::vector<CSharedRoot> roots = {{"7", "/media/big", "big"}};
    std::size_t objects = 0;
    for (auto _ : state) {
        CContentTree tree(roots, files);
        objects = tree.Size();
        benchmark::DoNotOptimize(objects);
    }
    state.counters["objects"] = static_cast<double>(objects);
}

void BM_UpnpBrowse10k_5000(benchmark::State& state) { BrowseBig(state, 10000, 5000); }
void BM_UpnpBrowse10k_5000_AA(benchmark::State& state) { BrowseBig(state, 10000, 5000); }
void BM_UpnpBrowse20k_5000(benchmark::State& state) { BrowseBig(state, 20000, 5000); }
void BM_UpnpBrowse40k_5000(benchmark::State& state) { BrowseBig(state, 40000, 5000); }
void BM_UpnpBrowse10k_all(benchmark::State& state) { BrowseBig(state, 10000, 0); }
void BM_UpnpBrowse10k_all_AA(benchmark::State& state) { BrowseBig(state, 10000, 0); }
void BM_UpnpBrowse20k_all(benchmark::State& state) { BrowseBig(state, 20000, 0); }
void BM_UpnpBrowse40k_all(benchmark::State& state) { BrowseBig(state, 40000, 0); }

BENCHMARK(BM_UpnpTree100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpnpBrowse10k_5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpnpBrowse10k_5000_AA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpnpBrowse20k_5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpnpBrowse40k_5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpnpBrowse10k_all)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpnpBrowse10k_all_AA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpnpBrowse20k_all)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpnpBrowse40k_all)->Unit(benchmark::kMillisecond);

}  // namespace
