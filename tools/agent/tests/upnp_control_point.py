#!/usr/bin/python3
# A GUPnP control point against the agent's media server: finds it by its
# friendly name on the given interface, checks the UDN, browses every
# folder with BrowseDirectChildren (parent ids, counts), fetches every item
# with and without a Range and compares the bytes with the files, and
# receives the initial SystemUpdateID event and, after the change command
# has run, a changed one.  Every wait is bounded; exit status 0 when all
# checks hold.
import argparse
import os
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

import gi

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gupnp_client  # noqa: E402  (asks for GUPnP 1.6, GSSDP 1.6, GUPnP-AV 1.0)
from gupnp_client import (CDS, RESULT_NAMES, RESULT_TYPES, GObject, GUPnPAV,  # noqa: E402
                          didl_objects, wait_for)

gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument('--interface', required=True)
parser.add_argument('--name', required=True)
parser.add_argument('--udn', required=True)
parser.add_argument('--media', required=True, help='the shared folder, to compare bytes')
parser.add_argument('--items', type=int, required=True, help='items expected in all')
parser.add_argument('--absent', action='append', default=[], help='a title that must not appear')
parser.add_argument('--forbidden', action='append', default=[],
                    help='a path below the shared folder (hidden or excluded): its object id '
                    'must name nothing (701) and its URL must give 404')
parser.add_argument('--change', required=True, help='shell command that changes the content')
parser.add_argument('--rename', required=True, help='shell command that renames the server')
parser.add_argument('--new-name', required=True)
parser.add_argument('--art', action='append', default=[],
                    help='the title of an item a host gave a 120 px JPEG thumbnail')
parser.add_argument('--facts', action='append', default=[],
                    help='TITLE:DURATION_S:WIDTHxHEIGHT the res must carry (0 or 0x0: none)')
parser.add_argument('--timeout', type=int, default=30)
args = parser.parse_args()

failures = []


def check(ok, what):
    print(('ok: ' if ok else 'FAIL: ') + what, flush=True)
    if not ok:
        failures.append(what)


servers = gupnp_client.MediaServers(args.interface)
found = servers.found
check(servers.find(args.name, args.timeout) is not None,
      'the server is found by the friendly name set through the library')
if args.name not in found:
    sys.exit(1)
device = found[args.name]
check(device.get_udn() == args.udn, 'its UDN is the one GetUDN gives: ' + device.get_udn())
service = device.get_service(CDS)
check(service is not None, 'it has ContentDirectory:1')


def call(action_name, names, values, out_names, out_types, errors=None):
    return gupnp_client.call(service, action_name, names, values, out_names, out_types, errors)


def browse(object_id, flag, start=0, count=0, errors=None):
    return gupnp_client.browse(service, object_id, flag, start, count, errors)


def search(criteria):
    """The titles Search finds below "0"."""
    out = call('Search', ['ContainerID', 'SearchCriteria', 'Filter', 'StartingIndex',
                          'RequestedCount', 'SortCriteria'], ['0', criteria, '*', 0, 0, ''],
               RESULT_NAMES, RESULT_TYPES)
    return None if out is None else [o.get_title() for o in didl_objects(out[0])]




# Events first, so that the change below is seen.
updates, container_updates = [], []
service.add_notify('SystemUpdateID', GObject.TYPE_UINT,
                   lambda _s, _v, value, _d: updates.append(value), None)
service.add_notify('ContainerUpdateIDs', GObject.TYPE_STRING,
                   lambda _s, _v, value, _d: container_updates.append(value), None)
service.set_subscribed(True)
check(wait_for(lambda: len(updates) >= 1, 10), 'the initial SystemUpdateID event arrives')

# Every folder, from "0".
items, pending, seen_titles = [], ['0'], []
folders = 0
while pending:
    folder = pending.pop()
    children, returned, total = browse(folder, 'BrowseDirectChildren')
    check(returned == len(children) == total,
          'folder %s: NumberReturned %d, TotalMatches %d, %d objects' % (folder, returned, total,
                                                                     len(children)))
    for child in children:
        if child.get_parent_id() != folder:
            check(False, 'parentID of %s is %s, not %s' % (child.get_id(), child.get_parent_id(),
                                                        folder))
        seen_titles.append(child.get_title())
        if isinstance(child, GUPnPAV.DIDLLiteContainer):
            folders += 1
            pending.append(child.get_id())
        else:
            items.append(child)
check(len(items) == args.items, '%d items in %d folders (expected %d items)' % (
    len(items), folders, args.items))
for title in args.absent:
    check(title not in seen_titles, 'hidden or excluded "%s" is absent' % title)
