#!/bin/sh
# Resident memory per client object: tests/hosts/cycle_host.cpp's
# `resident` mode, against the reference agent in a process of its own (so
# that only the library's memory is counted), three runs.
#   sh bench/resident.sh [linux|windows]
# linux: build/release (cmake --preset release); windows: build/windows under
# Wine, against the Linux agent of build/release.
set -eu
cd "$(dirname "$0")/.."
target=${1:-linux}
agent_bin=build/release/tools/ovms-agent
work=$(mktemp -d)
agent_pid=""
stop() { [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null; rm -rf "$work"; }
trap stop EXIT INT TERM
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/agent" "$work/root"
"$agent_bin" --port "$port" --data-dir "$work/agent" --quiet --reset &
agent_pid=$!
for _ in $(seq 1 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
    sleep 0.1
done
for _ in 1 2 3; do
    if [ "$target" = windows ]; then
        OVMS_WINE_BUILD_DIR="$PWD/build/windows" OVMS_ROOT="$work/root" \
            sh cmake/wine-run.sh build/windows/tests/cycle_host.exe resident "$port"
    else
        OVMS_ROOT="$work/root" ${OVMS_RESIDENT_ENV:-} build/release/tests/cycle_host resident "$port"
    fi
done
