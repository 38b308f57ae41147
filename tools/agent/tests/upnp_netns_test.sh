#!/bin/sh
# The media server against a real GUPnP control point, in network
# namespaces this test makes: the agent in one, the control point in
# another, joined by a veth pair with a multicast route.  The host shares a
# folder with an excluded sub-folder, hides a file, names the server and
# starts it through the library (ovms); the control point must find it by
# that name and browse, search, fetch and receive events, and find the
# hidden and excluded files nowhere (upnp_control_point.py).  After
# StopMediaServer, and at the agent's exit, the server must say byebye.
# Skipped (77) where namespaces cannot be made.
# With --wine BUILD_DIR the Windows agent and host run under Wine in the
# server's namespace, in a Wine prefix of their own (a copy of the build
# tree's, cmake/wine-prefix-copy.sh): a Wine that other tests started outside the namespace would list
# that namespace's interfaces instead.
# Usage: upnp_netns_test.sh OVMS AGENT WORKDIR [--wine BUILD_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/netns.sh"
if [ "${1:-}" != "--inside" ]; then
    netns_usable || exit 77
    if ! /usr/bin/python3 -c "import gi; gi.require_version('GUPnP', '1.6')" 2> /dev/null; then
        echo "skipped: no GUPnP 1.6 for python3 (gir1.2-gupnp-1.6, scripts/setup.sh)"
        exit 77
    fi
    rm -rf "$3"
    mkdir -p "$3"
    if [ "${4:-}" = "--wine" ]; then
        # The build's prefix is made (or found) here, outside the namespace.
        OVMS_WINE_BUILD_DIR=$5 sh "$here/../../../cmake/wine-run.sh" cmd /c exit 0 > /dev/null 2>&1
        [ -f "$5/wineprefix/.ovms-ready" ] || { echo "FAIL: no Wine prefix in $5"; exit 1; }
        sh "$here/../../../cmake/wine-prefix-copy.sh" "$5/wineprefix" "$3/wineprefix" &&
            rm -rf "$3/wineprefix/drive_c/users/Public/Documents/Ostravine" "$3/wineprefix"/drive_c/*.log ||
            { echo "FAIL: cannot copy the Wine prefix"; exit 1; }
    fi
    exec timeout 240 unshare -n sh "$0" --inside "$@"
fi
shift
ovms_bin=$1
agent_bin=$2
work=$3
mkdir -p "$work/root" "$work/media/Albums/Live" "$work/media/Pictures" "$work/media/Private" "$work/more"
export OVMS_ROOT="$work/root"
export ASAN_OPTIONS=detect_leaks=0
wine=""
if [ "${4:-}" = "--wine" ]; then
    export OVMS_WINE_BUILD_DIR=$5 WINEPREFIX="$work/wineprefix"
    wine="sh $here/../../../cmake/wine-run.sh"
fi
ovms() { timeout 60 $wine "$ovms_bin" "$@"; }
host_path() { if [ -n "$wine" ]; then winepath -w "$1" 2> /dev/null; else printf '%s' "$1"; fi; }

agent_pid=""
client_pid=""
cleanup() {
    end_started "$agent_pid" "$client_pid"
    [ -n "$wine" ] && wineserver -k 2> /dev/null
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$work/agent.log" ] && tail -n 30 "$work/agent.log"
    exit 1
}

# The client's namespace and the veth pair between the two.
netns_client va 10.77.0.1 vb 10.77.0.2 || fail "the namespaces (above)"

# Media: four audio files, a video, two pictures, one hidden file, an
# excluded folder.
head -c 40000 /dev/urandom > "$work/media/Albums/one.mp3"
head -c 30000 /dev/urandom > "$work/media/Albums/Live/two.mp3"
head -c 20000 /dev/urandom > "$work/media/Albums/Live/three.flac"
head -c 50000 /dev/urandom > "$work/media/clip.mp4"
head -c 10000 /dev/urandom > "$work/media/Pictures/photo.jpg"
head -c 10000 /dev/urandom > "$work/media/Pictures/secret.jpg"
head -c 10000 /dev/urandom > "$work/more/later.mp3"
head -c 20000 /dev/urandom > "$work/media/Private/diary.mp3"
# Files whose headers tell their time and size, and a thumbnail, written by
# Python's wave module and gdk-pixbuf (libpng, libjpeg).
/usr/bin/python3 -c '
import sys, wave, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
with wave.open(sys.argv[1], "wb") as tone:
    tone.setnchannels(2); tone.setsampwidth(2); tone.setframerate(22050)
    tone.writeframes(bytes(2 * 2 * 22050 * 2))
for path, kind, width, height in ((sys.argv[2], "png", 64, 32), (sys.argv[3], "jpeg", 120, 120)):
    picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, width, height)
    picture.fill(0x3060a0ff)
    picture.savev(path, kind, [], [])
' "$work/media/Albums/tone.wav" "$work/media/Pictures/badge.png" "$work/thumb.jpg" ||
    fail "cannot write the sample WAV, PNG and JPEG (gir1.2-gdkpixbuf-2.0)"
# And an MP3 and an MP4 (its movie box at the end) from ffmpeg, where it is.
items=7
facts="--facts tone:2:0x0 --facts badge:0:64x32"
if command -v ffmpeg > /dev/null; then
    timeout 60 ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame \
        -b:a 128k "$work/media/Albums/sine.mp3" &&
        timeout 60 ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=10 -t 4 -c:v mpeg4 \
            "$work/media/pattern.mp4" || fail "ffmpeg cannot write the sample MP3 and MP4"
    items=9
    facts="$facts --facts sine:3:0x0 --facts pattern:4:320x240"
else
    echo "note: no ffmpeg, no MP3 or MP4 duration checked"
fi

# Under Wine the interface is named by its address (Windows names adapters
# by their own names).
upnp_if=va
[ -n "$wine" ] && upnp_if=10.77.0.1
media_agent_start "$work/agent.log" $wine "$agent_bin" --upnp-interface "$upnp_if" || fail "starting the agent (above)"
name='Living Room & "Den" <test>'
media_serve "$name" "$(host_path "$work/media")" --hide "$(host_path "$work/media/Pictures/secret.jpg")" \
    --exclude "$(host_path "$work/media/Private")" || fail "serving the folder (above)"
ovms res "$(host_path "$work/media/Albums/one.mp3")" --thumbnail "$(host_path "$work/thumb.jpg")" \
    --wait > /dev/null || fail "res with a thumbnail"
udn=$(ovms udn | sed -n 's/.*\(uuid:[0-9a-f-]*\).*/\1/p')
[ -n "$udn" ] || fail "no UDN"

