#!/bin/sh
# cmake --install puts the bash completion and the manual pages of ovms and
# ovms-agent in place, and both work: the completion offers the installed
# program's commands and options, the pages hold the commands and the exit
# statuses.
#   sh install_test.sh BUILD_DIR WORK_DIR
set -u
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
failures=0
check() {  # check WHAT COMMAND...: the command succeeds
    what=$1
    shift
    if "$@"; then printf 'ok: %s\n' "$what"; else printf 'FAIL: %s\n' "$what"; failures=$((failures + 1)); fi
}

timeout 120 cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
completion="$prefix/share/bash-completion/completions"
man="$prefix/share/man/man1"
check "the completion of ovms is installed" test -f "$completion/ovms"
check "the completion of ovms-agent is installed" test -f "$completion/ovms-agent"
for page in ovms ovms-agent; do
    check "the manual page of $page is installed" test -f "$man/$page.1"
done
check "the page of ovms names the program" grep -q '^\.TH OVMS' "$man/ovms.1"
check "the page of ovms lists the commands" grep -q 'scan the shared folders again' "$man/ovms.1"
check "the page of ovms gives the exit statuses" grep -q 'Exit status' "$man/ovms.1"
check "the page of ovms-agent lists its options" grep -q 'scan\\-delay\\-ms' "$man/ovms-agent.1"
# The page is one that man can render.
if command -v man >/dev/null 2>&1; then
    check "man renders the page" sh -c "timeout 30 man -l '$man/ovms.1' 2>/dev/null | grep -q 'SYNOPSIS'"
fi

# complete WORDS...: what the completion offers for the last word.
complete_words() {
    timeout 30 bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        case ${COMP_WORDS[0]} in *ovms-agent) _ovms_agent ;; *) _ovms ;; esac
        printf "%s\n" "${COMPREPLY[@]}"' complete "$completion/ovms" "$@"
}
ovms="$prefix/bin/ovms"
offered=$(complete_words "$ovms" sta)
check "commands are completed" test "$(printf '%s' "$offered" | sort | tr '\n' ' ')" = "start state "
offered=$(complete_words "$ovms" --json sc)
check "after an option, commands are completed" test "$(printf '%s' "$offered" | sort | tr '\n' ' ')" = "scan scan-state "
offered=$(complete_words "$ovms" scan --w)
check "after the command, its options and the global ones" test "$(printf '%s' "$offered" | sort | tr '\n' ' ')" = "--wait --wide "
offered=$(complete_words "$prefix/bin/ovms-agent" --sc)
check "the agent's options are completed" test "$offered" = "--scan-delay-ms"

echo "$failures failures"
[ "$failures" -eq 0 ]
