// The app's lifecycle as this page drives it: the Home control outside the app's screen and
// hiding the page send the app to the background (a home screen shows then), and coming back
// makes it active again.
import { showHostScreen } from './elements.js';
import { send } from './messages.js';
import { app, session } from './state.js';

export function showLifecycle(state) {
  const background = state.lifecycle === 'background';
  // The host's own screens lie above everything the app presents, as leaving the app does.
  showHostScreen(document.getElementById('springboard'), background && !state.systemSettings);
  app.hidden = background;
  document.getElementById('home-button').setAttribute('aria-pressed', String(background));
}

document.getElementById('home-button').addEventListener('click', () => {
  send({ type: 'lifecycle', state: session.hostState.lifecycle === 'background' ? 'active' : 'background' });
});
document.getElementById('open-app').addEventListener('click', () => send({ type: 'lifecycle', state: 'active' }));
document.getElementById('springboard').addEventListener('cancel', (event) => event.preventDefault());
// A page that opens visible is the person coming back to the app, as making a hidden page visible
// is. Leaving the page before (a reload, a closed tab) sent the app to the background, and that
// message may even land after this page took over.
export function openedPage(state) {
  if (document.visibilityState === 'visible' && state.lifecycle === 'background' && !state.systemSettings)
    send({ type: 'lifecycle', state: 'active' });
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') send({ type: 'lifecycle', state: 'background' });
  else if (!session.hostState.systemSettings) send({ type: 'lifecycle', state: 'active' });
});

// A modal screen makes everything outside it inert: while one is open, the host's bar with the
// Home control lies in the front-most one (at the top of a full-screen cover, over the page's
// top edge for the others), so that Home can be pressed on every screen.
const bar = document.getElementById('host-bar');
// Holds the bar's place in the page while the bar is away, so that nothing under it moves up.
const place = document.createElement('div');
place.className = 'host-bar-place';
place.setAttribute('aria-hidden', 'true');

export function keepHomeReachable() {
  let front = null;
  for (const dialog of document.querySelectorAll('dialog[open]')) {
    if (!dialog.matches(':modal')) continue;
    if (!front || Number(dialog.dataset.front || 0) > Number(front.dataset.front || 0)) front = dialog;
  }
  if (front) {
    if (bar.parentNode === front) return;
    if (!place.parentNode) {
      place.style.height = bar.offsetHeight + 'px';
      bar.replaceWith(place);
    }
    front.prepend(bar);
  } else if (place.parentNode) {
    place.replaceWith(bar);
  } else if (bar.parentNode !== document.body) {
    document.body.prepend(bar);
  }
}
