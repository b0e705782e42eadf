// The drawing canvas hosted in a screen, drawn here from the app's description of it.
import { send } from './messages.js';
import { session } from './state.js';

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
  canvas.style.touchAction = 'none';
  canvas.addEventListener('pointerdown', (event) => {
    if (active !== null) return;
    active = event.pointerId;
    canvas.setPointerCapture(event.pointerId);
    entry.local = [sample(event, 'down')];
    drawCanvas(entry);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (event.pointerId !== active) return;
    const events = event.getCoalescedEvents ? event.getCoalescedEvents() : [event];
    for (const e of events.length ? events : [event]) entry.local.push(sample(e, 'move'));
    drawCanvas(entry);
  });
  const finish = (event, phase) => {
    if (event.pointerId !== active) return;
    active = null;
    sample(event, phase);
    entry.local = null;
  };
  // A pinch on a touchpad (or Ctrl and the wheel) zooms about the pointer; the wheel pans.
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const rect = canvas.getBoundingClientRect();
    const content = (entry.data.content && entry.data.content.canvas) || { zoom: 1 };
    const size = { id: entry.data.id, width: rect.width, height: rect.height };
    if (event.ctrlKey) {
      send({ type: 'canvasZoom', ...size, scale: content.zoom * Math.exp(-event.deltaY / 200),
        x: event.clientX - rect.left, y: event.clientY - rect.top });
    } else {
      send({ type: 'canvasPan', ...size, dx: event.deltaX, dy: event.deltaY });
    }
  }, { passive: false });
  canvas.addEventListener('pointerup', (event) => finish(event, 'up'));
  canvas.addEventListener('pointercancel', (event) => finish(event, 'cancel'));
  new ResizeObserver(() => {
    reportCanvasSize(entry);
    placeCanvas(entry);
    drawCanvas(entry);
  }).observe(el);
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
    return;
  }
  const w = Math.min(frame[2], width);
  const h = Math.min(frame[3], height);
  style.left = `${(width - w) / 2}px`;
  style.top = `${(height - h) / 2}px`;
  style.width = `${w}px`;
  style.height = `${h}px`;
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
