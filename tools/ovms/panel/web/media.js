// The panel's media view: the files of the shared folders, page by page, a
// folder path (breadcrumbs) with the folders below it, the details and
// thumbnails of the files in view, and the player.
'use strict';

(function () {
  const panel = window.ovmsPanel;
  const { token, $, state, call, report, showProblem } = panel;
  // t2 before t10, letter case aside: the order people read file names in.
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

  // ------------------------------------------------------------ media
  const kPageSize = 100;
  // Details are asked for the files in view, a few at a time: each answer
  // waits for its own event, and a long page must not queue a hundred.
  const kDetailsAtOnce = 3;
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
    // The folder shown stays while it still holds files.
    if (state.folder && !state.media.some((file) => within(file.path, state.folder))) state.folder = '';
    state.page = 0;
    showMedia();
  }

  // ------------------------------------------------------------ folders: path and tree
  // state.folder is '' (every shared folder) or a folder: a shared folder or
  // one below it.  The files shown are those in it and below it.
  state.folder = '';
  function isSeparator(c) { return c === '/' || c === '\\'; }

  function within(path, folder) {
    return path.length > folder.length && path.startsWith(folder) &&
      (isSeparator(path[folder.length]) || isSeparator(folder[folder.length - 1]));
  }

  // The shared folder a folder lies in ('' for none).
  function shareOf(folder) {
    if (!folder) return '';
    for (const file of state.media)
      if (folder === file.folder || within(folder, file.folder)) return file.folder;
    return '';
  }

  // The folders one level below `folder` that hold files, each with the
  // number of files in it and below it; the shared folders for ''.
  function childFolders(folder) {
    const counts = new Map();
    for (const file of state.media) {
      let child;
      if (!folder) {
        child = file.folder;
      } else if (within(file.path, folder)) {
        const start = folder.length + (isSeparator(folder[folder.length - 1]) ? 0 : 1);
        let end = start;
        while (end < file.path.length && !isSeparator(file.path[end])) end += 1;
        if (end >= file.path.length) continue;  // a file of this folder itself
        child = file.path.slice(0, end);
      } else {
        continue;
      }
      counts.set(child, (counts.get(child) || 0) + 1);
    }
    return [...counts].sort((a, b) => collator.compare(a[0], b[0]));
  }

  function nameOf(folder) {
    let end = folder.length;
    while (end > 1 && isSeparator(folder[end - 1])) end -= 1;
    let start = end;
    while (start > 0 && !isSeparator(folder[start - 1])) start -= 1;
    return folder.slice(start, end) || folder;
  }

  function folderButton(text, folder, label) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'link';
    button.textContent = text;
    if (label) button.setAttribute('aria-label', label);
    button.addEventListener('click', () => {
      state.folder = folder;
      state.page = 0;
      showMedia();
      $('media-crumbs').querySelector('[aria-current]').focus();
    });
    return button;
  }

  // The path from every shared folder down to the folder shown, each step a
  // button but the last, and the folders below it.
  function showFolders() {
    const crumbs = [['All shared folders', '']];
    const share = shareOf(state.folder);
    if (share) {
      crumbs.push([share, share]);
      let at = share.length;
      while (at < state.folder.length) {
        while (at < state.folder.length && isSeparator(state.folder[at])) at += 1;
        while (at < state.folder.length && !isSeparator(state.folder[at])) at += 1;
        const step = state.folder.slice(0, at);
        crumbs.push([nameOf(step), step]);
      }
    }
    const trail = $('media-crumbs').querySelector('ol');
    trail.replaceChildren(...crumbs.map(([text, folder], i) => {
      const item = document.createElement('li');
      if (i === crumbs.length - 1) {
        const here = document.createElement('span');
        here.textContent = text;
        here.setAttribute('aria-current', 'location');
        here.tabIndex = -1;
        item.append(here);
      } else {
        item.append(folderButton(text, folder, 'Show ' + (folder || 'all shared folders')));
      }
      return item;
    }));
    const children = childFolders(state.folder);
    const list = $('media-subfolders');
    list.replaceChildren(...children.map(([folder, count]) => {
      const item = document.createElement('li');
      const text = (state.folder ? nameOf(folder) : folder) + ' (' + count + ')';
      item.append(folderButton(text, folder, 'Open the folder ' + folder + ', ' + count +
                               (count === 1 ? ' file' : ' files')));
      return item;
    }));
    $('media-subfolders-label').textContent = children.length ? 'Folders in it:' : 'No folders in it.';
  }

  // The list as filtered, one page of it in the page: the filter runs over
  // the names in memory, the page holds at most kPageSize files.
  function showMedia() {
    const words = $('media-filter').value.trim().toLowerCase();
    const folder = state.folder;
    state.shown = state.media.filter((file) =>
      (!folder || within(file.path, folder)) &&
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
    showFolders();
    watchDetails();
  }

  $('media-filter').addEventListener('input', () => { state.page = 0; showMedia(); });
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

  // ------------------------------------------------------------ details of what is in view
  // An item's details are asked for when it scrolls into view (or near it),
  // at most kDetailsAtOnce at a time, nearest first; a new page forgets the
  // queue of the old one.
  const waiting = [];
  let running = 0;
  let observer = null;

  function watchDetails() {
    if (observer) observer.disconnect();
    waiting.length = 0;
    const items = [...$('media-list').children];
    if (!('IntersectionObserver' in window)) {
      waiting.push(...items);
      pump();
      return;
    }
    observer = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        observer.unobserve(entry.target);
        waiting.push(entry.target);
      }
      pump();
    }, { root: $('media-scroll'), rootMargin: '200px 0px' });
    for (const item of items) observer.observe(item);
  }

  function pump() {
    while (running < kDetailsAtOnce && waiting.length) {
      const item = waiting.shift();
      if (!item.isConnected || item.detail) continue;
      running += 1;
      state.detailsPeak = Math.max(state.detailsPeak || 0, running);
      loadDetail(item).finally(() => { running -= 1; pump(); });
    }
  }

  async function loadDetail(item) {
    if (!item.isConnected) return null;  // no longer on the page
    let answer;
    // The answer comes as a 1006 event too, which the panel marks as its own.
    const path = item.dataset.path;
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
      // The size of the box it replaces: nothing below it moves.
      img.width = 64;
      img.height = 64;
      img.decoding = 'async';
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
