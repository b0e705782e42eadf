// Notices the host shows over the app, and the events that bring them: links the app opens (in a
// new tab), the review prompt, and URLs no app here opens.

export function notice(text) {
  // Shown in the front-most open dialog when there is one, so that it is seen and read.
  const open = Array.from(document.querySelectorAll('dialog[open]'));
  let list = document.getElementById('notices');
  if (open.length) {
    const front = open[open.length - 1];
    list = front.querySelector(':scope > .notices');
    if (!list) {
      list = document.createElement('div');
      list.className = 'notices in-dialog';
      list.setAttribute('role', 'status');
      list.setAttribute('aria-live', 'polite');
      front.append(list);
    }
  }
  const item = document.createElement('p');
  item.className = 'notice';
  item.textContent = text;
  list.append(item);
  setTimeout(() => item.remove(), 6000);
}

export function hostEvent(event) {
  if (event.type === 'open') {
    // Asked for "noopener", a browser gives no window back even when it opened one: the new
    // tab is cut loose here instead, so that a blocked one can be told apart. The page's
    // Referrer-Policy keeps its address to itself.
    const opened = window.open(event.url, '_blank');
    if (opened) opened.opener = null;
    else notice('Open ' + event.url + ' in a new tab.');
  } else if (event.type === 'notice' && event.kind === 'review') {
    // As a phone's system does, the prompt shows at most three times a year however often the
    // app asks; this computer has no store, so it says so.
    if (reviewPromptAllowed()) notice('Enjoying Vestrix? On a phone you would be asked to rate it in its store now; this computer has no store to rate it in.');
  } else if (event.type === 'notice' && event.kind === 'url') {
    notice(mailDescription(event.url) || 'No app here opens ' + event.url);
  }
}

function reviewPromptAllowed() {
  const year = 365 * 24 * 3600 * 1000;
  const now = Date.now();
  let shown = [];
  try {
    shown = JSON.parse(localStorage.getItem('vx-review-prompts') || '[]').filter((t) => typeof t === 'number' && now - t < year);
  } catch (error) {
    shown = [];
  }
  if (shown.length >= 3) return false;
  try {
    localStorage.setItem('vx-review-prompts', JSON.stringify([...shown, now]));
  } catch (error) {
    // Not kept: shown this time all the same.
  }
  return true;
}

// A mail the app would have written, in words (no mail app here sends it): its address, subject
// and message, decoded.
function mailDescription(url) {
  const match = /^mailto:([^?]*)(?:\?(.*))?$/i.exec(url);
  if (!match) return null;
  const decode = (text) => {
    try {
      return decodeURIComponent(text.replace(/\+/g, '%20'));
    } catch (error) {
      return text;
    }
  };
  const fields = new Map();
  for (const part of (match[2] || '').split('&')) {
    const at = part.indexOf('=');
    if (at > 0) fields.set(part.slice(0, at).toLowerCase(), decode(part.slice(at + 1)));
  }
  const address = decode(match[1]);
  let text = 'No mail app here sends it: write to ' + (address || 'the address') + ' yourself';
  if (fields.get('subject')) text += ', with the subject "' + fields.get('subject') + '"';
  text += '.';
  if (fields.get('body')) text += '\n' + fields.get('body');
  return text;
}
