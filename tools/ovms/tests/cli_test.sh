#!/bin/sh
# ovms and ovms-agent driven as a user drives them, through their command
# lines and outputs: texts outside ASCII in arguments and output (pipes and
# a terminal), control characters in names, exit statuses, errors that say
# what to do, ovms info, waiting for a scan and for a resource's answer,
# --verbose.  The Windows programs run under Wine (--wine BUILD_DIR).
#   sh cli_test.sh OVMS AGENT WORK_DIR [--wine BUILD_DIR]
# Every program run is bounded by timeout(1); the test ends within minutes.
set -u
ovms_bin=$1
agent_bin=$2
work=$3
shift 3
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
wine=""
if [ "${1:-}" = "--wine" ]; then
    wine="sh $source_dir/cmake/wine-run.sh"
    export OVMS_WINE_BUILD_DIR=$2
fi
# The arguments are UTF-8; Wine turns them into the command line's UTF-16.
export LC_ALL=C.UTF-8

rm -rf "$work"
mkdir -p "$work"
if [ -z "$wine" ]; then
    # Native: the machine's folders below a root of this test's own.
    export OVMS_ROOT="$work/root"
    mkdir -p "$OVMS_ROOT"
else
    # Under Wine: copies that name a service, so a data directory, of their own.
    own_service="$work/programs"
    sh "$source_dir/cmake/wine-own-service.sh" make "$own_service" "OVMS Test cli $$" \
        "$OVMS_WINE_BUILD_DIR" || { echo "FAIL: no data directory of the test's own"; exit 1; }
    ovms_bin="$own_service/ovms.exe"
    agent_bin="$own_service/ovms-agent.exe"
fi
host_path() { if [ -n "$wine" ]; then winepath -w "$1" 2>/dev/null; else printf '%s' "$1"; fi; }

failures=0
agent_pid=""
cleanup() {
    if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null; wait "$agent_pid" 2>/dev/null; fi
    [ -n "$wine" ] && sh "$source_dir/cmake/wine-own-service.sh" remove "$own_service"
}
trap cleanup EXIT

# run ARGS...: ovms with a time bound; $rc, and the outputs without CR in
# $work/out and $work/err.
run() {
    timeout "${run_seconds:-60}" $wine "$ovms_bin" "$@" > "$work/out.raw" 2> "$work/err.raw"
    rc=$?
    tr -d '\r' < "$work/out.raw" > "$work/out"
    tr -d '\r' < "$work/err.raw" > "$work/err"
}
fail() {
    printf 'FAIL: %s\n' "$*"
    printf '  exit status %s\n  stdout: %s\n  stderr: %s\n' "$rc" "$(head -c 600 "$work/out")" \
        "$(head -c 600 "$work/err")"
    failures=$((failures + 1))
}
# expect STATUS FILE TEXT WHAT: the last run exited with STATUS and FILE
# (out or err) holds TEXT (a fixed string; "" for none).
expect() {
    if [ "$rc" != "$1" ]; then fail "$4: exit status $rc, expected $1"; return; fi
    if [ -n "$3" ] && ! grep -qF -- "$3" "$work/$2"; then fail "$4: no \"$3\" in std$2"; return; fi
    printf 'ok: %s\n' "$4"
}
# refuse TEXT WHAT: the last run's outputs do not hold TEXT.
refuse() {
    if grep -qF -- "$1" "$work/out" "$work/err"; then fail "$2"; else printf 'ok: %s\n' "$2"; fi
}

# ---------------------------------------------------------------- without an agent
run --version
expect 0 out "ovms 2." "ovms --version"
timeout 60 $wine "$agent_bin" --version > "$work/out.raw" 2>&1
rc=$?
tr -d '\r' < "$work/out.raw" > "$work/out"
expect 0 out "ovms-agent 2." "ovms-agent --version"

# Usage errors: exit status 2, the fault named.
while IFS='|' read -r args text what; do
    # shellcheck disable=SC2086
    run $args
    expect 2 err "$text" "$what"
