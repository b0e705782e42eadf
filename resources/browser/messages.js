// Messages to the server: one after another, from the current page only. A page that another
// tab has taken over says so and stops.
import { session } from './state.js';

// Messages go one after another, so the app sees them in the order the person acted.
let chain = Promise.resolve();
export function send(message) {
  const sent = chain.then(() => post(message));
  chain = sent.catch(() => null);
  return sent;
}

async function post(message) {
  if (session.pageId === null) return null;
  try {
    const response = await fetch('/input', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Vx-Session': session.secret, 'X-Vx-Page': String(session.pageId) },
      body: JSON.stringify(message),
    });
    if (response.status === 409) {
      const answer = await response.json().catch(() => ({}));
      if (answer.error === 'another page drives the app now') showTakenOver();
      return answer;
    }
    return await response.json().catch(() => null);
  } catch (error) {
    return null;
  }
}

export function resync() {
  send({ type: 'resync' });
}

export function showTakenOver() {
  document.getElementById('taken-over').hidden = false;
  document.documentElement.dataset.takenOver = 'true';
}
