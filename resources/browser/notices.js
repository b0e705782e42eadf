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
    notice('Enjoying Vestrix? Rate it in the store. (The review prompt.)');
  } else if (event.type === 'notice' && event.kind === 'url') {
    notice('No app here opens ' + event.url);
  }
}
