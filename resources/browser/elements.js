// Building the page's elements for the app's nodes: each kind as its semantic element, screens
// with their bars, presented content in dialogs, and each child where its role puts it.
import { fillRepresentable } from './kinds.js';
import { observeSize } from './layout.js';
import { send } from './messages.js';
import { apply, applyMask } from './modifiers.js';
import { pickerElement } from './picker.js';
import { containerOf, nodes, outer, showModal } from './state.js';
import { tap } from './taps_and_drags.js';

function elementFor(data) {
  switch (data.kind) {
    case 'text': {
      const heading = data.a11y && data.a11y.traits.includes('header');
      const el = document.createElement(heading ? 'h2' : 'span');
      el.className = 'vx-text';
      return el;
    }
    case 'button':
    case 'share': {
      const el = document.createElement('button');
      el.type = 'button';
      el.className = 'vx-button';
      el.addEventListener('click', (event) => {
        // A button over another (an overlay's) takes the press alone.
        event.stopPropagation();
        tap(data.id, event);
      });
      return el;
    }
    case 'link': {
      const el = document.createElement('a');
      el.className = 'vx-link';
      el.href = data.url;
      el.addEventListener('click', (event) => {
        event.preventDefault();
        tap(data.id, event);
      });
      return el;
    }
    case 'toggle': {
      const el = document.createElement('label');
      el.className = 'vx-toggle';
      const input = document.createElement('input');
      input.type = 'checkbox';
      input.setAttribute('role', 'switch');
      input.addEventListener('change', () => {
        const wanted = input.checked;
        input.checked = !wanted; // the model says what is on
        send({ type: 'toggle', id: data.id });
      });
      el.control_ = input;
      el.append(input);
      return el;
    }
    case 'slider': {
      const el = document.createElement('input');
      el.type = 'range';
      el.className = 'vx-slider';
      el.addEventListener('input', () => send({ type: 'slide', id: data.id, value: Number(el.value) }));
      return el;
    }
    case 'field': {
      const el = document.createElement(data.multiline ? 'textarea' : 'input');
      if (!data.multiline) el.type = 'text';
      el.className = 'vx-field';
      // What was typed here and not yet echoed by the model: an echo of it must not move the
      // caret or drop what was typed since.
      el.pending_ = [];
      el.addEventListener('input', () => {
        el.pending_.push(el.value);
        send({ type: 'text', id: data.id, text: el.value });
      });
      el.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !data.multiline) {
          event.preventDefault();
          send({ type: 'submit', id: data.id });
        }
      });
      el.addEventListener('focus', () => send({ type: 'focus', id: data.id }));
      el.addEventListener('blur', () => send({ type: 'blur', id: data.id }));
      return el;
    }
    case 'progress': {
      const el = document.createElement('progress');
      el.className = 'vx-progress';
      return el;
    }
    case 'image': {
      if (data.source === 'system') {
        // The glyph is its own box: a frame or background on the image must not be masked.
        const el = document.createElement('span');
        el.className = 'vx-symbol-box';
        const glyph = document.createElement('span');
        glyph.className = 'vx-symbol';
        el.append(glyph);
        el.glyph_ = glyph;
        return el;
      }
      const el = document.createElement('img');
      el.className = 'vx-image';
      el.alt = '';
      el.decoding = 'async';
      return el;
    }
    case 'divider':
      return document.createElement('hr');
    case 'picker':
      return pickerElement(data);
    case 'presented':
    case 'alert': {
      const el = document.createElement('div');
      el.className = 'vx-presented-content';
      return el;
    }
    default: {
      const el = document.createElement('div');
      el.className = 'vx-' + data.kind;
      return el;
    }
  }
}

// A bitmap image holds no children: the first layer over or under it puts a frame around it,
// which takes the layers and the image's place in the layout.
function imageFrame(entry) {
  if (!entry.outer) {
    const frame = document.createElement('span');
    frame.className = 'vx-image-frame';
    if (entry.el.parentNode) entry.el.replaceWith(frame);
    frame.append(entry.el);
    entry.outer = frame;
    entry.box = frame;
  }
  return entry.outer;
}

// What takes a press or keys in a described subtree.
function holdsControls(data) {
  if (['button', 'share', 'link', 'toggle', 'field', 'slider', 'picker'].includes(data.kind)) return true;
  if ((data.m || []).some((m) => m.m === 'tap' || m.m === 'drag')) return true;
  return (data.children || []).some(holdsControls);
}

// A button whose layers hold controls of their own lies in a frame that takes the layers beside
// it, so that no control lies inside another and the button reads only its own label. Layers
// already inside it move to the frame.
function layerFrame(entry) {
  if (!entry.outer) {
    const frame = document.createElement('div');
    frame.className = 'vx-layer-frame';
    if (entry.el.parentNode) entry.el.replaceWith(frame);
    frame.append(entry.el);
    for (const layer of Array.from(entry.el.children)) {
      if (layer.classList.contains('vx-background') || layer.classList.contains('vx-overlay')) frame.append(layer);
    }
    entry.el.classList.remove('vx-layered');
    entry.outer = frame;
  }
  return entry.outer;
}

function isPresented(data) {
  return ['sheet', 'fullScreenCover', 'alert', 'confirmationDialog'].includes(data.role);
}

