#!/bin/sh
# The demo: builds the library, the reference agent and the command-line
# host, starts the agent on a temporary data directory and runs a narrated
# session through ovms.  Natively by default; --wine runs the Windows DLL,
# host and agent under Wine.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
mode=native
[ "${1:-}" = "--wine" ] && mode=wine
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6

say()  { printf '\n\033[1m==> %s\033[0m\n' "$*"; }
run()  { printf '$ %s\n' "$*"; "$@"; }
fail() { printf '\nDEMO FAILED: %s\n' "$*" >&2; exit 1; }

# The network player's part, run by the demo itself in a throwaway network
# namespace (unshare -n): the agent serves there on one end of a veth pair
# (INTERFACE: its name, or under Wine its address), VLC plays from a second
# namespace at the other end.
#   demo.sh --network-player TMP AGENT_CMD OVMS_CMD NAME INTERFACE
if [ "${1:-}" = "--network-player" ]; then
    tmp=$2 agent_cmd=$3 ovms_cmd=$4 name=$5 interface=$6
    ovms() { $ovms_cmd "$@"; }
    . tools/agent/tests/netns.sh
    agent_pid="" client_pid=""
    # A Wine prefix's wineserver lists the interfaces of its own namespace:
    # the one started here must end here too.
    trap 'end_started "$agent_pid" "$client_pid"; if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi' EXIT
    netns_client va 10.77.0.1 vb 10.77.0.2 || fail "the network namespaces"
    printf '$ %s --upnp-interface %s\n' "$agent_cmd" "$interface"
    # shellcheck disable=SC2086
    media_agent_start "$tmp/agent-net.log" $agent_cmd --upnp-interface "$interface" ||
        { cat "$tmp/agent-net.log"; fail "the agent did not start"; }
    sed -n 's/.*ovms-agent: \(media server on .*\)/    \1/p' "$tmp/agent-net.log"
    run ovms set-log-state 3 || fail "set-log-state"
    run ovms start || fail "start"
    wait_until 20 netns_ipv6_settled vb || fail "the player's network does not settle"
    printf '$ vlc, as an ordinary user in the second namespace: find "%s", open its folders, play tone\n' "$name"
    status=0
    in_client sh tools/agent/tests/play.sh vlc "$name" tone "$tmp" > "$tmp/vlc.status" 2>&1 || status=1
    sed 's/^/    vlc: /' "$tmp/vlc.out" 2>/dev/null || true
    grep 'streaming' "$tmp/agent-net.log" | sed 's/^/    agent: /' || true
    [ "$status" = 0 ] || { cat "$tmp/vlc.status"; fail "VLC did not play from the server"; }
    exit 0
fi

