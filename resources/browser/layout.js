// What the page's own layout needs from the app's: views that take all the room they are
// offered, grids' shared columns, fitted images' own sizes, the safe area and what reaches past
// it, and the sizes geometry readers are laid out at.
import { placeCanvas } from './canvas.js';
import { send } from './messages.js';
import { app, containerOf, nodes, outer } from './state.js';

// An element that takes all the width it is offered (a row with a spacer, a frame without a
// maximum width) makes every wrapper around it do the same, as the declarative layout does.
function markGreedy(entry) {
  const kind = entry.data.kind;
  const spacer = entry.el.classList.contains('vx-has-spacer');
  let wide = entry.el.classList.contains('vx-grow-w') || (kind === 'stack' && entry.data.axis === 'horizontal' && spacer) ||
    kind === 'divider' || kind === 'picker' || kind === 'scroll' || kind === 'fill' || kind === 'geometry';
  let tall = entry.el.classList.contains('vx-grow-h') || (kind === 'stack' && entry.data.axis === 'vertical' && spacer) ||
    kind === 'picker' || kind === 'scroll' || kind === 'fill' || kind === 'geometry';
  for (const id of entry.children) {
    const child = nodes.get(id);
    if (!child || child.dialog) continue;
    const role = child.data.role;
    const [w, h] = markGreedy(child);
    if (['background', 'overlay', 'toolbarItem', 'mask', 'safeAreaInset'].includes(role)) continue;
    wide = wide || w;
    tall = tall || h;
  }
  const frames = (entry.data.m || []).filter((m) => m.m === 'frame');
  if (frames.some((m) => typeof m.width === 'number' || typeof m.maxWidth === 'number')) wide = false;
  if (frames.some((m) => typeof m.height === 'number' || typeof m.maxHeight === 'number')) tall = false;
  if (fills(entry)) wide = tall = true;
  for (const el of new Set([entry.el, outer(entry)])) {
    el.classList.toggle('vx-greedy-w', wide);
    el.classList.toggle('vx-greedy-h', tall);
  }
  return [wide, tall];
}

// A drawing canvas takes all the room it is offered, whatever wraps it (a layer over it makes a
// group around it); so does a view placed at a point, which lies in the whole of its parent.
function fills(entry) {
  return Boolean(entry.canvas) || (entry.data.m || []).some((m) => m.m === 'position');
}

// The boxes an element lays out among its parent's: itself, or the boxes of the elements inside
// it that lay out as their contents (the unboxed groups a custom view makes).
function boxesIn(el) {
  const boxes = [];
  for (const child of el.children) {
    const display = getComputedStyle(child).display;
    if (display === 'contents') boxes.push(...boxesIn(child));
    else if (display !== 'none') boxes.push(child);
  }
  return boxes;
}

// A grid has as many columns as its longest row has cells; every row, and every view of the
// grid that is not a row, spans them all (see .vx-grid-row).
function layOutGrid(entry) {
  let columns = 1;
  for (const line of boxesIn(containerOf(entry))) {
    line.classList.add('vx-grid-line');
    const row = line.dataset.axis === 'gridRow';
    line.classList.toggle('vx-grid-row', row);
    if (row) columns = Math.max(columns, boxesIn(line).length);
  }
  entry.el.style.setProperty('--grid-columns', String(columns));
}

// A resizable image fitted to its aspect ratio inside a frame of bounded size takes the room it
// is offered up to the frame's bounds, whatever size its bitmap is fetched at (which follows the
// room it takes: sizing it by its bitmap would keep a small first fetch small for good). The
// frame is the image's own or that of the custom views around it.
function fitToFrame(entry) {
  const el = entry.el;
  const data = entry.data;
  entry.framed = false;
  if (el.tagName !== 'IMG' || !data.resizable || !data.pixelWidth || !data.pixelHeight) return;
  const modifiers = [...(data.m || [])];
  const wraps = (e) => e && e.data.kind === 'group' &&
    e.children.filter((id) => nodes.has(id) && nodes.get(id).data.role === 'content').length === 1;
  for (let e = nodes.get(entry.parentId); wraps(e); e = nodes.get(e.parentId)) {
    modifiers.push(...(e.data.m || []));
  }
  const fit = modifiers.findIndex((m) => m.m === 'aspectRatio' && m.mode === 'fit');
  const frame = modifiers.findIndex((m, i) => i > fit && m.m === 'frame');
  if (fit < 0 || frame < 0) return;
  const { width, height, maxWidth, maxHeight } = modifiers[frame];
  const finite = (v) => typeof v === 'number';
  if (finite(width) || finite(height) || maxWidth === 'inf' || maxHeight === 'inf') return;
  if (!finite(maxWidth) && !finite(maxHeight)) return;
  const own = modifiers[fit].ratio;
  const ratio = finite(own) && own > 0 ? own : data.pixelWidth / data.pixelHeight;
  // A length of its own, not the bitmap's, and no wider than the room around it.
  el.style.width = Math.min(finite(maxWidth) ? maxWidth : Infinity, finite(maxHeight) ? maxHeight * ratio : Infinity) + 'px';
  el.style.maxWidth = '100%';
  el.style.height = 'auto';
  el.style.aspectRatio = String(ratio);
  el.dataset.fit = 'fit';
  entry.framed = true;
}

