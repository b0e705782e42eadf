// Each kind of node's own attributes: stacks, text, images, controls, shapes, hosted views,
// scroll views and screens' bars.
import { drawCanvas, canvasElement, placeCanvas, placeCanvasImages } from './canvas.js';
import { send } from './messages.js';
import { onImageResized } from './layout.js';
import { fillPicker } from './picker.js';
import { fillSharePanel } from './share_sheet.js';
import { session } from './state.js';
import { alignItems, shapeRadius } from './style_values.js';

// Whether a view's modifiers draw or place a box of its own.
export function needsBox(data) {
  return (data.m || []).some((m) => ['padding', 'frame', 'backgroundStyle', 'clip', 'offset', 'opacity', 'shadow', 'scale',
    'background', 'overlay'].includes(m.m));
}

export function applyKind(entry, data, previous, isNew) {
  const el = entry.el;
  const style = el.style;
  switch (data.kind) {
    case 'stack': {
      el.dataset.axis = data.axis;
      // A group's views lie in the stack around it (see .vx-plain-group).
      el.classList.toggle('vx-plain-group', data.axis === 'group' && !needsBox(data));
      const spaced = ['vertical', 'horizontal', 'grid'].includes(data.axis);
      const gap = typeof data.spacing === 'number' ? data.spacing : (spaced ? 8 : 0);
      style.gap = gap + 'px';
      if (data.axis === 'vertical') style.alignItems = alignItems[data.align[0]];
      else if (data.axis === 'horizontal') style.alignItems = alignItems[data.align[1]];
      else if (data.axis === 'grid') {
        // Columns apart by the spacing, rows by the vertical one; each row's cells lie in the
        // grid's columns (see layout.js), placed across by the grid's alignment.
        style.columnGap = gap + 'px';
        style.rowGap = (typeof data.secondarySpacing === 'number' ? data.secondarySpacing : 8) + 'px';
        style.setProperty('--grid-justify', alignItems[data.align[0]]);
      } else if (data.axis === 'gridRow') {
        // The grid's gaps, which a row shares as it shares the grid's columns.
        style.gap = '';
        style.alignItems = alignItems[data.align[1]];
      } else if (data.axis === 'depth') {
        style.justifyItems = alignItems[data.align[0]];
        style.alignItems = alignItems[data.align[1]];
      }
      break;
    }
    case 'text': {
      // The old words go; the text's layers (its background and overlay nodes) stay.
      for (const child of [...el.childNodes]) {
        if (!(child.dataset && child.dataset.node)) child.remove();
      }
      const words = document.createDocumentFragment();
      if (data.runs) {
        for (const run of data.runs) {
          let node = document.createTextNode(run.text);
          const wrap = (tag) => {
            const w = document.createElement(tag);
            w.append(node);
            node = w;
          };
          if (run.code) wrap('code');
          if (run.emphasis) wrap('em');
          if (run.strong) wrap('strong');
          if (run.underline) wrap('u');
          if (run.color || run.background) {
            wrap('span');
            if (run.color) node.style.color = run.color;
            if (run.background) node.style.background = run.background;
          }
          if (run.link) {
            // The app opens its links itself: the page only says which one was followed.
            wrap('a');
            node.href = '#';
            node.className = 'vx-text-link';
            const url = run.link;
            node.addEventListener('click', (event) => {
              event.preventDefault();
              event.stopPropagation();
              send({ type: 'link', id: data.id, url });
            });
          }
          words.append(node);
        }
      } else {
        words.append(document.createTextNode(data.text));
      }
      el.prepend(words);
      style.textAlign = data.textAlign;
      if (data.lineLimit) {
        el.classList.add('vx-clamped');
        style.webkitLineClamp = String(data.lineLimit);
      }
      if (data.textCase) style.textTransform = data.textCase;
      break;
    }
    case 'image': {
      if (data.source === 'system') {
        el.glyph_.style.setProperty('--symbol', `url("/static/icons/${data.name}.svg")`);
        el.dataset.symbol = data.name;
      } else if (data.identity) {
        // A bitmap, or an asset image with a file: fetched by content identity at its size.
        el.classList.remove('vx-asset');
        el.dataset.fit = el.dataset.fit || 'fill';
        if (!data.resizable) {
          el.width = data.pixelWidth;
          el.height = data.pixelHeight;
        } else {
          el.removeAttribute('width');
          el.removeAttribute('height');
        }
        sizeBitmap(el, data);
      } else {
        // An asset without pixels to show: a placeholder of its size.
        el.dataset.asset = data.name;
        el.classList.add('vx-asset');
      }
      break;
    }
    case 'toggle': {
      const input = el.control_;
      input.checked = !!data.on;
      input.disabled = !!data.disabled || !!data.blocked;
      if (data.tint) style.setProperty('--tint', data.tint);
      break;
    }
    case 'slider':
      el.min = data.min;
      el.max = data.max;
      el.step = data.step;
      if (document.activeElement !== el) el.value = data.value;
      el.disabled = !!data.disabled || !!data.blocked;
      break;
    case 'field': {
      const echoed = el.pending_.indexOf(data.value);
      if (echoed >= 0) el.pending_.splice(0, echoed + 1);
      else if (el.value !== data.value) {
        el.pending_ = [];
        el.value = data.value;
      }
      el.placeholder = data.placeholder;
      el.disabled = !!data.disabled || !!data.blocked;
      if (data.focused && document.activeElement !== el) el.focus({ preventScroll: true });
      break;
    }
    case 'progress':
      el.classList.toggle('vx-spinner', !data.linear);
      if (typeof data.value === 'number') {
        el.max = data.total;
        el.value = data.value;
      } else {
        el.removeAttribute('value');
      }
      if (data.tint) style.setProperty('--tint', data.tint);
      break;
    case 'button':
    case 'share':
    case 'link':
      if (data.buttonRole) el.dataset.buttonRole = data.buttonRole;
      if (el.tagName === 'BUTTON') el.disabled = !!data.disabled || !!data.blocked;
      else if (data.disabled) el.setAttribute('aria-disabled', 'true');
      break;
    case 'fill': {
      const shape = data.shape || { shape: 'rectangle' };
      style.borderRadius = shapeRadius(shape);
      if (data.stroke) {
        style.border = `${data.lineWidth}px ${data.dash ? 'dashed' : 'solid'} ${data.stroke}`;
        style.background = 'transparent';
      } else {
        style.background = data.fill;
        style.border = '';
      }
      // The same paint for a shape drawn inside its padding or over its own layers.
      style.setProperty('--shape-bg', style.background);
      style.setProperty('--shape-border', style.border || '0');
      style.setProperty('--shape-radius', style.borderRadius || '0');
      break;
    }
    case 'picker':
      fillPicker(entry, data);
      break;
    case 'representable':
      if (!isNew && data.content && data.content.canvas) fillRepresentable(entry);
      break;
    case 'scroll':
      el.dataset.horizontal = data.horizontal;
      el.dataset.vertical = data.vertical;
      if (!data.indicators) el.classList.add('vx-no-indicators');
      break;
    case 'spacer':
      if (typeof data.min === 'number') style.flexBasis = data.min + 'px';
      break;
    case 'group':
      el.classList.toggle('vx-boxed', needsBox(data));
      if (data.scrollTo && (!previous || previous.scrollCount !== data.scrollCount || isNew)) {
        requestAnimationFrame(() => {
          const target = el.querySelector(`[data-explicit-id="${CSS.escape(data.scrollTo)}"]`);
          const anchor = data.scrollAnchor;
          const block = !anchor ? 'nearest' : anchor[1] <= 0.25 ? 'start' : anchor[1] >= 0.75 ? 'end' : 'center';
          if (target) target.scrollIntoView({ behavior: data.scrollAnimated && !session.reduceMotion ? 'smooth' : 'auto', block });
        });
      }
      break;
    default:
      break;
  }
  if (data.screen) updateBar(entry, data);
  if (entry.dialog) {
    if (entry.grabber) entry.grabber.hidden = !data.dismissible;
  }
  if (data.navigationTitle !== undefined) {
    const dialog = el.closest('dialog');
    if (dialog && !dialog.hasAttribute('aria-labelledby')) dialog.setAttribute('aria-label', data.navigationTitle);
  }
}

