// The drawing canvas hosted in a screen, drawn here from the app's description of it.
import { send } from './messages.js';
import { nodes, outer, session } from './state.js';

// The drawing canvas: its image views (the photo and what marks it) under the strokes from the
// server, and the stroke being drawn from the pointer here. The box's size is the canvas's
// laid-out size, told to the app as it changes; the canvas may take less (the photo's fitted
// size), and is shown at the middle of the box then.
export function canvasElement(entry) {
  const el = entry.el;
  el.classList.add('vx-canvas-box');
  const viewport = document.createElement('div');
  viewport.className = 'vx-canvas-viewport';
  const images = document.createElement('div');
  images.className = 'vx-canvas-images';
  images.setAttribute('aria-hidden', 'true');
  const canvas = document.createElement('canvas');
  canvas.className = 'vx-canvas';
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', 'Drawing canvas');
  viewport.append(images, canvas);
  el.append(viewport);
  entry.canvasViewport = viewport;
  entry.canvas = canvas;
  entry.canvasImages = images;
  entry.laidOut = null;
  entry.local = null;
  let active = null;
  const sample = (event, phase) => {
    const rect = canvas.getBoundingClientRect();
    const x = event.clientX - rect.left;
    const y = event.clientY - rect.top;
    send({ type: 'canvas', id: entry.data.id, phase, x, y, t: event.timeStamp,
      force: event.pressure > 0 ? event.pressure : 1, pencil: event.pointerType === 'pen' });
    return { x, y };
  };
  const at = (event) => {
    const rect = canvas.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  };
  // The fingers on the canvas, and what two of them (or the middle button, or a drag with Space
  // held) do instead of drawing: zoom and pan the view.
  const touches = new Map();
  let gesture = null;
  const view = viewMover(entry);
  cursorCircle(entry);
  canvas.style.touchAction = 'none';
  canvas.addEventListener('mousedown', (event) => {
    // The middle button pans here, not the page.
    if (event.button === 1) event.preventDefault();
  });
  canvas.addEventListener('pointerdown', (event) => {
    if (event.pointerType === 'touch') touches.set(event.pointerId, at(event));
    if (gesture) {
      if (gesture.kind === 'done' && touches.size === 2) gesture = startPinch(touches, entry);
      return;
    }
    if (event.pointerType === 'touch' && touches.size === 2) {
      // The first finger's stroke was the start of a pinch: it is taken back, not drawn.
      if (active !== null) {
        sample(event, 'cancel');
        active = null;
        entry.local = null;
        drawCanvas(entry);
      }
      canvas.setPointerCapture(event.pointerId);
      gesture = startPinch(touches, entry);
      return;
    }
    if (active !== null) return;
    if (event.button === 1 || (entry.spaceHeld && event.pointerType !== 'touch')) {
      canvas.setPointerCapture(event.pointerId);
      gesture = { kind: 'pan', pointer: event.pointerId, last: at(event) };
      canvas.dataset.panning = 'true';
      return;
    }
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    active = event.pointerId;
    canvas.setPointerCapture(event.pointerId);
    entry.local = [sample(event, 'down')];
    drawCanvas(entry);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (event.pointerType === 'touch' && touches.has(event.pointerId)) touches.set(event.pointerId, at(event));
    if (gesture && gesture.kind === 'pinch' && gesture.pointers.includes(event.pointerId)) {
      const [a, b] = gesture.pointers.map((id) => touches.get(id));
      if (!a || !b) return;
      const centre = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
      const distance = Math.hypot(a.x - b.x, a.y - b.y);
      view.zoom(gesture.zoom * distance / gesture.distance, centre);
      view.pan(gesture.centre.x - centre.x, gesture.centre.y - centre.y);
      gesture.centre = centre;
      return;
    }
    if (gesture && gesture.kind === 'pan' && gesture.pointer === event.pointerId) {
      const p = at(event);
      view.pan(gesture.last.x - p.x, gesture.last.y - p.y);
      gesture.last = p;
      return;
    }
    if (event.pointerId !== active) return;
    const events = event.getCoalescedEvents ? event.getCoalescedEvents() : [event];
    for (const e of events.length ? events : [event]) entry.local.push(sample(e, 'move'));
    drawCanvas(entry);
  });
  const finish = (event, phase) => {
    touches.delete(event.pointerId);
    if (gesture) {
      if (gesture.kind === 'pan' && gesture.pointer === event.pointerId) {
        gesture = null;
        delete canvas.dataset.panning;
      } else if (gesture.kind !== 'pan') {
        // The finger left after a pinch draws nothing until all are lifted.
        gesture = touches.size ? { kind: 'done' } : null;
      }
      return;
    }
    if (event.pointerId !== active) return;
    active = null;
    sample(event, phase);
    entry.local = null;
  };
  // A pinch on a touchpad (or Ctrl and the wheel) zooms about the pointer; the wheel pans.
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const p = at(event);
    if (event.ctrlKey) view.zoom(view.current() * Math.exp(-event.deltaY / 200), p);
    else view.pan(event.deltaX, event.deltaY);
  }, { passive: false });
  canvas.addEventListener('pointerup', (event) => finish(event, 'up'));
  canvas.addEventListener('pointercancel', (event) => finish(event, 'cancel'));
  new ResizeObserver(() => {
    reportCanvasSize(entry);
    placeCanvas(entry);
    drawCanvas(entry);
  }).observe(el);
}

