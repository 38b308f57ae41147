"""The control panel in a real browser: headless Chromium driven by Selenium
against `ovms panel` and the reference agent, with generated media.

    python3 browser_test.py --ovms PATH --agent PATH --shots DIR [--wine BUILD_DIR]

With --wine, ovms.exe and ovms-agent.exe run under Wine and the Linux
browser talks to them over the loopback address.  Every state of the page
is written as a screenshot into --shots, named by the state, and checked
with axe-core there.
"""
import argparse
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media  # noqa: E402

ARGS = None
WAIT = 30  # seconds for anything the page shows after an action


def find_program(name, setting):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise unittest.SkipTest(f'{name} not found (install it or set {setting})')
    return path


class Processes:
    """The agent and the panel, native or under Wine, with their logs."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.env = dict(os.environ)
        self.wine = ARGS.wine is not None
        if self.wine:
            root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..', '..'))
            self.runner = ['sh', os.path.join(root, 'cmake', 'wine-run.sh')]
            self.env['OVMS_WINE_BUILD_DIR'] = ARGS.wine
            self.env.setdefault('WINEPREFIX', os.path.join(ARGS.wine, 'wineprefix'))
        else:
            self.runner = []
            self.env['OVMS_ROOT'] = os.path.join(tmp, 'root')
            os.makedirs(self.env['OVMS_ROOT'], exist_ok=True)
        self.agent = None
        self.panel = None
        self.agent_runs = 0

    def host_path(self, path):
        if not self.wine:
            return path
        out = subprocess.run(['winepath', '-w', path], env=self.env, capture_output=True,
                             text=True, timeout=60)
        return out.stdout.strip()

    def _start(self, command, log_name, ready, timeout):
        log_path = os.path.join(self.tmp, log_name)
        log = open(log_path, 'w')
        process = subprocess.Popen(self.runner + command, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, env=self.env, cwd=self.tmp)
        deadline = time.time() + timeout
        while time.time() < deadline:
            with open(log_path) as text:
                found = re.search(ready, text.read())
            if found:
                return process, found
            if process.poll() is not None:
                break
            time.sleep(0.1)
        with open(log_path) as text:
            raise AssertionError(f'{command[0]} did not start:\n{text.read()}')

    def start_agent(self, reset):
        self.agent_runs += 1
        command = [ARGS.agent, '--scan-delay-ms', '400'] + (['--reset'] if reset else [])
        self.agent, _ = self._start(command, f'agent{self.agent_runs}.log', r'listening on port',
                                    120 if self.wine else 20)

    def stop_agent(self):
        if self.agent and self.agent.poll() is None:
            self.agent.send_signal(signal.SIGTERM)
            try:
                self.agent.wait(20)
            except subprocess.TimeoutExpired:
                self.agent.kill()
                self.agent.wait(10)
        self.agent = None

    def start_panel(self):
        self.panel, found = self._start([ARGS.ovms, 'panel', '--port', '0'], 'panel.log',
                                        r'(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))',
                                        120 if self.wine else 20)
        return found.group(1), int(found.group(2)), found.group(3)

    def stop_panel(self):
        if self.panel and self.panel.poll() is None:
            self.panel.send_signal(signal.SIGTERM)
            try:
                return self.panel.wait(30)
            except subprocess.TimeoutExpired:
                self.panel.kill()
                self.panel.wait(10)
        return None


def chromium():
    binary = find_program('chromium', 'CHROMIUM')
    driver = find_program('chromedriver', 'CHROMEDRIVER')
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    profile = tempfile.mkdtemp(prefix='panel-chromium-')
    for flag in ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', f'--user-data-dir={profile}', '--window-size=1280,1000',
                 '--autoplay-policy=no-user-gesture-required', '--mute-audio']:
        options.add_argument(flag)
    if hasattr(os, 'geteuid') and os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium refuses to start as root without it
    browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    browser.set_script_timeout(WAIT)
    return browser, profile


class ForeignPage(http.server.BaseHTTPRequestHandler):
    """Another web page on this machine, which tries to drive the panel."""
    page = b''

    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.end_headers()
        self.wfile.write(self.page)

    def log_message(self, *args):
        pass


class PanelInBrowser(unittest.TestCase):
    """One session, step by step, as a user would go: the steps build on
    each other and run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='panel-test-')
        os.makedirs(ARGS.shots, exist_ok=True)
        # The folder holds this run's pictures only.
        for name in os.listdir(ARGS.shots):
            if name.endswith('.png'):
                os.remove(os.path.join(ARGS.shots, name))
        cls.media = os.path.join(cls.tmp, 'media')
        os.makedirs(os.path.join(cls.media, 'music', 'private'))
        os.makedirs(os.path.join(cls.media, 'photos'))
        media.write_wav(os.path.join(cls.media, 'music', 'tone.wav'))
        media.write_png(os.path.join(cls.media, 'music', 'cover.png'), tint=(200, 40, 40))
        media.write_wav(os.path.join(cls.media, 'music', 'private', 'secret.wav'), seconds=0.5)
        media.write_png(os.path.join(cls.media, 'photos', 'beach.png'), tint=(20, 160, 220))
        cls.proc = Processes(cls.tmp)
        cls.proc.start_agent(reset=True)
        cls.url, cls.port, cls.token = cls.proc.start_panel()
        cls.share = cls.proc.host_path(cls.media)
        cls.browser, cls.profile = chromium()
        # As `ovms panel --open` opens it: the address without the token,
        # which the page asks for.  A failure here ends what was started
        # (unittest does not call tearDownClass after a failed setUpClass).
        try:
            cls.browser.get(f'http://127.0.0.1:{cls.port}/')
            WebDriverWait(cls.browser, WAIT).until(lambda b: b.find_elements(By.ID, 'token'))
            cls.browser.find_element(By.ID, 'token').send_keys(cls.token)
            cls.browser.find_element(By.ID, 'enter').click()
            WebDriverWait(cls.browser, WAIT).until(
                lambda b: 'token=' + cls.token in b.current_url)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        browser = getattr(cls, 'browser', None)
        if browser:
            browser.quit()
        if hasattr(cls, 'proc'):
            status = cls.proc.stop_panel()
            cls.proc.stop_agent()
            if not cls.proc.wine and status not in (0, None):
                with open(os.path.join(cls.tmp, 'panel.log')) as log:
                    print(f'ovms panel ended with {status}:\n{log.read()}', file=sys.stderr)
                cls.panel_failed = True
        if hasattr(cls, 'profile'):
            shutil.rmtree(cls.profile, ignore_errors=True)
        if os.environ.get('PANEL_KEEP') is None:
            shutil.rmtree(cls.tmp, ignore_errors=True)

    # ---------------------------------------------------------- helpers
    def shot(self, name):
        """A picture of the page as it is, named by its state, and axe-core's
        findings in that state."""
        path = os.path.join(ARGS.shots, name + '.png')
        self.browser.save_screenshot(path)
        if not name.startswith('failed-'):
            self.axe(name)
        return path

    # Every state that gets a screenshot is checked with axe-core too; the
    # last step reports them all.
    axe_found = {}
    # The states each run must show, each with its picture.
    STATES = ['server-running', 'scanning', 'scan-idle', 'scan-paused', 'server-stopped',
              'error-shown', 'error-dismissed', 'agent-gone', 'agent-back', 'panel-gone',
              'ten-thousand-files', 'folder-picker', 'phone-first-screen']

    def axe(self, state):
        source = axe_source()
        violations = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            if (typeof axe === 'undefined') eval(arguments[0]);
            axe.run(document, {resultTypes: ['violations']}).then((r) => done(r.violations.map(
              (v) => ({id: v.id, impact: v.impact, nodes: v.nodes.length,
                       target: v.nodes.length ? v.nodes[0].target.join(' ') : ''}))))
              .catch((e) => done([{id: 'axe-error', impact: 'critical', nodes: 0,
                                   target: String(e)}]));""", source)
        PanelInBrowser.axe_found[state] = violations

    def until(self, condition, what, seconds=WAIT, shown=None):
        """Waits for condition; on a time-out, fails with a picture, the
        programs' logs and what shown() says the page showed instead."""
        try:
            return WebDriverWait(self.browser, seconds, poll_frequency=0.1).until(
                lambda _: condition())
        except TimeoutException:
            self.shot('failed-' + re.sub(r'\W+', '-', what))
            instead = f'\nthe page showed: {shown()}' if shown else ''
            self.fail(f'timed out waiting for {what}{instead}\n{self.logs()}')

    def logs(self):
        """The programs' logs, for a failure's report."""
        text = ''
        for name in sorted(os.listdir(self.tmp)):
            if name.endswith('.log'):
                with open(os.path.join(self.tmp, name), errors='replace') as log:
                    text += f'---- {name} (last lines)\n' + ''.join(log.readlines()[-40:])
        return text

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def unreachable(self, why):
        """The page with the agent or the panel program gone: it says so,
        knows no state any more, and only the buttons that work without
        them (clearing the event list) are enabled.  None when so; what the
        page shows instead, otherwise."""
        seen = self.browser.execute_script("""
            const text = (id) => document.getElementById(id).textContent;
            return {banner: document.getElementById('banner').hidden ? '' : text('banner-title'),
                    agent_line: text('agent-line'), server: text('server-state'),
                    scan: text('scan-state'), found: text('scan-found'),
                    bar: !document.getElementById('scan-progress').hidden,
                    greyed: document.body.classList.contains('offline'),
                    enabled: [...document.querySelectorAll('main button')]
                      .filter((b) => !b.disabled).map((b) => b.id || b.textContent)};""")
        who = 'agent' if 'agent' in why else 'panel'
        wanted = {'banner': f'The {who} is not reachable.', 'server': f'unknown ({why})',
                  'scan': 'unknown', 'found': f'Not known while {why}.', 'bar': False,
                  'greyed': True, 'enabled': ['events-clear']}
        shown = {key: seen[key] for key in wanted}
        if shown != wanted or 'Connected' in seen['agent_line'] or \
                'not reachable' not in seen['agent_line']:
            return seen
        return None

    def api(self, path, method='GET', body=None, headers=None, token=True):
        url = f'http://127.0.0.1:{self.port}{path}'
        request_headers = {'Host': f'127.0.0.1:{self.port}'}
        if token and method == 'GET':
            url += ('&' if '?' in url else '?') + 'token=' + self.token
        elif token:
            request_headers['X-Panel-Token'] = self.token
        request_headers.update(headers or {})
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(url, data=data, method=method, headers=request_headers)
        try:
            with urllib.request.urlopen(request, timeout=30) as response:
                return response.status, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def server_state(self):
        status, body = self.api('/api/status')
        self.assertEqual(status, 200)
        return json.loads(body)['server'].get('text')

    # ---------------------------------------------------------- steps
    def test_01_page_connects_and_starts_the_server(self):
        self.until(lambda: 'Connected' in self.text('agent-line'), 'the agent line')
        self.until(lambda: self.text('udn').startswith('uuid:'), 'the UDN')
        # The agent of this test announces on no network: the page says so,
        # from the interfaces the agent keeps.
        self.until(lambda: self.text('upnp-interfaces').startswith('this machine only'),
                   'the UPnP interfaces')
        self.browser.find_element(By.ID, 'server-start').click()
        self.until(lambda: self.text('server-state') == 'running', 'the server to run')
        self.shot('server-running')

    def test_02_share_a_folder_and_see_it_listed(self):
        path = self.browser.find_element(By.ID, 'share-path')
        path.send_keys(self.share)
        self.browser.find_element(By.ID, 'share-exclusions').send_keys('music/private')
        path.send_keys(Keys.ENTER)  # the form is sent from the keyboard
        items = lambda: self.browser.find_elements(By.CSS_SELECTOR, '#folder-list li')
        self.until(lambda: any(self.share in item.text for item in items()), 'the folder listed')
        listed = items()[0].text
        self.assertIn('Left out:', listed)
        self.assertIn('private', listed)
        self.shot('folder-shared')

    def test_03_scan_reaches_idle_with_its_count(self):
        # tone.wav, cover.png, beach.png; the private folder is left out.
        # (The scan lasts about a second, too short to be sure of a look at
        # it running: the page running a scan is seen with 10,003 files.)
        self.until(lambda: self.text('scan-state') == 'idle' and
                   self.text('scan-found') == 'Scan done: 3 files found.', 'the scan and its count',
                   60, shown=lambda: self.text('scan-found'))
        self.assertTrue(self.browser.find_element(By.ID, 'scan-pause').get_attribute('disabled'),
                        'no pause for a scan that does not run')
        self.assertTrue(self.browser.find_element(By.ID, 'scan-resume').get_attribute('disabled'))
        # No bar when idle: a full one would say that something is complete.
        self.assertFalse(self.browser.find_element(By.ID, 'scan-progress').is_displayed())
        self.shot('scan-idle')

    def test_04_a_1001_event_appears_live(self):
        lines = lambda: self.browser.find_elements(By.CSS_SELECTOR, '#event-log li[data-type="1001"]')
        self.until(lambda: len(lines()) == 3, 'three 1001 events')
        text = ' '.join(line.text for line in lines())
        self.assertIn('MS_EVENT_PATH_1', text)
        self.assertIn('OnNotifyPath1', text)
        self.assertIn('kind: audio', text)
        self.assertIn('tone.wav', text)
        self.assertNotIn('secret.wav', text)
        # And one sent now, while the page is open, arrives without a reload.
        status, body = self.api('/api/status')
        before = len(lines())
        self.assertEqual(status, 200)
        self.proc_event()
        self.until(lambda: len(lines()) == before + 1, 'the event sent now')
        self.assertIn('live-check', lines()[-1].text)
        self.shot('events')

    def proc_event(self):
        """The agent's extension 6 sends an event to every client."""
        command = [ARGS.ovms, 'ext', '6', '1001,2,' + self.proc.host_path('/live-check.mp4')]
        out = subprocess.run(self.proc.runner + command, env=self.proc.env, capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_05_media_browser_shows_thumbnails_size_and_type(self):
        items = lambda: self.browser.find_elements(By.CSS_SELECTOR, '#media-list li')
        self.until(lambda: len(items()) == 3, 'three media files')
        def thumbnails_loaded():
            return self.browser.execute_script("""
                const imgs = [...document.querySelectorAll('#media-list img.thumb')];
                return imgs.length === 3 && imgs.every(i => i.complete && i.naturalWidth === 48);""")
        self.until(thumbnails_loaded, 'three thumbnails')
        tone = [item for item in items() if item.get_attribute('data-path').endswith('tone.wav')][0]
        self.assertIn('audio/wav', tone.text)
        size = os.path.getsize(os.path.join(self.media, 'music', 'tone.wav'))
        self.assertIn(f'{size / 1024:.1f} KiB', tone.text)
        alt = tone.find_element(By.CSS_SELECTOR, 'img.thumb').get_attribute('alt')
        self.assertEqual(alt, 'Thumbnail of tone.wav')
        # The thumbnail is the cover picture beside the file, as the agent took it.
        status, body = self.api('/api/thumbnail?path=' +
                                urllib.request.quote(tone.get_attribute('data-path')))
        self.assertEqual(status, 200)
        with open(os.path.join(self.media, 'music', 'cover.png'), 'rb') as cover:
            self.assertEqual(body, cover.read())
        self.shot('media')
        # The whole page at once, as docs/panel.png shows it.
        height = self.browser.execute_script('return document.documentElement.scrollHeight')
        tall = min(max(height, 1000), 2400)
        before = self.browser.execute_script('return window.innerHeight')
        self.browser.set_window_size(1280, tall)
        self.until(lambda: tall == 1000 or
                   self.browser.execute_script('return window.innerHeight') > before,
                   'the taller window')
        self.shot('overview')
        self.browser.set_window_size(1280, 1000)

    def test_06_play_a_file_to_its_end_with_a_seek(self):
        tone = [item for item in self.browser.find_elements(By.CSS_SELECTOR, '#media-list li')
                if item.get_attribute('data-path').endswith('tone.wav')][0]
        tone.find_element(By.CSS_SELECTOR, 'button.open').click()
        self.until(lambda: self.browser.find_elements(By.CSS_SELECTOR, 'audio#player-media'),
                   'the audio element')
        result = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const audio = document.getElementById('player-media');
            const report = {src: audio.src};
            audio.addEventListener('error', () => done({error: audio.error && audio.error.code}));
            const whenReady = (then) => audio.readyState >= 1 ? then() :
              audio.addEventListener('loadedmetadata', then, {once: true});
            whenReady(() => {
              report.duration = audio.duration;
              audio.pause();
              audio.addEventListener('seeked', () => {
                report.seekedTo = audio.currentTime;
                audio.addEventListener('ended', () => { report.ended = true; done(report); },
                                       {once: true});
                audio.play().catch((e) => done({error: String(e)}));
              }, {once: true});
              audio.currentTime = 0.75;  // served by a Range request
            });""")
        self.assertNotIn('error', result, result)
        self.assertTrue(result['src'].startswith('http://127.0.0.1:'), result)
        self.assertAlmostEqual(result['duration'], 1.5, delta=0.05)
        self.assertAlmostEqual(result['seekedTo'], 0.75, delta=0.05)
        self.assertTrue(result['ended'])
        self.shot('played')
        # The player stays in view while the list is looked through: on a
        # screen too short for the list and the player below it, the player
        # keeps to the bottom of the window.
        before = self.browser.execute_script('return window.innerHeight')
        self.browser.set_window_size(1280, 700)
        try:
            self.until(lambda: self.browser.execute_script('return window.innerHeight') < before,
                       'the shorter window')
            player, list_bottom, height = self.browser.execute_script("""
                document.getElementById('media-heading').scrollIntoView({block: 'start'});
                const player = document.getElementById('player').getBoundingClientRect();
                return [[player.top, player.bottom],
                        document.getElementById('media-scroll').getBoundingClientRect().bottom,
                        window.innerHeight];""")
            self.assertGreater(list_bottom, height - 60, 'the list alone fills the window')
            self.assertLessEqual(player[1], height + 1, f'the player in view: {player} of {height}')
            self.assertGreaterEqual(player[0], 0)
            self.shot('player-in-view')
        finally:
            self.browser.set_window_size(1280, 1000)

    def test_07_remove_the_folder(self):
        label = f'Remove the shared folder {self.share}'
        buttons = [button for button in
                   self.browser.find_elements(By.CSS_SELECTOR, '#folder-list button')
                   if button.get_attribute('aria-label') == label]
        self.assertEqual(len(buttons), 1, label)
        button = buttons[0]
        button.send_keys(Keys.ENTER)  # from the keyboard
        self.until(lambda: not self.browser.find_elements(By.CSS_SELECTOR, '#folder-list li'),
                   'the folder to go')
        self.assertTrue(self.browser.find_element(By.ID, 'folder-empty').is_displayed())
        self.until(lambda: not self.browser.find_elements(By.CSS_SELECTOR, '#media-list li'),
                   'the media list to empty')
        self.shot('folder-removed')

    def test_08_requests_without_token_or_from_elsewhere_are_refused(self):
        cases = [
            ('no token', '/api/status', 'GET', None, {}, False),
            ('a wrong token', '/api/status?token=' + '0' * 32, 'GET', None, {}, False),
            ('a foreign Origin', '/api/status', 'GET', None, {'Origin': 'http://evil.example'}, True),
            ('a rebinding Host', '/api/status', 'GET', None, {'Host': f'evil.example:{self.port}'}, True),
            ('a change without the header token', f'/api/server?token={self.token}', 'POST',
             {'action': 'stop'}, {}, False),
            ('a change from a foreign Origin', '/api/server', 'POST', {'action': 'stop'},
             {'Origin': 'http://127.0.0.1:1'}, True),
        ]
        for what, path, method, body, headers, token in cases:
            status, text = self.api(path, method, body, headers, token)
            self.assertEqual(status, 403, what)
            self.assertIn(b'Refused', text, what)
        self.assertEqual(self.server_state(), 'running')

        # Another page of this machine that knows the token still cannot
        # make the browser stop the server.
        ForeignPage.page = f"""<!doctype html><title>foreign</title><script>
          window.results = [];
          const panel = 'http://127.0.0.1:{self.port}';
          fetch(panel + '/api/server?token={self.token}', {{method: 'POST', mode: 'no-cors',
                body: '{{"action":"stop"}}', headers: {{'Content-Type': 'text/plain'}}}})
            .then(() => results.push('no-cors sent'), (e) => results.push('no-cors failed'));
          fetch(panel + '/api/server', {{method: 'POST', body: '{{"action":"stop"}}',
                headers: {{'X-Panel-Token': '{self.token}', 'Content-Type': 'application/json'}}}})
            .then(() => results.push('cors read'), (e) => results.push('cors blocked'));
          fetch(panel + '/api/status?token={self.token}')
            .then((r) => r.text()).then(() => results.push('status read'),
                                        () => results.push('status blocked'));
        </script>""".encode()
        foreign = http.server.ThreadingHTTPServer(('127.0.0.1', 0), ForeignPage)
        threading.Thread(target=foreign.serve_forever, daemon=True).start()
        try:
            self.browser.get(f'http://127.0.0.1:{foreign.server_address[1]}/')
            self.until(lambda: len(self.browser.execute_script('return results')) == 3,
                       'the foreign page\'s requests')
            results = self.browser.execute_script('return results')
        finally:
            foreign.shutdown()
        self.assertIn('cors blocked', results)
        self.assertIn('status blocked', results)
        self.assertEqual(self.server_state(), 'running')
        self.browser.get(self.url)
        self.until(lambda: 'Connected' in self.text('agent-line'), 'the page again')

    def test_09_banner_when_the_agent_goes_and_recovery_when_back(self):
        self.proc.stop_agent()
        banner = lambda: self.browser.find_element(By.ID, 'banner')
        self.until(lambda: banner().is_displayed(), 'the banner')
        self.assertIn('agent is not reachable', banner().text)
        why = 'the agent is not reachable'
        self.until(lambda: self.unreachable(why) is None,
                   'the page to say so and grey what cannot work',
                   shown=lambda: self.unreachable(why))
        self.shot('agent-gone')
        self.proc.start_agent(reset=False)
        self.until(lambda: not banner().is_displayed(), 'the banner to go', 60)
        self.until(lambda: self.text('server-state') == 'running', 'the state again')
        # Registered again: events reach the page from the new agent.
        before = len(self.browser.find_elements(By.CSS_SELECTOR, '#event-log li[data-type="1001"]'))
        self.proc_event()
        self.until(lambda: len(self.browser.find_elements(
            By.CSS_SELECTOR, '#event-log li[data-type="1001"]')) == before + 1,
            'an event from the agent that came back')
        # An error a refresh met while the agent was away goes with the outage.
        self.until(lambda: not self.browser.find_element(By.ID, 'problem').is_displayed(),
                   'no error left from the outage')
        self.shot('agent-back')

    def test_10_usable_by_keyboard_and_readable_narrow(self):
        unlabelled = self.browser.execute_script("""
            const bad = [];
            for (const el of document.querySelectorAll('input, textarea, select'))
              if (!el.labels || el.labels.length === 0) bad.push(el.id);
            for (const b of document.querySelectorAll('button'))
              if (!(b.getAttribute('aria-label') || b.textContent.trim())) bad.push(b.outerHTML);
            return bad;""")
        self.assertEqual(unlabelled, [])
        # Tab goes through the page in reading order, from the skip link on:
        # the skip link is the first thing that takes the focus, and Tab
        # goes on from it.  (Tab from a blurred page would start where the
        # focus last was, which the earlier steps leave anywhere.)
        first = self.browser.execute_script("""
            const all = document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]');
            for (const el of all)
              if (!el.disabled && el.tabIndex >= 0 && el.offsetParent !== null)
                return el.textContent.trim() || el.id;
            return '';""")
        self.assertEqual(first, 'Skip to the panel')
        self.browser.execute_script("window.scrollTo(0, 0); document.querySelector('a.skip').focus();")
        order = [self.browser.switch_to.active_element.text]
        for _ in range(5):
            self.browser.switch_to.active_element.send_keys(Keys.TAB)
            order.append(self.browser.switch_to.active_element.get_attribute('id') or
                         self.browser.switch_to.active_element.text)
        # The server runs, so Start is disabled and not in the order; the
        # shares come right after the server's state, their list first (it
        # scrolls from the keyboard, with or without buttons in it).
        self.assertEqual(order[:4], ['Skip to the panel', 'server-stop', 'folder-scroll',
                                     'share-path'], order)
        self.browser.set_window_size(360, 800)
        self.until(lambda: self.browser.execute_script('return window.innerWidth') <= 360,
                   'the narrow window')
        width = self.browser.execute_script('return document.documentElement.scrollWidth')
        self.assertLessEqual(width, 360, 'nothing is wider than a 360 px screen')
        self.shot('narrow-360')
        self.browser.set_window_size(1280, 1000)

    def test_11_errors_are_shown_with_meaning_and_what_to_do(self):
        path = self.browser.find_element(By.ID, 'share-path')
        path.clear()
        path.send_keys(self.proc.host_path(os.path.join(self.tmp, 'missing')))
        path.send_keys(Keys.ENTER)
        problem = lambda: self.browser.find_element(By.ID, 'problem')
        self.until(lambda: problem().is_displayed(), 'the error')
        self.assertIn('ShareFolder failed', self.text('problem-title'))
        self.assertIn('agent status 405', self.text('problem-title'))
        self.assertIn('not a folder', self.text('problem-meaning'))
        self.assertTrue(self.text('problem-action').startswith('What to do:'))
        self.assertEqual(self.browser.switch_to.active_element.get_attribute('id'), 'problem')
        self.shot('error-shown')
        self.browser.find_element(By.ID, 'problem-close').click()
        self.assertFalse(problem().is_displayed())
        # The focus goes back to where the user was.
        self.assertEqual(self.browser.switch_to.active_element.get_attribute('id'), 'share-path')
        self.shot('error-dismissed')

    def test_12_rename_switch_logs_and_count_a_scan_alone(self):
        name = self.browser.find_element(By.ID, 'name-input')
        # A status refresh between the clear and the typing leaves the
        # emptied field alone (the clear leaves the field without focus).
        name.clear()
        self.browser.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'window.ovmsPanel.refreshStatus().then(() => done(), () => done());')
        self.assertEqual(name.get_attribute('value'), '')
        name.send_keys('Living room \u2713')
        self.assertEqual(name.get_attribute('value'), 'Living room \u2713')
        name.send_keys(Keys.ENTER)
        status = lambda: json.loads(self.api('/api/status')[1])
        self.until(lambda: status()['name'].get('value') == 'Living room \u2713', 'the new name')
        self.browser.find_element(By.ID, 'log-streaming').click()
        self.browser.find_element(By.ID, 'log-apply').click()
        self.until(lambda: status()['logs'].get('streaming') is True, 'the streaming log on')
        self.assertFalse(status()['logs']['discovery'])
        # The folder shared again, nothing left out now: its scan is counted
        # alone (four files), whatever the page saw before (earlier scans,
        # the test events of the steps before, an agent restarted).
        path = self.browser.find_element(By.ID, 'share-path')
        path.clear()
        path.send_keys(self.share)
        path.send_keys(Keys.ENTER)
        self.until(lambda: self.text('scan-state') == 'idle' and
                   self.text('scan-found') == 'Scan done: 4 files found.',
                   'the count of this scan', 60, shown=lambda: self.text('scan-found'))

    def test_15_event_streams_are_bounded_and_given_back(self):
        def open_stream():
            connection = http.client.HTTPConnection('127.0.0.1', self.port, timeout=30)
            connection.request('GET', f'/api/events?token={self.token}',
                               headers={'Host': f'127.0.0.1:{self.port}'})
            return connection, connection.getresponse()
        # The page holds one stream; seven more fit, the ninth does not.
        opened = [open_stream() for _ in range(7)]
        try:
            for _, response in opened:
                self.assertEqual(response.status, 200)
                self.assertEqual(response.getheader('Content-Type'),
                                 'text/event-stream; charset=utf-8')
            extra, response = open_stream()
            self.assertEqual(response.status, 503)
            response.close()
            extra.close()
        finally:
            for connection, response in opened:
                response.close()  # the response holds the socket too
                connection.close()
        # Closed streams give their places back: the panel sees a closed
        # stream within a second.
        def one_more():
            connection, response = open_stream()
            status = response.status
            response.close()
            connection.close()
            return status == 200
        self.until(one_more, 'a place for a new stream', 10)
        # A resume point past the largest sequence number is no error: the
        # stream begins as a new one does (once the places of the streams
        # closed before are given back).
        def resumed(resume):
            connection = http.client.HTTPConnection('127.0.0.1', self.port, timeout=30)
            try:
                connection.request('GET', f'/api/events?token={self.token}',
                                   headers={'Host': f'127.0.0.1:{self.port}',
                                            'Last-Event-ID': resume})
                response = connection.getresponse()
                answer = (response.status, response.readline() if response.status == 200 else b'')
                response.close()
                return answer
            finally:
                connection.close()
        for resume in ('9' * 19, '9' * 20, '18446744073709551616'):
            answers = []
            self.until(lambda: answers.append(resumed(resume)) or answers[-1][0] != 503,
                       f'a place for a stream resumed at {resume}', 10)
            self.assertEqual(answers[-1], (200, b'retry: 2000\n'), resume)

    def test_14_hide_a_file(self):
        beach = self.proc.host_path(os.path.join(self.media, 'photos', 'beach.png'))
        field = self.browser.find_element(By.ID, 'hide-path')
        field.send_keys(beach)
        field.send_keys(Keys.ENTER)
        def beach_meta():
            # In one script: the list is drawn anew while the test reads it.
            return self.browser.execute_script("""
                for (const item of document.querySelectorAll('#media-list li'))
                  if (item.dataset.path === arguments[0])
                    return item.querySelector('.meta').textContent;
                return '';""", beach)
        self.until(lambda: beach_meta().startswith('Not served'), 'the hidden file marked')
        status, body = self.api('/api/resource?path=' + urllib.request.quote(beach))
        self.assertEqual(json.loads(body)['resource']['result'], 404)
        self.shot('file-hidden')
        # Refused by the panel itself, the agent not asked: a file of an
        # excluded folder, and paths with a zero byte after a file that exists.
        secret = self.proc.host_path(os.path.join(self.media, 'music', 'private', 'secret.wav'))
        status, text = self.api('/api/folders/add', 'POST',
                                {'path': self.share, 'exclusions': ['music/private']})
        self.assertEqual(status, 200, text)
        cases = [
            ('a file of an excluded folder', '/api/resource?path=' + urllib.request.quote(secret),
             'GET', None, b'not a media file of a shared folder'),
            ('a zero byte in a path', '/api/resource?path=' + urllib.request.quote(beach) +
             '%00.png', 'GET', None, b'Bad Request'),  # refused by the server's parser
            ('a zero byte in a path to hide', '/api/hide', 'POST', {'path': beach + '\0.png'},
             b'hide'),
        ]
        for what, path, method, body, words in cases:
            status, text = self.api(path, method, body)
            self.assertEqual(status, 400, what)
            self.assertIn(words, text, what)

    def test_13_bad_requests_are_refused_with_a_reason(self):
        cases = [
            ('a path with a line break', '/api/folders/add', 'POST',
             {'path': self.share + '\nFunction: StopMediaServer'}, 400, b'one line'),
            ('an exclusion holding the separator', '/api/folders/add', 'POST',
             {'path': self.share, 'exclusions': ['a|b']}, 400, b"'|'"),
            ('a path longer than a request holds', '/api/hide', 'POST', {'path': 'x' * 1024}, 400,
             b'hide'),
            ('no JSON', '/api/server', 'POST', None, 400, b'start or stop'),
            ('an unknown action', '/api/server', 'POST', {'action': 'reboot'}, 400,
             b'start or stop'),
            ('a file outside the shared folders', '/api/resource?path=' +
             urllib.request.quote(self.proc.host_path('/etc/passwd')), 'GET', None, 400,
             b'not a media file of a shared folder'),
            ('a thumbnail never made', '/api/thumbnail?path=%2Fnothing.png', 'GET', None, 404,
             b'no thumbnail'),
            ('an unknown page', '/api/nothing', 'GET', None, 404, b'no such page'),
            ('an unknown method', '/api/status', 'PUT', {'x': 1}, 405, b'method'),
            ('a body too large', '/api/name', 'POST', {'name': 'n' * 70000}, 413, b'Too Large'),
        ]
        for what, path, method, body, expected, words in cases:
            status, text = self.api(path, method, body)
            self.assertEqual(status, expected, what)
            self.assertIn(words, text, what)
        self.assertEqual(self.server_state(), 'running')
        # The server is untouched by all of them, and the name too.
        self.assertEqual(json.loads(self.api('/api/status')[1])['name']['value'], 'Living room \u2713')

    def test_16_feedback_success_clears_an_old_error_and_controls_follow_the_state(self):
        self.until(lambda: self.text('server-state') == 'running', 'the server running')
        self.assertFalse(self.browser.find_element(By.ID, 'server-stop').get_attribute('disabled'))
        self.assertTrue(self.browser.find_element(By.ID, 'server-start').get_attribute('disabled'))
        path = self.browser.find_element(By.ID, 'share-path')
        path.clear()
        path.send_keys(self.proc.host_path(os.path.join(self.tmp, 'missing')))
        path.send_keys(Keys.ENTER)
        problem = lambda: self.browser.find_element(By.ID, 'problem')
        self.until(lambda: problem().is_displayed(), 'the error')
        path = self.browser.find_element(By.ID, 'share-path')
        path.clear()
        path.send_keys(self.share)
        path.send_keys(Keys.ENTER)
        self.until(lambda: not problem().is_displayed(), 'the old error to go after a success')
        status = self.browser.find_element(By.ID, 'status-line')
        self.assertEqual(status.get_attribute('role'), 'status')
        self.until(lambda: status.text == self.share + ' is shared.', 'the success confirmed')
        # A button is disabled while its request runs.
        running = self.browser.execute_script("""
            const stop = document.getElementById('server-stop');
            stop.click();
            return stop.disabled;""")
        self.assertTrue(running)
        self.until(lambda: self.text('server-state') == 'stopped', 'the server stopped')
        self.until(lambda: self.browser.find_element(By.ID, 'server-stop').get_attribute('disabled')
                   and not self.browser.find_element(By.ID, 'server-start').get_attribute('disabled'),
                   'Stop disabled and Start enabled while stopped')
        self.assertEqual(status.text, 'The server is stopped.')
        self.shot('server-stopped')
        self.browser.find_element(By.ID, 'server-start').click()
        self.until(lambda: self.text('server-state') == 'running', 'the server running again')

    def test_17_ten_thousand_files_page_filter_and_natural_order(self):
        big = os.path.join(self.tmp, 'big')
        for d in range(100):
            folder = os.path.join(big, 'd%02d' % d)
            os.makedirs(folder)
            for f in range(100):
                open(os.path.join(folder, 't%02d.mp3' % f), 'wb').close()
        os.makedirs(os.path.join(big, 'zz'))
        for name in ('song10.mp3', 'song2.mp3', 'Song1.mp3'):
            open(os.path.join(big, 'zz', name), 'wb').close()
        path = self.browser.find_element(By.ID, 'share-path')
        path.clear()
        path.send_keys(self.proc.host_path(big))
        path.send_keys(Keys.ENTER)
        # The agent pauses after every file it finds: this scan runs far
        # longer than the test, so the page shows it running from here on.
        self.until(lambda: self.text('scan-state') == 'scanning' and
                   self.text('scan-found').startswith('Scanning: '), 'the scan running',
                   shown=lambda: (self.text('scan-state'), self.text('scan-found')))
        self.assertTrue(self.browser.execute_script(
            "const bar = document.getElementById('scan-progress');"
            "return !bar.hidden && !bar.hasAttribute('value');"),
            'the bar shows work of an unknown length')
        self.shot('scanning')
        self.assertEqual(self.text('scan-state'), 'scanning', 'still running after the picture')
        self.pause_and_resume()
        count = lambda: self.text('media-count')
        def listed():
            found = re.search(r'of (\d+)\.', count())
            return found is not None and int(found.group(1)) >= 10003
        self.until(listed, 'the 10,003 files listed', 120)
        items = self.browser.find_elements(By.CSS_SELECTOR, '#media-list li')
        self.assertLessEqual(len(items), 100, 'one page of the list is in the page')
        self.shot('ten-thousand-files')
        self.details_follow_the_scroll()
        self.own_lookups_are_not_in_the_event_log()
        self.pages_of_a_big_list(count)
        self.folders_by_path_and_tree(big)
        self.layout_shift_of_a_big_library(listed)
        heights = self.browser.execute_script("""
            return [document.getElementById('media-scroll').clientHeight,
                    document.documentElement.scrollHeight, window.innerHeight];""")
        self.assertLessEqual(heights[0], heights[2], 'the list scrolls within the screen')
        self.assertLess(heights[1], 6 * heights[2], f'the page height is bounded: {heights}')
        # The filter over all names, timed in the browser (reported, not a
        # pass mark: the machine may be loaded).
        took = self.browser.execute_script("""
            const input = document.getElementById('media-filter');
            const start = performance.now();
            input.value = 't42';
            input.dispatchEvent(new Event('input'));
            return performance.now() - start;""")
        print(f'filter over 10,003 files: {took:.1f} ms in the browser', file=sys.stderr)
        self.until(lambda: 'of 100 that match' in count(), 'the 100 files named t42')
        self.browser.find_element(By.ID, 'media-filter').clear()
        self.browser.execute_script("""
            const input = document.getElementById('media-filter');
            input.value = 'song';
            input.dispatchEvent(new Event('input'));""")
        self.until(lambda: 'of 3 that match' in count(), 'the three songs')
        names = [item.find_element(By.CSS_SELECTOR, '.name').text
                 for item in self.browser.find_elements(By.CSS_SELECTOR, '#media-list li')]
        self.assertEqual(names, ['Song1.mp3', 'song2.mp3', 'song10.mp3'])
        self.shot('ten-thousand-files-filtered')

    def details_follow_the_scroll(self):
        """Details (and thumbnails) are asked for the files in view only, a
        few at a time: the last file of the page waits until it is scrolled
        to."""
        loaded = lambda index: self.browser.execute_script(
            "const items = document.querySelectorAll('#media-list li');"
            "const item = items[arguments[0] < 0 ? items.length + arguments[0] : arguments[0]];"
            "return !!item && !item.querySelector('.meta').textContent.includes('loading');",
            index)
        self.until(lambda: loaded(0) and loaded(3), 'the details of the first files')
        self.assertFalse(loaded(-1), 'the last file of the page, out of view, waits')
        self.browser.execute_script(
            "const box = document.getElementById('media-scroll'); box.scrollTop = box.scrollHeight;")
        self.until(lambda: loaded(-1), 'the last file\'s details once scrolled to')
        peak = self.browser.execute_script('return window.ovmsPanel.state.detailsPeak')
        self.assertGreaterEqual(peak, 1)
        self.assertLessEqual(peak, 3, 'at most three detail requests at once')
        waiting = self.browser.execute_script("""
            return [...document.querySelectorAll('#media-list li .meta')]
                .filter(m => m.textContent.includes('loading')).length;""")
        print(f'details on scroll: {waiting} of the page\'s files not asked for yet, '
              f'at most {peak} requests at once', file=sys.stderr)

    def pause_and_resume(self):
        """The long scan paused and resumed: the state and the buttons follow,
        every change recorded as it happens (an observer: a timer's samples
        may miss a state or lag behind the page)."""
        self.browser.execute_script('window.states = [];'
                                    'const sample = () => {'
                                    ' const s = document.getElementById("scan-state").textContent;'
                                    ' if (states[states.length - 1] !== s) states.push(s); };'
                                    'sample();'
                                    'window.stateWatch = new MutationObserver(sample);'
                                    'stateWatch.observe(document.getElementById("scan-state"),'
                                    ' {subtree: true, childList: true, characterData: true});')
        button = lambda name: self.browser.find_element(By.ID, 'scan-' + name)
        self.assertFalse(button('pause').get_attribute('disabled'))
        self.assertTrue(button('resume').get_attribute('disabled'))
        button('pause').click()
        self.until(lambda: self.text('scan-state') == 'paused', 'the scan to pause')
        self.until(lambda: button('pause').get_attribute('disabled') and
                   not button('resume').get_attribute('disabled'), 'Resume to be the button to use')
        self.assertRegex(self.text('scan-found'), r'^Paused after \d+ files? found\.$')
        self.shot('scan-paused')
        button('resume').click()
        self.until(lambda: self.text('scan-state') == 'scanning', 'the scan to go on')
        states = self.browser.execute_script('stateWatch.disconnect(); return states;')
        self.assertEqual((states[0], states[-1]), ('scanning', 'scanning'), states)
        self.assertIn('paused', states)

    def own_lookups_are_not_in_the_event_log(self):
        """The details the page asked for come back as 1006 events too: those
        are the panel's own, counted, not listed."""
        self.until(lambda: 'answers to the panel\'s own look-ups are not listed' in
                   self.text('events-state'), 'the panel\'s own answers counted')
        own = self.browser.execute_script(
            'return document.querySelectorAll(\'#event-log li[data-type="1006"]\').length')
        self.assertEqual(own, 0, 'no 1006 event of the panel\'s own in the log')

    def pages_of_a_big_list(self, count):
        """Next and Previous go through the list a page at a time."""
        paths = lambda: self.browser.execute_script(
            "return [...document.querySelectorAll('#media-list li')].map((i) => i.dataset.path)")
        button = lambda name: self.browser.find_element(By.ID, 'media-' + name)
        first = paths()
        self.assertTrue(count().startswith('Files 1 to 100 of '), count())
        self.assertTrue(button('previous').get_attribute('disabled'))
        button('next').click()
        self.until(lambda: count().startswith('Files 101 to 200 of '), 'the second page')
        second = paths()
        self.assertEqual(len(second), 100)
        self.assertFalse(set(first) & set(second), 'another hundred files')
        self.assertFalse(button('previous').get_attribute('disabled'))
        button('previous').click()
        self.until(lambda: count().startswith('Files 1 to 100 of '), 'the first page again')
        self.assertEqual(paths(), first)

    def folders_by_path_and_tree(self, big):
        """The folder path as breadcrumbs and the folders below as a tree one
        level at a time, down to a folder and back up."""
        count = lambda: self.text('media-count')
        crumbs = lambda: [e.text for e in self.browser.find_elements(
            By.CSS_SELECTOR, '#media-crumbs li')]
        sub = lambda text: [b for b in self.browser.find_elements(
            By.CSS_SELECTOR, '#media-subfolders button') if b.text.startswith(text)]
        share = self.proc.host_path(big)
        self.until(lambda: sub(share + ' (10003)'), 'the shared folder with its count')
        sub(share + ' (10003)')[0].click()
        self.until(lambda: crumbs() == ['All shared folders', share], 'the path to the share')
        self.until(lambda: sub('d42 (100)') and sub('zz (3)'), 'its folders with their counts')
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, '#media-subfolders li')),
                         101)
        sub('d42 (100)')[0].click()
        self.until(lambda: crumbs() == ['All shared folders', share, 'd42'], 'the path to d42')
        self.until(lambda: 'of 100 that match' in count(), 'the 100 files of d42')
        names = [e.text for e in self.browser.find_elements(By.CSS_SELECTOR, '#media-list .name')]
        self.assertEqual(names[:3], ['t00.mp3', 't01.mp3', 't02.mp3'])
        focused = self.browser.execute_script('return document.activeElement.textContent')
        self.assertEqual(focused, 'd42', 'the focus on where the user is now')
        self.shot('ten-thousand-files-folder-d42')
        [b for b in self.browser.find_elements(By.CSS_SELECTOR, '#media-crumbs button')
         if b.text == share][0].click()
        self.until(lambda: re.search(r'of 10003( that match)?\.', count()),
                   'back to every file of the share')
        [b for b in self.browser.find_elements(By.CSS_SELECTOR, '#media-crumbs button')
         if b.text == 'All shared folders'][0].click()
        self.until(lambda: crumbs() == ['All shared folders'], 'back to all shared folders')

    def layout_shift_of_a_big_library(self, listed):
        """The page loaded afresh with 10,003 files: how much its layout
        shifts while the lists and the details fill (the cumulative
        layout-shift figure of the browser's Layout Instability API, as
        Lighthouse counts it: shifts without recent input).  Reloaded where
        the user was (the browser puts the scroll back while the page
        fills), and opened at the top, wide and as on a phone."""
        cases = [
            ('reloaded where the user was', 'loaded-reloaded', 1280, 1000, False),
            ('opened at the top', 'loaded-top', 1280, 1000, True),
            ('opened at the top on a phone', 'phone-first-screen', 412, 823, True),
        ]
        try:
            for what, shot, width, height, top in cases:
                self.browser.set_window_size(width, height)
                if top:
                    self.browser.execute_script('window.scrollTo(0, 0)')
                self.browser.refresh()
                self.until(listed, f'the 10,003 files listed, {what}', 120)
                self.until(lambda: self.browser.execute_script("""
                    const metas = [...document.querySelectorAll('#media-list li .meta')];
                    const box = document.getElementById('media-scroll').getBoundingClientRect();
                    const seen = metas.filter((m) => m.getBoundingClientRect().top < box.bottom);
                    return seen.length > 0 &&
                      seen.every((m) => !m.textContent.includes('loading'));"""),
                    f'the details in view, {what}')
                total, lines = self.layout_shift_since_load()
                print(f'layout shift with 10,003 files, {what} ({width}x{height}), from load '
                      f'to the details in view: {total:.3f} ({len(lines)} shifts)' +
                      ''.join(f'\n  {line}' for line in lines), file=sys.stderr)
                if shot == 'phone-first-screen':
                    self.first_screen_shows_state_and_shares()
                self.shot(shot)
                self.assertLess(total, 0.05, f'the layout stays in place as the list fills, {what}')
        finally:
            self.browser.set_window_size(1280, 1000)

    def first_screen_shows_state_and_shares(self):
        """A phone's first screen: the server's state and the first shared
        folder in full, the device's UDN not yet."""
        seen = self.browser.execute_script("""
            const inView = (el) => { const r = el.getBoundingClientRect();
              return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight; };
            return {top: window.scrollY,
                    state: inView(document.getElementById('server-state')),
                    share: inView(document.querySelector('#folder-list li .path')),
                    udn: document.getElementById('udn').getBoundingClientRect().top <
                         window.innerHeight};""")
        self.assertEqual(seen, {'top': 0, 'state': True, 'share': True, 'udn': False})

    def layout_shift_since_load(self):
        """The layout shifts the browser buffered since the page loaded,
        taken at once: their sum and, for each, what moved where."""
        return self.browser.execute_script("""
            const observer = new PerformanceObserver(() => {});
            observer.observe({ type: 'layout-shift', buffered: true });
            const name = (node) => !node ? '?' : node.id ||
              (node.getAttribute && node.getAttribute('aria-labelledby')) ||
              (node.closest && node.closest('[id]') ? node.closest('[id]').id + ' ' +
               node.nodeName.toLowerCase() : node.nodeName);
            const rect = (r) => `${Math.round(r.y)}+${Math.round(r.height)}`;
            let sum = 0;
            const lines = [];
            for (const e of observer.takeRecords()) {
              if (e.hadRecentInput) continue;
              sum += e.value;
              lines.push(`${e.value.toFixed(3)} at ${Math.round(e.startTime)} ms: ` +
                (e.sources || []).map((s) => `${name(s.node)} ${rect(s.previousRect)} -> ` +
                                             rect(s.currentRect)).join(', '));
            }
            observer.disconnect();
            return [sum, lines];""")

    def test_18_a_folder_is_chosen_by_browsing(self):
        for i in range(1001):
            os.makedirs(os.path.join(self.tmp, 'many', f'f{i}'))
        path = self.browser.find_element(By.ID, 'share-path')
        path.clear()
        path.send_keys(self.proc.host_path(self.tmp))
        self.browser.find_element(By.ID, 'share-browse').click()
        picker_path = lambda: self.text('picker-path')
        self.until(lambda: picker_path() == self.proc.host_path(self.tmp), 'the picker open there')
        folder_button = lambda name: [b for b in self.browser.find_elements(
            By.CSS_SELECTOR, '#picker-list button') if b.text == name]
        self.until(lambda: folder_button('media'), 'the folder media listed')
        names = [b.text for b in self.browser.find_elements(By.CSS_SELECTOR, '#picker-list button')]
        self.assertNotIn('panel.log', names, 'folders only')
        folder_button('media')[0].click()
        media_path = self.proc.host_path(self.media)
        self.until(lambda: picker_path() == media_path, 'inside media')
        self.until(lambda: folder_button('music') and folder_button('photos'), 'its folders')
        self.shot('folder-picker')
        self.browser.find_element(By.ID, 'picker-up').click()
        self.until(lambda: picker_path() == self.proc.host_path(self.tmp), 'up one folder')
        # A folder of more folders than the picker lists: the cut is said.
        self.until(lambda: folder_button('many'), 'the folder of 1001 folders listed')
        folder_button('many')[0].click()
        self.until(lambda: self.text('picker-note') == 'Only the first 1000 folders are shown.',
                   'the cut said', shown=lambda: self.text('picker-note'))
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, '#picker-list li')), 1000)
        self.browser.find_element(By.ID, 'picker-up').click()
        self.until(lambda: picker_path() == self.proc.host_path(self.tmp), 'up again')
        self.until(lambda: folder_button('media'), 'the folder media listed again')
        folder_button('media')[0].click()
        self.until(lambda: picker_path() == media_path, 'inside media again')
        self.browser.find_element(By.ID, 'picker-choose').click()
        self.assertEqual(path.get_attribute('value'), media_path)
        self.assertFalse(self.browser.find_element(By.ID, 'picker').is_displayed())
        # A folder that is not there is said so, not listed.
        status, body = self.api('/api/browse?path=' +
                                urllib.request.quote(self.proc.host_path(
                                    os.path.join(self.tmp, 'missing'))))
        self.assertEqual(status, 200)
        self.assertFalse(json.loads(body)['ok'])
        path.clear()

    def test_19_lighthouse_accessibility_and_best_practices_at_100(self):
        """Lighthouse's audits of the page with the 10,003 files shared, as a
        phone and as a desktop browser open it, both at once (each in a
        Chromium of its own; these audits do not time the page)."""
        forms = [('phone', []), ('desktop', ['--preset=desktop'])]
        runs = {}
        def run(form, flags):
            began = time.monotonic()
            try:
                runs[form] = (lighthouse(self.url, flags, self.tmp, form),
                              time.monotonic() - began)
            except Exception as error:  # raised below, in the test's own thread
                runs[form] = (error, time.monotonic() - began)
        threads = [threading.Thread(target=run, args=form) for form in forms]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(300)  # lighthouse() is bounded well within it
        for form, _ in forms:
            report, took = runs.get(form, (AssertionError(f'lighthouse {form} did not end'), 0))
            if isinstance(report, Exception):
                raise report
            scores = {name: category['score'] for name, category in report['categories'].items()}
            # What costs points: every audit that is scored and not passed.
            failed = [f'{name}: {audit["title"]} {audit.get("displayValue", "")}'.strip()
                      for name, audit in report['audits'].items()
                      if audit.get('score') is not None and audit['score'] < 1 and
                      audit.get('scoreDisplayMode') in ('binary', 'numeric', 'metricSavings')]
            print(f'lighthouse {form} ({took:.0f} s; {report.get("runWarnings")}): ' + ', '.join(f'{name} {round(score * 100)}'
                                                      for name, score in sorted(scores.items())) +
                  ''.join(f'\n  {line}' for line in failed), file=sys.stderr)
            self.assertEqual(scores, {'accessibility': 1, 'best-practices': 1}, f'{form}: {failed}')

    def test_98_the_panel_program_gone(self):
        """The panel program ends under the page: the page says so and
        shows nothing it can no longer know (no "running", no "Scan done",
        no "Connected to the agent")."""
        self.until(lambda: self.text('server-state') == 'running' and
                   self.text('scan-state') == 'scanning', 'the page in its running state')
        status = self.proc.stop_panel()
        if not self.proc.wine:
            self.assertEqual(status, 0, 'ovms panel ends as asked')
        why = 'the panel is not reachable'
        self.until(lambda: self.unreachable(why) is None,
                   'the page to say so and grey what cannot work',
                   shown=lambda: self.unreachable(why))
        self.assertIn('ovms panel program', self.text('banner-text'))
        self.until(lambda: 'reconnecting' in self.text('events-state'), 'the event stream gone')
        self.shot('panel-gone')

    def test_99_no_serious_or_critical_accessibility_violation_in_any_state(self):
        print(f'screenshots of {len(self.axe_found)} states in {ARGS.shots}: ' +
              ', '.join(sorted(self.axe_found)), file=sys.stderr)
        missing = [state for state in self.STATES if state not in self.axe_found]
        self.assertEqual(missing, [], 'every state of the page has its picture and axe\'s look')
        serious = {}
        for state, violations in sorted(self.axe_found.items()):
            counted = [v for v in violations if v['impact'] in ('serious', 'critical')]
            print(f'axe {state}: {len(violations)} violations, {len(counted)} serious or '
                  f'critical' + ''.join(f'\n  {v["impact"]} {v["id"]} x{v["nodes"]} '
                                        f'{v["target"]}' for v in violations), file=sys.stderr)
            if counted:
                serious[state] = [v['id'] for v in counted]
        self.assertEqual(serious, {})


