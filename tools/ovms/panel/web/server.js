// The panel's server view: the media server's state, the scan, the name and
// the log switches.
'use strict';

(function () {
  const panel = window.ovmsPanel;
  const { $, state, call, setAgent, act, submitOf } = panel;

  // ------------------------------------------------------------ server
  async function refreshStatus() {
    let status;
    try { status = await call('GET', '/api/status'); } catch (error) { return; }
    setAgent(status.agent_present);
    if (!status.agent_present) return;
    if (status.server && status.server.ok) {
      $('server-state').textContent = status.server.text;
      $('server-start').disabled = status.server.state === 1;
      $('server-stop').disabled = status.server.state === 0;
    } else if (status.server) {
      $('server-state').textContent = 'unknown (' + (status.server.result_name || status.server.result) + ')';
    }
    if (status.udn && status.udn.ok) $('udn').textContent = status.udn.value || '(none)';
    // The networks the agent announces the server on (ovms-agent --upnp-interface).
    $('upnp-interfaces').textContent = !status.upnp_interfaces ? 'not told by this agent' :
      status.upnp_interfaces.length ? status.upnp_interfaces.join(', ') :
      'this machine only (no network chosen)';
    // A name being typed is not overwritten by the server's.
    if (status.name && status.name.ok && !state.nameTouched && document.activeElement !== $('name-input'))
      $('name-input').value = status.name.value;
    if (status.logs && status.logs.ok && !state.logsTouched) {
      $('log-discovery').checked = status.logs.discovery;
      $('log-streaming').checked = status.logs.streaming;
    }
    if (status.scan && status.scan.ok) setScan(status.scan.state, status.scan.text, status.scan.found);
  }

  function setScan(value, text, found) {
    const was = state.scanState;
    state.scanState = value;
    state.found = typeof found === 'number' && found >= 0 ? found : null;
    $('scan-state').textContent = text;
    // A bar only while a scan runs (indeterminate: the total is not known)
    // or is paused; none when idle.
    const bar = $('scan-progress');
    bar.hidden = value !== 1 && value !== 2;
    if (value === 1) bar.removeAttribute('value');
    else bar.value = 0;
    // Pause only a scan that runs: the agent keeps a pause asked for while
    // idle, and its next scan would begin paused with nothing said.
    $('scan-pause').disabled = value !== 1;
    $('scan-resume').disabled = value !== 2;
    showFound();
    if (was !== null && was !== 0 && value === 0) panel.refreshMedia();
  }

  // The files this scan found, by the agent's own count (the panel counts
  // each scan from the last look that saw the agent idle); null when the
  // panel cannot tell, as for a scan begun before it started.
  function showFound() {
    const n = state.found;
    const files = n === 1 ? '1 file' : n + ' files';
    let text;
    if (state.scanState === 1)
      text = n !== null ? 'Scanning: ' + files + ' found so far.' : 'Scanning (how many files it found is not known).';
    else if (state.scanState === 2)
      text = n !== null ? 'Paused after ' + files + ' found.' : 'Paused.';
    else
      text = n === null ? 'No scan counted since the panel started.' :
        n ? 'Scan done: ' + files + ' found.' : 'Scan done: no new files found.';
    $('scan-found').textContent = text;
  }

  $('server-start').addEventListener('click', (e) =>
    act('/api/server', { action: 'start' }, e.currentTarget, 'The server is started.'));
  $('server-stop').addEventListener('click', (e) =>
    act('/api/server', { action: 'stop' }, e.currentTarget, 'The server is stopped.'));
  $('scan-pause').addEventListener('click', (e) =>
    act('/api/scan', { action: 'pause' }, e.currentTarget, 'The scan is paused.'));
  $('scan-resume').addEventListener('click', (e) =>
    act('/api/scan', { action: 'resume' }, e.currentTarget, 'The scan goes on.'));
  // Typing fires 'input'; a field emptied or filled by other means (a
  // WebDriver clear, an autofill) may fire only 'change'.
  for (const type of ['input', 'change'])
    $('name-input').addEventListener(type, () => { state.nameTouched = true; });
  $('name-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const outcome = await act('/api/name', { name: $('name-input').value },
                              submitOf(event.currentTarget), 'The server is renamed.');
    if (outcome && outcome.ok) state.nameTouched = false;
  });
  for (const id of ['log-discovery', 'log-streaming'])
    $(id).addEventListener('change', () => { state.logsTouched = true; });
  $('log-apply').addEventListener('click', async (event) => {
    await act('/api/log', { discovery: $('log-discovery').checked, streaming: $('log-streaming').checked },
              event.currentTarget, 'The log switches are set.');
    state.logsTouched = false;
  });

  Object.assign(panel, { refreshStatus, setScan, showFound });
})();
