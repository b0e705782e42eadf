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
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') send({ type: 'lifecycle', state: 'background' });
  else if (!session.hostState.systemSettings) send({ type: 'lifecycle', state: 'active' });
});
