#!/bin/sh
# The agent as a Windows service under Wine's own service manager (sc.exe,
# net.exe and taskkill.exe of the prefix): names the manager would refuse,
# install, a second install, start, the library connects, the worker killed
# by its pid and started again, a closed listener brought back by the
# library's restart request, uninstall of the running service, and nothing
# left afterwards.  Programs are copied into a folder of the test's own with
# its own Common.ini, so that other tests' agents are not touched.
#   sh service_test.sh BUILD_DIR WORK_DIR
# Every program run is bounded by timeout(1); every wait is bounded in count.
set -u
build=$1
work=$2
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
export OVMS_WINE_BUILD_DIR=$build
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
wine="sh $source_dir/cmake/wine-run.sh"
export LC_ALL=C.UTF-8

rm -rf "$work"
mkdir -p "$work/bin"
cp "$build/tools/ovms-agent.exe" "$build/tools/ovms.exe" "$build/OVRUDidado.dll" "$work/bin/"
bin_win=$(winepath -w "$work/bin" 2>/dev/null)
library="$bin_win\\OVRUDidado.dll"
name="OVMS Service Test $$"
failures=0
installed=""
cleanup() {
    if [ "$installed" = user ]; then
        timeout 90 $wine "$work/bin/ovms-agent.exe" service uninstall --name "$name user" \
            >/dev/null 2>&1
    elif [ -n "$installed" ]; then
        timeout 90 $wine "$work/bin/ovms-agent.exe" service uninstall --name "$name" >/dev/null 2>&1
    fi
}
trap cleanup EXIT

# agent ARGS...: ovms-agent with a time bound; $rc and $work/out (both streams, no CR).
agent() {
    timeout 120 $wine "$work/bin/ovms-agent.exe" "$@" > "$work/out.raw" 2>&1
    rc=$?
    tr -d '\r' < "$work/out.raw" > "$work/out"
}
ovms() {
    timeout 60 $wine "$work/bin/ovms.exe" --library "$library" "$@" > "$work/out.raw" 2>&1
    rc=$?
    tr -d '\r' < "$work/out.raw" > "$work/out"
}
fail() {
    printf 'FAIL: %s\n  exit status %s\n  output: %s\n' "$1" "$rc" "$(head -c 900 "$work/out")"
    failures=$((failures + 1))
}
# expect STATUS TEXT WHAT
expect() {
    if [ "$rc" != "$1" ]; then fail "$3: exit status $rc, expected $1"; return 1; fi
    if [ -n "$2" ] && ! grep -qF -- "$2" "$work/out"; then fail "$3: no \"$2\""; return 1; fi
    printf 'ok: %s\n' "$3"
}
# Wine's own sc.exe: whether the manager knows the name.
registered() {
    timeout 60 $wine sc query "$1" > "$work/sc.raw" 2>&1
    grep -q "SERVICE_NAME" "$work/sc.raw"
}
# until_state: repeats ovms state until it succeeds, at most 40 times.
until_state() {
    for _ in $(seq 1 40); do
        ovms state
        [ "$rc" = 0 ] && return 0
        sleep 0.5
    done
    return 1
}
worker_pid() {
    agent service status --name "$name"
    sed -n 's/.*worker pid \([0-9]*\).*/\1/p' "$work/out"
}
common_name() { tr -d '\r' < "$work/bin/Common.ini" | sed -n 's/^ServiceName=//p'; }

# ---------------------------------------------------------------- names refused, nothing registered
long=$(head -c 2047 /dev/zero | tr '\0' 'x')
while IFS='|' read -r label value text; do
    [ "$label" = long ] && value=$long
    printf '[Settings]\nServiceName=%s\n' "$value" > "$work/bin/Common.ini"
    agent service install
    expect 2 "$text" "install with a service name that is $label" &&
        grep -qF "nothing was registered" "$work/out" || fail "$label: no \"nothing was registered\""
    [ "$(common_name)" = "$value" ] || fail "$label: Common.ini was changed"
    if [ -n "$value" ] && [ "$label" != long ] && registered "$value"; then
        fail "$label: the manager knows the name"
    fi
done <<CASES
empty||the service name is empty
long||has 2047 characters
with a slash|a/b|holds '/'
with a backslash|a\\b|holds '\\'
CASES
rm -f "$work/bin/Common.ini"

# ---------------------------------------------------------------- a user's service
# Its password comes on standard input; its data directory is the user's.
user_name="$name user"
printf 'not-shown\n' | timeout 120 $wine "$work/bin/ovms-agent.exe" service install \
    --name "$user_name" --user > "$work/out.raw" 2>&1
