// The share sheet: the one the host draws for a link the app shares, and a hosted activity
// sheet's panel of items, each with a download.
import { send } from './messages.js';

// A hosted activity sheet's items.
export function fillSharePanel(entry, items) {
  entry.el.classList.add('vx-share-panel');
  const heading = document.createElement('h2');
  heading.textContent = 'Share';
  entry.el.append(heading);
  for (const item of items) {
    const row = document.createElement('div');
    row.className = 'vx-share-item';
    if (item.text) {
      const quote = document.createElement('p');
      quote.textContent = item.text;
      row.append(quote);
    }
    if (item.title) {
      const title = document.createElement('strong');
      title.textContent = item.title;
      row.append(title);
    }
    if (item.description) {
      const line = document.createElement('span');
      line.className = 'vx-share-description';
      let text = item.description;
      try {
        text = decodeURIComponent(text);
      } catch (error) { /* shown as it came */ }
      line.textContent = text;
      row.append(line);
    }
    if (item.download) {
      const link = document.createElement('a');
      link.href = item.download;
      link.setAttribute('download', '');
      link.className = 'host-button';
      link.textContent = 'Download';
      row.append(link);
    }
    entry.el.append(row);
  }
}

// The host's sheet for a link the app shares, while it is shared.
export function showShareSheet(state) {
  const sheet = document.getElementById('share-sheet');
  if (state.share) {
    const items = document.getElementById('share-items');
    items.replaceChildren();
    const title = document.createElement('strong');
    title.textContent = state.share.title;
    const line = document.createElement('span');
    line.className = 'vx-share-description';
    line.textContent = state.share.description;
    const link = document.createElement('a');
    link.href = state.share.download;
    link.setAttribute('download', '');
    link.className = 'host-button';
    link.textContent = 'Download';
    const row = document.createElement('div');
    row.className = 'vx-share-item';
    row.append(title, line, link);
    items.append(row);
    if (!sheet.open) sheet.showModal();
  } else if (sheet.open) {
    sheet.close();
  }
}

document.getElementById('share-close').addEventListener('click', () => send({ type: 'closeShare' }));
document.getElementById('share-sheet').addEventListener('cancel', (event) => {
  event.preventDefault();
  send({ type: 'closeShare' });
});
