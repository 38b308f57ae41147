#!/bin/sh
# The media server against a real player, VLC or Kodi, in network
# namespaces this test makes (the agent in one, the player in the other,
# joined by a veth pair).  The host shares a folder of a real MP3, MP4 and
# JPEG (made here with ffmpeg), names the server and starts it through the
# library (ovms).  The player must find the server by that name through its
# own UPnP discovery, browse it and play each file past 0.5 s (play.sh:
# VLC as an ordinary user with dummy outputs, or Kodi on a virtual X
# server); the agent's streaming log must show each file served.
# Skipped (77) where namespaces cannot be made or the player or ffmpeg is
# missing.
# Usage: players_netns_test.sh vlc|kodi OVMS AGENT WORKDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/netns.sh"
if [ "${1:-}" != "--inside" ]; then
    netns_usable || exit 77
    case "${1:-}" in
    vlc) tools="cvlc ffmpeg setpriv" ;;
    kodi) tools="/usr/lib/x86_64-linux-gnu/kodi/kodi.bin Xvfb ffmpeg" ;;
    *)
        echo "usage: players_netns_test.sh vlc|kodi OVMS AGENT WORKDIR"
        exit 2
        ;;
    esac
    for tool in $tools; do
        if ! command -v "$tool" > /dev/null; then
            echo "skipped: no $tool (vlc-bin, kodi, xvfb, ffmpeg, util-linux: scripts/setup.sh)"
            exit 77
        fi
    done
    exec timeout 170 unshare -n sh "$0" --inside "$@"
fi
shift
player=$1
ovms_bin=$2
agent_bin=$3
work=$4
rm -rf "$work"
mkdir -p "$work/root" "$work/media/Music" "$work/media/Video" "$work/media/Pictures"
export OVMS_ROOT="$work/root"
export ASAN_OPTIONS=detect_leaks=0

agent_pid=""
client_pid=""
trap 'end_started "$agent_pid" "$client_pid"' EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$work/$player.out" ] && sed "s/^/$player.out: /" "$work/$player.out"
    [ -f "$work/$player.log" ] && tail -n 20 "$work/$player.log" | sed "s/^/$player: /"
    [ -f "$work/agent.log" ] && tail -n 20 "$work/agent.log" | sed 's/^/agent: /'
    exit 1
}

# Real files of each kind.  The MP4 keeps its index at the end, as ffmpeg
# writes it by default: VLC needs byte ranges to play it.  It is long enough
# (and carries sound) that VLC cannot read it whole before it plays: its
# clock would stop where its reading ended.  The MP3 is long for Kodi: its
# sound goes to ALSA's null device, which takes it faster than real time.
media() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
media -f lavfi -i sine=frequency=440:duration=60 -c:a libmp3lame -b:a 32k "$work/media/Music/tone.mp3" &&
    media -f lavfi -i testsrc=size=320x240:rate=25:duration=10 -f lavfi -i sine=frequency=220:duration=10 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 64k "$work/media/Video/clip.mp4" &&
    media -f lavfi -i testsrc=size=320x240 -frames:v 1 "$work/media/Pictures/photo.jpg" ||
    fail "ffmpeg cannot make the media files"

netns_client va 10.77.0.1 vb 10.77.0.2 || fail "the namespaces (above)"

ovms() { timeout 60 "$ovms_bin" "$@"; }
media_agent_start "$work/agent.log" "$agent_bin" --upnp-interface va || fail "starting the agent (above)"
name="$player & \"Den\" <test>"
media_serve "$name" "$work/media" || fail "serving the folder (above)"

if [ "$player" = vlc ]; then
    wait_until 20 netns_ipv6_settled vb || fail "the client's IPv6 address stays tentative"
fi
in_client sh "$here/play.sh" "$player" "$name" "tone clip photo" "$work" > "$work/player.status" 2>&1 ||
    fail "$player did not play all three files $(cat "$work/player.status")"
sed "s/^/$player: /" "$work/$player.out"
for file in Music/tone.mp3 Video/clip.mp4 Pictures/photo.jpg; do
    grep -q "streaming .*$file" "$work/agent.log" || fail "the agent's log does not show $file streamed"
done
# A player asks only for what the server listed, and for the folder of a
# video (Kodi, for audio tracks or subtitles beside it: 404, and nothing to
# log).
if grep "HTTP refused" "$work/agent.log"; then
    fail "the agent refused a request of $player's"
fi
echo "all passed"
