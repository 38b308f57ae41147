#!/bin/sh
# The systemd units of the agent, as built for this tree: systemd-analyze
# verify takes both without a word (it exits 0 on unknown keys and bad
# values and only says so), and the system unit's sandbox keeps its
# exposure low.  Works offline: no running systemd is needed.
#   sh systemd_test.sh UNIT_DIR WORK_DIR
set -u
units=$1
work=$2
rm -rf "$work"
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

# verify WHAT UNIT [--user]
verify() {
    what=$1
    shift
    XDG_RUNTIME_DIR="$work/runtime" timeout 60 systemd-analyze verify --man=no "$@" \
        > "$work/verify.out" 2>&1
    rc=$?
    if [ "$rc" != 0 ] || [ -s "$work/verify.out" ]; then
        fail "$what: systemd-analyze verify (exit status $rc): $(head -c 800 "$work/verify.out")"
    else
        printf 'ok: %s passes systemd-analyze verify\n' "$what"
    fi
}
verify "the system unit" "$units/system/ovms-agent.service"
verify "the user unit" --user "$units/user/ovms-agent.service"

# The check can fail: a unit with a misspelt key is reported.
sed 's/^NoNewPrivileges=/NoNewPrivilege=/' "$units/system/ovms-agent.service" > "$work/bad.service"
XDG_RUNTIME_DIR="$work/runtime" timeout 60 systemd-analyze verify --man=no "$work/bad.service" \
    > "$work/verify.out" 2>&1
grep -q "Unknown key" "$work/verify.out" && printf 'ok: a misspelt key is reported\n' ||
    fail "systemd-analyze verify missed a misspelt key"

# Exposure as systemd rates it (0 best, 10 worst); the account of its own,
# the read-only system and the empty capability set keep it under 2.5.
timeout 60 systemd-analyze security --offline=true "$units/system/ovms-agent.service" \
    > "$work/security.out" 2>&1
level=$(sed -n 's/.*Overall exposure level for ovms-agent.service: \([0-9.]*\).*/\1/p' \
    "$work/security.out")
if [ -z "$level" ]; then
    fail "no exposure level: $(tail -c 400 "$work/security.out")"
elif awk "BEGIN { exit !($level < 2.5) }"; then
    printf 'ok: exposure level %s\n' "$level"
else
    fail "exposure level $level (2.5 or more): $(grep '✗' "$work/security.out" | head -20)"
fi
grep -q '✗ User=/DynamicUser=' "$work/security.out" && fail "the system unit runs as root"

[ "$failures" -eq 0 ] || { printf '%s failure(s)\n' "$failures"; exit 1; }
printf 'all passed\n'
