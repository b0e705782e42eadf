// The page of the browser host: builds the view tree the server describes as semantic HTML,
// keeps it up to date from the server's stream of changes, and sends what the person does back
// as small JSON messages. No framework and no build step; styles are set through the CSS object
// model, which the page's Content-Security-Policy allows. This module takes the server's
// messages; the others build, change and lay out the page, and draw the host's own screens.
import { readingPass } from './accessibility.js';
import { applyOp, buildWholeTree } from './changes.js';
import { layoutPass, roomPass, safeAreaPass, safeEdges } from './layout.js';
import { keepHomeReachable, openedPage, showLifecycle } from './lifecycle.js';
import { resync, send, showTakenOver } from './messages.js';
import './keys.js';
import { hostEvent } from './notices.js';
import { showSettingsPage } from './settings_page.js';
import { showShareSheet } from './share_sheet.js';
import { app, session } from './state.js';

// The server's messages come as server-sent events read over fetch, which, unlike EventSource,
// sends the session's header. As EventSource does, a stream that breaks is opened again after a
// few seconds, and one the server refuses is not.
let takenOver = false;
let firstTree = true;

async function connect() {
  while (!takenOver) {
    let refused = false;
    try {
      const response = await fetch('/events', { headers: { 'X-Vx-Session': session.secret }, cache: 'no-store' });
      refused = !response.ok || !response.body;
      if (!refused) await readEvents(response.body.getReader());
    } catch (error) {
      // The stream broke; it is opened again below.
    }
    if (refused || takenOver) return;
    await new Promise((resolve) => setTimeout(resolve, 3000));
  }
}

// Hands each event's data to `receive`, until the stream ends or the page is taken over.
async function readEvents(reader) {
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    text += decoder.decode(value, { stream: true });
    let end;
    while ((end = text.indexOf('\n\n')) >= 0) {
      const data = text.slice(0, end).split('\n')
        .filter((line) => line.startsWith('data:'))
        .map((line) => line.slice(line.startsWith('data: ') ? 6 : 5))
        .join('\n');
      text = text.slice(end + 2);
      if (!data) continue;
      let message;
      try {
        message = JSON.parse(data);
      } catch (error) {
        continue;
      }
      receive(message);
      if (takenOver) {
        reader.cancel().catch(() => null);
        return;
      }
    }
  }
}

// A press must end on the element it began on, or its click is lost: a whole tree built between
// the button going down and coming up replaces every element under the pointer. So while a
// press lasts, a whole tree, and everything after it, waits until the press has ended; a patch
// before it changes the elements in place and is applied at once.
const held = [];
let pressing = false;

function pressStarted() {
  pressing = true;
}

function pressEnded() {
  if (!pressing) return;
  pressing = false;
  // The click comes in the same task as the release: the held messages follow it.
  setTimeout(() => {
    while (!pressing && held.length) apply(held.shift());
  }, 0);
}

function replacesTree(message) {
  return message.type === 'tree' || (message.type === 'patch' && message.ops.some((op) => op.op === 'root'));
}

window.addEventListener('pointerdown', (event) => { if (event.isPrimary) pressStarted(); }, true);
window.addEventListener('pointerup', (event) => { if (event.isPrimary) pressEnded(); }, true);
window.addEventListener('pointercancel', pressEnded, true);
// A release the page never saw (outside the window, or while it lost focus) ends the press too.
window.addEventListener('pointermove', (event) => { if (event.buttons === 0) pressEnded(); }, true);
window.addEventListener('blur', pressEnded);
// A key press on a control clicks on its release.
window.addEventListener('keydown', (event) => { if (event.key === ' ' && !event.repeat) pressStarted(); }, true);
window.addEventListener('keyup', (event) => { if (event.key === ' ') pressEnded(); }, true);

function receive(message) {
  document.documentElement.dataset.received = message.type + ' ' + String(message.seq ?? '');
  // Once something is held, what follows it waits too, even in the moment between the release
  // and the held messages' turn, so that the order stays the server's.
  if (message.type !== 'takenOver' && (held.length || (pressing && replacesTree(message)))) {
    held.push(message);
    return;
  }
  apply(message);
}

function apply(message) {
  if (message.type === 'takenOver') {
    takenOver = true;
    showTakenOver();
    return;
  }
  if (message.type === 'tree') {
    session.pageId = message.page;
    document.documentElement.dataset.pageId = String(session.pageId);
    session.sequence = message.seq;
    buildWholeTree(message.root);
    layoutPass();
    readingPass(document.body);
    if (message.host) applyHost(message.host);
    keepHomeReachable();
    safeAreaPass();
    sendAppearance();
    if (firstTree && message.host) openedPage(message.host);
    firstTree = false;
    document.documentElement.dataset.ready = 'true';
    return;
  }
  if (message.type === 'patch') {
    if (message.seq !== session.sequence + 1) {
      resync();
      return;
    }
    session.sequence = message.seq;
    try {
      for (const op of message.ops) applyOp(op);
    } catch (error) {
      resync();
      return;
    }
    layoutPass();
    readingPass(document.body);
    if (message.host) applyHost(message.host);
    keepHomeReachable();
    safeAreaPass();
    for (const event of message.events || []) hostEvent(event);
    document.documentElement.dataset.seq = String(session.sequence);
  }
}

// The host's own screens, as the host state says.
function applyHost(state) {
  session.hostState = state;
  if (state.safeArea) {
    const root = document.documentElement.style;
    Object.keys(safeEdges).forEach((edge, i) => root.setProperty('--host-safe-' + edge, state.safeArea[i] + 'px'));
  }
  showLifecycle(state);
  showSettingsPage(state);
  showShareSheet(state);
  keepHomeReachable();
}

function sendAppearance() {
  send({
    type: 'appearance',
    dark: window.matchMedia('(prefers-color-scheme: dark)').matches,
    reduceMotion: session.reduceMotion,
  });
}

window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', sendAppearance);
new ResizeObserver(() => {
  roomPass();
  safeAreaPass();
}).observe(app);
window.matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', (event) => {
  session.reduceMotion = event.matches;
  sendAppearance();
});

connect();
