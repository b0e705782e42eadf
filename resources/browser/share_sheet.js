// The share sheet: the one the host draws for a link the app shares, and a hosted activity
// sheet's panel of items, each with a download.
import { send } from './messages.js';
import { showModal } from './state.js';

// A hosted activity sheet's items: a preview of what is shared (its image, title and line), the
// message that goes with it (once: a header that already shows it is not repeated), a download
// of each item, and a button that closes the sheet.
export function fillSharePanel(entry, items) {
  entry.el.classList.add('vx-share-panel');
  entry.el.replaceChildren();
  const heading = document.createElement('h2');
  heading.textContent = 'Share';
  entry.el.append(heading);
  const titles = new Set(items.map((item) => item.title).filter(Boolean));
  for (const item of items) {
    if (item.text && titles.has(item.text) && !item.download) continue;
    const row = document.createElement('div');
    row.className = 'vx-share-item';
    if (item.preview) {
      const img = document.createElement('img');
      img.className = 'vx-share-preview';
      img.alt = 'What is shared';
      const side = Math.round(96 * (window.devicePixelRatio || 1));
      img.src = `/image/${item.preview.identity}?w=${side}&h=${side}`;
      row.append(img);
    }
    const words = document.createElement('div');
    words.className = 'vx-share-words';
    if (item.text) {
      const quote = document.createElement('p');
      quote.textContent = item.text;
      words.append(quote);
    }
    if (item.title) {
      const title = document.createElement('strong');
      title.textContent = item.title;
      words.append(title);
    }
    if (item.description) {
      const line = document.createElement('span');
      line.className = 'vx-share-description';
      let text = item.description;
      try {
        text = decodeURIComponent(text);
      } catch (error) { /* shown as it came */ }
      line.textContent = text;
      words.append(line);
    }
    row.append(words);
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
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'host-button vx-share-close';
  close.textContent = 'Close';
  close.addEventListener('click', () => send({ type: 'dismiss' }));
  entry.el.append(close);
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
    if (!sheet.open) showModal(sheet);
  } else if (sheet.open) {
    sheet.close();
  }
}

document.getElementById('share-close').addEventListener('click', () => send({ type: 'closeShare' }));
document.getElementById('share-sheet').addEventListener('cancel', (event) => {
  event.preventDefault();
  send({ type: 'closeShare' });
});
