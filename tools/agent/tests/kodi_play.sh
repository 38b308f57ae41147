#!/bin/sh
# Kodi as a user of a network player: Kodi 20 under a virtual X server
# (Xvfb, Mesa's software GL), sound to ALSA's null device, with its UPnP
# client and its JSON-RPC on TCP 9090 on, in a home of its own in /tmp.
# kodi_player.py finds the media server NAME among the UPnP sources Kodi
# found, opens its folders and plays each title past 0.5 s (a picture: shown
# by the picture player).  Runs in the caller's network namespace (Kodi
# reaches for its add-on mirrors at start: give it no way out).  Writes
# OUT_DIR/kodi.out (one line a step) and OUT_DIR/kodi.log (Kodi's own log);
# exit 0 when every title played.
# Usage: kodi_play.sh NAME "TITLE..." OUT_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
name=$1
titles=$2
out=$3
home=$(mktemp -d /tmp/ovms-kodi.XXXXXX) || exit 1
. "$here/netns.sh"
xvfb_pid=""
kodi_pid=""
cleanup() {
    [ -n "$kodi_pid" ] && kill "$kodi_pid" 2> /dev/null && wait "$kodi_pid" 2> /dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null && wait "$xvfb_pid" 2> /dev/null
    cp "$home/.kodi/temp/kodi.log" "$out/kodi.log" 2> /dev/null
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/.kodi/userdata"
cat > "$home/.kodi/userdata/guisettings.xml" << 'SETTINGS'
<settings version="2">
    <setting id="services.esenabled">true</setting>
    <setting id="services.upnp">true</setting>
</settings>
SETTINGS
printf 'pcm.!default {\n    type null\n}\n' > "$home/.asoundrc"
# The X server picks a free display itself and names it (no race with
# other X servers starting on this machine).
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3> "$home/display" > "$home/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_until 20 test -s "$home/display" || { echo "Xvfb does not start: $(cat "$home/xvfb.log")"; exit 1; }
DISPLAY=":$(cat "$home/display")" HOME="$home" KODI_AE_SINK=ALSA timeout 150 \
    /usr/lib/x86_64-linux-gnu/kodi/kodi.bin --windowing=x11 > "$home/kodi.stdout" 2>&1 &
kodi_pid=$!
set --
for title in $titles; do set -- "$@" --play "$title"; done
timeout 120 /usr/bin/python3 "$here/kodi_player.py" --name "$name" "$@" > "$out/kodi.out" 2>&1
status=$?
exit "$status"
