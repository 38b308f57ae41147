#!/bin/sh
# VLC as a user of a network player: VLC 3 (cvlc, dummy audio and video
# outputs) with the interface vlc_player.lua finds the media server NAME
# through its own UPnP discovery, opens its folders and plays each title
# past 0.5 s.  It runs in the caller's network namespace as nobody (VLC
# refuses root), with a home of its own in /tmp (a build tree may be in a
# folder nobody cannot enter).  Writes OUT_DIR/vlc.out (one line a step)
# and OUT_DIR/vlc.log (VLC's messages); exit 0 once the last step is "done".
# VLC reads ahead 16 KiB instead of 16 MiB: a small file then needs byte
# ranges as a large one does (an MP4 with its index at the end: a seek past
# what VLC holds).  OVMS_VLC_ARGS: more VLC options (-vv to debug).
# Usage: vlc_play.sh NAME "TITLE..." OUT_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
name=$1
titles=$2
out=$3
home=$(mktemp -d /tmp/ovms-vlc.XXXXXX) || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/share/vlc/lua/intf"
cp "$here/vlc_player.lua" "$home/.local/share/vlc/lua/intf/"
chown -R nobody "$home"
rm -f "$out/vlc.out"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" OVMS_VLC_OUT="$home/vlc.out" OVMS_VLC_NAME="$name" \
    OVMS_VLC_PLAY="$titles" OVMS_VLC_PAST_US=500000 \
    timeout 120 cvlc --no-one-instance -I luaintf --lua-intf vlc_player --play-and-stop \
    -A dummy -V dummy --no-video-title-show --no-media-library \
    --prefetch-read-size=4096 --prefetch-buffer-size=16 ${OVMS_VLC_ARGS:-} > "$out/vlc.log" 2>&1
status=$?
cp "$home/vlc.out" "$out/vlc.out" 2> /dev/null
grep -q '^done$' "$out/vlc.out" 2> /dev/null && exit 0
echo "VLC (exit $status) did not play: $titles"
exit 1