function updateBar(entry, data) {
  const bar = entry.bar;
  if (!bar) return;
  const top = data.title !== undefined || data.canGoBack !== undefined;
  bar.el.hidden = !top || !!data.barHidden;
  bar.title.textContent = data.title || '';
  // No title, no heading: an empty one would be read as a heading with nothing in it.
  if (data.title) bar.title.removeAttribute('aria-hidden');
  else bar.title.setAttribute('aria-hidden', 'true');
  bar.back.hidden = !data.canGoBack;
}

onImageResized((img, data) => sizeBitmap(img, data));

function sizeBitmap(img, data) {
  requestAnimationFrame(() => {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.ceil((img.clientWidth || data.pixelWidth) * ratio);
    const height = Math.ceil((img.clientHeight || data.pixelHeight) * ratio);
    // Sizes are rounded up to steps so that small layout changes reuse the cached image.
    const step = (v) => Math.min(4096, Math.ceil(v / 64) * 64);
    const src = `/image/${data.identity}?w=${step(width)}&h=${step(height)}`;
    if (img.getAttribute('src') !== src) img.src = src;
  });
}

export function fillRepresentable(entry) {
  const content = entry.data.content;
  if (content && content.canvas) {
    if (!entry.canvas) canvasElement(entry);
    requestAnimationFrame(() => {
      placeCanvas(entry);
      placeCanvasImages(entry);
      drawCanvas(entry);
    });
    return;
  }
  if (!content || !content.share) return;
  fillSharePanel(entry, content.share);
}