rc=$?
tr -d '\r' < "$work/out.raw" > "$work/out"
expect 0 "RunBySystem=No" "install --user" && installed=user
grep -qF "not-shown" "$work/out" && fail "the password was shown"
grep -q "data directory: .*\\1392455381\\$" "$work/out" && fail "--user: the system account's directory"
ovms info
expect 0 "data_directory_account: this user's (RunBySystem=No)" "ovms info: the user's data directory"
general_info="$WINEPREFIX/drive_c/users/Public/Documents/Ostravine/HearthSuite/$user_name/GeneralInfo.ini"
[ -f "$general_info" ] || fail "no GeneralInfo.ini at $general_info"
agent service uninstall --name "$user_name"
expect 0 "uninstalled" "uninstall of the user's service" && installed=""
[ -f "$general_info" ] && fail "uninstall left GeneralInfo.ini"
registered "$user_name" && fail "Wine's sc.exe still knows the user's service"

# ---------------------------------------------------------------- install
agent service install --name "$name"
expect 0 "installed \"$name\"" "install" && installed=yes
[ "$(common_name)" = "$name" ] || fail "Common.ini beside the programs names the service"
grep -qF "RunBySystem=Yes" "$work/out" || fail "the install names RunBySystem=Yes"
registered "$name" || fail "Wine's sc.exe does not know the service"
agent service install --name "$name"
expect 1 "is installed already" "a second install is refused"
agent service status --name "$name"
expect 0 "start: automatic" "status: automatic start"
grep -qF "service run" "$work/out" || fail "status: the command line runs the service"

# ---------------------------------------------------------------- start with Wine's net.exe
timeout 120 $wine net start "$name" > "$work/out.raw" 2>&1
rc=$?
tr -d '\r' < "$work/out.raw" > "$work/out"
expect 0 "" "net start"
until_state
expect 0 "" "the library reaches the service's worker"
agent service status --name "$name"
expect 0 "running" "status: running"
ovms info
expect 0 "service_running: true" "ovms info: the service runs"
grep -qF "data_directory_account: the system account's" "$work/out" ||
    fail "ovms info: the data directory's account"

# ---------------------------------------------------------------- the worker killed by its pid
first=$(worker_pid)
[ -n "$first" ] && [ "$first" != 0 ] || fail "no worker pid in the status"
timeout 60 $wine taskkill /F /PID "$first" > "$work/out.raw" 2>&1
rc=$?
tr -d '\r' < "$work/out.raw" > "$work/out"
expect 0 "" "taskkill of the worker $first"
until_state
expect 0 "" "a call after the kill reaches a new worker"
second=$(worker_pid)
[ -n "$second" ] && [ "$second" != "$first" ] || fail "the worker was not replaced ($first, $second)"
grep -qF "worker starts 2" "$work/out" && printf 'ok: the supervisor started one more worker\n' ||
    fail "status: worker starts is not 2"

# ---------------------------------------------------------------- a closed listener and the restart event
ovms ext 3 ""
expect 0 "listener down" "the worker closes its listener"
for _ in $(seq 1 40); do
    ovms state
    [ "$rc" != 0 ] && break
    sleep 0.2
done
grep -qF "asked the agent's service to restart it" "$work/out" ||
    { ovms state; grep -qF "asked the agent's service to restart it" "$work/out"; } ||
    fail "the failed call did not set the restart event"
until_state
expect 0 "" "a call a moment later succeeds"
agent service status --name "$name"
grep -qF "listener restarts 1" "$work/out" && grep -qF "worker pid $second" "$work/out" &&
    printf 'ok: the same worker listens again\n' || fail "status after the restart event"

# ---------------------------------------------------------------- uninstall while running
agent service uninstall --name "$name"
expect 0 "is running: stopping it first" "uninstall of the running service" && installed=""
grep -qF "uninstalled" "$work/out" || fail "uninstall: no \"uninstalled\""
if registered "$name"; then fail "Wine's sc.exe still knows the service"; else
    printf 'ok: nothing registered\n'; fi
ovms state
expect 1 "MS_RC_NOT_CONNECTED" "no worker answers after uninstall"
# Wine's processes are the machine's: none of this folder's programs runs.
# (Wine reuses small process ids at once, so the ids tell nothing.)
left=""
for _ in $(seq 1 50); do
    left=$(ps -eo args | grep -F "$bin_win\\ovms-agent.exe" | grep -v grep)
    [ -z "$left" ] && break
    sleep 0.2
done
[ -z "$left" ] && printf 'ok: the supervisor and the worker have ended\n' ||
    { rc=-; printf '%s' "$left" > "$work/out"; fail "programs of the service still run"; }
agent service status --name "$name"
expect 3 "not installed" "status after uninstall"
grep -qF "supervisor:" "$work/out" && fail "status: the supervisor's status file is left"

[ "$failures" -eq 0 ] || { printf '%s failure(s)\n' "$failures"; exit 1; }
printf 'all passed\n'