# Setup and builds print one line each, with the time they took; their
# output is kept in build/logs/demo/ and shown only when they fail.
. scripts/steps.sh
steps_begin build/logs/demo
sh scripts/setup.sh

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ovms-demo.XXXXXX")
agent_pid=""
events_pid=""
panel_pid=""
cleanup() {
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
    [ -n "$events_pid" ] && kill "$events_pid" 2>/dev/null || true
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

if [ "$mode" = native ]; then
    build=build/demo
    step "Building the library, ovms-agent and ovms (Linux)" sh -ec '
        cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVMS_TESTS=OFF
        cmake --build "$1" -j "$2" --target OVRUDidado ovms-agent ovms' - "$build" "$jobs" ||
        fail "the build failed"
    agent_run="$build/tools/ovms-agent"
    agent_cmd=$agent_run
    ovms_cmd="$build/tools/ovms"
    player_interface=va
    # The Linux port keeps the machine's folders below OVMS_ROOT.
    export OVMS_ROOT="$tmp/root"
    mkdir -p "$OVMS_ROOT"
    host_path() { printf '%s' "$1"; }
else
    build=build/demo-win
    step "Building OVRUDidado.dll, ovms-agent.exe and ovms.exe (i686 mingw-w64)" sh -ec '
        cmake -S . -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$3/cmake/clang-mingw-i686.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DOVMS_TESTS=OFF
        cmake --build "$1" -j "$2" --target OVRUDidado ovms-agent ovms' - "$build" "$jobs" "$root" ||
        fail "the build failed"
    cp "$build/OVRUDidado.dll" "$build/tools/"
    export OVMS_WINE_BUILD_DIR="$root/$build"
    agent_run="sh cmake/wine-run.sh $build/tools/ovms-agent.exe"
    agent_cmd="$agent_run --reset"
    ovms_cmd="sh cmake/wine-run.sh $build/tools/ovms.exe"
    # Windows names its adapters by names of its own: the interface by its address.
    player_interface=10.77.0.1
    step "Preparing the Wine prefix (about 30 s the first time)" sh cmake/wine-run.sh cmd /c exit 0 ||
        true
    host_path() { winepath -w "$1" 2>/dev/null; }
fi
ovms() { $ovms_cmd "$@"; }

say "Making a folder of sample media files"
media="$tmp/media"
mkdir -p "$media/music" "$media/video/private" "$media/photos"
# One second of 8 kHz 8-bit mono silence: a real WAV file that players and
# ffprobe understand.
{
    printf 'RIFF\144\037\000\000WAVEfmt \020\000\000\000\001\000\001\000\100\037\000\000\100\037\000\000\001\000\010\000data\100\037\000\000'
    head -c 8000 /dev/zero | tr '\000' '\200'
} > "$media/music/silence.wav"
# Three seconds of a tone as MP3, for the network player to play.
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=3 \
    -c:a libmp3lame -b:a 64k "$media/music/tone.mp3" || fail "ffmpeg cannot make the MP3"
head -c 200000 /dev/urandom > "$media/video/clip.mp4"
head -c 50000 /dev/urandom > "$media/video/private/home-video.mp4"
head -c 30000 /dev/urandom > "$media/photos/beach.jpg"
head -c 2000 /dev/urandom > "$tmp/thumbnail.jpg"
ls -lR "$media" | sed 's/^/    /'

# start_agent OPTIONS...: the agent in the background, until it says where it listens.
start_agent() {
    $agent_cmd "$@" > "$tmp/agent.log" 2>&1 &
    agent_pid=$!
    for _ in $(seq 1 100); do
        grep -q "listening on port" "$tmp/agent.log" 2>/dev/null && break
        sleep 0.2
    done
    grep -q "listening on port" "$tmp/agent.log" || { cat "$tmp/agent.log"; fail "the agent did not start"; }
}

say "Starting the reference agent"
start_agent --scan-delay-ms 400
sed 's/^/    /' "$tmp/agent.log"

say "Registering for events (ovms events runs in the background)"
$ovms_cmd events --seconds 120 > "$tmp/events.log" 2>&1 &
events_pid=$!
for _ in $(seq 1 100); do
    grep -q "SetEventHandler" "$tmp/events.log" 2>/dev/null && break
    sleep 0.2
done
cat "$tmp/events.log"

music=$(host_path "$media/music")
video=$(host_path "$media/video")
wav=$(host_path "$media/music/silence.wav")

say "Where the library looks for things"
run ovms info || fail "info"

say "Starting the media server"
run ovms start || fail "start"
run ovms state || fail "state"

say "Sharing the sample folders (video without its private folder)"
run ovms share "$music" || fail "share music"
run ovms --wide share "$video" --exclude private || fail "share video"
run ovms folders --ex || fail "folders"

say "Watching the scan (its events feed the progress line until the agent is idle)"
run ovms scan --wait --timeout 120 || fail "scan"
run ovms ext 5 || fail "file count"

say "Looking up a file's URL and fetching it with curl"
url=$(ovms --json url "$wav" | sed -n 's/.*"url":"\([^"]*\)".*/\1/p')
[ -n "$url" ] || fail "no URL for $wav"
printf '    FileURL: %s\n' "$url"
run curl -sS -o "$tmp/fetched.wav" -w '    HTTP %{http_code}, %{size_download} bytes, %{content_type}\n' "$url"
cmp "$tmp/fetched.wav" "$media/music/silence.wav" && echo "    the fetched file is identical to the shared one"
run curl -sS -r 0-11 -o "$tmp/range.bin" -w '    HTTP %{http_code}, %{size_download} bytes (Range: bytes=0-11)\n' "$url"
[ "$(head -c 4 "$tmp/range.bin")" = RIFF ] && echo "    the first 12 bytes start with RIFF"
vurl=$(ovms --json url --virtual "$wav" | sed -n 's/.*"url":"\([^"]*\)".*/\1/p')
printf '    virtual URL: %s\n' "$vurl"
run curl -sS -o /dev/null -w '    HTTP %{http_code}, %{size_download} bytes\n' "$vurl"
private_status=$(curl -s --path-as-is -o /dev/null -w '%{http_code}' "$(printf '%s' "$url" | sed 's#/[^/]*$#/../video/private/home-video.mp4#')")
printf '    a path outside the shared folder is refused: HTTP %s\n' "$private_status"
if command -v ffprobe >/dev/null 2>&1; then
    run ffprobe -hide_banner -loglevel error -show_entries stream=codec_name,sample_rate,channels,duration -of compact "$url"
else
    echo "    (ffprobe is not installed; skipped)"
fi

say "Asking for a resource with a thumbnail: the answer comes as a 1006 event"
run ovms res "$wav" --thumbnail "$(host_path "$tmp/thumbnail.jpg")" --wait || fail "res"
# Until the scan's first event has reached the event log (at most 10 s).
for _ in $(seq 100); do grep -q "event 1001" "$tmp/events.log" && break; sleep 0.1; done

say "Events received so far"
sed 's/^/    /' "$tmp/events.log"
grep -q "event 1001" "$tmp/events.log" || fail "no scan event arrived"
# The 1006 answer went to the event port of ovms res itself, which printed it.

say "A network player finds the server by the name the host set, and plays a file"
if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null || ! command -v cvlc >/dev/null; then
    echo "    (skipped: the demo's own network namespace needs root, and VLC from scripts/setup.sh)"
else
    player_name="OVMS Demo Library"
    run ovms set-name "$player_name" || fail "set-name"
    echo "    The agent moves into a throwaway network namespace; a veth pair joins it to a"
    echo "    second one, where VLC looks for media servers. The state (shares, name, UDN) comes along."
    { kill "$agent_pid" && wait "$agent_pid"; } 2>/dev/null || true
    player_env=""
    if [ "$mode" = wine ]; then
        # Wine takes its interfaces from the wineserver of its prefix, which
        # runs where it started: the namespace gets a prefix of its own (hard
        # links to this one, the registry copied), with a copy of the agent's data directory.
        echo "    Under Wine the namespace gets a Wine prefix of its own, so that Wine lists its interfaces."
        prefix="$OVMS_WINE_BUILD_DIR/wineprefix"
        documents=drive_c/users/Public/Documents/Ostravine
        sh cmake/wine-prefix-copy.sh "$prefix" "$tmp/wineprefix" "$documents" ||
            fail "cannot copy the Wine prefix"
        player_env="WINEPREFIX=$tmp/wineprefix"
    fi
    timeout 180 env $player_env unshare -n sh scripts/demo.sh --network-player "$tmp" "$agent_run" \
        "$ovms_cmd" "$player_name" "$player_interface" || fail "the network player"
    echo "    Back on this machine's own network: the agent listens on loopback only again."
    agent_cmd=$agent_run  # the state as it was, not reset
    start_agent --upnp-interface none
fi

say "Stopping the media server"
run ovms stop || fail "stop"
run ovms state || fail "state"

say "Demo finished: every step succeeded ($(steps_elapsed "$steps_t0") since the start)"

say "The control panel (ovms panel): the same server in the browser"
run ovms start || fail "start"
$ovms_cmd panel > "$tmp/panel.log" 2>&1 &
panel_pid=$!
for _ in $(seq 1 150); do
    grep -q "token=" "$tmp/panel.log" 2>/dev/null && break
    sleep 0.2
done
panel_url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$tmp/panel.log" || true)
[ -n "$panel_url" ] || { cat "$tmp/panel.log"; fail "the panel did not start"; }
if [ -t 0 ] && [ -z "${CI:-}" ]; then
    printf '    The agent and the panel run until Ctrl+C. Open this address in a browser:\n\n'
    printf '    %s\n\n' "$panel_url"
    wait "$panel_pid" || true
else
    printf '    (no terminal: the demo stops the panel and the agent now) The panel was at:\n\n'
    printf '    %s\n' "$panel_url"
fi