export function build(data, parentEntry) {
  const el = elementFor(data);
  const entry = { data, el, box: null, children: [], dialog: null, bar: null,
    parentId: parentEntry ? parentEntry.data.id : null };
  el.dataset.node = String(data.id);
  nodes.set(data.id, entry);
  if (data.screen) decorateScreen(entry);
  if (isPresented(data)) wrapInDialog(entry);
  if (data.kind === 'representable') fillRepresentable(entry);
  if (data.kind === 'geometry') observeSize(entry);
  if (data.kind === 'picker' && data.inline) entry.box = el.label_;
  apply(entry, data, true);
  for (const child of data.children || []) {
    const childEntry = build(child, entry);
    entry.children.push(child.id);
    attach(entry, childEntry, null);
  }
  return entry;
}

export function attach(parentEntry, childEntry, before) {
  const role = childEntry.data.role;
  if (childEntry.dialog) {
    document.body.append(childEntry.dialog);
    openDialog(childEntry);
    return;
  }
  if (role === 'toolbarItem') {
    const screen = screenAbove(parentEntry);
    if (screen && screen.bar) {
      const side = childEntry.data.placement === 'leading' ? screen.bar.leading : screen.bar.trailing;
      side.append(outer(childEntry));
      return;
    }
  }
  let layerHolder = null;
  if (role === 'background' || role === 'overlay') {
    let layered = parentEntry.el;
    if (parentEntry.el.tagName === 'IMG') {
      layered = imageFrame(parentEntry);
    } else if (parentEntry.el.tagName === 'BUTTON' && (parentEntry.outer || holdsControls(childEntry.data))) {
      layered = layerFrame(parentEntry);
      layerHolder = layered;
    }
    layered.classList.add('vx-layered');
    outer(childEntry).classList.add(role === 'background' ? 'vx-background' : 'vx-overlay');
  }
  if (role === 'mask' && parentEntry.el.tagName === 'IMG') imageFrame(parentEntry);
  if (role === 'mask') {
    childEntry.el.hidden = true;
    parentEntry.mask = childEntry.data.id;
    applyMask(parentEntry);
  }
  if (role === 'safeAreaInset') {
    outer(childEntry).classList.add('vx-inset', 'vx-inset-' + (childEntry.data.insetEdge || 'bottom'));
  }
  if (role === 'alertTitle' && parentEntry.dialog) {
    childEntry.el.id = 'title-' + parentEntry.data.id;
    parentEntry.dialog.setAttribute('aria-labelledby', childEntry.el.id);
  }
  if (childEntry.data.kind === 'spacer') parentEntry.el.classList.add('vx-has-spacer');
  const container = layerHolder || containerOf(parentEntry);
  const beforeEl = before ? (before.dialog ? null : outer(before)) : null;
  if (beforeEl && beforeEl.parentNode === container) container.insertBefore(outer(childEntry), beforeEl);
  else container.append(outer(childEntry));
}

function screenAbove(entry) {
  for (let e = entry; e; e = nodes.get(e.parentId)) {
    if (e.data.screen) return e;
  }
  return null;
}

function decorateScreen(entry) {
  entry.el.classList.add('vx-screen');
  const bar = document.createElement('div');
  bar.className = 'vx-bar';
  const leading = document.createElement('div');
  leading.className = 'vx-bar-leading';
  const back = document.createElement('button');
  back.type = 'button';
  back.className = 'vx-back';
  back.setAttribute('aria-label', 'Back');
  back.addEventListener('click', () => send({ type: 'back' }));
  const backIcon = document.createElement('span');
  backIcon.className = 'vx-symbol';
  backIcon.setAttribute('aria-hidden', 'true');
  backIcon.style.setProperty('--symbol', 'url("/static/icons/chevron.left.svg")');
  back.append(backIcon);
  leading.append(back);
  const title = document.createElement('h1');
  title.className = 'vx-bar-title';
  const trailing = document.createElement('div');
  trailing.className = 'vx-bar-trailing';
  bar.append(leading, title, trailing);
  const body = document.createElement('div');
  body.className = 'vx-screen-body';
  entry.el.append(bar, body);
  entry.box = body;
  entry.bar = { el: bar, leading, trailing, title, back };
}

function wrapInDialog(entry) {
  const dialog = document.createElement('dialog');
  const style = entry.data.presentation || entry.data.style;
  dialog.className = 'vx-dialog vx-' + (style === 'dialog' ? 'confirmation' : style);
  if (entry.data.kind === 'alert') dialog.setAttribute('role', 'alertdialog');
  dialog.addEventListener('cancel', (event) => {
    // Escape: a sheet that may be swiped away goes; covers and alerts stay.
    event.preventDefault();
    if (entry.data.dismissible) send({ type: 'dismiss' });
  });
  if (style === 'sheet') {
    const grabber = document.createElement('button');
    grabber.type = 'button';
    grabber.className = 'vx-grabber';
    grabber.setAttribute('aria-label', 'Dismiss');
    grabber.addEventListener('click', () => send({ type: 'dismiss' }));
    grabber.hidden = !entry.data.dismissible;
    dialog.append(grabber);
    entry.grabber = grabber;
  }
  dialog.append(entry.el);
  entry.dialog = dialog;
}

function openDialog(entry) {
  if (!entry.dialog.open) {
    try {
      showModal(entry.dialog);
    } catch (error) {
      entry.dialog.setAttribute('open', '');
    }
  }
}

export function showHostScreen(dialog, shown) {
  if (shown && !dialog.open) showModal(dialog);
  else if (!shown && dialog.open) dialog.close();
}
