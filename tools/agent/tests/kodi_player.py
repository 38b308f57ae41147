#!/usr/bin/python3
# Drives Kodi as a user of its UPnP browser does, through Kodi's JSON-RPC on
# TCP port 9090 of this namespace: waits for the media server NAME among the
# UPnP sources Kodi found ("upnp://"), opens it and its folders, then plays
# each title until Kodi's player time passes 0.5 s (a picture: until Kodi's
# picture player shows it).  One line per step;
# exit status 0 when every title played.  Every wait is bounded.
import argparse
import json
import socket
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument('--name', required=True)
parser.add_argument('--play', action='append', default=[], help='a title to play')
parser.add_argument('--timeout', type=int, default=60)
args = parser.parse_args()


class Kodi:
    def __init__(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            try:
                self.sock = socket.create_connection(('127.0.0.1', 9090), timeout=10)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.buffer = b''
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        request = {'jsonrpc': '2.0', 'id': self.next_id, 'method': method, 'params': params}
        self.sock.sendall(json.dumps(request).encode())
        decoder = json.JSONDecoder()
        while True:
            text = self.buffer.decode(errors='replace').lstrip()
            try:
                message, end = decoder.raw_decode(text)
                self.buffer = text[end:].encode()
                if message.get('id') == self.next_id:
                    return message
                continue  # a notification
            except ValueError:
                pass
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError('Kodi closed the connection')
            self.buffer += chunk


def wait_for(seconds, condition):
    deadline = time.monotonic() + seconds
    result = condition()
    while not result and time.monotonic() < deadline:
        time.sleep(0.05)
        result = condition()
    return result


def directory(kodi, path):
    answer = kodi.call('Files.GetDirectory', directory=path, media='files',
                       properties=['file'])
    return (answer.get('result') or {}).get('files') or []


kodi = Kodi(args.timeout)
print('ok: Kodi answers JSON-RPC', flush=True)
servers = []


def server_found():
    servers[:] = [f for f in directory(kodi, 'upnp://') if f.get('label') == args.name]
    return servers


if not wait_for(args.timeout, server_found):
    print('FAIL: Kodi lists no UPnP server named %s' % args.name)
    sys.exit(1)
print('ok: Kodi lists the server "%s" at %s' % (args.name, servers[0]['file']), flush=True)

items, pending, opened = {}, [servers[0]['file']], 0
while pending and opened < 32:
    path = pending.pop()
    opened += 1
    children = directory(kodi, path)
    print('ok: folder %s: %d entries' % (path, len(children)), flush=True)
    for child in children:
        if child.get('filetype') == 'directory':
            pending.append(child['file'])
        else:
            items[child.get('label')] = child['file']
            print('    item %s %s' % (child.get('label'), child['file']), flush=True)

failures = 0
for title in args.play:
    if title not in items:
        print('FAIL: no item %s' % title)
        failures += 1
        continue
    kodi.call('Player.Open', item={'file': items[title]})

    def played():
        players = (kodi.call('Player.GetActivePlayers').get('result')) or []
        if not players:
            return None
        if players[0].get('type') == 'picture':
            # Pictures have no clock: shown is what a picture player does.
            item = kodi.call('Player.GetItem', playerid=players[0]['playerid']).get('result') or {}
            label = (item.get('item') or {}).get('label', '')
            return 'shown' if label.startswith(title) else None
        props = kodi.call('Player.GetProperties', playerid=players[0]['playerid'],
                          properties=['time']).get('result') or {}
        t = props.get('time') or {}
        ms = ((t.get('hours', 0) * 60 + t.get('minutes', 0)) * 60 + t.get('seconds', 0)) * 1000 \
            + t.get('milliseconds', 0)
        return ms if ms > 500 else None

    reached = wait_for(30, played)
    if reached == 'shown':
        print('ok: the picture player shows %s' % title, flush=True)
    else:
        print(('ok: played %s past 0.5 s (%s ms)' % (title, reached)) if reached else
              ('FAIL: %s did not play past 0.5 s' % title), flush=True)
    failures += 0 if reached else 1
    for player in (kodi.call('Player.GetActivePlayers').get('result')) or []:
        kodi.call('Player.Stop', playerid=player['playerid'])
    wait_for(10, lambda: not (kodi.call('Player.GetActivePlayers').get('result')))
print('%d failure(s)' % failures)
sys.exit(1 if failures else 0)