paged, returned, total = browse('0', 'BrowseDirectChildren', 0, 1)
check(returned == 1 and total >= 1, 'RequestedCount 1 gives one object of %d' % total)
# Search finds what Browse lists, and nothing of what it leaves out.
every_item = search('upnp:class derivedfrom "object.item"')
check(every_item is not None and sorted(every_item) == sorted(i.get_title() for i in items),
      'Search for every item finds the %d items Browse lists: %s' % (len(items), every_item))
for title in args.absent:
    found_titles = search('dc:title contains "%s"' % title)
    check(found_titles == [], 'Search for "%s" finds nothing: %s' % (title, found_titles))

# The hidden and excluded files by their object ids and URLs, made as a
# client would guess them from the shared folder's own id and URLs.
shared, _, _ = browse('0', 'BrowseDirectChildren')
media_name = os.path.basename(os.path.normpath(args.media))
roots = [c for c in shared or [] if c.get_title() == media_name]
check(len(roots) == 1, 'the shared folder "%s" is listed under "0"' % media_name)
some_uri = next((i.get_resources()[0].get_uri() for i in items if i.get_resources() and
                 roots and i.get_id().startswith(roots[0].get_id() + '/')), None)
check(some_uri is not None, 'an item of the shared folder has a URL')
if roots and some_uri:
    root_id = roots[0].get_id()
    base = some_uri[:some_uri.index('/files/')]
    known = next(i for i in items if i.get_id().startswith(root_id + '/'))
    check(base + '/files/' + urllib.parse.quote(known.get_id()) ==
          known.get_resources()[0].get_uri(), 'a URL is made from an id as the agent makes it')
    for relative in args.forbidden:
        object_id = root_id + '/' + relative
        errors = []
        objects, _, _ = browse(object_id, 'BrowseMetadata', errors=errors)
        check(objects is None and errors == [701],
              'object id %s names nothing: %s' % (object_id, errors))
        url = base + '/files/' + urllib.parse.quote(root_id + '/' + relative)
        try:
            with urllib.request.urlopen(url, timeout=10) as response:
                status = response.status
        except urllib.error.HTTPError as error:
            status = error.code
        check(status == 404, 'GET %s: %d, expected 404' % (url, status))


def fetch(url, headers=None):
    """Status, headers and body of a GET; an HTTP error's status too."""
    try:
        with urllib.request.urlopen(urllib.request.Request(url, headers=headers or {}),
                                    timeout=10) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, b''


def decode(data):
    """The picture a real decoder (gdk-pixbuf) reads from the bytes."""
    loader = GdkPixbuf.PixbufLoader()
    loader.write(data)
    loader.close()
    return loader.get_pixbuf(), loader.get_format().get_mime_types()


# The icons of the description: each a picture of its listed type and size;
# the JPEG and PNG of one size show the same picture.
description_url = device.get_location()
status, _headers, description = fetch(description_url)
icons = {}
namespace = {'d': 'urn:schemas-upnp-org:device-1-0'}
for icon in ET.fromstring(description).findall('.//d:iconList/d:icon', namespace):
    mime = icon.findtext('d:mimetype', namespaces=namespace)
    width = int(icon.findtext('d:width', namespaces=namespace))
    url = urllib.parse.urljoin(description_url, icon.findtext('d:url', namespaces=namespace))
    status, headers, data = fetch(url)
    picture, types = decode(data)
    check(status == 200 and headers.get('Content-Type') == mime and mime in types and
          picture.get_width() == width and picture.get_height() == width,
          'icon %s: %s %dx%d as listed' % (url, mime, picture.get_width(), picture.get_height()))
    icons[(mime, width)] = picture.get_pixels()
for width in sorted({w for _m, w in icons}):
    jpeg, png = icons.get(('image/jpeg', width)), icons.get(('image/png', width))
    check(jpeg is not None and png is not None, 'icons of %d px in JPEG and PNG' % width)
    if jpeg and png and len(jpeg) == len(png):
        difference = sum(abs(a - b) for a, b in zip(jpeg, png)) / len(png)
        check(difference < 4, 'the %d px JPEG icon shows the PNG one (mean difference %.2f)' % (
            width, difference))


# What files tell of themselves, as GUPnP reads it from the res.
def raw_metadata(object_id):
    out = call('Browse', gupnp_client.BROWSE_ARGUMENTS, [object_id, 'BrowseMetadata', '*', 0, 0, ''],
               RESULT_NAMES, RESULT_TYPES)
    return out[0] if out else ''


