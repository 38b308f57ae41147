#!/usr/bin/python3
# What a GUPnP control point sees of one media server: finds it by its
# friendly name on the given interface, browses every container from "0"
# with BrowseDirectChildren, and writes one JSON object: every item (title,
# class, protocolInfo, size, URL, albumArtURI, the containers above it) and
# what the server did with the requests players make beyond Browse (the
# initial event of a ContentDirectory subscription, a Range and
# `transferMode.dlna.org: Streaming` on an image, a Range on a thumbnail).
# Every wait is bounded; exit status 0 once the server was found.
#   upnp_listing.py --interface IF --name NAME --out FILE
import argparse
import json
import sys
import urllib.error
import urllib.request

import gi
gi.require_version('GUPnP', '1.6')
gi.require_version('GSSDP', '1.6')
gi.require_version('GUPnPAV', '1.0')
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402

CDS = 'urn:schemas-upnp-org:service:ContentDirectory:1'

parser = argparse.ArgumentParser()
parser.add_argument('--interface', required=True)
parser.add_argument('--name', required=True)
parser.add_argument('--out', required=True)
parser.add_argument('--timeout', type=int, default=30)
args = parser.parse_args()

context = GUPnP.Context.new_full(args.interface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
control_point = GUPnP.ControlPoint.new(context, 'urn:schemas-upnp-org:device:MediaServer:1')
found = {}


def wait_for(condition, seconds):
    deadline = GLib.get_monotonic_time() + seconds * 1000000
    main = GLib.MainContext.default()
    while not condition() and GLib.get_monotonic_time() < deadline:
        main.iteration(False) or GLib.usleep(20000)
    return condition()


def on_device(_cp, proxy):
    if proxy.get_friendly_name() == args.name:
        found['device'] = proxy


control_point.connect('device-proxy-available', on_device)
control_point.set_active(True)
if not wait_for(lambda: 'device' in found, args.timeout):
    print('no server named "%s" on %s' % (args.name, args.interface))
    sys.exit(1)
device = found['device']
service = device.get_service(CDS)


def browse(object_id, start, count):
    names = ['ObjectID', 'BrowseFlag', 'Filter', 'StartingIndex', 'RequestedCount',
             'SortCriteria']
    values = []
    for value in [object_id, 'BrowseDirectChildren', '*', start, count, '']:
        v = GObject.Value()
        if isinstance(value, int):
            v.init(GObject.TYPE_UINT)
            v.set_uint(value)
        else:
            v.init(GObject.TYPE_STRING)
            v.set_string(value)
        values.append(v)
    action = GUPnP.ServiceProxyAction.new_from_list('Browse', names, values)
    service.call_action(action, None)
    ok, out = action.get_result_list(['Result', 'NumberReturned', 'TotalMatches'],
                                     [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT])
    if not ok:
        return [], 0, 0
    objects = []
    didl = GUPnPAV.DIDLLiteParser()
    didl.connect('object-available', lambda _p, o: objects.append(o))
    didl.parse_didl(out[0])
    return objects, out[1], out[2]


def children(object_id):
    """Every child, in pages of 500 as a player asks for them."""
    result, start = [], 0
    while len(result) < 200000:
        page, returned, total = browse(object_id, start, 500)
        result += page
        start += returned
        if returned == 0 or start >= total:
            break
    return result


items, containers, pending = [], 0, [('0', [])]
while pending and containers < 100000:
    object_id, above = pending.pop()
    for child in children(object_id):
        if isinstance(child, GUPnPAV.DIDLLiteContainer):
            containers += 1
            pending.append((child.get_id(), above + [child.get_title()]))
            continue
        resources = child.get_resources()
        res = resources[0] if resources else None
        items.append({
            'id': child.get_id(),
            'title': child.get_title(),
            'class': child.get_upnp_class(),
            'protocol_info': res.get_protocol_info().to_string() if res else '',
            'size': res.get_size64() if res else -1,
            'url': res.get_uri() if res else '',
            'album_art': child.get_album_art() or '',
            'containers': above,
        })


def fetch(url, headers):
    """The status of a GET with these headers (the body read and dropped), or
    the error's."""
    request = urllib.request.Request(url, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            response.read()
            return response.status
    except urllib.error.HTTPError as error:
        return error.code
    except OSError:
        return 0


behaviour = {}
image = next((i for i in items if i['class'].startswith('object.item.imageItem')), None)
if image:
    behaviour['image_range'] = fetch(image['url'], {'Range': 'bytes=0-'})
    behaviour['image_streaming'] = fetch(image['url'], {'transferMode.dlna.org': 'Streaming'})
art = next((i['album_art'] for i in items if i['album_art']), None)
if art:
    behaviour['thumbnail_range'] = fetch(art, {'Range': 'bytes=0-'})

events = []
service.add_notify('SystemUpdateID', GObject.TYPE_UINT,
                   lambda _s, _v, value, _d: events.append(value), None)
service.set_subscribed(True)
behaviour['initial_event'] = wait_for(lambda: events, 10)
service.set_subscribed(False)

with open(args.out, 'w') as out:
    json.dump({'name': args.name, 'udn': device.get_udn(), 'containers': containers,
               'items': items, 'behaviour': behaviour}, out, indent=1)
print('%s: %d items in %d containers' % (args.name, len(items), containers))
