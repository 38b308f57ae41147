#!/bin/sh
# The agent's media server beside MiniDLNA (Debian `minidlna`) on the same
# generated folder, both browsed by the same GUPnP control point
# (bench/upnp_listing.py) from a second network namespace: the items each
# lists (titles and kinds, sizes, types), and what each does with the
# requests players make beyond Browse (a subscription's initial event, a
# Range and `transferMode.dlna.org: Streaming` on an image, a Range on a
# thumbnail).  Prints a table and what differs; exits 1 when the agent
# leaves out an item MiniDLNA lists (beyond the intended differences
# below), 77 when it cannot run here (no root, no namespaces).
#   sh bench/minidlna_compare.sh [OVMS AGENT]   (default: build/release/tools/)
# OVMS_KEEP=1 keeps the work folder (both listings as JSON, the logs).
#
# Intended differences, not counted as misses:
# - a file the host hid through the library: MiniDLNA knows nothing of the
#   library's hidden list, the agent must leave it out (checked);
# - MiniDLNA lists each item in several views (by folder, by artist,
#   "All Music"...): items are told apart by their URL, so each counts once;
# - titles: both take the file name without its extension when a file has
#   no title tag, which is the case for every generated file.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
. "$top/tools/agent/tests/netns.sh"
if [ "${1:-}" != "--inside" ]; then
    netns_usable || exit 77
    for tool in minidlnad ffmpeg; do
        command -v "$tool" > /dev/null || {
            echo "skipped: no $tool (apt-get install minidlna ffmpeg; scripts/bench.sh installs them)"
            exit 77
        }
    done
    ovms_bin=${1:-$top/build/release/tools/ovms}
    agent_bin=${2:-$top/build/release/tools/ovms-agent}
    work=$(mktemp -d /tmp/ovms-minidlna.XXXXXX)
    timeout 300 unshare -n sh "$0" --inside "$ovms_bin" "$agent_bin" "$work"
    status=$?
    [ -n "${OVMS_KEEP:-}" ] || rm -rf "$work"
    exit $status
fi
shift
ovms_bin=$1
agent_bin=$2
work=$3
media=$work/media
mkdir -p "$work/root" "$work/minidlna" "$media"
export OVMS_ROOT="$work/root"
export ASAN_OPTIONS=detect_leaks=0

agent_pid=""
client_pid=""
peer_pid=""
trap 'end_started "$agent_pid" "$peer_pid" "$client_pid"' EXIT
fail() {
    echo "FAIL: $*"
    for log in "$work/agent.log" "$work/minidlna/minidlna.log"; do
        [ -f "$log" ] && tail -n 20 "$log"
    done
    exit 1
}
netns_client va 10.77.0.1 vb 10.77.0.2 || fail "the namespaces (above)"

# The folder: every kind in a few containers, names with characters that
# need escaping, a hidden file, a file of no media kind and a folder image.
make() { # make FILE FFMPEG-INPUT-ARGUMENTS...
    out=$1
    shift
    mkdir -p "$(dirname "$out")"
    ffmpeg -nostdin -loglevel error -y "$@" "$out" || fail "ffmpeg cannot make $out"
}
tone="-f lavfi -i sine=frequency=440:duration=2"
picture="-f lavfi -i testsrc=size=320x240:rate=10:duration=1"
# shellcheck disable=SC2086
{
    make "$media/Music/Artist A/01 Intro.mp3" $tone
    make "$media/Music/Artist A/02 Rock & Roll.mp3" $tone
    make "$media/Music/Artist A/Folder.jpg" $picture -frames:v 1
    make "$work/cover.jpg" -f lavfi -i testsrc=size=160x160 -frames:v 1
    make "$media/Music/Artist A/03 Covered.mp3" $tone -i "$work/cover.jpg" -map 0 -map 1 \
        -c:v mjpeg -id3v2_version 3 -metadata:s:v comment="Cover (front)"
    make "$media/Music/Live/Encore <loud>.flac" $tone
    make "$media/Music/Live/It's late.ogg" $tone -c:a libvorbis
    make "$media/Music/Single.m4a" $tone -c:a aac
    make "$media/Music/Raw.wav" $tone
    make "$media/Video/Clip.mp4" $picture -pix_fmt yuv420p -c:v libx264
    make "$media/Video/Trip \"2025\".mkv" $picture -c:v mpeg4
    make "$media/Video/Old.avi" $picture -c:v mpeg4
    make "$media/Video/Broadcast.mpg" $picture -c:v mpeg2video
    make "$media/Pictures/Photo.jpg" $picture -frames:v 1
    make "$media/Pictures/Café.png" $picture -frames:v 1
    make "$media/Pictures/Moving.gif" $picture -frames:v 5
    make "$media/Pictures/Deep/Er/Still.jpg" $picture -frames:v 1
    make "$media/Pictures/Private.jpg" $picture -frames:v 1
}
echo "not media" > "$media/Music/notes.txt"
hidden="Private"