// A pinch of two fingers as it starts: their distance and middle, and the zoom they start from.
function startPinch(touches, entry) {
  const pointers = [...touches.keys()].slice(-2);
  const [a, b] = pointers.map((id) => touches.get(id));
  const content = (entry.data.content && entry.data.content.canvas) || { zoom: 1 };
  return { kind: 'pinch', pointers, zoom: entry.askedZoom || content.zoom || 1,
    distance: Math.max(1, Math.hypot(a.x - b.x, a.y - b.y)), centre: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 } };
}

// Zooms and pans the canvas's view, as the app allows, sending at most one change of each a
// frame: a pinch or a wheel sends far more events than the app needs.
function viewMover(entry) {
  let zoom = null;
  let pan = null;
  let queued = false;
  const content = () => (entry.data.content && entry.data.content.canvas) || { zoom: 1 };
  const flush = () => {
    queued = false;
    const rect = entry.canvas.getBoundingClientRect();
    const size = { id: entry.data.id, width: rect.width, height: rect.height };
    if (zoom) send({ type: 'canvasZoom', ...size, scale: zoom.scale, x: zoom.x, y: zoom.y });
    if (pan && (pan.dx || pan.dy)) send({ type: 'canvasPan', ...size, dx: pan.dx, dy: pan.dy });
    zoom = null;
    pan = null;
  };
  const queue = () => {
    if (!queued) requestAnimationFrame(flush);
    queued = true;
  };
  return {
    // The zoom last asked for, until the app's answer shows it.
    current: () => (entry.askedZoom !== undefined && performance.now() - entry.askedAt < 1000 ? entry.askedZoom : content().zoom || 1),
    zoom(scale, p) {
      const max = (entry.data.content && entry.data.content.canvas && entry.data.content.canvas.maxZoom) || 10;
      const clamped = Math.min(max, Math.max(1, scale));
      entry.askedZoom = clamped;
      entry.askedAt = performance.now();
      zoom = { scale: clamped, x: p.x, y: p.y };
      queue();
    },
    pan(dx, dy) {
      pan = pan || { dx: 0, dy: 0 };
      pan.dx += dx;
      pan.dy += dy;
      queue();
    },
  };
}

