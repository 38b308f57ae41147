// The control panel's page: plain DOM code, no library.  Every request
// carries the run's token; changes go as POST with the token in a header.
// This file is the page's core (requests, the problem box, whether the
// agent and the panel are reachable); each view is a file of its own
// (server.js, folders.js, media.js, events.js) and start.js starts them.
// They share window.ovmsPanel: a view calls another's functions through it.
'use strict';

(function () {
  const token = document.body.dataset.token;
  const $ = (id) => document.getElementById(id);
  const state = { agentPresent: null, scanState: null, found: null, media: [], panelUp: true,
                  page: 0, shown: [], ownHidden: 0,
                  returnFocus: null, connectionProblem: false };

  const panel = window.ovmsPanel = { token, $, state };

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
    panel.refreshStatus();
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
      panel.refreshAll();
    }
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
      await panel.refreshStatus();
    }
  }

  const submitOf = (form) => form.querySelector('button[type=submit]');

  Object.assign(panel, { call, report, showProblem, hideProblem, confirmDone, setReachable,
                         panelLost, panelBack, setAgent, act, submitOf });
})();
