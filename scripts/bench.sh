#!/bin/sh
# Builds the benchmarks (the `bench` preset: Linux, release), runs them all
# and prints one table: each figure beside the baseline measured in the same
# run, and the client's instructions per exchange counted by callgrind.
#   sh scripts/bench.sh [repetitions, default 10]
set -eu
cd "$(dirname "$0")/.."
reps=${1:-10}
jobs=$(nproc 2>/dev/null || echo 2)

# OVMS_BENCH_BUILD_DIR: another build directory than the preset's.
# OVMS_BENCH_WINDOWS=1: the Windows build, run under Wine, for reference
# (no callgrind there).
dir=${OVMS_BENCH_BUILD_DIR:-}
run=""
if [ "${OVMS_BENCH_WINDOWS:-0}" = 1 ]; then
    dir=${dir:-build/windows-bench}
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DOVMS_BENCH=ON -DOVMS_TESTS=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target ovms_bench >/dev/null
    export OVMS_WINE_BUILD_DIR="$PWD/$dir"
    run="sh cmake/wine-run.sh"
elif [ -n "$dir" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVMS_BENCH=ON -DOVMS_TESTS=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target ovms_bench >/dev/null
else
    dir=build/bench
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j "$jobs" --target ovms_bench >/dev/null
fi
bin=$dir/bench/ovms_bench
[ -n "$run" ] && bin="$bin.exe"
out=$dir/results
mkdir -p "$out"

# Repetitions in random order, so that a burst of load on a shared machine
# falls on the library's runs and the baselines' alike; each figure takes
# the best repetition of each side (the least disturbed one).
$run "$bin" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_format=json >"$out/bench.json" 2>"$out/bench.log"

# Instructions of the client per exchange: only what runs inside
# GetServerState (formatting, locking, the socket calls' user side, the
# reader and the parser) is counted, over 100 warm-up and n timed calls.
# The host calls it through the interface's thunk, so the pattern takes
# the thunk and the function.
n=2000
ir=""
if [ -z "$run" ] && command -v valgrind >/dev/null 2>&1; then
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
        --toggle-collect='*GetServerState*' \
        "$bin" --callgrind-exchanges=$n >"$out/callgrind.log" 2>&1 || true
    total=$(callgrind_annotate "$out/callgrind.out" 2>/dev/null |
        sed -n 's/^ *\([0-9,]*\) *([0-9.]*%) *PROGRAM TOTALS.*/\1/p' | tr -d ,)
    [ -n "$total" ] && ir=$((total / (n + 100)))
fi

python3 - "$out/bench.json" "$ir" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
ir = sys.argv[2]
reps = {}
for b in data["benchmarks"]:
    if b.get("run_type") == "iteration" and not b.get("error_occurred"):
        reps.setdefault(b["run_name"].split("/")[0], []).append(b)
def median_rep(name, key):
    # The repetition whose figure is the median of all repetitions.
    runs = sorted(reps[name], key=lambda b: b[key])
    return runs[len(runs) // 2]
def med(name, key):
    return statistics.median(b[key] for b in reps[name])
rows = []
e = median_rep("BM_Exchange", "ratio")
rows.append(("1 Exchange: GetServerState round trips/s", "%.0f vs raw client %.0f" % (e["library_per_s"], e["raw_per_s"]),
             "%.3f" % e["ratio"], ">= 0.95", e["ratio"] >= 0.95))
v = median_rep("BM_Events", "ratio")
rows.append(("2 Events: datagrams/s to a counting host handler", "%.0f vs raw recv loop %.0f" % (v["library_per_s"], v["raw_per_s"]),
             "%.3f" % v["ratio"], ">= 0.90", v["ratio"] >= 0.9))
for name, label in (("BM_List256_Narrow", "plain, narrow"), ("BM_List256_Wide", "plain, UTF-16"),
                    ("BM_List256Ex_Narrow", "extended, narrow"), ("BM_List256Ex_Wide", "extended, UTF-16")):
    t = med(name, "real_time") / 1000.0  # ns to us
    rows.append(("3 List of 256 entries, %s" % label, "%.1f us/query, %.0f allocations/query" % (t, med(name, "allocs_per_query")),
                 "-", "(recorded)", None))
a = med("BM_Exchange", "allocs_per_op")
rows.append(("4 Allocations per numeric query (GetServerState)", "%g" % a, "-", "0", a == 0))
m, x = med("BM_ReleaseAfterEvents", "median_ms"), med("BM_ReleaseAfterEvents", "max_ms")
worst = max(b["max_ms"] for b in reps["BM_ReleaseAfterEvents"])
rows.append(("5 Release after events: median / max (worst run)", "%.2f / %.2f ms (%.2f ms)" % (m, x, worst), "-", "< 5 ms", x < 5.0))
rows.append(("6 Client instructions per exchange (callgrind)", ir + " Ir" if ir else "not measured (no valgrind here)", "-", "(recorded)", None))
ctx = data["context"]
print("%d repetitions in random order, medians; %s, %d CPUs at %.0f MHz, load %s; %s" % (
    len(reps["BM_Exchange"]), ctx.get("host_name", "?"), ctx["num_cpus"], ctx["mhz_per_cpu"],
    "/".join("%.1f" % l for l in ctx.get("load_avg", [])), ctx["date"]))
print("| figure | measured | ratio | target | met |")
print("|---|---|---|---|---|")
for r in rows:
    print("| %s | %s | %s | %s | %s |" % (r[0], r[1], r[2], r[3], "-" if r[4] is None else ("yes" if r[4] else "NO")))
PY
