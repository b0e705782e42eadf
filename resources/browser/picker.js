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
  input.addEventListener('change', () => importFiles(input));
  const status = document.createElement('p');
  status.className = 'vx-picker-status';
  status.setAttribute('role', 'status');
  toolbar.append(add, input, status);
  const grid = document.createElement('div');
  grid.className = 'vx-picker-grid';
  grid.setAttribute('role', 'list');
  // The inline picker shows the library, not its label.
  const label = document.createElement('div');
  label.hidden = true;
  el.append(toolbar, grid, label);
  el.grid_ = grid;
  el.label_ = label;
  el.status_ = status;
  return el;
}

async function importFiles(input) {
  const picker = input.closest('.vx-picker');
  const files = Array.from(input.files || []);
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
    if (response.ok) {
      const count = answer.imported.length;
      picker.status_.textContent = count === 1 ? 'Added 1 photo.' : `Added ${count} photos.`;
      if (answer.notImported) picker.status_.textContent += ' ' + answer.notImported.join(' ');
    } else {
      const error = Array.isArray(answer.error) ? answer.error.join(' ') : answer.error;
      picker.status_.textContent = error || 'The photos could not be added.';
    }
  } catch (error) {
    picker.status_.textContent = 'The photos could not be added.';
  }
  input.value = '';
}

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
