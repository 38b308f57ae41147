#!/bin/sh
# Builds the benchmarks (the `bench` preset: Linux, release), runs them all
# and prints one table: each figure beside the baseline measured in the same
# run, and the client's instructions per exchange counted by callgrind.
#   sh scripts/bench.sh [repetitions, default 5]
set -eu
cd "$(dirname "$0")/.."
reps=${1:-5}
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" >/dev/null
bin=build/bench/bench/ovms_bench
out=build/bench/results
mkdir -p "$out"

"$bin" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$out/bench.json" 2>"$out/bench.log"

# Instructions of the client per exchange: only what runs inside
# GetServerState (formatting, locking, the socket calls' user side, the
# reader and the parser) is counted, over 100 warm-up and n timed calls.
n=2000
ir=""
if command -v valgrind >/dev/null 2>&1; then
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
        --toggle-collect='CClientMediaServer::GetServerState(int*)' \
        "$bin" --callgrind-exchanges=$n >"$out/callgrind.log" 2>&1 || true
    total=$(callgrind_annotate "$out/callgrind.out" 2>/dev/null |
        sed -n 's/^ *\([0-9,]*\) *([0-9.]*%) *PROGRAM TOTALS.*/\1/p' | tr -d ,)
    [ -n "$total" ] && ir=$((total / (n + 100)))
fi

python3 - "$out/bench.json" "$ir" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
ir = sys.argv[2]
runs = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        runs[b["run_name"].split("/")[0]] = b
def get(name, key):
    return runs[name].get(key, 0.0)
ctx = data["context"]
rows = []
lib, raw = get("BM_Exchange_Library", "items_per_second"), get("BM_Exchange_Raw", "items_per_second")
rows.append(("1 Exchange: GetServerState round trips/s", "%.0f vs raw %.0f" % (lib, raw), "%.3f" % (lib / raw), ">= 0.95", lib / raw >= 0.95))
lib, raw = get("BM_Events_Library", "items_per_second"), get("BM_Events_RawRecv", "items_per_second")
rows.append(("2 Events: datagrams/s to the host handler", "%.0f vs raw recv %.0f" % (lib, raw), "%.3f" % (lib / raw), ">= 0.90", lib / raw >= 0.9))
for name, label in (("BM_List256_Narrow", "plain, narrow"), ("BM_List256_Wide", "plain, UTF-16"),
                    ("BM_List256Ex_Narrow", "extended, narrow"), ("BM_List256Ex_Wide", "extended, UTF-16")):
    t = get(name, "real_time")
    unit = runs[name]["time_unit"]
    ex = get("BM_Exchange_Library", "real_time")
    rows.append(("3 List of 256, %s" % label, "%.1f us/query, %.0f allocs/query" % (t / 1000.0 if unit == "ns" else t, get(name, "allocs_per_query")),
                 "%.2f x exchange" % (t / ex), "(recorded)", True))
a = get("BM_Exchange_Library", "allocs_per_op")
rows.append(("4 Allocations per numeric query", "%.4f" % a, "-", "0", a < 0.5))
med, mx = get("BM_ReleaseAfterEvents", "median_ms"), get("BM_ReleaseAfterEvents", "max_ms")
rows.append(("5 Release after events: median / max", "%.2f ms / %.2f ms" % (med, mx), "-", "< 5 ms", mx < 5.0))
rows.append(("6 Client instructions per exchange (callgrind)", ir + " Ir" if ir else "valgrind missing", "-", "(recorded)", True))
print("machine: %s, %d cores at %s MHz; %s" % (ctx.get("host_name", "?"), ctx["num_cpus"], ctx["mhz_per_cpu"], ctx["date"]))
print("| figure | measured | ratio | target | met |")
print("|---|---|---|---|---|")
for r in rows:
    print("| %s | %s | %s | %s | %s |" % (r[0], r[1], r[2], r[3], "yes" if r[4] else "NO"))
PY
