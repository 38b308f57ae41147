// The panel's events view: the event log, fed by the panel's event stream.
'use strict';

(function () {
  const panel = window.ovmsPanel;
  const { token, $, state, setAgent, panelBack } = panel;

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
    statusTimer = setTimeout(() => { statusTimer = null; panel.refreshStatus(); }, 300);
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
      // The answers to the details the panel asked for (for this page or
      // another) are the panel's own: counted, not listed.
      if (entry.own) {
        state.ownHidden += 1;
        $('events-state').textContent = 'Live: events appear as they arrive (' + state.ownHidden +
          ' answers to the panel\'s own look-ups are not listed).';
      } else {
        logLine(entry);
      }
      if (entry.type === 1001) {
        // The count is the agent's, with the state: asked for soon.
        $('scan-last').textContent = entry.path;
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

  Object.assign(panel, { listen });
})();
