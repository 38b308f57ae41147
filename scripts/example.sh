#!/bin/sh
# Installs the library as a package, builds the example host against the
# installed package, and runs it against the reference agent.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=build/release
prefix=$PWD/build/prefix
tmp=$(mktemp -d)
agent_pid=""
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S examples/first-host -B build/first-host -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build/first-host

# The agent and the host find the same data directory below this root.
export OVMS_ROOT="$tmp/root"
mkdir -p "$OVMS_ROOT" "$tmp/media"
"$prefix/bin/ovms-agent" > "$tmp/agent.log" 2>&1 &
agent_pid=$!
i=0
until grep -q "listening on port" "$tmp/agent.log" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 100 ] || { cat "$tmp/agent.log"; echo "the agent did not start"; exit 1; }
    sleep 0.1
done
LD_LIBRARY_PATH="$prefix/lib" build/first-host/first-host "$tmp/media"
echo "example host: built against the installed package, ran against the agent"
