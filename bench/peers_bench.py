#!/usr/bin/python3
# The agent's media server measured beside programs from Debian, in a
# network namespace of its own (MiniDLNA needs an interface and announces
# itself on it: a veth pair whose ends both stay inside; nothing leaves).
#
#   stream   a 100 MB file over loopback from the agent, nginx (sendfile on)
#            and MiniDLNA, fetched by one client (curl) in alternating
#            rounds: each side once a round, the order turned by one every
#            round, the agent twice (its A/A row).  Two runs: every server
#            and the client pinned to one CPU (taskset), then unpinned.
#            Per-round ratios agent / peer: median [least-greatest].
#   catalog  a folder of 100,000 files: the agent's peak RSS after its scan
#            and a Browse of every container, beside MiniDLNA's after its
#            scan and the same Browse, the agent twice (A/A); then the cost
#            of a change of the state (a rename, a file hidden and shown
#            again, a second folder shared and unshared), each timed
#            until GetSystemUpdateID moves on, with the agent's CPU time
#            per change; series alternating (A/A), and, with --before
#            AGENT, another agent binary measured in the same rounds.
#
#   browse   one Browse (BrowseDirectChildren) of a folder of 10,000, 20,000
#            and 40,000 items over HTTP, 5000 asked (as VLC does) and all,
#            the agent (twice: A/A), MiniDLNA and, with --before AGENT,
#            another agent binary in alternating rounds, pinned: the time
#            of each, and the time per item beside MiniDLNA's.
#
#   python3 bench/peers_bench.py stream|catalog|browse [--rounds N] [--cpu N]
#       [--ovms P --agent P] [--before AGENT] [--files N]
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STREAM_BYTES = 100 * 1024 * 1024
CDS = 'urn:schemas-upnp-org:service:ContentDirectory:1'

parser = argparse.ArgumentParser()
parser.add_argument('what', choices=('stream', 'catalog', 'browse'))
parser.add_argument('--rounds', type=int, default=None,
                    help='rounds a run (stream: 15) or changes a series (catalog: 10)')
parser.add_argument('--cpu', type=int, default=None, help='CPU of the pinned run (default: last)')
parser.add_argument('--ovms', default=os.path.join(TOP, 'build/release/tools/ovms'))
parser.add_argument('--agent', default=os.path.join(TOP, 'build/release/tools/ovms-agent'))
parser.add_argument('--before', default=None, help='catalog, browse: another agent binary beside it')
parser.add_argument('--files', type=int, default=100000, help='catalog: files in the folder')
parser.add_argument('--inside', action='store_true', help=argparse.SUPPRESS)
args = parser.parse_args()

if not args.inside:
    if os.geteuid() != 0 or not shutil.which('unshare'):
        print('skipped: the network namespace needs root and unshare')
        sys.exit(77)
    for tool in ('nginx', 'minidlnad', 'curl', 'ffmpeg'):
        if not shutil.which(tool):
            print('skipped: no %s (scripts/bench.sh installs it)' % tool)
            sys.exit(77)
    os.execvp('timeout', ['timeout', '1800', 'unshare', '-n', sys.executable] + sys.argv +
              ['--inside'])

cpu = args.cpu if args.cpu is not None else os.cpu_count() - 1
work = tempfile.mkdtemp(prefix='ovms-peers.')
media = os.path.join(work, 'media')
os.makedirs(media)
extra = os.path.join(work, 'extra')  # catalog: a second folder, shared and unshared
started = []


def run(*command, **kw):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True, timeout=300, **kw)


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if condition():
                return
        except OSError:
            pass
        time.sleep(0.05)
    raise SystemExit('FAIL: %s within %d s' % (what, seconds))


def start(command, pinned, log, env=None):
    if pinned:
        command = ['taskset', '-c', str(cpu)] + command
    process = subprocess.Popen(command, stdout=open(log, 'a'), stderr=subprocess.STDOUT,
                               env=env, start_new_session=True)
    started.append(process)
    return process


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(10)
    started.remove(process)


def stop_all():
    for process in list(started):
        stop(process)


def status_kb(pid, field):
    """VmHWM (peak) or VmRSS of a process, in kB."""
    with open('/proc/%d/status' % pid) as f:
        return int(re.search(r'^%s:\s+(\d+)' % field, f.read(), re.M).group(1))


