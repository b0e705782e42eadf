// The photo picker, drawn by the host: the library's photos, and "Add photos", which sends files
// chosen here into the library.
import { send } from './messages.js';
import { session } from './state.js';

export function pickerElement(data) {
  const el = document.createElement('section');
  el.className = 'vx-picker';
  el.setAttribute('aria-label', 'Photos');
  const toolbar = document.createElement('div');
  toolbar.className = 'vx-picker-bar';
  const add = document.createElement('button');
  add.type = 'button';
  add.className = 'host-button';
  add.textContent = 'Add photos';
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = 'image/jpeg,image/png,image/heic,image/heif,.heic,.heif';
  input.multiple = true;
  input.hidden = true;
  input.setAttribute('aria-label', 'Photo files');
  add.addEventListener('click', () => input.click());
  input.addEventListener('change', async () => {
    await importFiles(el, Array.from(input.files || []));
    input.value = '';
  });
  // The chooser's filter shows only these kinds; said here, so a file it hides is not a mystery.
  const kinds = document.createElement('p');
  kinds.className = 'vx-picker-kinds';
  kinds.textContent = 'JPEG, PNG or HEIF photos; drop or paste them here too.';
  const status = document.createElement('p');
  status.className = 'vx-picker-status';
  status.setAttribute('role', 'status');
  toolbar.append(add, input, kinds);
  const grid = document.createElement('div');
  grid.className = 'vx-picker-grid';
  grid.setAttribute('role', 'list');
  // The inline picker shows the library, not its label.
  const label = document.createElement('div');
  label.hidden = true;
  el.append(toolbar, status, grid, label);
  el.grid_ = grid;
  el.label_ = label;
  el.status_ = status;
  return el;
}

// Adds `files` to the library through the picker `picker`: each good file goes in, and each one
// the library refuses is named with its reason.
async function importFiles(picker, files) {
  if (!files.length) return;
  const form = new FormData();
  for (const file of files) form.append('photos', file, file.name);
  form.append('modified', JSON.stringify(files.map((f) => f.lastModified)));
  picker.status_.textContent = 'Adding…';
  try {
    const response = await fetch('/library/import', {
      method: 'POST',
      headers: { 'X-Vx-Session': session.secret, 'X-Vx-Page': String(session.pageId) },
      body: form,
    });
    const text = await response.text();
    let answer = null;
    try {
      answer = JSON.parse(text);
    } catch (error) {
      answer = { error: text.trim() };
    }
    const parts = [];
    const count = Array.isArray(answer.imported) ? answer.imported.length : 0;
    if (count) parts.push(count === 1 ? 'Added 1 photo.' : `Added ${count} photos.`);
    const refused = Array.isArray(answer.refused) ? answer.refused : [];
    if (refused.length) {
      const named = refused.map((r) => `${r.name} ${r.reason}.`);
      parts.push((count ? 'Not added: ' : '') + named.join(' '));
    }
    // Files not begun when the app stopped are named too.
    if (Array.isArray(answer.notImported)) parts.push(...answer.notImported);
    if (!response.ok && !refused.length) {
      const error = Array.isArray(answer.error) ? answer.error.join(' ') : answer.error;
      parts.push(error || 'The photos could not be added.');
    }
    picker.status_.textContent = parts.join(' ') || 'No photo was added.';
  } catch (error) {
    picker.status_.textContent = 'The photos could not be added.';
  }
}

// The picker on screen (the front-most one), or null.
function shownPicker() {
  const pickers = [...document.querySelectorAll('.vx-picker')].filter((p) => p.getClientRects().length > 0);
  return pickers.pop() || null;
}

// A file dropped on the page never replaces the app in the tab: over the photo picker it is
// added as "Add photos" adds it, anywhere else it is refused.
window.addEventListener('dragover', (event) => {
  event.preventDefault();
  const over = event.target instanceof Element ? event.target.closest('.vx-picker') : null;
  if (event.dataTransfer) event.dataTransfer.dropEffect = over ? 'copy' : 'none';
});
window.addEventListener('drop', (event) => {
  event.preventDefault();
  const over = event.target instanceof Element ? event.target.closest('.vx-picker') : null;
  const files = event.dataTransfer ? Array.from(event.dataTransfer.files || []) : [];
  if (over && files.length) importFiles(over, files);
});
// A pasted image goes into the library while the picker is shown.
document.addEventListener('paste', (event) => {
  const files = event.clipboardData ? Array.from(event.clipboardData.files || []) : [];
  const picker = shownPicker();
  if (!picker || !files.length) return;
  event.preventDefault();
  importFiles(picker, files);
});

export function fillPicker(entry, data) {
  const grid = entry.el.grid_;
  if (!grid) return;
  const photos = data.photos || [];
  // A library that cannot be read says why, and takes no photos.
  const add = entry.el.querySelector('.vx-picker-bar .host-button');
  if (add) add.disabled = Boolean(data.unavailable);
  const key = JSON.stringify([data.unavailable || '', photos.map((p) => p.id + p.version)]);
  if (grid.key_ === key) return;
  grid.key_ = key;
  grid.replaceChildren();
  // A list while it lists photos; without any it holds only the message saying so.
  if (photos.length) grid.setAttribute('role', 'list');
  else grid.removeAttribute('role');
  if (!photos.length) {
    const empty = document.createElement('p');
    empty.className = 'vx-picker-empty';
    empty.textContent = data.unavailable || 'No photos yet. Add some from this computer.';
    if (data.unavailable) empty.setAttribute('role', 'alert');
    grid.append(empty);
  }
  for (const photo of photos) {
    const cell = document.createElement('div');
    cell.setAttribute('role', 'listitem');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'vx-picker-photo';
    button.setAttribute('aria-label', 'Photo ' + photo.name);
    const img = document.createElement('img');
    img.alt = '';
    img.loading = 'lazy';
    const side = Math.round(160 * (window.devicePixelRatio || 1));
    img.src = `/library/${photo.id}?size=${side}&v=${encodeURIComponent(photo.version)}`;
    button.append(img);
    button.addEventListener('click', () => send({ type: 'pick', id: data.id, asset: photo.id }));
    cell.append(button);
    grid.append(cell);
  }
}