# The agent, named and started through the library.
ovms() { timeout 60 "$ovms_bin" "$@"; }
media_agent_start "$work/agent.log" "$agent_bin" --upnp-interface va || fail "starting the agent (above)"
media_serve "Agent side" "$media" --hide "$media/Pictures/$hidden.jpg" || fail "serving the folder (above)"
# The thumbnail a host hands over for a file (what MiniDLNA reads from the tag).
"$ovms_bin" res "$media/Music/Artist A/03 Covered.mp3" --thumbnail "$work/cover.jpg" --wait \
    > /dev/null || fail "res --thumbnail"

# MiniDLNA on the same interface (its own HTTP port; the SSDP port is shared).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])')
cat > "$work/minidlna/minidlna.conf" << EOF
media_dir=$media
db_dir=$work/minidlna/db
log_dir=$work/minidlna
friendly_name=MiniDLNA side
network_interface=va
port=$port
inotify=no
notify_interval=30
EOF
minidlnad -S -f "$work/minidlna/minidlna.conf" -P "$work/minidlna/pid" > "$work/minidlna/out.log" 2>&1 &
peer_pid=$!
wait_until 60 grep -q "Scanning $media finished" "$work/minidlna/minidlna.log" ||
    fail "MiniDLNA does not finish its scan"

for side in agent minidlna; do
    name="Agent side"
    [ "$side" = minidlna ] && name="MiniDLNA side"
    in_client timeout 120 /usr/bin/python3 "$here/upnp_listing.py" --interface vb --name "$name" \
        --out "$work/$side.json" || fail "the control point against $name"
done

python3 - "$work/agent.json" "$work/minidlna.json" "$hidden" << 'PY'
import json
import sys

agent, peer = (json.load(open(p)) for p in sys.argv[1:3])
hidden = sys.argv[3]


def kind(item):
    for k in ('audioItem', 'videoItem', 'imageItem'):
        if item['class'].startswith('object.item.' + k):
            return k[:-4]
    return item['class']


def unique(side):
    """Each item once (a server may list one in several views), by URL."""
    seen = {}
    for item in side['items']:
        seen.setdefault(item['url'], item)
    return {(kind(i), i['title']): i for i in seen.values()}


A, P = unique(agent), unique(peer)
mime = lambda item: (item['protocol_info'].split(':') + ['', '', ''])[2]
print('| kind | agent | MiniDLNA | agent leaves out | only the agent |')
print('|---|---|---|---|---|')
missing = []
for k in ('audio', 'video', 'image'):
    a = {t for (kk, t) in A if kk == k}
    p = {t for (kk, t) in P if kk == k}
    out = sorted(p - a)
    missing += [(k, t) for t in out if t != hidden]
    print('| %s | %d | %d | %s | %s |' % (k, len(a), len(p), ', '.join(out) or '-',
                                          ', '.join(sorted(a - p)) or '-'))
print()
differ = []
for key in sorted(set(A) & set(P)):
    a, p = A[key], P[key]
    if a['size'] != p['size']:
        differ.append('%s "%s": size %d here, %d there' % (key[0], key[1], a['size'], p['size']))
    if mime(a) != mime(p):
        differ.append('%s "%s": type %s here, %s there' % (key[0], key[1], mime(a), mime(p)))
print('What differs on the items both list:' if differ else
      'The items both list have the same sizes and types.')
for line in differ:
    print('- ' + line)
print()
ba, bp = agent['behaviour'], peer['behaviour']
rows = (('initial event of a ContentDirectory subscription', 'initial_event'),
        ('GET of an image with Range: bytes=0-', 'image_range'),
        ('GET of an image with transferMode.dlna.org: Streaming', 'image_streaming'),
        ('GET of a thumbnail (albumArtURI) with Range: bytes=0-', 'thumbnail_range'))
print('| request | agent | MiniDLNA |')
print('|---|---|---|')
show = lambda b, k: ('yes' if b[k] else 'none within 10 s') if k == 'initial_event' else \
    (str(b[k]) if k in b else ('no albumArtURI listed' if k == 'thumbnail_range' else 'no image'))
for label, k in rows:
    print('| %s | %s | %s |' % (label, show(ba, k), show(bp, k)))
print()
failures = []
if (('image', hidden) in A):
    failures.append('the hidden file "%s" is listed by the agent' % hidden)
for k, t in missing:
    failures.append('the agent leaves out %s "%s", which MiniDLNA lists' % (k, t))
for s in sorted(set(differ)):
    if ': size ' in s:
        failures.append(s)
for f in failures:
    print('FAIL: ' + f)
print('%d item(s) here, %d there; %d failure(s)' % (len(A), len(P), len(failures)))
sys.exit(1 if failures else 0)
PY