in_client env G_MESSAGES_DEBUG=${UPNP_DEBUG:-} timeout 120 /usr/bin/python3 "$here/upnp_control_point.py" --interface vb \
    --name "$name" --udn "$udn" --media "$work/media" --items "$items" --art one $facts --absent secret --absent diary --absent Private \
    --forbidden Pictures/secret.jpg --forbidden Private/diary.mp3 --forbidden Private \
    --change "nsenter -t $$ -n $wine '$ovms_bin' share '$(host_path "$work/more")'" \
    --rename "nsenter -t $$ -n $wine '$ovms_bin' set-name 'Kitchen'" --new-name Kitchen ||
    fail "the GUPnP control point"

# watch_byebye OUT: an SSDP watcher in the client's namespace that says
# "ready" once it sees the server, then "byebye" when the server's byebye
# comes (or "no byebye" after 20 s).  Sets watch_pid.
watch_byebye() {
    in_client timeout 40 /usr/bin/python3 -c '
import sys, gi
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP
client = GSSDP.Client.new_full("vb", None, 0, GSSDP.UDAVersion.VERSION_1_0)
gone, seen = [], []
browser = GSSDP.ResourceBrowser.new(client, "upnp:rootdevice")
browser.connect("resource-available", lambda b, usn, locations: seen.append(usn))
browser.connect("resource-unavailable", lambda b, usn: gone.append(usn))
browser.set_active(True)
deadline = GLib.get_monotonic_time() + 10000000
while not any(sys.argv[1] in u for u in seen) and GLib.get_monotonic_time() < deadline:
    GLib.MainContext.default().iteration(False) or GLib.usleep(20000)
print("ready" if seen else "not seen", flush=True)
deadline = GLib.get_monotonic_time() + 20000000
while not gone and GLib.get_monotonic_time() < deadline:
    GLib.MainContext.default().iteration(False) or GLib.usleep(20000)
print("byebye" if any(sys.argv[1] in u for u in gone) else "no byebye", flush=True)
' "$udn" > "$1" 2>&1 &
    watch_pid=$!
    wait_until 15 grep -q ready "$1" || fail "the SSDP watcher does not see the server: $(cat "$1")"
}
http_port=$(sed -n 's/.*files over HTTP on port \([0-9]*\).*/\1/p' "$work/agent.log")

# StopMediaServer: byebye on the wire, and the routes refuse.
watch_byebye "$work/bye.out"
ovms stop > /dev/null || fail "stop"
wait "$watch_pid"
grep -q '^byebye' "$work/bye.out" || fail "no byebye after StopMediaServer: $(cat "$work/bye.out")"
echo "ok: byebye after StopMediaServer"
code=$(in_client curl -s -o /dev/null -w '%{http_code}' --max-time 5 \
    "http://10.77.0.1:$http_port/upnp/description.xml")
[ "$code" = 503 ] || fail "the description after StopMediaServer: $code, expected 503"
echo "ok: the routes answer 503 after StopMediaServer"

# Started again, then the agent asked to exit (SIGTERM; under Wine SIGINT,
# which Wine hands to the program as the console's Ctrl+C, while SIGTERM ends
# a Windows program at once): byebye on its way out.
stop_signal=TERM
[ -n "$wine" ] && stop_signal=INT
ovms start > /dev/null || fail "start again"
watch_byebye "$work/exit.out"
kill -"$stop_signal" "$agent_pid"
wait_until 20 sh -c "! kill -0 $agent_pid" || fail "the agent does not exit on SIG$stop_signal"
wait "$agent_pid"
status=$?
agent_pid=""
[ "$status" = 0 ] || fail "the agent exits with $status on SIG$stop_signal"
wait "$watch_pid"
grep -q '^byebye' "$work/exit.out" || fail "no byebye at the agent's exit: $(cat "$work/exit.out")"
echo "ok: byebye at the agent's exit"
echo "all passed"
