// The control panel's page: plain DOM code, no library.  Every request
// carries the run's token; changes go as POST with the token in a header.
'use strict';

(function () {
  const token = document.body.dataset.token;
  const $ = (id) => document.getElementById(id);
  const state = { agentPresent: null, scanState: null, found: 0, media: [], panelUp: true,
                  scanDone: false, page: 0, shown: [], own: new Map(), ownHidden: 0,
                  returnFocus: null, connectionProblem: false };
  const kPageSize = 100;
  // t2 before t10, letter case aside: the order people read file names in.
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

  // ------------------------------------------------------------ requests
  async function call(method, path, body) {
    const options = { method, headers: { 'X-Panel-Token': token }, cache: 'no-store' };
    if (body !== undefined) {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, options);
    } catch (error) {
      panelLost();
      throw error;
    }
    panelBack();
    const answer = await response.json().catch(() => ({ ok: false, error: response.statusText }));
    if (!response.ok && answer.error) {
      showProblem('The panel refused the request', answer.error, '');
    }
    return answer;
  }

  // An outcome of a library operation: shown when it failed.
  function report(outcome) {
    if (!outcome || outcome.ok) return true;
    if (outcome.result === undefined) return false;
    const name = outcome.result_name ? outcome.result_name + ' (' + outcome.result + ')' :
      'agent status ' + outcome.result;
    showProblem(outcome.operation + ' failed: ' + name,
                outcome.meaning, outcome.action);
    if (outcome.result === 6) {
      state.connectionProblem = true;  // gone once the agent answers again
      setAgent(false);
    }
    return false;
  }

  function showProblem(title, meaning, action) {
    // Dismiss gives the focus back to where it was: where the user is now,
    // unless that is the problem box itself (a second error while it is read).
    if ($('problem').hidden || !$('problem').contains(document.activeElement))
      state.returnFocus = document.activeElement;
    $('status-line').textContent = '';
    $('problem-title').textContent = title;
    $('problem-meaning').textContent = meaning || '';
    $('problem-action').textContent = action ? 'What to do: ' + action : '';
    $('problem').hidden = false;
    $('problem').focus();
    state.connectionProblem = false;
  }
  function hideProblem() {
    if ($('problem').hidden) return;
    $('problem').hidden = true;
    state.connectionProblem = false;
    const back = state.returnFocus;
    state.returnFocus = null;
    if (back && document.contains(back) && back !== document.body) back.focus();
  }
  $('problem-close').addEventListener('click', hideProblem);

  // A success in words, in the status region; it replaces an older error.
  function confirmDone(text) {
    hideProblem();
    $('status-line').textContent = text;
  }

  // What cannot work without the agent or the panel program: greyed and
  // disabled, and the states it showed say they are unknown now.
  function setReachable(reachable, why) {
    document.body.classList.toggle('offline', !reachable);
    for (const button of document.querySelectorAll('main button'))
      if (button.id !== 'events-clear') button.disabled = !reachable;
    if (reachable) return;
    $('server-state').textContent = 'unknown (' + why + ')';
    $('scan-state').textContent = 'unknown';
    $('scan-found').textContent = 'Not known while ' + why + '.';
    $('scan-progress').hidden = true;
    state.scanState = null;
  }

  function panelLost() {
    if (!state.panelUp) return;
    state.panelUp = false;
    $('banner-title').textContent = 'The panel is not reachable.';
    $('banner-text').textContent = 'The ovms panel program ended or its connection broke. ' +
      'Start it again and open the address it prints.';
    $('banner').hidden = false;
    $('agent-line').textContent = 'The panel program is not reachable.';
    setReachable(false, 'the panel is not reachable');
  }
  function panelBack() {
    if (state.panelUp) return;
    state.panelUp = true;
    setReachable(true);
    setAgent(state.agentPresent);
    refreshStatus();
  }

  function setAgent(present) {
    const was = state.agentPresent;
    state.agentPresent = present;
    if (!state.panelUp) return;
    $('banner-title').textContent = 'The agent is not reachable.';
    $('banner-text').textContent = 'It is not running or stopped answering. Start it again ' +
      '(ovms-agent, or the media server\'s service); this page reconnects by itself when it is back.';
    $('banner').hidden = present !== false;
    $('agent-line').textContent = present ? 'Connected to the agent.' :
      'The agent is not reachable; retrying every few seconds.';
    if (present === false) setReachable(false, 'the agent is not reachable');
    if (present && was === false) {
      if (state.connectionProblem) hideProblem();
      setReachable(true);
      refreshAll();
    }
  }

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
    // A name being typed is not overwritten by the server's.
    if (status.name && status.name.ok && !state.nameTouched && document.activeElement !== $('name-input'))
      $('name-input').value = status.name.value;
    if (status.logs && status.logs.ok && !state.logsTouched) {
      $('log-discovery').checked = status.logs.discovery;
      $('log-streaming').checked = status.logs.streaming;
    }
    if (status.scan && status.scan.ok) setScan(status.scan.state, status.scan.text);
  }

  function setScan(value, text) {
    const was = state.scanState;
    state.scanState = value;
    $('scan-state').textContent = text;
    // A bar only while a scan runs (indeterminate: the total is not known)
    // or is paused; none when idle.
    const bar = $('scan-progress');
    bar.hidden = value !== 1 && value !== 2;
    if (value === 1) bar.removeAttribute('value');
    else bar.value = 0;
    if (value === 0 && was !== null && was !== 0) state.scanDone = true;
    $('scan-pause').disabled = value === 2;
    $('scan-resume').disabled = value !== 2;
    showFound();
    if (was !== null && was !== 0 && value === 0) refreshMedia();
  }

  function showFound() {
    const n = state.found;
    const files = n === 1 ? '1 file' : n + ' files';
    if (state.scanState === 1) $('scan-found').textContent = 'Scanning: ' + files + ' found so far.';
    else if (state.scanState === 2) $('scan-found').textContent = 'Paused after ' + files + ' found.';
    else $('scan-found').textContent = n ? 'Scan done: ' + files + ' found.' : 'No new files found.';
  }

  // A change: its control is disabled while the request runs; a success is
  // confirmed in words, a failure explained.
  async function act(path, body, control, done) {
    if (control) control.disabled = true;
    try {
      const outcome = await call('POST', path, body);
      if (report(outcome) && done) confirmDone(done);
      return outcome;
    } catch (error) {
      return null;
    } finally {
      if (control) control.disabled = false;
      await refreshStatus();
    }
  }

  $('server-start').addEventListener('click', (e) =>
    act('/api/server', { action: 'start' }, e.currentTarget, 'The server is started.'));
  $('server-stop').addEventListener('click', (e) =>
    act('/api/server', { action: 'stop' }, e.currentTarget, 'The server is stopped.'));
  $('scan-pause').addEventListener('click', (e) =>
    act('/api/scan', { action: 'pause' }, e.currentTarget, 'The scan is paused.'));
  $('scan-resume').addEventListener('click', (e) =>
    act('/api/scan', { action: 'resume' }, e.currentTarget, 'The scan goes on.'));
  const submitOf = (form) => form.querySelector('button[type=submit]');
  $('name-input').addEventListener('input', () => { state.nameTouched = true; });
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

  // ------------------------------------------------------------ folders
  async function refreshFolders() {
    let answer;
    try { answer = await call('GET', '/api/folders'); } catch (error) { return; }
    if (!report(answer)) return;
    const list = $('folder-list');
    list.replaceChildren();
    for (const folder of answer.folders) {
      const item = document.createElement('li');
      const path = document.createElement('div');
      path.className = 'path';
      path.textContent = folder.path;
      item.append(path);
      const excl = document.createElement('p');
      excl.className = 'excl';
      excl.textContent = folder.exclusions.length ?
        'Left out: ' + folder.exclusions.join(', ') : 'Nothing left out.';
      item.append(excl);
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.textContent = 'Remove';
      remove.setAttribute('aria-label', 'Remove the shared folder ' + folder.path);
      remove.addEventListener('click', async () => {
        const outcome = await act('/api/folders/remove', { path: folder.path }, remove,
                                  folder.path + ' is no longer shared.');
        if (outcome && outcome.ok) { refreshFolders(); refreshMedia(); }
      });
      item.append(remove);
      list.append(item);
    }
    $('folder-empty').hidden = answer.folders.length > 0;
  }

  $('share-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const exclusions = $('share-exclusions').value.split('\n').map((s) => s.trim()).filter(Boolean);
    const path = $('share-path').value.trim();
    const outcome = await act('/api/folders/add', { path, exclusions },
                              submitOf(event.currentTarget), path + ' is shared.');
    if (outcome && outcome.ok) {
      $('share-path').value = '';
      $('share-exclusions').value = '';
      refreshFolders();
      refreshMedia();
    }
  });
  $('hide-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const hidden = $('hide-path').value.trim();
    const outcome = await act('/api/hide', { path: hidden }, submitOf(event.currentTarget),
                              hidden + ' is hidden.');
    if (outcome && outcome.ok) { $('hide-path').value = ''; refreshMedia(); }
  });

  // ------------------------------------------------------------ folder picker
  // The machine's folders, as the panel's user may read them, one folder at
  // a time: a click goes into a folder, Choose puts it in the share form.
  async function browse(path) {
    let answer;
    try { answer = await call('GET', '/api/browse?path=' + encodeURIComponent(path || '')); }
    catch (error) { return; }
    $('picker-note').textContent = answer.ok ? (answer.truncated ? 'Only the first ' +
      answer.folders.length + ' folders are shown.' : '') : answer.error;
    if (!answer.ok) return;
    state.pickerPath = answer.path;
    state.pickerParent = answer.parent;
    $('picker-path').textContent = answer.path;
    $('picker-up').disabled = !answer.parent;
    const list = $('picker-list');
    list.replaceChildren();
    for (const folder of answer.folders) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = folder.name;
      button.setAttribute('aria-label', 'Open the folder ' + folder.name);
      button.addEventListener('click', () => browse(folder.path));
      item.append(button);
      list.append(item);
    }
    if (!answer.folders.length) $('picker-note').textContent = 'No folders inside.';
  }
  $('share-browse').addEventListener('click', () => {
    const open = $('picker').hidden;
    $('picker').hidden = !open;
    $('share-browse').setAttribute('aria-expanded', String(open));
    if (open) browse($('share-path').value.trim());
  });
  $('picker-up').addEventListener('click', () => browse(state.pickerParent));
  $('picker-choose').addEventListener('click', () => {
    $('share-path').value = state.pickerPath;
    $('picker').hidden = true;
    $('share-browse').setAttribute('aria-expanded', 'false');
    $('share-path').focus();
  });

  // ------------------------------------------------------------ media
  const kinds = { 1: 'audio', 2: 'video', 3: 'picture' };

  function formatSize(bytes) {
    const n = Number(bytes);
    if (!Number.isFinite(n)) return String(bytes);
    if (n < 1024) return n + ' bytes';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KiB';
    return (n / 1048576).toFixed(1) + ' MiB';
  }

  async function refreshMedia() {
    let answer;
    try { answer = await call('GET', '/api/media'); } catch (error) { return; }
    if (!report(answer)) return;
    state.media = answer.files.slice().sort((a, b) => collator.compare(a.path, b.path));
    state.total = answer.total !== undefined ? answer.total : answer.files.length;
    // The folders the files lie in, for the folder choice.
    const folders = new Set();
    for (const file of state.media) folders.add(folderOf(file.path));
    const select = $('media-folder');
    const chosen = select.value;
    select.replaceChildren(new Option('All folders', ''));
    for (const folder of [...folders].sort(collator.compare)) select.append(new Option(folder, folder));
    select.value = folders.has(chosen) ? chosen : '';
    state.page = 0;
    showMedia();
  }

  function folderOf(path) {
    const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return cut > 0 ? path.slice(0, cut) : path;
  }

  // The list as filtered, one page of it in the page: the filter runs over
  // the names in memory, the page holds at most kPageSize files.
  function showMedia() {
    const words = $('media-filter').value.trim().toLowerCase();
    const folder = $('media-folder').value;
    state.shown = state.media.filter((file) =>
      (!folder || folderOf(file.path) === folder) &&
      (!words || file.name.toLowerCase().includes(words)));
    const pages = Math.max(1, Math.ceil(state.shown.length / kPageSize));
    state.page = Math.min(state.page, pages - 1);
    const first = state.page * kPageSize;
    const page = state.shown.slice(first, first + kPageSize);
    const list = $('media-list');
    list.replaceChildren(...page.map(mediaItem));
    $('media-empty').hidden = state.media.length > 0;
    $('media-previous').disabled = state.page === 0;
    $('media-next').disabled = state.page >= pages - 1;
    let count = state.shown.length === 0 ? 'No file matches.' :
      'Files ' + (first + 1) + ' to ' + (first + page.length) + ' of ' + state.shown.length +
      (state.shown.length !== state.media.length ? ' that match' : '') + '.';
    if (state.total > state.media.length)
      count += ' ' + state.media.length + ' of ' + state.total + ' files are listed: the list stops there.';
    $('media-count').textContent = state.media.length ? count : '';
    loadDetails();
  }

  $('media-filter').addEventListener('input', () => { state.page = 0; showMedia(); });
  $('media-folder').addEventListener('change', () => { state.page = 0; showMedia(); });
  $('media-previous').addEventListener('click', () => { state.page -= 1; showMedia(); });
  $('media-next').addEventListener('click', () => { state.page += 1; showMedia(); });

  function mediaItem(file) {
    const item = document.createElement('li');
    item.dataset.path = file.path;
    const thumb = document.createElement('div');
    thumb.className = 'thumb';
    thumb.textContent = kinds[file.kind] || 'file';
    item.append(thumb);
    const info = document.createElement('div');
    info.className = 'info';
    const name = document.createElement('p');
    name.className = 'name';
    name.textContent = file.name;
    const meta = document.createElement('p');
    meta.className = 'meta';
    meta.textContent = (kinds[file.kind] || 'file') + ', ' + formatSize(file.size) + ' (details loading…)';
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'open';
    open.textContent = 'Open';
    open.setAttribute('aria-label', 'Open ' + file.name);
    open.addEventListener('click', () => openFile(file, item));
    info.append(name, meta, open);
    item.append(info);
    return item;
  }

  // One resource request at a time: each is answered by an event.
  let detailsRun = 0;
  async function loadDetails() {
    const run = ++detailsRun;
    for (const item of $('media-list').children) {
      if (run !== detailsRun) return;
      await loadDetail(item);
    }
  }

  async function loadDetail(item) {
    if (!item.isConnected) return null;  // no longer on the page
    let answer;
    // The answer comes as a 1006 event too: that one is the panel's own,
    // kept out of the event log.
    const path = item.dataset.path;
    state.own.set(path, (state.own.get(path) || 0) + 1);
    try { answer = await call('GET', '/api/resource?path=' + encodeURIComponent(path)); }
    catch (error) { return null; }
    item.detail = answer;
    const meta = item.querySelector('.meta');
    const res = answer.resource;
    if (res && res.ok && res.fields) {
      meta.textContent = (res.fields.MimeType || 'unknown type') + ', ' + formatSize(res.fields.Size);
    } else if (res) {
      meta.textContent = 'Not served: ' + (res.meaning || answer.error || '');
    } else {
      meta.textContent = answer.error || 'No details.';
    }
    if (answer.thumbnail) {
      const img = document.createElement('img');
      img.className = 'thumb';
      img.alt = 'Thumbnail of ' + item.querySelector('.name').textContent;
      img.src = '/api/thumbnail?path=' + encodeURIComponent(item.dataset.path) + '&token=' + token;
      item.querySelector('.thumb').replaceWith(img);
    }
    return answer;
  }

  async function openFile(file, item) {
    const answer = item.detail || await loadDetail(item);
    if (!answer) return;
    if (!answer.url || !answer.url.ok) { report(answer.url || answer); return; }
    const url = answer.url.value;
    const type = (answer.resource && answer.resource.fields && answer.resource.fields.MimeType) || '';
    let element;
    if (type.startsWith('audio/') || (!type && file.kind === 1)) element = document.createElement('audio');
    else if (type.startsWith('video/') || (!type && file.kind === 2)) element = document.createElement('video');
    else {
      element = document.createElement('img');
      element.alt = file.name;
    }
    if (element.tagName !== 'IMG') {
      element.controls = true;
      element.preload = 'metadata';
      element.addEventListener('error', () => showProblem('The file cannot be played',
        'The browser could not play ' + file.name + ' from ' + url + '.',
        'Check that the server is started and the file is still shared; some formats need another player.'));
    }
    element.id = 'player-media';
    element.src = url;
    $('player-title').textContent = 'Playing ' + file.name;
    $('player-body').replaceChildren(element);
    $('player').hidden = false;
    $('player-title').focus();
    if (element.play) element.play().catch(() => {});
  }

  $('media-refresh').addEventListener('click', refreshMedia);

  // ------------------------------------------------------------ events
  function timeText(ms) {
    const d = new Date(ms);
    return d.toLocaleTimeString([], { hour12: false }) + '.' + String(d.getMilliseconds()).padStart(3, '0');
  }

  function logLine(entry) {
    const item = document.createElement('li');
    item.dataset.type = entry.type;
    item.dataset.kind = entry.kind;
    const kind = document.createElement('span');
    kind.className = 'kind';
    if (entry.kind === 'agent') {
      item.className = 'agent';
      const first = !state.agentSeen;
      state.agentSeen = true;
      kind.textContent = entry.present ? (first ? 'agent connected' : 'agent back') : 'agent away';
      item.append(timeText(entry.time) + ' ', kind, entry.present ?
        (first ? ': the agent answers.' : ': the agent answers again.') :
        ': the agent cannot be reached.');
    } else {
      kind.textContent = entry.type + ' ' + (entry.name || 'unknown');
      let text = ' ' + entry.handler + ', ' + entry.status_text + ': ' + entry.meaning;
      if (entry.path) text += ' ' + entry.path;
      item.append(timeText(entry.time) + ' ', kind, text);
    }
    const log = $('event-log');
    log.append(item);
    while (log.children.length > 300) log.firstChild.remove();
    $('event-scroll').scrollTop = $('event-scroll').scrollHeight;
  }

  let statusTimer = null;
  function soonStatus() {
    if (statusTimer) return;
    statusTimer = setTimeout(() => { statusTimer = null; refreshStatus(); }, 300);
  }

  function listen() {
    const source = new EventSource('/api/events?token=' + token);
    source.addEventListener('open', () => {
      $('events-state').textContent = 'Live: events appear as they arrive.';
      panelBack();
    });
    source.addEventListener('error', () => {
      $('events-state').textContent = 'The event stream broke; reconnecting…';
    });
    source.addEventListener('event', (message) => {
      const entry = JSON.parse(message.data);
      const own = entry.type === 1006 && state.own.get(entry.path);
      if (own) {
        if (own > 1) state.own.set(entry.path, own - 1);
        else state.own.delete(entry.path);
        state.ownHidden += 1;
        $('events-state').textContent = 'Live: events appear as they arrive (' + state.ownHidden +
          ' answers to the panel\'s own look-ups are not listed).';
      } else {
        logLine(entry);
      }
      if (entry.type === 1001) {
        // The first file of a new scan starts its count afresh.
        if (state.scanDone) { state.found = 0; state.scanDone = false; }
        state.found += 1;
        $('scan-last').textContent = entry.path;
        showFound();
        soonStatus();
      } else if (entry.type === 1005) {
        soonStatus();
      }
    });
    source.addEventListener('agent', (message) => {
      const entry = JSON.parse(message.data);
      logLine(entry);
      setAgent(entry.present);
    });
  }
  $('events-clear').addEventListener('click', () => $('event-log').replaceChildren());

  // ------------------------------------------------------------ start
  function refreshAll() {
    refreshStatus();
    refreshFolders();
    refreshMedia();
  }

  listen();
  refreshAll();
  // The scan state is asked for often while a scan runs, seldom otherwise.
  (function poll() {
    setTimeout(async () => { await refreshStatus(); poll(); },
               state.scanState === 1 || state.scanState === 2 ? 1000 : 4000);
  })();
})();
