// The panel's folders view: the shared folders, the share and hide forms and
// the folder picker.
'use strict';

(function () {
  const panel = window.ovmsPanel;
  const { $, state, call, report, act, submitOf } = panel;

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
        if (outcome && outcome.ok) { refreshFolders(); panel.refreshMedia(); }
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
      panel.refreshMedia();
    }
  });
  $('hide-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const hidden = $('hide-path').value.trim();
    const outcome = await act('/api/hide', { path: hidden }, submitOf(event.currentTarget),
                              hidden + ' is hidden.');
    if (outcome && outcome.ok) { $('hide-path').value = ''; panel.refreshMedia(); }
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

  Object.assign(panel, { refreshFolders });
})();