// A resizable image fitted to its aspect ratio with no frame of its own takes the room the
// view around it offers (one that takes all it is offered), however few pixels it has: a small
// photo is shown as large as a large one, and what lies over it (a badge) has its room too.
function fitToRoom(entry) {
  const el = entry.el;
  const data = entry.data;
  entry.room = null;
  if (el.tagName !== 'IMG' || entry.framed || !data.resizable || !data.pixelWidth || !data.pixelHeight) return;
  const modifiers = data.m || [];
  const fit = modifiers.find((m) => m.m === 'aspectRatio' && m.mode === 'fit');
  if (!fit || modifiers.some((m) => m.m === 'frame')) return;
  let room = el.parentElement;
  for (let depth = 0; room && depth < 8; ++depth, room = room.parentElement) {
    const wide = room.classList.contains('vx-grow-w');
    const tall = room.classList.contains('vx-grow-h');
    if (wide && tall) break;
    if (room.classList.contains('vx-screen') || room.classList.contains('vx-scroll') || room.tagName === 'BUTTON') return;
  }
  if (!room || !room.classList.contains('vx-grow-h')) return;
  const style = getComputedStyle(room);
  const width = room.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const height = room.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
  entry.room = room;
  if (!(width > 0 && height > 0)) return;
  const ratio = typeof fit.ratio === 'number' && fit.ratio > 0 ? fit.ratio : data.pixelWidth / data.pixelHeight;
  const w = Math.floor(Math.min(width, height * ratio));
  const h = Math.floor(w / ratio);
  if (el.style.width === w + 'px' && el.style.height === h + 'px') return;
  el.style.width = w + 'px';
  el.style.height = h + 'px';
  el.style.maxWidth = 'none';
  refetch(el, data);
}

let refetch = () => {};
/// What fetches an image's bitmap again at its new size (kinds.js, which fetches them).
export function onImageResized(fetch) {
  refetch = fetch;
}

export function layoutPass() {
  for (const entry of nodes.values()) {
    if (entry.parentId === null || entry.dialog) markGreedy(entry);
    if (entry.data.kind === 'stack' && entry.data.axis === 'grid') layOutGrid(entry);
    if (entry.data.kind === 'image') fitToFrame(entry);
    if (entry.canvas) placeCanvas(entry);
  }
  roomPass();
  photoColumns();
}

// A screen's column that holds a photo (the drawing canvas, or an image taking its room): on a
// desktop window the photo takes the column's left and the rest lies beside it (see app.css), as
// a tablet lays such screens out.
function photoColumns() {
  for (const el of document.querySelectorAll('[data-photo-area]')) delete el.dataset.photoArea;
  for (const el of document.querySelectorAll('[data-photo-column]')) delete el.dataset.photoColumn;
  const areas = [];
  for (const entry of nodes.values()) {
    if (entry.canvas) areas.push(entry.el);
    else if (entry.data.kind === 'image' && entry.room) areas.push(entry.room);
  }
  for (const area of areas) {
    // The path from the photo up to the column; the column's item is the outermost box of it
    // (a custom view's group lays out as its contents).
    const path = [area];
    for (let depth = 0; path.length && depth < 6; ++depth) {
      const column = path[path.length - 1].parentElement;
      if (!column || column.matches('.vx-screen, .vx-scroll, dialog, [data-axis="horizontal"]')) break;
      if (column.matches('.vx-stack[data-axis="vertical"]') && column.children.length >= 3) {
        const item = [...path].reverse().find((el) => getComputedStyle(el).display !== 'contents');
        if (!item) break;
        column.dataset.photoColumn = 'true';
        item.dataset.photoArea = 'true';
        break;
      }
      path.push(column);
    }
  }
}

