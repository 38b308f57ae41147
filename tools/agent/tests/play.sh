#!/bin/sh
# A network player as its user would run it: it finds the media server NAME
# through its own UPnP discovery, opens its folders and plays each title past
# 0.5 s (a picture: shown), in the caller's network namespace, with a home
# of its own in /tmp (a build tree may be in a folder the player's account
# cannot enter).  Writes OUT_DIR/PLAYER.out (one line a step) and
# OUT_DIR/PLAYER.log (the player's own messages); exit 0 once every title
# played.
#   vlc   VLC 3 (cvlc) as nobody (VLC refuses root), dummy audio and video
#         outputs, driven by the Lua interface vlc_player.lua.  VLC reads
#         ahead 16 KiB instead of 16 MiB: a small file then needs byte ranges
#         as a large one does (an MP4 with its index at the end: a seek past
#         what VLC holds).  OVMS_VLC_ARGS: more VLC options (-vv to debug).
#   kodi  Kodi 20 under a virtual X server (Xvfb, Mesa's software GL), sound
#         to ALSA's null device, its UPnP client and its JSON-RPC on TCP 9090
#         on, driven by kodi_player.py.  Kodi reaches for its add-on mirrors
#         at start: give it no way out.
# Usage: play.sh vlc|kodi NAME "TITLE..." OUT_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
player=$1
name=$2
titles=$3
out=$4
home=$(mktemp -d "/tmp/ovms-$player.XXXXXX") || exit 1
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
rm -f "$out/$player.out"

play_vlc() {
    mkdir -p "$home/.local/share/vlc/lua/intf"
    cp "$here/vlc_player.lua" "$home/.local/share/vlc/lua/intf/"
    chown -R nobody "$home"
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$home" OVMS_VLC_OUT="$home/vlc.out" OVMS_VLC_NAME="$name" \
        OVMS_VLC_PLAY="$titles" OVMS_VLC_PAST_US=500000 \
        timeout 120 cvlc --no-one-instance -I luaintf --lua-intf vlc_player --play-and-stop \
        -A dummy -V dummy --no-video-title-show --no-media-library \
        --prefetch-read-size=4096 --prefetch-buffer-size=16 ${OVMS_VLC_ARGS:-} > "$out/vlc.log" 2>&1
    status=$?
    cp "$home/vlc.out" "$out/vlc.out" 2> /dev/null
    grep -q '^done$' "$out/vlc.out" 2> /dev/null && return 0
    echo "VLC (exit $status) did not play: $titles"
    return 1
}

play_kodi() {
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
    wait_until 20 test -s "$home/display" || { echo "Xvfb does not start: $(cat "$home/xvfb.log")"; return 1; }
    DISPLAY=":$(cat "$home/display")" HOME="$home" KODI_AE_SINK=ALSA timeout 150 \
        /usr/lib/x86_64-linux-gnu/kodi/kodi.bin --windowing=x11 > "$home/kodi.stdout" 2>&1 &
    kodi_pid=$!
    set --
    for title in $titles; do set -- "$@" --play "$title"; done
    timeout 120 /usr/bin/python3 "$here/kodi_player.py" --name "$name" "$@" > "$out/kodi.out" 2>&1
}

case "$player" in
vlc | kodi) "play_$player" ;;
*)
    echo "usage: play.sh vlc|kodi NAME \"TITLE...\" OUT_DIR"
    exit 2
    ;;
esac
exit $?
