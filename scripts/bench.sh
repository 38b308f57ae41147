#!/bin/sh
# Builds the benchmarks (the `bench` preset: Linux, release), runs them twice,
# once with every thread pinned to one CPU and once unpinned, and prints one
# table: each figure with its spread over the rounds, the A/A row of its
# baseline against itself, its target and whether it is met (on the pinned
# run), and the client's instructions per exchange counted by callgrind.
#   sh scripts/bench.sh [rounds, default 15]
# OVMS_BENCH_CPU: the CPU of the pinned run (default: the one idle longest
# over a second, the last of equals).
# OVMS_BENCH_BUILD_DIR: another build directory than the preset's.
# OVMS_BENCH_WINDOWS=1: the Windows build under Wine (no callgrind, no anchor);
# OVMS_BENCH_TOOLCHAIN=mingw-i686 builds it with GCC instead of the product's
# clang-mingw-i686.
# Then (Linux) the agent under 1, 8 and 64 hosts beside redis-server
# (bench/agent_load.sh), pinned to the same CPU and unpinned, with the agent
# given twice for its A/A row; OVMS_BENCH_AGENT_LOAD=0 leaves it out.
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-15}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
cpus=$(nproc 2>/dev/null || echo 1)
# The pinned run takes the CPU that was idle longest over one second, unless
# OVMS_BENCH_CPU names one.
idlest_cpu() {
    snapshot() { grep '^cpu[0-9]' /proc/stat | awk '{print $1, $5 + $6}'; }
    first=$(snapshot)
    sleep 1
    snapshot | awk -v first="$first" 'BEGIN {
        n = split(first, lines, "\n")
        for (i = 1; i <= n; i++) { split(lines[i], f, " "); idle[f[1]] = f[2] }
    } { d = $2 - idle[$1]; if (best == "" || d >= most) { most = d; best = $1 } }
    END { sub("cpu", "", best); print best }'
}
if [ -n "${OVMS_BENCH_CPU:-}" ]; then
    cpu=$OVMS_BENCH_CPU
elif [ -r /proc/stat ]; then
    cpu=$(idlest_cpu)
else
    cpu=$((cpus - 1))
fi
windows=${OVMS_BENCH_WINDOWS:-0}

# Packages of the benchmarks alone, installed here rather than by setup.sh
# (CI does not run the benchmarks): the outside anchor's server and client,
# and the media server's peers (nginx, MiniDLNA; ffmpeg makes their media,
# curl fetches it).  Debian's nginx and minidlna packages start their own
# service where an init system runs: the benchmarks start theirs apart.
if [ "$windows" != 1 ]; then
    need=""
    for p in redis-server libhiredis-dev pkg-config valgrind nginx minidlna ffmpeg curl; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            need="$need $p"
    done
    if [ -n "$need" ]; then
        SUDO=""
        [ "$(id -u)" -eq 0 ] || SUDO="sudo"
        $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq $need
    fi
fi

dir=${OVMS_BENCH_BUILD_DIR:-}
run=""
if [ "$windows" = 1 ]; then
    toolchain=${OVMS_BENCH_TOOLCHAIN:-clang-mingw-i686}
    dir=${dir:-build/windows-bench-$toolchain}
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DOVMS_BENCH=ON -DOVMS_TESTS=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target ovms_bench >/dev/null
    export OVMS_WINE_BUILD_DIR="$PWD/$dir"
    run="sh cmake/wine-run.sh"
    # Every round of a Wine run costs ten times a native one.
    export OVMS_BENCH_SCALE=${OVMS_BENCH_SCALE:-0.1}