done <<'CASES'
frobnicate|unknown command "frobnicate"|an unknown command is named as one
stat|did you mean "state"|a mistyped command gets the closest one
unshar /x|did you mean "unshare"|a command with a letter missing
--frob state|unknown option "--frob"|an unknown option is named as one
set-name|name is required|a missing argument
set-quality many|set-quality|a number that is no number
state surplus|unexpected argument "surplus"|an argument too many
--wide state|state has no UTF-16 variant|--wide on a command without a UTF-16 variant
|no command given|no command at all
--address 1.2.3 state|"1.2.3" is not an IPv4 address|an address of three numbers
--address localhost state|use 127.0.0.1|a host name, which is not looked up
--address 127.0.0.1:99999 state|not a number from 1 to 65535|a port over 65535
--address 127.0.0.1:abc state|the port "abc"|a port that is no number
--address :41335 state|no host before the port|a port without a host
--address 256.0.0.1 state|is not an IPv4 address|a part over 255
/json state|options begin with "--" (--json)|an option written with "/" is named, not dropped
events --count -1|not in range 0 to 1000000000|a negative count, with the range in plain numbers
events --seconds -1|not in range 0 to 604800|a negative number of seconds
events --seconds 604801|not in range 0 to 604800|more seconds than the tick count measures
CASES
# No range of the size of the largest double (309 digits) in any message.
for args in "events --count -1" "events --seconds -1"; do
    run $args
    if [ "$(wc -c < "$work/err")" -lt 300 ]; then echo "ok: $args: a short message"; else fail "$args: a message of $(wc -c < "$work/err") bytes"; fi
done
run --address 1.2.3 state
expect 2 err "a.b.c.d, optionally with :PORT" "a bad address shows the accepted forms"
run --json frobnicate
expect 2 out '"kind":"usage"' "a usage error with --json is an object"