def axe_source():
    """axe-core from npm (scripts/setup.sh installs it)."""
    path = os.environ.get('OVMS_AXE_JS',
                          '/opt/ovms-npm/node_modules/axe-core/axe.min.js')
    if not os.path.exists(path):
        raise AssertionError(f'axe-core not found at {path}: run scripts/setup.sh '
                             'or set OVMS_AXE_JS')
    with open(path) as script:
        return script.read()


def lighthouse(url, flags, tmp, name):
    """Lighthouse from npm (scripts/setup.sh installs it) on Debian's
    chromium, which it starts and ends itself: its report of the page."""
    script = os.environ.get('OVMS_LIGHTHOUSE',
                            '/opt/ovms-npm/node_modules/lighthouse/cli/index.js')
    if not os.path.exists(script):
        raise AssertionError(f'lighthouse not found at {script}: run scripts/setup.sh '
                             'or set OVMS_LIGHTHOUSE')
    chrome = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync']
    if hasattr(os, 'geteuid') and os.geteuid() == 0:
        chrome.append('--no-sandbox')
    output = os.path.join(tmp, f'lighthouse-{name}.json')
    env = dict(os.environ, CHROME_PATH=find_program('chromium', 'CHROMIUM'))
    done = subprocess.run(['node', script, url, '--quiet', '--output=json',
                           f'--output-path={output}',
                           '--only-categories=accessibility,best-practices',
                           '--max-wait-for-load=10000',
                           '--chrome-flags=' + ' '.join(chrome)] + flags,
                          env=env, capture_output=True, text=True, timeout=240)
    if done.returncode != 0 or not os.path.exists(output):
        raise AssertionError(f'lighthouse failed ({done.returncode}):\n{done.stderr[-2000:]}')
    with open(output) as report:
        answer = json.load(report)
    os.remove(output)
    return answer


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--ovms', required=True)
    parser.add_argument('--agent', required=True)
    parser.add_argument('--shots', required=True)
    parser.add_argument('--wine', help='the Windows build tree: run the programs under Wine')
    ARGS, rest = parser.parse_known_args()
    ARGS.ovms = os.path.abspath(ARGS.ovms)
    ARGS.agent = os.path.abspath(ARGS.agent)
    ARGS.shots = os.path.abspath(ARGS.shots)
    own_service = None
    if ARGS.wine:
        ARGS.wine = os.path.abspath(ARGS.wine)
        # Copies that name a service, so a data directory, of their own: the
        # prefix's default one is every Windows program's there.
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..',
                              'cmake', 'wine-own-service.sh')
        own_service = tempfile.mkdtemp(prefix='panel-programs-')
        made = subprocess.run(['sh', helper, 'make', own_service, f'OVMS Test panel {os.getpid()}',
                               ARGS.wine], timeout=180)
        if made.returncode != 0:
            subprocess.run(['sh', helper, 'remove', own_service], timeout=120)
            print('no data directory of the test\'s own', file=sys.stderr)
            return 1
        ARGS.ovms = os.path.join(own_service, 'ovms.exe')
        ARGS.agent = os.path.join(own_service, 'ovms-agent.exe')
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PanelInBrowser)
    try:
        result = unittest.TextTestRunner(verbosity=2, failfast=False).run(suite)
    finally:
        if own_service:
            subprocess.run(['sh', helper, 'remove', own_service], timeout=120)
    failed = len(result.failures) + len(result.errors)
    if getattr(PanelInBrowser, 'panel_failed', False):
        failed += 1
    print(f'{result.testsRun - failed} passed, {failed} failed, {len(result.skipped)} skipped; '
          f'screenshots in {ARGS.shots}')
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == '__main__':
    sys.exit(main())