def cpu_seconds(pid):
    """User and system time of a process and its threads so far."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


# The namespace: loopback and, for MiniDLNA, a veth pair whose ends both stay here.
run('ip', 'link', 'set', 'lo', 'up')
run('ip', 'link', 'add', 'd0', 'type', 'veth', 'peer', 'name', 'd1')
run('ip', 'addr', 'add', '10.78.0.1/24', 'dev', 'd0')
run('ip', 'link', 'set', 'd0', 'up')
run('ip', 'link', 'set', 'd1', 'up')
run('ip', 'route', 'add', '224.0.0.0/4', 'dev', 'd0')


class Agent:
    """An agent with a data directory of its own, sharing the media folder,
    its scan done and its server started."""

    count = 0

    def __init__(self, binary, pinned):
        Agent.count += 1
        root = os.path.join(work, 'agent-root-%d' % Agent.count)
        os.makedirs(root)
        self.env = dict(os.environ, OVMS_ROOT=root, ASAN_OPTIONS='detect_leaks=0')
        agent_log = os.path.join(work, 'agent.log')

        def ports():  # every agent's, in the log they share
            if not os.path.exists(agent_log):
                return []
            with open(agent_log) as f:
                return re.findall(r'files over HTTP on port (\d+)', f.read())

        started_before = len(ports())
        self.process = start([binary], pinned, agent_log, self.env)
        wait_until(lambda: subprocess.run([args.ovms, 'state'], env=self.env,
                                          stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL).returncode == 0, 20,
                   'the agent answers')
        # Its port, from the line it writes as it starts.
        wait_until(lambda: len(ports()) > started_before, 20, 'the agent names its ports')
        self.http = int(ports()[started_before])
        log_at = os.path.getsize(agent_log)
        self.ovms('share', media)
        started_scan = time.monotonic()
        self.ovms('scan', '--wait', '--timeout', '600')
        self.scan_seconds = time.monotonic() - started_scan
        self.ovms('start')
        with open(os.path.join(work, 'agent.log')) as f:
            f.seek(log_at)
            log = f.read()
        # The agent's own times of its last whole pass: the catalog whole,
        # then (an agent that reads them after it) the media facts.
        passes = re.findall(r'scan done: \d+ files? in ([\d.]+) s', log)
        facts = re.findall(r'media facts read: \d+ files? in ([\d.]+) s', log)
        self.catalog_seconds = float(passes[-1]) if passes else None
        self.facts_seconds = float(facts[-1]) if facts else None

    def ovms(self, *arguments):
        return run(args.ovms, *arguments, env=self.env).stdout

    def control(self):
        return 'http://127.0.0.1:%d/upnp/control/ContentDirectory' % self.http


class SoapFault(Exception):
    pass


def soap(url, action, arguments):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"'
            ' s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>') % (
                action, CDS, ''.join('<%s>%s</%s>' % (k, v, k) for k, v in arguments), action)
    request = urllib.request.Request(url, data=body.encode(), headers={
        'Content-Type': 'text/xml; charset="utf-8"', 'SOAPAction': '"%s#%s"' % (CDS, action)})
    try:
        with urllib.request.urlopen(request, timeout=60) as response:
            return response.read().decode()
    except urllib.error.HTTPError as error:
        text = error.read().decode(errors='replace')
        if error.code == 500 and '<errorCode>' in text:
            raise SoapFault(text)
        raise SystemExit('FAIL: %s %s at %s: HTTP %d %s' % (action, arguments, url, error.code,
                                                          text[:300]))


def unescape(text):
    return text.replace('&lt;', '<').replace('&gt;', '>').replace('&quot;', '"').replace(
        '&amp;', '&')


def browse_all(url, limit=1000000):
    """Every container from "0", in pages of 5000 as VLC asks: (containers,
    item URLs)."""
    pending, containers, urls = ['0'], 0, []
    while pending and len(urls) < limit:
        object_id, start_at = pending.pop(), 0
        while True:
            try:
                text = soap(url, 'Browse', [('ObjectID', object_id),
                                            ('BrowseFlag', 'BrowseDirectChildren'),
                                            ('Filter', '*'), ('StartingIndex', start_at),
                                            ('RequestedCount', 5000), ('SortCriteria', '')])
            except SoapFault:
                break  # a container listed that cannot be browsed (MiniDLNA has a few)
            didl = unescape(re.search(r'<Result>(.*)</Result>', text, re.S).group(1))
            found = re.findall(r'<container id="([^"]+)"', didl)
            containers += len(found)
            pending += [unescape(i) for i in found]
            urls += re.findall(r'<res [^>]*>([^<]+)</res>', didl)
            returned = int(re.search(r'<NumberReturned>(\d+)', text).group(1))
            total = int(re.search(r'<TotalMatches>(\d+)', text).group(1))
            start_at += returned
            if returned == 0 or start_at >= total:
                break
    return containers, urls


class MiniDlna:
    def __init__(self, pinned):
        self.port = free_port()
        folder = os.path.join(work, 'minidlna-%d' % self.port)
        os.makedirs(folder)
        conf = os.path.join(folder, 'minidlna.conf')
        with open(conf, 'w') as out:
            out.write('media_dir=%s\ndb_dir=%s/db\nlog_dir=%s\nfriendly_name=MiniDLNA bench\n'
                      'network_interface=d0\nport=%d\ninotify=no\n' % (media, folder, folder,
                                                                         self.port))
        started_scan = time.monotonic()
        self.process = start(['minidlnad', '-S', '-f', conf, '-P', os.path.join(folder, 'pid')],
                             pinned, os.path.join(folder, 'out.log'))
        log = os.path.join(folder, 'minidlna.log')
        wait_until(lambda: 'Scanning %s finished' % media in open(log).read(), 1200,
                   'MiniDLNA scans the folder')
        self.scan_seconds = time.monotonic() - started_scan

    def control(self):
        return 'http://127.0.0.1:%d/ctl/ContentDir' % self.port


def spread(values, fmt='%.3f'):
    return (fmt + ' [' + fmt + '-' + fmt + ']') % (statistics.median(values), min(values),
                                                  max(values))


def load():
    return '/'.join(open('/proc/loadavg').read().split()[:3])


# ---------------------------------------------------------------- stream
def make_movie():
    """A short valid MP4 (so that MiniDLNA lists it), filled up to 100 MB."""
    movie = os.path.join(media, 'movie.mp4')
    run('ffmpeg', '-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i',
        'testsrc=size=320x240:rate=10:duration=2', '-c:v', 'mpeg4', '-movflags', '+faststart',
        movie)
    with open(movie, 'ab') as out:
        block = os.urandom(1 << 20)
        left = STREAM_BYTES - os.path.getsize(movie)
        while left > 0:
            out.write(block[:min(left, len(block))])
            left -= len(block)
    return movie


def nginx_url(pinned):
    port = free_port()
    prefix = os.path.join(work, 'nginx')
    os.makedirs(prefix, exist_ok=True)
    with open(os.path.join(prefix, 'nginx.conf'), 'w') as conf:
        conf.write('''user root;
worker_processes 1;
daemon off;
pid %(p)s/nginx.pid;
error_log %(p)s/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path %(p)s/body;
    proxy_temp_path %(p)s/proxy;
    fastcgi_temp_path %(p)s/fastcgi;
    uwsgi_temp_path %(p)s/uwsgi;
    scgi_temp_path %(p)s/scgi;
    types { video/mp4 mp4; }
    server { listen 127.0.0.1:%(port)d; root %(m)s; }
}
''' % {'p': prefix, 'm': media, 'port': port})
    start(['nginx', '-p', prefix, '-c', os.path.join(prefix, 'nginx.conf')], pinned,
          os.path.join(work, 'nginx.log'))
    wait_until(lambda: socket.create_connection(('127.0.0.1', port), 1).close() is None, 20,
               'nginx answers')
    return 'http://127.0.0.1:%d/movie.mp4' % port


def fetch(url, pinned):
    command = ['curl', '-s', '-o', '/dev/null', '-w', '%{time_total} %{size_download} %{http_code}',
               '--max-time', '60', url]
    if pinned:
        command = ['taskset', '-c', str(cpu)] + command
    seconds, size, code = run(*command).stdout.split()
    if int(size) != STREAM_BYTES or code != '200':
        raise SystemExit('FAIL: %s gave %s bytes, status %s' % (url, size, code))
    return STREAM_BYTES / float(seconds) / 1e6  # MB/s


def stream_run(movie, pinned):
    agent = Agent(args.agent, pinned)
    peer = MiniDlna(pinned)
    urls = {'agent': re.search(r'http://\S+', agent.ovms('url', movie)).group(0),
            'nginx': nginx_url(pinned),
            'minidlna': browse_all(peer.control(), 1)[1][0].replace('10.78.0.1', '127.0.0.1')}
    sides = [('agent', 'agent'), ('agent A/A', 'agent'), ('nginx', 'nginx'),
             ('MiniDLNA', 'minidlna')]
    for _, key in sides:  # warm: the file in the page cache, each server awake
        fetch(urls[key], pinned)
    rates = {name: [] for name, _ in sides}
    rounds = args.rounds or 15
    for r in range(rounds):
        for name, key in sides[r % len(sides):] + sides[:r % len(sides)]:
            rates[name].append(fetch(urls[key], pinned))
    stop_all()
    return rates


def stream():
    movie = make_movie()
    before = load()
    results = [('pinned on CPU %d' % cpu, stream_run(movie, True)),
               ('unpinned', stream_run(movie, False))]
    print('Streaming %d MB over loopback (curl), %d rounds a run, alternating; load %s before, '
          '%s after' % (STREAM_BYTES >> 20, args.rounds or 15, before, load()))
    print('Rates: median of the rounds; ratios: median [least-greatest] of the per-round ratios.')
    print()
    print('| run | agent MB/s | nginx MB/s | MiniDLNA MB/s | agent / nginx | agent / MiniDLNA '
          '| A/A: agent / agent | target | met |')
    print('|---|---|---|---|---|---|---|---|---|')
    for name, rates in results:
        ratio = lambda a, b: [x / y for x, y in zip(rates[a], rates[b])]
        vs_nginx, vs_peer = ratio('agent', 'nginx'), ratio('agent', 'MiniDLNA')
        met = min(statistics.median(vs_nginx), statistics.median(vs_peer)) >= 0.9
        print('| %s | %.0f | %.0f | %.0f | %s | %s | %s | >= 0.90 | %s |' % (
            name, statistics.median(rates['agent']), statistics.median(rates['nginx']),
            statistics.median(rates['MiniDLNA']), spread(vs_nginx), spread(vs_peer),
            spread(ratio('agent', 'agent A/A')), 'yes' if met else 'NO'))


# ---------------------------------------------------------------- catalog
links = [0, None]  # links made so far, the file they are made to now


def make_catalog(files, per_folder=500, name=lambda k: 'Artist %03d' % k):
    """files names in folders of per_folder, each a hard link to one short
    valid MP3 (so that MiniDLNA lists them and the disk holds few files)."""
    source = os.path.join(work, 'tone.mp3')
    if not os.path.exists(source):
        run('ffmpeg', '-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i',
            'sine=frequency=440:duration=0.2', source)
    for i in range(files):
        folder = os.path.join(media, name(i // per_folder))
        if i % per_folder == 0:
            os.makedirs(folder)
        links[0] += 1
        if links[0] % 50000 == 1:  # a file system holds some 65,000 links to one file
            links[1] = source + '.%d' % links[0]
            shutil.copy(source, links[1])
        os.link(links[1], os.path.join(folder, 'Track %06d.mp3' % i))


def system_update_id(agent):
    text = soap(agent.control(), 'GetSystemUpdateID', [])
    return int(re.search(r'<Id>(\d+)</Id>', text).group(1))


def scan_idle(agent):
    return re.search(r':\s*0\b', agent.ovms('scan-state')) is not None


# The changes of the state timed: each (name, what the i-th one does).
CHANGES = (
    ('rename', lambda agent, tag, i: agent.ovms('set-name', 'Bench %s %d' % (tag, i))),
    ('hide / unhide one file', lambda agent, tag, i: agent.ovms(
        'hide' if i % 2 == 1 else 'unhide', os.path.join(media, 'Artist 007', 'Track 003500.mp3'))),
    ('share / unshare a second folder', lambda agent, tag, i: agent.ovms(
        'share' if i % 2 == 1 else 'unshare', extra)),
)


def rebuild_series(agent, tag, change, count):
    """count changes of one kind; each: the time from the request to a new
    SystemUpdateID (the tree built again, or kept), and the agent's CPU
    time per change over the series, the scan each change starts included
    (waited for before the next)."""
    times = []
    cpu_before = cpu_seconds(agent.process.pid)
    for i in range(count):
        before = system_update_id(agent)
        started_at = time.monotonic()
        # Counted per agent, so that a series starts where the last one
        # left the state (a file hidden is shown again next).
        if not hasattr(agent, 'changes'):
            agent.changes = {}
        agent.changes[change] = agent.changes.get(change, 0) + 1
        change(agent, tag, agent.changes[change])
        wait_until(lambda: system_update_id(agent) != before, 120, 'the new SystemUpdateID')
        times.append((time.monotonic() - started_at) * 1000)
        wait_until(lambda: scan_idle(agent), 120, 'the scan after the change')
    return times, (cpu_seconds(agent.process.pid) - cpu_before) * 1000 / count


def catalog():
    make_catalog(args.files)
    os.makedirs(extra)
    for i in range(10):
        shutil.copy(os.path.join(work, 'tone.mp3'), os.path.join(extra, 'Extra %d.mp3' % i))
    before = load()
    memory = []
    sides = [('agent', args.agent), ('MiniDLNA', None), ('agent A/A', args.agent)]
    if args.before:
        sides.append(('before', args.before))
    for name, binary in sides:
        side = Agent(binary, False) if binary else MiniDlna(False)
        started_at = time.monotonic()
        containers, urls = browse_all(side.control())
        browse_seconds = time.monotonic() - started_at
        pid = side.process.pid
        memory.append((name, side.scan_seconds, getattr(side, 'catalog_seconds', None),
                       getattr(side, 'facts_seconds', None), containers, len(set(urls)),
                       browse_seconds, status_kb(pid, 'VmHWM') / 1024,
                       status_kb(pid, 'VmRSS') / 1024))
        stop(side.process)
    print('Catalog of %d files (folders of 500), unpinned; load %s before, %s after' % (
        args.files, before, load()))
    print()
    print('| server | scan (ovms scan --wait) | catalog whole (its log) | media facts after it '
          '| containers browsed | distinct items | Browse of every container | peak RSS '
          '| RSS after | target | met |')
    print('|---|---|---|---|---|---|---|---|---|---|---|')
    for name, scan, whole, facts, containers, items, seconds, peak, rss in memory:
        target = '< 64 MB' if name != 'MiniDLNA' else '-'
        met = ('yes' if peak < 64 and items == args.files else 'NO') if target != '-' else '-'
        print('| %s | %.1f s | %s | %s | %d | %d | %.1f s | %.1f MB | %.1f MB | %s | %s |' % (
            name, scan, '-' if whole is None else '%.1f s' % whole,
            '-' if facts is None else '%.1f s' % facts, containers, items, seconds, peak, rss,
            target, met))
    print()
    count = args.rounds or 10
    sides = [('agent', Agent(args.agent, False))]
    sides.append(('agent A/A', sides[0][1]))
    if args.before:
        sides.append(('before', Agent(args.before, False)))
    results = {}
    for what, change in CHANGES:
        for r in range(3):  # three alternating series of each side
            for name, agent in sides[r % len(sides):] + sides[:r % len(sides)]:
                times, cpu_ms = rebuild_series(agent, '%s%d' % (name[0], r), change, count)
                entry = results.setdefault((what, name), ([], []))
                entry[0].extend(times)
                entry[1].append(cpu_ms)
    print('Changes of the state at %d files, each until GetSystemUpdateID moves on; %d changes '
          'in each of 3 alternating series; load %s' % (args.files, count, load()))
    print()
    print('| change | agent | time to the new SystemUpdateID, median [least-greatest] '
          '| agent CPU per change, its scan included (per series) |')
    print('|---|---|---|---|')
    for (what, name), (times, cpu_ms) in results.items():
        print('| %s | %s | %s ms | %s ms |' % (what, name, spread(times, '%.1f'),
                                               ', '.join('%.1f' % c for c in cpu_ms)))


# ---------------------------------------------------------------- browse
def folder_id(url, title, total):
    """The id of the container titled title holding total children, found
    from "0" breadth first (MiniDLNA's by-folder view or the agent's share)."""
    queue = ['0']
    while queue:
        object_id = queue.pop(0)
        try:
            text = soap(url, 'Browse', [('ObjectID', object_id),
                                        ('BrowseFlag', 'BrowseDirectChildren'), ('Filter', '*'),
                                        ('StartingIndex', 0), ('RequestedCount', 100),
                                        ('SortCriteria', '')])
        except SoapFault:
            continue
        didl = unescape(re.search(r'<Result>(.*)</Result>', text, re.S).group(1))
        for found, attributes, name in re.findall(
                r'<container id="([^"]+)"([^>]*)><dc:title>([^<]*)</dc:title>', didl):
            if name == title and 'childCount="%d"' % total in attributes:
                return unescape(found)
            queue.append(unescape(found))
    raise SystemExit('FAIL: no container "%s" of %d children at %s' % (title, total, url))


def timed_browse(url, object_id, count):
    started_at = time.perf_counter()
    text = soap(url, 'Browse', [('ObjectID', object_id), ('BrowseFlag', 'BrowseDirectChildren'),
                                ('Filter', '*'), ('StartingIndex', 0), ('RequestedCount', count),
                                ('SortCriteria', '')])
    seconds = time.perf_counter() - started_at
    returned = int(re.search(r'<NumberReturned>(\d+)', text).group(1))
    return seconds * 1000, returned


def browse():
    """One Browse of a folder of 10,000, 20,000 and 40,000 items over HTTP,
    as VLC asks (5000) and whole (0), the agent and MiniDLNA in alternating
    rounds, the agent twice (A/A), and with --before another agent binary
    in the same rounds; pinned."""
    sizes = (10000, 20000, 40000)
    for n in sizes:
        make_catalog(n, n, lambda k, n=n: 'Big %d' % n)
    agent, peer = Agent(args.agent, True), MiniDlna(True)
    servers = [('agent', agent.control()), ('minidlna', peer.control())]
    sides = [('agent', agent.control(), 'agent'), ('agent A/A', agent.control(), 'agent'),
             ('MiniDLNA', peer.control(), 'minidlna')]
    if args.before:
        before = Agent(args.before, True)
        servers.append(('before', before.control()))
        sides.append(('before', before.control(), 'before'))
    folders = {(side, n): folder_id(url, 'Big %d' % n, n) for side, url in servers for n in sizes}
    if args.before:  # the same answer, but for the port in its URLs
        for n in sizes:
            mine, theirs = (soap(url, 'Browse', [
                ('ObjectID', folders[(key, n)]), ('BrowseFlag', 'BrowseDirectChildren'),
                ('Filter', '*'), ('StartingIndex', 0), ('RequestedCount', 0),
                ('SortCriteria', '')]).replace(':%d/' % port, ':PORT/').split('<UpdateID>')[0]
                for key, url, port in (('agent', agent.control(), agent.http),
                                       ('before', before.control(), before.http)))
            if mine != theirs:
                raise SystemExit('FAIL: the agent and --before answer %d items differently' % n)
    rounds = args.rounds or 15
    times, given = {}, {}
    for n in sizes:
        for count in (5000, 0):
            for name, url, key in sides:  # warm
                timed_browse(url, folders[(key, n)], count)
            for r in range(rounds):
                turn = r % len(sides)
                for name, url, key in sides[turn:] + sides[:turn]:
                    ms, returned = timed_browse(url, folders[(key, n)], count)
                    if key != 'minidlna' and returned != (count or n):
                        raise SystemExit('FAIL: %s returned %d of %d' % (name, returned, n))
                    times.setdefault((name, n, count), []).append(ms)
                    given[(key, n, count)] = returned
    stop_all()
    print('Browse over HTTP (Python client), BrowseDirectChildren of one folder, pinned on CPU %d;'
          ' %d alternating rounds; load %s' % (cpu, rounds, load()))
    print()
    head = ('| folder | asked | agent ms | A/A agent ms | MiniDLNA ms (items it returned) '
            '| agent / MiniDLNA, time per item | A/A: agent / agent | agent per item |')
    if args.before:
        head += ' before ms | before / MiniDLNA, per item | agent / before |'
    print(head + ' target |')
    print('|---' * (head.count('|') - 1 + 1) + '|')
    for count in (5000, 0):
        for n in sizes:
            a, aa, p = (times[(name, n, count)] for name in ('agent', 'agent A/A', 'MiniDLNA'))
            # Per item: MiniDLNA cuts its answers short (some 4400 items).
            mine, theirs = count or n, given[('minidlna', n, count)]
            ratios = [(x / mine) / (y / theirs) for x, y in zip(a, p)]
            row = '| %d | %s | %s | %s | %s (%d) | %s | %s | %.2f us |' % (
                n, count or 'all', spread(a, '%.1f'), spread(aa, '%.1f'), spread(p, '%.1f'),
                theirs, spread(ratios), spread([x / y for x, y in zip(a, aa)]),
                statistics.median(a) * 1000 / mine)
            if args.before:
                b = times[('before', n, count)]
                row += ' %s | %s | %s |' % (
                    spread(b, '%.1f'), spread([(x / mine) / (y / theirs) for x, y in zip(b, p)]),
                    spread([x / y for x, y in zip(a, b)]))
            print(row + ' %s |' % ('< 50 ms' if (n, count) == (10000, 5000) else '-'))


try:
    {'stream': stream, 'catalog': catalog, 'browse': browse}[args.what]()
finally:
    stop_all()
    shutil.rmtree(work, ignore_errors=True)