elif [ -n "$dir" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVMS_BENCH=ON -DOVMS_TESTS=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target ovms_bench ovms ovms-agent >/dev/null
else
    dir=build/bench
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j "$jobs" --target ovms_bench ovms ovms-agent >/dev/null
fi
bin=$dir/bench/ovms_bench
[ -n "$run" ] && bin="$bin.exe"
out=$dir/results
mkdir -p "$out"
export OVMS_BENCH_ROUNDS="$rounds"

# The anchor's server, on a free loopback port, pinned with the rest in the
# pinned run and let loose for the unpinned one; stopped on the way out.
redis_pid=""
stop_redis() { [ -n "$redis_pid" ] && kill "$redis_pid" 2>/dev/null || true; }
trap stop_redis EXIT INT TERM
if [ "$windows" != 1 ] && command -v redis-server >/dev/null 2>&1; then
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    taskset -c "$cpu" redis-server --port "$port" --bind 127.0.0.1 --save '' --appendonly no \
        --daemonize no --loglevel warning >"$out/redis.log" 2>&1 &
    redis_pid=$!
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
        sleep 0.2
    done
    export OVMS_BENCH_REDIS_PORT="$port"
fi

# Pinned: the benchmark's threads, the agent's and the server's share one
# CPU, so that every side is scheduled alike.  Unpinned: as a host would run.
load_before=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")
# The media server's benchmarks run apart, below, with repetitions.
only=""
[ "$windows" = 1 ] || only="--benchmark_filter=-Upnp"
# Under Wine a run's wineserver (this build's own prefix) keeps the
# affinity it was started with: one left from before would run the pinned
# run unpinned, and the pinned run's would keep its one CPU for the unpinned
# run.  It ends before each.
end_wineserver() {
    [ -n "$run" ] || return 0
    WINEPREFIX="$OVMS_WINE_BUILD_DIR/wineprefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$OVMS_WINE_BUILD_DIR/wineprefix" wineserver -w 2>/dev/null || true
}
end_wineserver
taskset -c "$cpu" $run "$bin" $only --benchmark_format=json >"$out/pinned.json" 2>"$out/pinned.log"
[ -n "$redis_pid" ] && taskset -a -p -c "0-$((cpus - 1))" "$redis_pid" >/dev/null
end_wineserver
$run "$bin" $only --benchmark_format=json >"$out/unpinned.json" 2>"$out/unpinned.log"
stop_redis
redis_pid=""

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

load_after=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")
python3 - "$out/pinned.json" "$out/unpinned.json" "$ir" "$windows" "$cpu" "$load_before" "$load_after" "$cpus" <<'PY'
import json, sys
pinned, unpinned = (json.load(open(p)) for p in sys.argv[1:3])
ir, windows, cpu = sys.argv[3], sys.argv[4] == "1", sys.argv[5]
load_before, load_after, cpus = sys.argv[6], sys.argv[7], sys.argv[8]

def runs(data):
    r = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "iteration":
            r[b["run_name"].split("/")[0]] = b
    return r
P, U = runs(pinned), runs(unpinned)

def ok(b):
    return b is not None and not b.get("error_occurred")
def spread(b, key, fmt="%.3f"):
    if not ok(b) or key not in b:
        return "n/a" if b is None else "error: %s" % b.get("error_message", "?")
    return (fmt + " [" + fmt + "-" + fmt + "]") % (b[key], b[key + "_min"], b[key + "_max"])

rows = []
def plain_row(label, p_text, u_text, target, met):
    rows.append((label, p_text, "-", u_text, "-", target, met))

def fmt(b, f):
    return f(b) if ok(b) else "n/a"

def ratio_row(label, name, target_text, met):
    p, u = P.get(name), U.get(name)
    rows.append((label, spread(p, "ratio"), spread(p, "aa"), spread(u, "ratio"), spread(u, "aa"),
                 target_text, ("yes" if met(p["ratio"]) else "NO") if ok(p) else "NO (not measured)"))

def plain_row(label, p_text, u_text, target, met):
    rows.append((label, p_text, "-", u_text, "-", target, met))

def fmt(b, f):
    return f(b) if ok(b) else "n/a"

ex_t, ev_t = (0.95, 0.90) if windows else (0.98, 0.95)
ratio_row("1 Exchange: raw time / library time (GetServerState)", "BM_Exchange",
          ">= %.2f" % ex_t, lambda r: r >= ex_t)
f = lambda b: ("raw with the library's receive time-out %s; the library with none %s; "
               "both %s (times over the raw client's)") % (
    spread(b, "timeout_cost"), spread(b, "library_cost"), spread(b, "whole"))
p, u = P.get("BM_ExchangeParts"), U.get("BM_ExchangeParts")
rows.append(("1 Exchange, split (BM_ExchangeParts)", fmt(p, f), spread(p, "aa"), fmt(u, f),
             spread(u, "aa"), "(recorded)", "-"))
ratio_row("2 Events: raw recv loop time / library time", "BM_Events",
          ">= %.2f" % ev_t, lambda r: r >= ev_t)
ratio_row("3 Body of 1 MB: library time / raw client time", "BM_Body", "<= 1.10",
          lambda r: r <= 1.10)
def slowest_body(b):
    return "library %.2f ms, raw %.2f ms (median body %.2f ms, raw %.2f ms)" % (
        b["library_slowest_ms"], b["raw_slowest_ms"], b["library_ms"], b["raw_ms"])
body = P.get("BM_Body")
plain_row("3 Body of 1 MB: slowest single body (a stall: tens of ms)", fmt(body, slowest_body),
          fmt(U.get("BM_Body"), slowest_body), "library <= 2 x raw",
          ("yes" if body["library_slowest_ms"] <= 2 * body["raw_slowest_ms"] else "NO")
          if ok(body) else "NO")
ratio_row("4 List of 256: extended UTF-16 time / plain narrow time", "BM_Lists", "<= 2.00",
          lambda r: r <= 2.0)
if "BM_Anchor" in P or "BM_Anchor" in U:
    ratio_row("5 Anchor: (library / raw client) / (hiredis / raw RESP), one run", "BM_Anchor",
              "<= 1.00", lambda r: r <= 1.0)
    a = P.get("BM_Anchor")
    if ok(a):
        rows.append(("5 Anchor, pinned: overheads and rates", "library %.3f x raw (%.0f/s against %.0f/s); "
                     "hiredis %.3f x raw RESP (%.0f/s against %.0f/s)" % (
                         a["library_overhead"], a["library_per_s"], a["raw_agent_per_s"],
                         a["hiredis_overhead"], a["redis_per_s"], a["raw_resp_per_s"]),
                     "-", "", "-", "(recorded)", "-"))

for name, label in (("plain_narrow", "plain, narrow"), ("plain_wide", "plain, UTF-16"),
                    ("ext_narrow", "extended, narrow"), ("ext_wide", "extended, UTF-16")):
    f = lambda b: "%.1f us, %g allocations" % (b[name + "_us"], b[name + "_allocs"])
    p = P.get("BM_Lists")
    plain_row("6 List of 256, %s: per query" % label, fmt(p, f), fmt(U.get("BM_Lists"), f),
              "0 allocations", ("yes" if p[name + "_allocs"] == 0 else "NO") if ok(p) else "NO")
ratio_row("7 Fairness: 16 threads' exchanges/s / one thread's", "BM_Fairness", ">= 0.95",
          lambda r: r >= 0.95)
f = lambda b: ("%s (one thread alone: %s; slowest call %.2f ms, median call %.2f ms; exchange "
               "alone %.1f us, shared %.1f us; least calls of a thread / its even share %.3f)") % (
    spread(b, "slowest_over_median", "%.2f"), spread(b, "alone_slowest_over_median", "%.2f"),
    b["slowest_call_ms"], b["median_call_ms"], b["alone_us"], b["shared_us"], b["least_share"])
p = P.get("BM_Fairness")
plain_row("7 Fairness, 16 threads: slowest call / median call", fmt(p, f),
          fmt(U.get("BM_Fairness"), f), "<= 3",
          ("yes" if p["slowest_over_median"] <= 3 else "NO") if ok(p) else "NO")
f = lambda b: "%g" % b["allocs_per_op"]
p = P.get("BM_Exchange")
plain_row("8 Allocations per numeric query", fmt(p, f), fmt(U.get("BM_Exchange"), f), "0",
          ("yes" if p["allocs_per_op"] == 0 else "NO") if ok(p) else "NO")
f = lambda b: "%.2f ms (max %.2f ms)" % (b["median_ms"], b["max_ms"])
p = P.get("BM_ReleaseAfterEvents")
plain_row("9 Release after events: median of 100", fmt(p, f),
          fmt(U.get("BM_ReleaseAfterEvents"), f), "< 5 ms",
          ("yes" if p["median_ms"] < 5 else "NO") if ok(p) else "NO")
if windows:
    plain_row("10 Client instructions per exchange (callgrind)", "not measured under Wine", "",
              "<= 1000", "-")
else:
    plain_row("10 Client instructions per exchange (callgrind)", ir + " Ir" if ir else "no valgrind",
              "", "<= 1000", ("yes" if ir and int(ir) <= 1000 else "NO"))

# The machine's CPUs and load from the script's side: under Wine the
# benchmark's own context knows neither.
ctx = pinned["context"]
print("%s, %s rounds per figure, alternating; pinned run on CPU %s (the idlest over a second unless "
      "OVMS_BENCH_CPU chose it); %s CPUs; %s" % (
    "Windows build under Wine" if windows else "Linux release build",
    "%d" % P["BM_Exchange"].get("rounds", 0) if "BM_Exchange" in P else "?", cpu, cpus,
    ctx["date"]))
print("Machine load average (1, 5, 15 min): %s before the runs, %s after." % (load_before, load_after))
print("Ratios: median [least-greatest] over the rounds; A/A: the baseline against itself.")
print()
print("| figure | pinned | A/A pinned | unpinned | A/A unpinned | target | met (pinned) |")
print("|---|---|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
PY

# The agent's line protocol under many hosts beside redis-server, pinned to
# the same CPU as the figures above and unpinned: 3 rounds of 1 s.
if [ "$windows" != 1 ] && [ "${OVMS_BENCH_AGENT_LOAD:-1}" != 0 ]; then
    if [ -n "${OVMS_BENCH_BUILD_DIR:-}" ]; then
        cmake --build "$dir" -j "$jobs" --target ovms_line_load ovms-agent >/dev/null
    else
        cmake --build --preset bench -j "$jobs" --target ovms_line_load ovms-agent >/dev/null
    fi
    OVMS_LOAD_CPUS="$cpu" sh bench/agent_load.sh "$dir/bench/ovms_line_load" 1 3 \
        "$dir/tools/ovms-agent" "$dir/tools/ovms-agent" >"$out/agent_load_pinned.txt"
    sh bench/agent_load.sh "$dir/bench/ovms_line_load" 1 3 \
        "$dir/tools/ovms-agent" "$dir/tools/ovms-agent" >"$out/agent_load_unpinned.txt"
    python3 - "$out/agent_load_pinned.txt" "$out/agent_load_unpinned.txt" "$cpu" <<'PY'
import re, sys
def summary(path):
    text = open(path).read()
    rows = {}
    for m in re.finditer(r"^(\w+) (\d+): (\d+) ([\d.]+) ([\d.]+); ([\d.]+)$", text, re.M):
        rows[(m.group(1), int(m.group(2)))] = (int(m.group(3)), float(m.group(4)),
                                               float(m.group(5)), float(m.group(6)))
    loads = re.findall(r"^load (?:before|after): ([\d.]+ [\d.]+ [\d.]+)", text, re.M)
    return rows, loads
P, pl = summary(sys.argv[1])
U, ul = summary(sys.argv[2])
print()
print("Agent under many hosts (bench/agent_load.sh, medians of 3 rounds of 1 s); pinned on CPU %s, "
      "load %s before and %s after; unpinned, load %s before and %s after." % (
          sys.argv[3], *(pl + ["?", "?"])[:2], *(ul + ["?", "?"])[:2]))
print()
print("| hosts | run | agent: req/s, p50 | agent again (A/A) | redis-server: req/s, p50 | "
      "agent / redis-server | A/A | slowest host / median host |")
print("|---|---|---|---|---|---|---|---|")
def cell(r):
    return "%.1f k, %.0f us" % (r[0] / 1000.0, r[1]) if r else "n/a"
for hosts in (1, 8, 64):
    for name, rows in (("pinned", P), ("unpinned", U)):
        a, b, r = rows.get(("agent1", hosts)), rows.get(("agent2", hosts)), rows.get(("redis", hosts))
        ratio = "%.2f" % (a[0] / r[0]) if a and r else "n/a"
        aa = "%.2f" % (b[0] / a[0]) if a and b else "n/a"
        fair = "%.2f [least %.2f]" % (a[2], a[3]) if a and hosts > 1 else "-"
        print("| %d | %s | %s | %s | %s | %s | %s | %s |" % (hosts, name, cell(a), cell(b), cell(r),
                                                        ratio, aa, fair))
PY
fi

[ "$windows" = 1 ] && exit 0

# The media server (bench/README.md, "The media server"): Browse of one large
# folder and the content tree of 100,000 files in the process, pinned, with
# repetitions interleaved at random; then beside nginx and MiniDLNA in a
# network namespace of their own (root only).
echo
taskset -c "$cpu" "$bin" --benchmark_filter=Upnp --benchmark_repetitions="$rounds" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
    --benchmark_format=json >"$out/upnp.json" 2>"$out/upnp.log"
python3 - "$out/upnp.json" "$cpu" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
times = {}
for b in data["benchmarks"]:
    if b.get("run_type") == "iteration":
        times.setdefault(b["run_name"], []).append(b["real_time"])
def row(name):
    t = times[name]
    return statistics.median(t), min(t), max(t)
print("Media server in the process, pinned on CPU %s, %d repetitions interleaved at random; "
      "load %s" % (sys.argv[2], len(times["BM_UpnpTree100k"]),
                   "/".join("%.1f" % l for l in data["context"].get("load_avg", []))))
print()
print("| case | ms, median [least-greatest] | per item | target |")
print("|---|---|---|---|")
m, lo, hi = row("BM_UpnpTree100k")
print("| content tree of 100,000 files built | %.1f [%.1f-%.1f] | %.2f us | - |" % (
    m, lo, hi, m / 100))
for asked in ("5000", "all"):
    for size, aa in (("10k", False), ("10k", True), ("20k", False), ("40k", False)):
        name = "BM_UpnpBrowse%s_%s%s" % (size, asked, "_AA" if aa else "")
        m, lo, hi = row(name)
        folder = int(size[:-1]) * 1000
        items = 5000 if asked == "5000" else folder
        target = "< 50 ms" if (size, asked, aa) == ("10k", "5000", False) else "-"
        print("| Browse of %d items, %s asked%s | %.2f [%.2f-%.2f] | %.2f us | %s |" % (
            folder, asked, " (A/A)" if aa else "", m, lo, hi, m * 1000 / items, target))
base = row("BM_UpnpBrowse10k_all")[0]
print()
print("Whole answers against 10,000 items (linear: 2.00 and 4.00): 20,000 %.2f, 40,000 %.2f; "
      "A/A %.2f." % (row("BM_UpnpBrowse20k_all")[0] / base, row("BM_UpnpBrowse40k_all")[0] / base,
                     row("BM_UpnpBrowse10k_all_AA")[0] / base))
PY
if [ "$(id -u)" = 0 ]; then
    for what in stream browse catalog; do
        echo
        python3 bench/peers_bench.py "$what" --ovms "$dir/tools/ovms" --agent "$dir/tools/ovms-agent" \
            --cpu "$cpu" || echo "peers_bench.py $what failed"
    done
    echo
    sh bench/minidlna_compare.sh "$dir/tools/ovms" "$dir/tools/ovms-agent" ||
        echo "minidlna_compare.sh: the agent leaves out what MiniDLNA lists (above)"
else
    echo "The media server beside nginx and MiniDLNA: skipped (network namespaces need root)."
fi
