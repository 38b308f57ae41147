#!/usr/bin/env python3
"""What trickling peers cost the others: the agent's HTTP server or the
panel, with and without 40 peers that send their request a byte at a time.

Rounds of plain requests, each round once without tricklers (A), once again
without (A', the A/A row: the noise of the figures) and once while the
tricklers trickle (B), the order turned by one every round.  A request
fails when it gets 503 or no whole answer within 5 s; any other status is
an answer.  Prints the share of failed requests and the median time of an
answer per side, and the ratios B/A and A'/A of the medians.

    python3 bench/slow_peers.py --agent build/release/tools/ovms-agent
    python3 bench/slow_peers.py --ovms build/release/tools/ovms
Run it pinned to one CPU with taskset (the programs it starts inherit it).
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TRICKLERS = 40


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_listening(port, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(('127.0.0.1', port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def one_request(port, request):
    """(answered, seconds): answered is False for 503, a reset or no answer."""
    start = time.monotonic()
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=5) as s:
            s.sendall(request)
            answer = b''
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
    except OSError:
        return False, time.monotonic() - start
    ok = answer.startswith(b'HTTP/1.1 ') and answer[9:12] != b'503' and b'\r\n\r\n' in answer
    return ok, time.monotonic() - start


class Tricklers:
    """Peers that each send "GET /" and then one byte every 200 ms, and
    connect again when the server closes them, for as long as they run."""

    def __init__(self, port, count):
        self.port = port
        self.count = count
        self.stop = threading.Event()
        self.threads = []

    def __enter__(self):
        for _ in range(self.count):
            thread = threading.Thread(target=self.run, daemon=True)
            thread.start()
            self.threads.append(thread)
        time.sleep(0.5)  # all of them connected and trickling
        return self

    def run(self):
        while not self.stop.is_set():
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=5) as s:
                    s.sendall(b'GET /')
                    while not self.stop.wait(0.2):
                        s.sendall(b'a')
            except OSError:
                self.stop.wait(0.05)

    def __exit__(self, *rest):
        self.stop.set()
        for thread in self.threads:
            thread.join(10)


def measure(port, request, rounds, per_round):
    sides = {'A': [], "A'": [], 'B': []}
    failed = {'A': 0, "A'": 0, 'B': 0}
    order = ['A', "A'", 'B']
    for r in range(rounds):
        turned = order[r % 3:] + order[:r % 3]
        for side in turned:
            def run():
                for _ in range(per_round):
                    ok, spent = one_request(port, request)
                    if ok:
                        sides[side].append(spent)
                    else:
                        failed[side] += 1
            if side == 'B':
                with Tricklers(port, TRICKLERS):
                    run()
            else:
                run()
    return sides, failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--agent', help='ovms-agent to measure (its HTTP server)')
    parser.add_argument('--ovms', help='ovms to measure (its panel)')
    parser.add_argument('--rounds', type=int, default=10)
    parser.add_argument('--per-round', type=int, default=20)
    args = parser.parse_args()
    if not args.agent and not args.ovms:
        parser.error('name --agent or --ovms')
    root = tempfile.mkdtemp(prefix='slow-peers-')
    env = dict(os.environ, OVMS_ROOT=root, ASAN_OPTIONS='detect_leaks=0')
    port = free_port()
    if args.agent:
        command = [args.agent, '--data-dir', os.path.join(root, 'data'), '--http-port', str(port),
                   '--quiet']
        os.makedirs(os.path.join(root, 'data'))
        # Answered by every version of the server without a shared file.
        request = b'POST /files/1/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n'
        what = 'agent HTTP'
    else:
        command = [args.ovms, 'panel', '--port', str(port)]
        request = b'GET /api/status?token=0 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n' % port
        what = 'panel'
    program = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port):
            print('the program did not listen', file=sys.stderr)
            return 1
        sides, failed = measure(port, request, args.rounds, args.per_round)
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
    total = args.rounds * args.per_round
    medians = {side: statistics.median(times) if times else float('nan')
               for side, times in sides.items()}
    print(f'{what}: {total} requests a side, {TRICKLERS} tricklers in B')
    print(f'{"side":<26}{"failed":>10}{"median ms":>12}')
    for side, label in (('A', 'A  (no tricklers)'), ("A'", "A' (no tricklers again)"),
                        ('B', f'B  ({TRICKLERS} tricklers)')):
        print(f'{label:<26}{100.0 * failed[side] / total:>9.1f}%{1000 * medians[side]:>12.2f}')
    noise = medians["A'"] / medians['A']
    print(f"ratio of medians A'/A (noise): {noise:.2f}")
    print(f"ratio of medians B/A:          {medians['B'] / medians['A']:.2f}")
    return 0


if __name__ == '__main__':
    sys.exit(main())
