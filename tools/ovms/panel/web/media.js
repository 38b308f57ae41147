// The panel's media view: the files of the shared folders, page by page, their
// details and thumbnails, and the player.
'use strict';

(function () {
  const panel = window.ovmsPanel;
  const { token, $, state, call, report, showProblem } = panel;
  // t2 before t10, letter case aside: the order people read file names in.
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

  // ------------------------------------------------------------ media
  const kPageSize = 100;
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

  Object.assign(panel, { refreshMedia });
})();