// The circle a stroke of the canvas's tool covers, under the pointer in place of its arrow; a
// hand while the view is panned.
function cursorCircle(entry) {
  const canvas = entry.canvas;
  const circle = document.createElement('div');
  circle.className = 'vx-brush-cursor';
  circle.setAttribute('aria-hidden', 'true');
  circle.hidden = true;
  entry.canvasViewport.append(circle);
  entry.brushCursor = circle;
  const show = (event) => {
    const content = entry.data.content && entry.data.content.canvas;
    const tool = content && content.tool;
    const drawing = tool && tool.width > 0 && event.pointerType !== 'touch' && !entry.spaceHeld && !canvas.dataset.panning;
    circle.hidden = !drawing;
    canvas.classList.toggle('vx-canvas-brush', Boolean(drawing));
    if (!drawing) return;
    const rect = canvas.getBoundingClientRect();
    const side = tool.width * (content.zoom || 1);
    circle.style.width = circle.style.height = side + 'px';
    circle.style.left = event.clientX - rect.left - side / 2 + 'px';
    circle.style.top = event.clientY - rect.top - side / 2 + 'px';
  };
  canvas.addEventListener('pointermove', show);
  canvas.addEventListener('pointerdown', show);
  canvas.addEventListener('pointerenter', (event) => {
    entry.pointerOver = true;
    show(event);
  });
  canvas.addEventListener('pointerleave', () => {
    entry.pointerOver = false;
    circle.hidden = true;
  });
  // Space held over the canvas turns a drag into a pan (and does not press a focused button).
  window.addEventListener('keydown', (event) => {
    if (event.key !== ' ' || !entry.pointerOver || !canvas.isConnected || typing(event.target)) return;
    event.preventDefault();
    event.stopPropagation();
    entry.spaceHeld = true;
    canvas.dataset.space = 'true';
    circle.hidden = true;
  }, true);
  window.addEventListener('keyup', (event) => {
    if (event.key !== ' ' || !entry.spaceHeld) return;
    if (entry.pointerOver) event.preventDefault();
    event.stopPropagation();
    entry.spaceHeld = false;
    delete canvas.dataset.space;
  }, true);
}

function typing(target) {
  return target instanceof Element && Boolean(target.closest('input, textarea, select, [contenteditable]'));
}

// The canvas at the middle of its box, at its own size; the whole box until it has one.
export function placeCanvas(entry) {
  const content = entry.data.content && entry.data.content.canvas;
  const frame = content && content.frame;
  const style = entry.canvasViewport.style;
  const width = entry.el.clientWidth;
  const height = entry.el.clientHeight;
  if (!frame || !(frame[2] > 0) || !(frame[3] > 0) || !width || !height) {
    style.left = style.top = '0px';
    style.width = style.height = '100%';
    placeCanvasLayers(entry, null);
    return;
  }
  const w = Math.min(frame[2], width);
  const h = Math.min(frame[3], height);
  style.left = `${(width - w) / 2}px`;
  style.top = `${(height - h) / 2}px`;
  style.width = `${w}px`;
  style.height = `${h}px`;
  placeCanvasLayers(entry, [(width - w) / 2, (height - h) / 2, w, h]);
}

// The layers over the canvas (a segment being moved) lie over the photo it shows, not over the
// whole box: the app places them from the canvas's own corner, and the page centres the canvas.
function placeCanvasLayers(entry, rect) {
  const parent = nodes.get(entry.parentId);
  if (!parent || !parent.el.contains(entry.el)) return;
  for (const id of parent.children) {
    const layer = nodes.get(id);
    if (!layer || layer.data.role !== 'overlay') continue;
    const style = outer(layer).style;
    const box = entry.el.getBoundingClientRect();
    const host = outer(layer).offsetParent;
    const origin = host ? host.getBoundingClientRect() : box;
    if (!rect) {
      for (const p of ['left', 'top', 'width', 'height', 'right', 'bottom']) style[p] = '';
      continue;
    }
    style.left = `${box.left - origin.left + rect[0]}px`;
    style.top = `${box.top - origin.top + rect[1]}px`;
    style.width = `${rect[2]}px`;
    style.height = `${rect[3]}px`;
    style.right = style.bottom = 'auto';
  }
}

function reportCanvasSize(entry) {
  const width = entry.el.clientWidth;
  const height = entry.el.clientHeight;
  if (!width || !height) return;
  if (entry.laidOut && entry.laidOut[0] === width && entry.laidOut[1] === height) return;
  entry.laidOut = [width, height];
  send({ type: 'layout', id: entry.data.id, width, height });
}

