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
for section in EXAMPLES ENVIRONMENT FILES; do
    check "the page of ovms has $section" grep -q "^\.SH $section" "$man/ovms.1"
    check "the page of ovms-agent has $section" grep -q "^\.SH $section" "$man/ovms-agent.1"
done
check "the page names OVMS_ROOT" grep -q 'OVMS_ROOT' "$man/ovms.1"
check "the page shows how to run the agent yourself" grep -q 'ovms-agent &' "$man/ovms.1"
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

# In a real bash, through tmux: Tab on a path quotes a name with blanks and
# goes on into the folder; Tab after unshare offers the shared folders.
if command -v tmux > /dev/null 2>&1; then
    tree="$work/c"
    mkdir -p "$tree/My Music/Rock"
    export OVMS_ROOT="$work/root"
    mkdir -p "$OVMS_ROOT"
    timeout 120 "$prefix/bin/ovms-agent" --reset --quiet > "$work/agent.log" 2>&1 &
    agent_pid=$!
    for _ in $(seq 1 100); do
        timeout 10 "$ovms" state > /dev/null 2>&1 && break
        sleep 0.1
    done
    timeout 30 "$ovms" share "$tree/My Music" > /dev/null 2>&1
    # A second agent, reached with --address, shares another folder.
    mkdir -p "$tree/Other Folder" "$work/second-data"
    timeout 120 "$prefix/bin/ovms-agent" --data-dir "$work/second-data" > "$work/second.log" 2>&1 &
    second_pid=$!
    for _ in $(seq 1 100); do grep -q "listening on port" "$work/second.log" && break; sleep 0.1; done
    second=127.0.0.1:$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/second.log" | head -1)
    timeout 30 "$ovms" --address "$second" share "$tree/Other Folder" > /dev/null 2>&1
    socket="$work/tmux.sock"
    cat > "$work/bashrc" <<RC
PS1='$ '
PATH="$prefix/bin:\$PATH"
export OVMS_ROOT="$OVMS_ROOT"
source "$completion/ovms"
RC
    tmux -S "$socket" new-session -d -x 200 -y 20 "bash --noprofile --rcfile $work/bashrc -i"
    # pane GREP_FLAGS TEXT: waits (up to 10 s) until grep finds TEXT in the
    # pane; screen TEXT anywhere in it, screen_line TEXT as a whole line.
    pane() {
        for _ in $(seq 1 100); do
            tmux -S "$socket" capture-pane -p | grep "$1" -- "$2" && return 0
            sleep 0.1
        done
        tmux -S "$socket" capture-pane -p | tail -3
        return 1
    }
    screen() { pane -qF "$1"; }
    screen_line() { pane -qxF "$1"; }
    screen '$ '
    tmux -S "$socket" send-keys "ovms share $tree/My" Tab
    check "Tab quotes a folder with blanks and adds its /" screen "ovms share $tree/My\ Music/"
    tmux -S "$socket" send-keys Tab
    check "the next Tab goes on into the folder" screen "ovms share $tree/My\ Music/Rock/"
    # The folder is gone from the disk: only the agent's list still has it.
    mv "$tree/My Music" "$tree/Gone"
    tmux -S "$socket" send-keys C-u "ovms unshare $tree/M" Tab
    check "Tab after unshare offers the shared folder, quoted, from the agent's list" \
        screen_line "\$ ovms unshare $tree/My\ Music"
    # With --address (split by readline at its colon), the list of the agent
    # named there.
    mv "$tree/Other Folder" "$tree/Gone too"
    tmux -S "$socket" send-keys C-u "ovms --address $second unshare $tree/O" Tab
    check "Tab after unshare asks the agent that --address names" \
        screen_line "\$ ovms --address $second unshare $tree/Other\ Folder"
    tmux -S "$socket" send-keys C-u "ovms unshare --address $second $tree/O" Tab
    check "and so it does with --address after the command" \
        screen_line "\$ ovms unshare --address $second $tree/Other\ Folder"
    tmux -S "$socket" send-keys C-u "echo done" Enter
    tmux -S "$socket" kill-server 2> /dev/null
    kill "$agent_pid" "$second_pid" 2> /dev/null
    wait "$agent_pid" "$second_pid" 2> /dev/null
else
    echo "FAIL: tmux is missing (scripts/setup.sh installs it)"
    failures=$((failures + 1))
fi

echo "$failures failures"
[ "$failures" -eq 0 ]
