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
import os
import sys
import urllib.error
import urllib.request

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                'tools', 'agent', 'tests'))
import gupnp_client  # noqa: E402
from gupnp_client import GObject, GUPnPAV, wait_for  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument('--interface', required=True)
parser.add_argument('--name', required=True)
parser.add_argument('--out', required=True)
parser.add_argument('--timeout', type=int, default=30)
args = parser.parse_args()

servers = gupnp_client.MediaServers(args.interface)  # kept: it holds the context
device = servers.find(args.name, args.timeout)
if device is None:
    print('no server named "%s" on %s' % (args.name, args.interface))
    sys.exit(1)
service = device.get_service(gupnp_client.CDS)


def children(object_id):
    """Every child, in pages of 500 as a player asks for them."""
    result, start = [], 0
    while len(result) < 200000:
        page, returned, total = gupnp_client.browse(service, object_id, 'BrowseDirectChildren',
                                                    start, 500)
        result += page or []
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