by_title = {i.get_title(): i for i in items}
for fact in args.facts:
    title, seconds, size = fact.split(':')
    width, height = (int(v) for v in size.split('x'))
    item = by_title.get(title)
    res = item.get_resources()[0] if item and item.get_resources() else None
    # GUPnP says -1 or 0 for what the res does not carry.
    got = tuple(max(v, 0) for v in (res.get_duration(), res.get_width(),
                                     res.get_height())) if res else None
    want = (int(seconds), width, height)
    check(got == want, '%s: duration, width, height %s (expected %s)' % (title, got, want))

# Album art a host handed over: listed with its profile, served as a JPEG of
# 120 px, whole, by a Range and in the Streaming mode a player may ask for.
for title in args.art:
    item = by_title.get(title)
    art = item.get_album_art() if item else None
    metadata = raw_metadata(item.get_id()) if item else ''
    check(art is not None and 'dlna:profileID="JPEG_TN"' in metadata,
          '%s has album art with the JPEG_TN profile: %s' % (title, art))
    if not art:
        continue
    status, headers, data = fetch(art)
    picture, types = decode(data) if status == 200 else (None, [])
    check(status == 200 and headers.get('Content-Type') == 'image/jpeg' and
          picture is not None and picture.get_width() == 120 and
          'DLNA.ORG_PN=JPEG_TN' in headers.get('contentFeatures.dlna.org', ''),
          'GET the album art of %s: 200, a 120 px JPEG, its DLNA profile' % title)
    status, headers, part = fetch(art, {'Range': 'bytes=10-', 'transferMode.dlna.org': 'Streaming'})
    check(status == 206 and part == data[10:] and
          headers.get('transferMode.dlna.org') == 'Streaming',
          'the album art by a Range in the Streaming mode: %d, not 406' % status)

# Every item, whole and from its middle.
by_name = {}
for root, _dirs, names in os.walk(args.media):
    for name in names:
        by_name.setdefault(os.path.splitext(name)[0], []).append(os.path.join(root, name))
for item in items:
    resources = item.get_resources()
    if not resources:
        check(False, 'item %s has a res' % item.get_id())
        continue
    uri = resources[0].get_uri()
    with urllib.request.urlopen(uri, timeout=10) as response:
        whole = response.read()
        features = response.headers.get('contentFeatures.dlna.org', '')
    candidates = [p for p in by_name.get(item.get_title(), []) if os.path.getsize(p) == len(whole)]
    same = any(open(p, 'rb').read() == whole for p in candidates)
    check(same and resources[0].get_size64() == len(whole) and 'DLNA.ORG_OP=01' in features,
          'GET %s: %d bytes as on disk, size attribute and DLNA features' % (item.get_title(),
                                                                          len(whole)))
    first = len(whole) // 2
    request = urllib.request.Request(uri, headers={'Range': 'bytes=%d-' % first})
    with urllib.request.urlopen(request, timeout=10) as response:
        part = response.read()
        status = response.status
    check(status == 206 and part == whole[first:], 'GET %s with Range: 206 and the tail' %
          item.get_title())

# A change of the content: the SystemUpdateID event that follows carries a new value.
# Without the initial event there is no value to compare with: that failure is
# reported above, and the change is not checked.
if not updates:
    check(False, 'no initial SystemUpdateID event: the change events are not checked')
else:
    before = updates[-1]
    subprocess.run(args.change, shell=True, check=False, timeout=60)
    check(wait_for(lambda: updates[-1] != before, 15),
          'a changed SystemUpdateID arrives (%d -> %d)' % (before, updates[-1]))
    # With it, the containers that changed: "0" (a new shared folder in it)
    # and the new folder itself, each with the update id of its last change:
    # after the value before the change and at most the newest (the files of
    # the folder come with the scan after the share, in the same change or
    # the next).
    wait_for(lambda: any(container_updates), 5)
    pairs = {}
    for value in container_updates:
        fields = value.split(',')  # these ids hold no comma to escape
        pairs.update(zip(fields[0::2], fields[1::2]))
    shared, _, _ = browse('0', 'BrowseDirectChildren')
    added = [c.get_id() for c in shared or [] if c.get_title() == 'more']
    check(len(added) == 1 and all(pairs.get(c, '').isdigit() and
                                  before < int(pairs[c]) <= updates[-1] for c in ('0', added[0])),
          'ContainerUpdateIDs names "0" and the new folder %s, after %d and at most %d: %s' % (
              added, before, updates[-1], container_updates))

service.set_subscribed(False)

# A rename through the library: players see the new name within 10 s.
subprocess.run(args.rename, shell=True, check=False, timeout=60)
check(servers.find(args.new_name, 10) is not None, 'the new name "%s" is seen within 10 s' %
      args.new_name)
if args.new_name in found:
    check(found[args.new_name].get_udn() == args.udn, 'the renamed server keeps its UDN')

print('%d failure(s)' % len(failures))
sys.exit(1 if failures else 0)