// The canvas's image views, back to front, in its content's coordinates (zoomed and scrolled
// with the strokes), each with its resting opacity and its running opacity animation.
export function placeCanvasImages(entry) {
  const content = entry.data.content && entry.data.content.canvas;
  const layer = entry.canvasImages;
  if (!content || !layer) return;
  const zoom = content.zoom || 1;
  layer.style.transform = `translate(${-content.offset[0]}px, ${-content.offset[1]}px) scale(${zoom})`;
  const old = new Map();
  for (const img of Array.from(layer.children)) old.set(img.dataset.tag, img);
  let previous = null;
  for (const view of content.views || []) {
    const key = String(view.tag);
    let img = old.get(key);
    if (img) {
      old.delete(key);
    } else {
      img = document.createElement('img');
      img.className = 'vx-canvas-image';
      img.alt = '';
      img.draggable = false;
      img.dataset.tag = key;
    }
    const next = previous ? previous.nextSibling : layer.firstChild;
    if (img !== next) layer.insertBefore(img, next);
    previous = img;
    const [x, y, w, h] = view.frame;
    img.style.left = `${x}px`;
    img.style.top = `${y}px`;
    img.style.width = `${w}px`;
    img.style.height = `${h}px`;
    img.style.objectFit = view.fit;
    img.style.opacity = String(view.opacity);
    img.dataset.identity = view.identity;
    const ratio = (window.devicePixelRatio || 1) * zoom;
    // Sizes are rounded up to steps so that small layout changes reuse the cached image.
    const step = (v) => Math.min(4096, Math.max(64, Math.ceil(v / 64) * 64));
    const src = `/image/${view.identity}?w=${step(w * ratio)}&h=${step(h * ratio)}`;
    if (img.getAttribute('src') !== src) img.src = src;
    animateCanvasImage(img, view.animations || []);
  }
  for (const img of old.values()) img.remove();
}

function animateCanvasImage(img, animations) {
  const signature = JSON.stringify(animations) + (session.reduceMotion ? ':still' : '');
  if (img.dataset.animations === signature) return;
  img.dataset.animations = signature;
  for (const running of img.vxAnimations || []) running.cancel();
  img.vxAnimations = [];
  if (session.reduceMotion || !img.animate) return;
  for (const a of animations) {
    const runs = a.repeat === null ? Infinity : a.repeat;
    img.vxAnimations.push(img.animate([{ opacity: a.from }, { opacity: a.to }], {
      duration: a.duration * 1000,
      direction: a.autoreverses ? 'alternate' : 'normal',
      iterations: a.autoreverses ? runs * 2 : runs,
      easing: a.timing,
    }));
  }
}

export function drawCanvas(entry) {
  const canvas = entry.canvas;
  const content = (entry.data.content && entry.data.content.canvas) || { strokes: [], zoom: 1, offset: [0, 0] };
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext('2d');
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, width, height);
  canvas.dataset.zoom = String(content.zoom);
  canvas.dataset.offset = content.offset.join(' ');
  g.setTransform(ratio * content.zoom, 0, 0, ratio * content.zoom, -content.offset[0] * ratio, -content.offset[1] * ratio);
  g.lineCap = 'round';
  g.lineJoin = 'round';
  const stroke = (s) => {
    if (!s.points.length) return;
    g.strokeStyle = s.color;
    g.globalAlpha = s.ink === 'marker' ? 0.5 : 1;
    g.lineWidth = s.points[0][2];
    g.beginPath();
    g.moveTo(s.points[0][0], s.points[0][1]);
    for (const p of s.points.slice(1)) g.lineTo(p[0], p[1]);
    if (s.points.length === 1) g.lineTo(s.points[0][0] + 0.01, s.points[0][1]);
    g.stroke();
  };
  for (const s of content.strokes) stroke(s);
  if (entry.local && entry.local.length) {
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.globalAlpha = 1;
    g.strokeStyle = content.live ? content.live.color : 'rgba(0,0,0,1)';
    g.lineWidth = content.live && content.live.points.length ? content.live.points[0][2] * content.zoom : 4;
    g.beginPath();
    g.moveTo(entry.local[0].x, entry.local[0].y);
    for (const p of entry.local) g.lineTo(p.x, p.y);
    g.stroke();
  } else if (content.live) {
    stroke(content.live);
  }
}
