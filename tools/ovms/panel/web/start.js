// Starts the page once every view is there: the event stream, the first
// refresh and the status poll.
'use strict';

(function () {
  const panel = window.ovmsPanel;
  const { state } = panel;

  function refreshAll() {
    panel.refreshStatus();
    panel.refreshFolders();
    panel.refreshMedia();
  }
  Object.assign(panel, { refreshAll });

  panel.listen();
  refreshAll();
  // The scan state is asked for often while a scan runs, seldom otherwise.
  (function poll() {
    setTimeout(async () => { await panel.refreshStatus(); poll(); },
               state.scanState === 1 || state.scanState === 2 ? 1000 : 4000);
  })();
})();