/// Lays the images that take their room out again (after the window changed size).
export function roomPass() {
  for (const entry of nodes.values()) if (entry.data.kind === 'image') fitToRoom(entry);
}

// ---- Safe areas. ----------------------------------------------------------------------------

// The screens lie within the safe area: the app's padding (and a cover's) holds the insets. What
// ignores the safe area, and a background style (which ignores it unless told otherwise),
// reaches past it on each edge it touches, as on a phone. Edges are measured on the layout,
// transforms left out, so that an offset or an animation in flight moves nothing here.
export const safeEdges = { top: 'Top', trailing: 'Right', bottom: 'Bottom', leading: 'Left' };

function layoutOrigin(el) {
  let x = 0;
  let y = 0;
  for (let e = el; e; e = e.offsetParent) {
    x += e.offsetLeft;
    y += e.offsetTop;
  }
  return [x, y];
}

function safeBox(container) {
  const style = getComputedStyle(container);
  const [x, y] = layoutOrigin(container);
  const inset = {};
  for (const [edge, name] of Object.entries(safeEdges)) inset[edge] = parseFloat(style['padding' + name]) || 0;
  return { inset, top: y + inset.top, left: x + inset.leading,
    bottom: y + container.offsetHeight - inset.bottom, right: x + container.offsetWidth - inset.trailing };
}

// Screens whose safe-area margins show the colour of a backdrop that a scroll view clips.
const painted = new Set();

export function safeAreaPass() {
  for (const container of painted) container.style.background = '';
  painted.clear();
  const marked = Array.from(document.querySelectorAll('[data-ignores-safe-area], [data-bg-ignores], .vx-bg-extended'));
  if (!marked.length) return;
  // All back to their own boxes first, then measured, then extended: one layout, not one each.
  for (const el of marked) {
    for (const name of Object.values(safeEdges)) {
      el.style['margin' + name] = '';
      el.style.removeProperty('--ext-' + name.toLowerCase());
    }
    el.classList.remove('vx-bg-extended');
  }
  const boxes = new Map();
  const plans = [];
  for (const el of marked) {
    if (!el.offsetParent) continue; // no box of its own, or not shown
    const container = el.closest('dialog') || app;
    if (!boxes.has(container)) boxes.set(container, safeBox(container));
    const box = boxes.get(container);
    const [x, y] = layoutOrigin(el);
    const touches = {
      top: Math.abs(y - box.top) < 1,
      bottom: Math.abs(y + el.offsetHeight - box.bottom) < 1,
      leading: Math.abs(x - box.left) < 1,
      trailing: Math.abs(x + el.offsetWidth - box.right) < 1,
    };
    const reach = (list) => (list || '').split(' ').filter((edge) => touches[edge] && box.inset[edge] > 0);
    plans.push({ el, box, container, layout: reach(el.dataset.ignoresSafeArea), background: reach(el.dataset.bgIgnores) });
  }
  for (const { el, box, container, layout, background } of plans) {
    for (const edge of layout) el.style['margin' + safeEdges[edge]] = -box.inset[edge] + 'px';
    // A backdrop inside a scroll view cannot reach past the scroll view, which clips it: the
    // screen's margins take its colour instead, as if it reached them.
    const scroll = el.parentElement && el.parentElement.closest('.vx-scroll');
    if (layout.length && el.style.background && scroll && container.contains(scroll)) {
      container.style.background = el.style.background;
      painted.add(container);
    }
    if (background.length && !layout.length) {
      el.classList.add('vx-bg-extended');
      for (const edge of background) el.style.setProperty('--ext-' + safeEdges[edge].toLowerCase(), box.inset[edge] + 'px');
    }
  }
}

// A geometry reader is offered the size it is laid out at here, not a phone's screen.
export const readers = new ResizeObserver((records) => {
  for (const record of records) {
    const entry = nodes.get(Number(record.target.dataset.node));
    if (!entry || entry.el !== record.target) continue;
    const width = entry.el.clientWidth;
    const height = entry.el.clientHeight;
    if (!width && !height) continue; // not shown
    if (entry.laidOut && entry.laidOut[0] === width && entry.laidOut[1] === height) continue;
    entry.laidOut = [width, height];
    send({ type: 'layout', id: entry.data.id, width, height });
  }
});

export function observeSize(entry) {
  readers.observe(entry.el);
}
