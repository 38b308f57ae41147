#!/bin/sh
# The agent's line protocol under many hosts, beside redis-server under the
# same load program in the same run (bench/README.md, "Agent under many
# hosts").  Every agent given is started on its own data directory; each
# round runs every side once at 1, 8 and 64 hosts, the order turned by one
# every round.  Give the same agent twice for an A/A row.
#
#   sh bench/agent_load.sh LOAD_PROGRAM SECONDS ROUNDS AGENT [AGENT...]
#
# LOAD_PROGRAM is build/bench/bench/ovms_line_load.  Prints one line per
# side, host count and round, and the machine's load before and after.
# OVMS_LOAD_CPUS (a taskset CPU list) pins the agents, redis-server and the
# load program to those CPUs.
set -eu
[ $# -ge 4 ] || { echo "usage: $0 LOAD_PROGRAM SECONDS ROUNDS AGENT [AGENT...]" >&2; exit 2; }
load=$1 seconds=$2 rounds=$3
shift 3
work=$(mktemp -d)
pids=""
pin=""
[ -n "${OVMS_LOAD_CPUS:-}" ] && pin="taskset -c $OVMS_LOAD_CPUS"
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Waits (at most 10 s) until the agent in directory $1 has written its port.
agent_port() {
    i=0
    while [ $i -lt 100 ]; do
        port=$(sed -n 's/^ListenPort=//p' "$1/OVMSServer.ini" 2>/dev/null | tr -d '\r')
        [ -n "$port" ] && { echo "$port"; return 0; }
        sleep 0.1
        i=$((i + 1))
    done
    echo "agent in $1 wrote no port" >&2
    return 1
}

sides="" n=0
for agent in "$@"; do
    n=$((n + 1))
    mkdir "$work/agent$n"
    $pin "$agent" --data-dir "$work/agent$n" --port 0 --http-port 0 --quiet &
    pids="$pids $!"
    sides="$sides agent$n:agent:$(agent_port "$work/agent$n")"
    echo "agent$n = $agent"
done
redis_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
$pin redis-server --bind 127.0.0.1 --port "$redis_port" --save "" --appendonly no \
    --daemonize no --loglevel warning >"$work/redis.log" 2>&1 &
pids="$pids $!"
i=0
until redis-cli -p "$redis_port" ping >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "redis-server did not answer" >&2; exit 1; }
    sleep 0.1
done
sides="$sides redis:redis:$redis_port"
echo "load before: $(cat /proc/loadavg) on $(nproc) CPUs"
round=0
while [ $round -lt "$rounds" ]; do
    round=$((round + 1))
    for hosts in 1 8 64; do
        # Turn the order by one every round.
        order=$(echo "$sides" | tr ' ' '\n' | grep . | awk -v r="$round" '{ a[NR] = $0 } END {
            for (i = 0; i < NR; i++) print a[(i + r) % NR + 1] }')
        for side in $order; do
            name=${side%%:*} rest=${side#*:}
            kind=${rest%%:*} port=${rest#*:}
            echo "round $round $name $($pin "$load" "$kind" "$port" "$hosts" "$seconds")" |
                tee -a "$work/lines"
        done
    done
done
echo "load after: $(cat /proc/loadavg)"
# The median over the rounds of each figure, and the least per-round ratio
# of the slowest host to the median host.
echo "side hosts: requests/s p50_us host_min/host_median (medians of $rounds rounds; least ratio)"
sed 's/[a-z_0-9/]*=//g' "$work/lines" | awk '
    { key = $3 " " $5; n[key]++; rps[key, n[key]] = $6; p50[key, n[key]] = $7
      ratio[key, n[key]] = $10 > 0 ? $9 / $10 : 0 }
    function median(a, key, count,    i, j, t, v) {
        for (i = 1; i <= count; i++) v[i] = a[key, i]
        for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++)
            if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
    }
    END { for (key in n) {
        least = 1; for (i = 1; i <= n[key]; i++) if (ratio[key, i] < least) least = ratio[key, i]
        printf "%s: %.0f %.1f %.2f; %.2f\n", key, median(rps, key, n[key]), median(p50, key, n[key]),
            median(ratio, key, n[key]), least } }' | sort -k2,2n -k1,1
