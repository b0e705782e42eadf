// The app's page in the system settings: the photo-library access, and the way back to the app.
import { showHostScreen } from './elements.js';
import { send } from './messages.js';

export function showSettingsPage(state) {
  showHostScreen(document.getElementById('system-settings'), !!state.systemSettings);
  for (const radio of document.querySelectorAll('input[name="photo-access"]')) {
    radio.checked = radio.value === state.access;
  }
}

document.getElementById('back-to-app').addEventListener('click', () => send({ type: 'lifecycle', state: 'active' }));
for (const radio of document.querySelectorAll('input[name="photo-access"]')) {
  radio.addEventListener('change', () => send({ type: 'access', value: radio.value }));
}
document.getElementById('system-settings').addEventListener('cancel', (event) => event.preventDefault());