# Each command's help says what each of its arguments is (a number its
# range), and names the global options.  The texts are the same on both
# systems: natively only, where a run is quick.
if [ -z "$wine" ]; then
    run --help
    commands=$(sed -n '/^Subcommands:/,/^$/ s/^  \([a-z][a-z-]*\) .*/\1/p' "$work/out")
    bare="" rangeless="" without_globals="" counted=0
    for command in $commands; do
        run "$command" --help
        counted=$((counted + 1))
        positionals=$(sed -n '/^Positionals:/,/^$/ s/^  \([a-z][a-z-]*\) \([A-Z]*\)\( REQUIRED\)\{0,1\} *\(.*\)$/\1|\2|\4/p' "$work/out")
        for row in $(printf '%s\n' "$positionals" | tr ' ' '_'); do
            name=${row%%|*} rest=${row#*|}
            kind=${rest%%|*} words=${rest#*|}
            [ -z "$words" ] && bare="$bare $command:$name"
            if [ "$kind" = INT ] && ! printf '%s' "$words" | grep -qE '[0-9]|any_whole_number'; then
                rangeless="$rangeless $command:$name"
            fi
        done
        grep -qF "Global options, before or after the command: --address" "$work/out" ||
            without_globals="$without_globals $command"
    done
    if [ "$counted" -ge 30 ] && [ -z "$bare" ]; then echo "ok: every argument of the $counted commands is described"
    else fail "arguments without words in their command's help (of $counted commands):$bare"; fi
    if [ -z "$rangeless" ]; then echo "ok: every number argument names its range"; else fail "number arguments without a range:$rangeless"; fi
    if [ -z "$without_globals" ]; then echo "ok: every command's help names the global options"; else fail "no global options in the help of:$without_globals"; fi
fi

# A library in a folder named outside ASCII, loaded by its path.
library_dir="$work/Bibliothek ü 日本"
mkdir -p "$library_dir"
if [ -n "$wine" ]; then library=OVRUDidado.dll; else library=libOVRUDidado.so; fi
library_file="$(dirname "$ovms_bin")/$library"
[ -f "$library_file" ] || library_file="$(dirname "$ovms_bin")/../$library"
cp "$library_file" "$library_dir/"
run --library "$(host_path "$library_dir/$library")" drop
expect 0 out "drop: done" "--library in a folder named outside ASCII"

# Not connected: which port was tried, where it came from, how to start the agent.
run state
expect 1 err "MS_RC_NOT_CONNECTED (6)" "not connected: exit status 1 with the result's name"
expect 1 err "OVMSServer.ini" "not connected: the settings file named"
expect 1 err "start the agent (ovms-agent)" "not connected: how to start the agent"
run --address 127.0.0.1:1 state
expect 1 err "nothing listens at 127.0.0.1:1 (from --address)" "not connected: the address tried and its source"

# A hung agent: it accepts and never answers.  --timeout bounds the wait, and
# the error says that something accepted, not that nothing listens.
timeout 120 python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
held = []
end = time.time() + 110
while time.time() < end:
    s.settimeout(1)
    try:
        held.append(s.accept()[0])
    except socket.timeout:
        pass
' > "$work/hung.port" &
hung_pid=$!
for _ in $(seq 1 100); do [ -s "$work/hung.port" ] && break; sleep 0.1; done
hung=$(cat "$work/hung.port")
run --address "127.0.0.1:$hung" --timeout 2 state
expect 1 err "accepted the connection but gave no answer within 2 s" "a hung agent with --timeout: the wait is bounded, the cause named"
refuse "start the agent" "a hung agent is not called missing"
refuse "no connection" "a hung agent's result is not said to be a missing connection"
run --address "127.0.0.1:$hung" state --timeout 2 --json
expect 1 out '"result_name":"MS_RC_NOT_CONNECTED"' "a hung agent with --json: an error object"
timeout 60 script -qec "$wine $ovms_bin --address 127.0.0.1:$hung --timeout 3 state" /dev/null > "$work/tty.raw" 2>&1
rc=$?
tr -d '\r' < "$work/tty.raw" > "$work/err"
: > "$work/out"
expect 1 err "waiting for the agent at 127.0.0.1:$hung (--timeout 3 s)" "on a terminal: a line that says whom ovms waits for"
run --timeout 31 state
expect 2 err "--timeout" "--timeout over the library's 30 s is a usage error"
kill "$hung_pid" 2>/dev/null
wait "$hung_pid" 2>/dev/null
run state --json
expect 1 out '"error":{' "not connected with --json (after the command): an error object"
expect 1 out '"result_name":"MS_RC_NOT_CONNECTED"' "the error object names the result"

# ---------------------------------------------------------------- what the system refused
# The system's own reason, not a guess: a missing thumbnail, a folder, a
# pipe (never opened: that would wait), and, run as an ordinary account
# (native, started as root), a file it may not read, a data directory it may
# not write and ports below 1024 (in a network namespace of the test's own,
# so no other program's port is touched).
mkdir -p "$work/refused/folder"
mkfifo "$work/refused/pipe" 2>/dev/null
run res "$(host_path "$work/refused/x.mp3")" --thumbnail "$(host_path "$work/refused/none.jpg")"
expect 2 err "none.jpg: " "a missing thumbnail: usage error naming the file"
refuse "cannot read this file" "a missing thumbnail: no guess"
run res "$(host_path "$work/refused/x.mp3")" --thumbnail "$(host_path "$work/refused/folder")"
expect 2 err "folder: it is a folder, not a picture file" "a folder as thumbnail"
if [ -z "$wine" ]; then
    run res "$work/refused/x.mp3" --thumbnail "$work/refused/none.jpg"
    expect 2 err "none.jpg: no such file or directory" "a missing thumbnail in the system's words"
    run res "$work/refused/x.mp3" --thumbnail "$work/refused/pipe"
    expect 2 err "pipe: it is no plain file (a device or a pipe)" "a pipe as thumbnail is refused without waiting"
fi
if [ -z "$wine" ] && [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null &&
    [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -gt 80 ] &&
    setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$ovms_bin"; then
    chmod 755 "$work/refused" "$work"
    head -c 100 /dev/zero > "$work/refused/secret.jpg"
    chmod 600 "$work/refused/secret.jpg"
    mkdir -p "$work/refused/nobody-data"
    chown 65534 "$work/refused/nobody-data"
    as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
    # in_netns PROGRAM ARGS...: PROGRAM as nobody, in a network namespace
    # with only its own loopback; $rc and the outputs as run gives them.
    in_netns() {
        timeout 60 unshare -n sh -c 'ip link set lo up && exec "$@"' sh $as_nobody "$@" \
            > "$work/out.raw" 2> "$work/err.raw"
        rc=$?
        tr -d '\r' < "$work/out.raw" > "$work/out"
        tr -d '\r' < "$work/err.raw" > "$work/err"
    }
    timeout 60 $as_nobody "$ovms_bin" res "$work/refused/x.mp3" --thumbnail "$work/refused/secret.jpg" \
        > "$work/out" 2> "$work/err"
    rc=$?
    expect 2 err "secret.jpg: permission denied" "a thumbnail the account may not read"
    in_netns "$agent_bin" --data-dir "$work/refused" --quiet
    expect 1 err "cannot lock $work/refused/OVMSAgent.lock: permission denied" "a data directory the account may not write"
    refuse "if it is a link" "the lock's failure without a guess"
    in_netns "$agent_bin" --data-dir "$work/refused/nobody-data" --quiet --port 80
    expect 1 err "cannot listen on port 80: permission denied" "a port below 1024 for an ordinary account"
    in_netns "$agent_bin" --data-dir "$work/refused/nobody-data" --quiet --http-port 80
    expect 1 err "cannot listen for HTTP on port 80: permission denied" "an HTTP port below 1024"
    in_netns env OVMS_ROOT="$work/refused/nobody-data" "$ovms_bin" panel --port 80
    expect 1 err "ovms: panel failed: cannot listen on 127.0.0.1 port 80: permission denied" "the panel on a port below 1024"
else
    echo "skip: the refusals of an ordinary account (needs root, setpriv, no Wine, and programs the account can reach)"
fi

# ---------------------------------------------------------------- with the agent
media="$work/media"
mkdir -p "$media/Musik ü 日本/private" "$media/scan"
head -c 3000 /dev/zero > "$media/Musik ü 日本/Lied ü.mp3"
head -c 3000 /dev/zero > "$media/Musik ü 日本/private/secret.mp3"
for i in 1 2 3 4 5 6; do head -c 3000 /dev/zero > "$media/scan/track$i.mp3"; done
timeout 240 $wine "$agent_bin" --reset --verbose --scan-delay-ms 150 > "$work/agent.raw" 2>&1 &
agent_pid=$!
for _ in $(seq 1 150); do
    grep -q "listening on port" "$work/agent.raw" 2>/dev/null && break
    sleep 0.2
done
port=$(tr -d '\r' < "$work/agent.raw" | sed -n 's/.*listening on port \([0-9]*\).*/\1/p' | head -1)
[ -n "$port" ] || { cat "$work/agent.raw"; echo "FAIL: the agent did not start"; exit 1; }

run state --json
expect 0 out '"result":0' "options after the command"
run start
expect 0 out "start: done" "start says it is done, without a result-code banner"

# Words for people beside the numbers; values alone for scripts.
run state
expect 0 out "state: 1 (running)" "state in words beside its number"
refuse "MS_RC_OK" "no result-code banner on success"
run scan-state
expect 0 out "scan_state: " "scan-state"
if grep -qE "scan_state: [0-2] \((idle|scanning|paused)\)" "$work/out"; then echo "ok: the scan state in words"; else fail "no word for the scan state"; fi
run --quiet state
if [ "$rc" = 0 ] && [ "$(cat "$work/out")" = 1 ]; then echo "ok: --quiet prints the value alone"; else fail "--quiet state"; fi
run start --quiet
if [ "$rc" = 0 ] && [ ! -s "$work/out" ]; then echo "ok: --quiet prints nothing for a command without outputs"; else fail "--quiet start"; fi
run --json state
expect 0 out '"state":1,"state_name":"running"' "JSON: the number and its word"
run --verbose log-state
expect 0 out "log-state: MS_RC_OK (0)" "--verbose names the result code on success"
run --json events --seconds 1
expect 0 out '"operation":"events","variant":"narrow","result":0' "events --json ends with its outcome line"

# Texts outside ASCII: in the arguments, through both variants, to a pipe.
name="Wohnzimmer 日本 ü"
for variant in "" --wide; do
    # shellcheck disable=SC2086
    run $variant set-name "$name"
    expect 0 out "" "set-name $variant of a name outside ASCII"
    # shellcheck disable=SC2086
    run $variant name
    expect 0 out "friendly_name: $name" "name $variant gives the same text back"
done
# And to a terminal (a Windows console under Wine), through script(1).
timeout 60 script -qec "$wine $ovms_bin name" /dev/null > "$work/tty.raw" 2>&1
rc=$?
tr -d '\r' < "$work/tty.raw" > "$work/out"
: > "$work/err"
expect 0 out "friendly_name: $name" "name on a terminal shows the text outside ASCII"

folder=$(host_path "$media/Musik ü 日本")
song=$(host_path "$media/Musik ü 日本/Lied ü.mp3")
run share "$folder" --exclude private
expect 0 out "share: done" "share a folder named outside ASCII"
run --wide folders --ex
expect 0 out "$folder (excluded: " "folders --ex shows it (UTF-16 variant)"
run folders --ex --json
expect 0 out '"excluded":["' "folders --ex --json: objects with a list of exclusions"
expect 0 out "\"folder\":\"$(printf '%s' "$folder" | sed 's/\\/\\\\/g')\"" "folders --ex --json: the folder as it is"
run url "$song"
expect 0 out "url: http://127.0.0.1:" "url of a file named outside ASCII"

# Control characters in a friendly name (line breaks the library refuses):
# escaped for the terminal, kept in JSON.
run set-name "$(printf 'evil\033]0;title\007\tname')"
expect 0 out "" "set-name with control characters"
run name
expect 0 out 'friendly_name: evil\x1b]0;title\x07\x09name' "name shows control characters escaped"
if grep -q "$(printf '\033')" "$work/out"; then fail "no escape character reaches the terminal"; else echo "ok: no escape character reaches the terminal"; fi
run name --json
expect 0 out '"friendly_name":"evil\u001b]0;title\u0007\tname"' "JSON keeps the name (its own escapes)"

# Failures: exit status 1 with the result's name and meaning.
# A command's own words stand in place of the result's general ones, which
# would name other causes ("empty, a line break") or another unit.
run unshare "$(host_path "$media/scan")"
expect 1 err "unshare failed: agent status 404: this folder is not shared: ovms folders lists the shared ones" "unshare's 404 in its own words, with the status"
if [ "$(grep -c 404 "$work/err")" = 1 ] && [ ! -s "$work/out" ]; then echo "ok: a failure is printed once"; else fail "the failure is printed more than once"; fi
refuse "not found: a folder that is not shared, or" "unshare's 404 without the general words"
while IFS='|' read -r args text general what; do
    # shellcheck disable=SC2086
    run $args
    expect 1 err "$text" "$what"
    refuse "$general" "$what, without the general words"
done <<'CASES'
priority 0|MS_RC_TYPE_CONFLIC (2): the library refuses priority 0|a line break|the real cause of TYPE_CONFLIC for a priority
add-service http 0 http://x/ 1|MS_RC_TYPE_CONFLIC (2): the library takes a port of 1 or more|a line break|the real cause of TYPE_CONFLIC for a port
set-name --wide ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF|over 260 UTF-16 units|bytes of UTF-8|NAME_TOO_LONG counts UTF-16 units for the UTF-16 variant
CASES
run set-name "$(printf 'ü%.0s' $(seq 1 140))"
expect 1 err "MS_RC_NAME_TOO_LONG (29): the name is over 260 bytes of UTF-8" "NAME_TOO_LONG counts bytes for the narrow variant"
refuse "over 260 characters" "NAME_TOO_LONG in the narrow variant names no other unit"
run --library /nonexistent/libOVRUDidado.so state
expect 1 err "cannot load the library" "a library that cannot be loaded"
refuse "MS_RC_FAIL" "no result code the library never returned"
run set-min-size 2000000000 0 0
expect 1 err "MS_RC_OUT_OF_RANGE (30): a minimum size is over" "a library result code with its meaning"

# Paths are made absolute from ovms's own directory, with no trailing
# separator; the agent refuses relative ones with a status of its own.
mkdir -p "$media/rel"
head -c 3000 /dev/zero > "$media/rel/a.mp3"
rel=$(host_path "$media/rel")
cd "$media" || exit 1
run share rel/
expect 0 out "share: done" "share of a relative path with a trailing separator"
run folders
if grep -qxF "    $rel" "$work/out"; then echo "ok: the share is stored absolute, without the separator"; else fail "no line \"$rel\" in folders"; fi
run url rel/a.mp3
expect 0 out "url: http://127.0.0.1:" "url of a relative path"
run unshare ./rel
expect 0 out "unshare: done" "unshare of a relative path"
cd "$work" || exit 1
python3 - "$port" <<'PY' > "$work/raw411" 2>&1
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(b"OV_MS_ClientQuery\r\nFunction: ShareFolder\r\nFolder: rel\r\n\r\n")
print(s.recv(100).decode().split("\r\n")[0])
PY
if [ "$(cat "$work/raw411")" = "411" ]; then echo "ok: the agent refuses a relative folder with 411"; else fail "a relative folder sent raw: $(cat "$work/raw411")"; fi

# A folder the shared-folder lists cannot carry: the agent's status
# explained, and what to do.
mkdir -p "$media/a,b"
run share "$(host_path "$media/a,b")"
expect 1 err "agent status 410: the path holds ','" "410 explained"
expect 1 err "ovms: rename the folder or share a folder above it" "410 with what to do"

# Arguments that begin with "/" are paths and names, never options (ovms.exe
# too).
run set-name "/Living Room"
expect 0 out "" "set-name of a name that begins with /"
run name
expect 0 out "friendly_name: /Living Room" "the name that begins with / is stored whole"
run share /no-such-folder-of-ovms
expect 1 err "agent status 405" "share of a path that begins with / reaches the agent"
refuse "is required" "no missing-argument error when the argument was given"

# Sharing again without --exclude keeps the exclusions and says so;
# --no-exclude clears them.
run share "$folder"
expect 0 err "still leaves out" "sharing again says that the exclusions stay"
run share "$folder" --no-exclude
expect 0 out "share: done" "share --no-exclude"
run folders --ex
expect 0 out "(excluded: none)" "--no-exclude cleared the exclusions"
run share "$folder" --exclude private

# hide, hidden, unhide: the hidden paths listed back and shown again.
head -c 3000 /dev/zero > "$media/Musik ü 日本/versteckt ü.mp3"
hidden_song=$(host_path "$media/Musik ü 日本/versteckt ü.mp3")
run hide "$hidden_song"
expect 0 out "hide: done" "hide a file outside ASCII"
run hidden
expect 0 out "$hidden_song" "hidden lists the hidden path as it was given"
expect 0 out "hidden_count: 1" "hidden counts the hidden paths"
run --json hidden
expect 0 out "\"hidden\":[\"$(printf '%s' "$hidden_song" | sed 's/\\/\\\\/g')\"]" "hidden --json: a list of texts"
run unhide "$hidden_song"
expect 0 out "unhide: done" "unhide shows it again"
run hidden
expect 0 out "hidden_count: 0" "nothing hidden after unhide"
refuse "versteckt" "the path is gone from the list"
# A path with the list's separator and its escape character comes back whole
# (it need not exist: a hide is kept as text).
if [ -n "$wine" ]; then odd="$(host_path "$media")\\AC|DC 100%7C.mp3"; else odd="$media/AC|DC 100%7C.mp3"; fi
run hide "$odd"
expect 0 out "hide: done" "hide a path with | and %"
run --json hidden
expect 0 out "\"hidden\":[\"$(printf '%s' "$odd" | sed 's/\\/\\\\/g')\"]" "hidden lists a path with | and % as one, whole"
run unhide "$odd"
expect 0 out "unhide: done" "unhide of a path with | and % as listed"
run unhide "$hidden_song"
expect 1 err "this path is not hidden: ovms hidden lists the hidden paths" "unhide of a path not hidden, in its own words"
run ext --help
expect 0 out "7  list hidden:" "ext --help lists extension 7"
expect 0 out "8  unhide:" "ext --help lists extension 8"

# res --wait: the answer to this request, its own 1006 event.
run res "$song" --wait
expect 0 out "file_path: $song" "res --wait prints its own 1006 event"
expect 0 out "URL: http://127.0.0.1:" "res --wait prints the result file's lines"
run res "$(host_path "$media/scan/none.mp3")" --wait --timeout 5
expect 1 err "agent status 404" "res --wait of a file not shared fails at once"

# scan --wait: progress from the scan events until the agent is idle.
run share "$(host_path "$media/scan")"
run scan --wait --timeout 60
expect 0 out "scanning: " "scan --wait shows its progress"
expect 0 out "scan_state: 0 (idle)" "scan --wait ends when the scan state is idle, in words"
expect 0 out "files: " "scan --wait gives the agent's file count"
run --json scan --wait --timeout 60
expect 0 out '"scan_state":0,"scan_state_name":"idle"' "scan --wait --json ends with the outcome"
run res "$song" --wait --json
expect 0 out '"result":{"FilePath":' "res --wait --json: the result file as an object"
touch "$media/scan/track7.mp3"
head -c 3000 /dev/zero > "$media/scan/track7.mp3"
run --json scan --wait --timeout 60
expect 0 out '{"time":"' "events carry the time they arrived"
# scan without --wait starts a scan and returns; a scan that cannot end (it
# is paused) is followed by scan --wait until its --timeout, which it names.
run pause-scan
run scan
expect 0 out "scan: started" "scan starts a scan and returns"
run scan
expect 0 out "scan: already under way" "scan leaves a scan under way as it is"
run scan --wait --timeout 2
expect 1 err "the scan did not end within 2 s" "scan --wait stops at its --timeout and says so"
expect 1 out "scan paused: " "scan --wait shows a paused scan as paused"
run resume-scan
run scan --wait --timeout 60
expect 0 out "scan_state: 0" "a resumed scan is followed to its end"

# ovms info: the places, the port and whether the agent answers.
run info
expect 0 out "settings_file: " "info: the settings file"
expect 0 out "listen_port: $port" "info: the agent's port, as the agent said"
expect 0 out "restart_event: Global\\EventTimeOut " "info: the restart event"
expect 0 out "log_switch_key: HKEY_LOCAL_MACHINE\\" "info: where the log switches are"
expect 0 out "upnp_interfaces: 0" "info: the agent announces the server on no network"
expect 0 out "agent_answers: true" "info: the agent answers"
run --json info
expect 0 out '"upnp_interfaces":[]' "info --json: the UPnP interfaces are a list"
# The panel on the agent's own port: the cause, said once.
run panel --port "$port"
expect 1 err "ovms: panel failed: cannot listen on 127.0.0.1 port $port: address already in use" "the panel on a port in use says why"
[ "$(grep -c . "$work/err")" = 1 ] && echo "ok: the panel's failure is said once" || fail "the panel's failure is said once"
# With an interface chosen, in a network namespace of the test's own (its
# discovery datagrams reach nothing else): info names it.
if [ -z "$wine" ] && [ "$(id -u)" = 0 ]; then
    mkdir -p "$work/upnp-data"
    timeout 60 unshare -n sh -c '
        ip link set lo up || exit 3
        "$1" --data-dir "$2" --upnp-interface lo > "$2/agent.log" 2>&1 &
        agent=$!
        for _ in $(seq 150); do grep -q "listening on port" "$2/agent.log" && break; sleep 0.2; done
        port=$(sed -n "s/.*listening on port \([0-9]*\).*/\1/p" "$2/agent.log" | head -1)
        "$3" --address "127.0.0.1:${port:-1}" info
        status=$?
        kill $agent; wait $agent
        exit $status' sh "$agent_bin" "$work/upnp-data" "$ovms_bin" > "$work/out" 2> "$work/err"
    rc=$?
    expect 0 out "upnp_interfaces: 1" "info with --upnp-interface lo: one interface"
    expect 0 out "    lo" "info names the interface the agent keeps"
else
    echo "skip: info with a UPnP interface (needs root for a network namespace, no Wine)"
fi

# --verbose: the debug log on for the run, its file named; off again after.
run --verbose state
expect 0 err "debug log on for this run: " "--verbose says where the log goes"
log_file=$(sed -n 's/^ovms: debug log on for this run: //p' "$work/err")
[ -n "$wine" ] && log_file=$(winepath -u "$log_file" 2>/dev/null)
if grep -q "GetServerState" "$log_file" 2>/dev/null; then
    echo "ok: the debug log holds the run's operation"
else
    fail "no GetServerState line in the debug log $log_file"
fi
run info
expect 0 out "dump_msg: 0" "the log switch is off again after the run"

# The agent's log shows names with control characters escaped (Windows file
# names cannot hold them, so only natively).
if [ -z "$wine" ]; then
    odd="$media/odd"
    mkdir -p "$odd"
    head -c 3000 /dev/zero > "$odd/$(printf 'a\033[2Jb.mp3')"
    run share "$odd"
    run scan --wait --timeout 60
    if grep -qF 'a\x1b[2Jb.mp3' "$work/agent.raw" && ! grep -q "$(printf '\033')" "$work/agent.raw"; then
        echo "ok: the agent's log shows a file name's control characters escaped"
    else
        fail "the agent's log holds a raw control character"
    fi
    expect 0 out "" "scan --wait over a file name with control characters"
    refuse "$(printf '\033')" "no escape character in scan --wait's progress"
else
    echo "skip: control characters in file names (Windows file names cannot hold them)"
fi

# A library of 10,000 files, on an agent of its own without the scan delay:
# the summary is the agent's own count, not the events that arrived, and a
# pipe gets a few progress lines, not one a file.
big="$work/big"
python3 - "$big" <<'PY'
import os, sys
for d in range(100):
    folder = os.path.join(sys.argv[1], "d%02d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(100):
        with open(os.path.join(folder, "t%02d.mp3" % f), "wb") as out:
            out.write(b"\0" * 1200)
PY
mkdir -p "$work/big-data"
timeout 240 $wine "$agent_bin" --data-dir "$(host_path "$work/big-data")" > "$work/big-agent.raw" 2>&1 &
big_pid=$!
for _ in $(seq 1 150); do
    grep -q "listening on port" "$work/big-agent.raw" 2>/dev/null && break
    sleep 0.2
done
big_port=$(tr -d '\r' < "$work/big-agent.raw" | sed -n 's/.*listening on port \([0-9]*\).*/\1/p' | head -1)
if [ -n "$big_port" ]; then
    run --address "127.0.0.1:$big_port" start
    run --address "127.0.0.1:$big_port" share "$(host_path "$big")"
    # The wait ends when the scan does, its media facts read; a loaded
    # machine under Wine may take minutes.  On a pipe, progress comes at
    # most once in 5 s.
    began=$(date +%s)
    run_seconds=170
    run --address "127.0.0.1:$big_port" scan --wait --timeout 150
    run_seconds=60
    took=$(( $(date +%s) - began ))
    expect 0 out "files: 10000" "scan --wait at 10,000 files: the agent's count"
    lines=$(grep -c "scanning: " "$work/out")
    if [ "$lines" -le $(( took / 5 + 2 )) ]; then echo "ok: $lines progress lines on a pipe in $took s"
    else fail "$lines progress lines on a pipe in $took s"; fi
    run --address "127.0.0.1:$big_port" --json scan --wait --timeout 50
    expect 0 out '"files":10000' "scan --wait --json: the count is a number"
else
    fail "the second agent did not start: $(head -c 300 "$work/big-agent.raw")"
fi
if tr -d '\r' < "$work/big-agent.raw" | grep -q "scan done: 10000 files in .* s"; then
    echo "ok: the agent sums a scan up in one line"
else
    fail "no \"scan done: 10000 files in\" line in the agent's log"
fi
if grep -q "scan found" "$work/big-agent.raw"; then fail "the agent logs every file by default"; else echo "ok: no line a file by default"; fi
# The discovery log switch brings the line a file back (natively: under
# Wine a rescan of the library takes long, and the switch is the same code).
if [ -z "$wine" ] && [ -n "$big_port" ]; then
    run --address "127.0.0.1:$big_port" set-log-state 1
    head -c 1200 /dev/zero > "$big/d00/found by the switch.mp3"
    run --address "127.0.0.1:$big_port" scan --wait --timeout 60
    if grep -qF "scan found $big/d00/found by the switch.mp3" "$work/big-agent.raw"; then
        echo "ok: the discovery switch logs each file found"
    else
        fail "no \"scan found\" line with the discovery switch on: $(tail -2 "$work/big-agent.raw")"
    fi
    run --address "127.0.0.1:$big_port" set-log-state 0
fi
# Ctrl+C: the agent says it was interrupted (a signal reaches only the
# native program).
if [ -z "$wine" ]; then
    kill -INT "$big_pid" 2>/dev/null
    wait "$big_pid" 2>/dev/null
    expect_line=$(grep -c "interrupted (Ctrl+C), stopping" "$work/big-agent.raw")
    if [ "$expect_line" = 1 ]; then echo "ok: a line on Ctrl+C"; else fail "no line on Ctrl+C: $(tail -3 "$work/big-agent.raw")"; fi
else
    kill "$big_pid" 2>/dev/null
    wait "$big_pid" 2>/dev/null
    # Under Wine, Ctrl+C pressed in a real terminal (tmux) reaches the
    # console program as its console's Ctrl+C.
    if command -v tmux > /dev/null 2>&1; then
        socket="$work/tmux.sock"
        mkdir -p "$work/ctrl-c-data"
        tmux -S "$socket" new-session -d -x 200 -y 20 \
            "timeout --foreground 120 $wine '$agent_bin' --data-dir '$(host_path "$work/ctrl-c-data")' > '$work/ctrl-c.raw' 2>&1; echo ended > '$work/ctrl-c.end'"
        for _ in $(seq 1 300); do grep -q "listening on port" "$work/ctrl-c.raw" 2>/dev/null && break; sleep 0.1; done
        tmux -S "$socket" send-keys C-c
        for _ in $(seq 1 300); do [ -s "$work/ctrl-c.end" ] && break; sleep 0.1; done
        tmux -S "$socket" kill-server 2> /dev/null
        if tr -d '\r' < "$work/ctrl-c.raw" | grep -q "interrupted (Ctrl+C), stopping"; then echo "ok: a line on Ctrl+C in a terminal"
        else fail "no line on Ctrl+C in a terminal: $(tail -3 "$work/ctrl-c.raw" 2>/dev/null)"; fi
    else
        fail "tmux is missing (scripts/setup.sh installs it)"
    fi
fi

# panel --open: the browser gets the address without the token, since other
# users read a program's command line; a stand-in xdg-open writes down what
# it was given.  Waits for conditions, each bounded.
if [ -z "$wine" ]; then
    mkdir -p "$work/fakebin"
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/xdg-args"\n' "$work" > "$work/fakebin/xdg-open"
    chmod +x "$work/fakebin/xdg-open"
    rm -f "$work/xdg-args"
    PATH="$work/fakebin:$PATH" timeout 60 "$ovms_bin" panel --open > "$work/panel.out" 2>&1 &
    panel_pid=$!
    for _ in $(seq 100); do [ -s "$work/xdg-args" ] && grep -q "enter the token" "$work/panel.out" && break; sleep 0.1; done
    token=$(sed -n 's/.*?token=\([0-9a-f]\{32\}\).*/\1/p' "$work/panel.out" | head -1)
    given=$(cat "$work/xdg-args" 2>/dev/null)
    if [ -n "$token" ] && printf '%s' "$given" | grep -q '^http://127\.0\.0\.1:[0-9]*/$' &&
        ! printf '%s' "$given" | grep -qF "$token" && grep -qF "enter the token $token" "$work/panel.out"; then
        echo "ok: panel --open gives the browser no token; the terminal shows it"
    else
        fail "panel --open gave the browser \"$given\" (token \"$token\"): $(head -c 300 "$work/panel.out")"
    fi
    kill -INT "$panel_pid" 2>/dev/null
    wait "$panel_pid" 2>/dev/null
fi

echo "$failures failures"
[ "$failures" -eq 0 ]
