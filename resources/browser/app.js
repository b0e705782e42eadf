// The page of the browser host: builds the view tree the server describes as semantic HTML,
// keeps it up to date from the server's stream of changes, and sends what the person does back
// as small JSON messages. No framework and no build step; styles are set through the CSS object
// model, which the page's Content-Security-Policy allows.
'use strict';

(() => {
  const app = document.getElementById('app');
  const nodes = new Map(); // id -> { data, el, box, children: [] }
  let pageId = null;
  let sequence = 0;
  let source = null;
  let hostState = {};
  let reduceMotion = window.matchMedia('(prefers-reduced-motion: reduce)').matches;

  // ---- Talking to the server. -----------------------------------------------------------------

  // Messages go one after another, so the app sees them in the order the person acted.
  let chain = Promise.resolve();
  function send(message) {
    const sent = chain.then(() => post(message));
    chain = sent.catch(() => null);
    return sent;
  }

  async function post(message) {
    if (pageId === null) return null;
    try {
      const response = await fetch('/input', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vx-Page': String(pageId) },
        body: JSON.stringify(message),
      });
      if (response.status === 409) {
        const answer = await response.json().catch(() => ({}));
        if (answer.error === 'another page drives the app now') showTakenOver();
        return answer;
      }
      return await response.json().catch(() => null);
    } catch (error) {
      return null;
    }
  }

  function connect() {
    source = new EventSource('/events');
    source.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (error) {
        return;
      }
      receive(message);
    };
  }

  function receive(message) {
    if (message.type === 'takenOver') {
      source.close();
      showTakenOver();
      return;
    }
    if (message.type === 'tree') {
      pageId = message.page;
      document.documentElement.dataset.pageId = String(pageId);
      sequence = message.seq;
      buildWholeTree(message.root);
      layoutPass();
      if (message.host) applyHost(message.host);
      safeAreaPass();
      sendAppearance();
      document.documentElement.dataset.ready = 'true';
      return;
    }
    if (message.type === 'patch') {
      if (message.seq !== sequence + 1) {
        resync();
        return;
      }
      sequence = message.seq;
      try {
        for (const op of message.ops) applyOp(op);
      } catch (error) {
        resync();
        return;
      }
      layoutPass();
      if (message.host) applyHost(message.host);
      safeAreaPass();
      for (const event of message.events || []) hostEvent(event);
      document.documentElement.dataset.seq = String(sequence);
    }
  }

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
    for (const el of new Set([entry.el, outer(entry)])) {
      el.classList.toggle('vx-greedy-w', wide);
      el.classList.toggle('vx-greedy-h', tall);
    }
    return [wide, tall];
  }

  function layoutPass() {
    for (const entry of nodes.values()) {
      if (entry.parentId === null || entry.dialog) markGreedy(entry);
    }
  }

  // ---- Safe areas. ----------------------------------------------------------------------------

  // The screens lie within the safe area: the app's padding (and a cover's) holds the insets. What
  // ignores the safe area, and a background style (which ignores it unless told otherwise),
  // reaches past it on each edge it touches, as on a phone. Edges are measured on the layout,
  // transforms left out, so that an offset or an animation in flight moves nothing here.
  const safeEdges = { top: 'Top', trailing: 'Right', bottom: 'Bottom', leading: 'Left' };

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

  function safeAreaPass() {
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

  function resync() {
    send({ type: 'resync' });
  }

  function showTakenOver() {
    document.getElementById('taken-over').hidden = false;
    document.documentElement.dataset.takenOver = 'true';
  }

  // ---- Building elements. ---------------------------------------------------------------------

  const alignItems = { leading: 'flex-start', center: 'center', trailing: 'flex-end', top: 'flex-start', bottom: 'flex-end' };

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

  // Where a node's children go: the element itself, or a part of it.
  function containerOf(entry) {
    return entry.box || entry.el;
  }

  // What stands for a node among its parent's children: its element, or the frame around it.
  function outer(entry) {
    return entry.outer || entry.el;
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

  function isPresented(data) {
    return ['sheet', 'fullScreenCover', 'alert', 'confirmationDialog'].includes(data.role);
  }

  function build(data, parentEntry) {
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

  function attach(parentEntry, childEntry, before) {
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
    if (role === 'background' || role === 'overlay') {
      const layered = parentEntry.el.tagName === 'IMG' ? imageFrame(parentEntry) : parentEntry.el;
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
    const container = containerOf(parentEntry);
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
        entry.dialog.showModal();
      } catch (error) {
        entry.dialog.setAttribute('open', '');
      }
    }
  }

  // The drawing canvas: its image views (the photo and what marks it) under the strokes from the
  // server, and the stroke being drawn from the pointer here. The box's size is the canvas's
  // laid-out size, told to the app as it changes; the canvas may take less (the photo's fitted
  // size), and is shown at the middle of the box then.
  function canvasElement(entry) {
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
  function placeCanvas(entry) {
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

  // A geometry reader is offered the size it is laid out at here, not a phone's screen.
  const readers = new ResizeObserver((records) => {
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

  function observeSize(entry) {
    readers.observe(entry.el);
  }

  // The canvas's image views, back to front, in its content's coordinates (zoomed and scrolled
  // with the strokes), each with its resting opacity and its running opacity animation.
  function placeCanvasImages(entry) {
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
    const signature = JSON.stringify(animations) + (reduceMotion ? ':still' : '');
    if (img.dataset.animations === signature) return;
    img.dataset.animations = signature;
    for (const running of img.vxAnimations || []) running.cancel();
    img.vxAnimations = [];
    if (reduceMotion || !img.animate) return;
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

  function drawCanvas(entry) {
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

  function fillRepresentable(entry) {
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
    entry.el.classList.add('vx-share-panel');
    const heading = document.createElement('h2');
    heading.textContent = 'Share';
    entry.el.append(heading);
    for (const item of content.share) {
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

  // ---- The photo picker, drawn by the host. ---------------------------------------------------

  function pickerElement(data) {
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
        headers: { 'X-Vx-Page': String(pageId) },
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
      } else {
        const error = Array.isArray(answer.error) ? answer.error.join(' ') : answer.error;
        picker.status_.textContent = error || 'The photos could not be added.';
      }
    } catch (error) {
      picker.status_.textContent = 'The photos could not be added.';
    }
    input.value = '';
  }

  function fillPicker(entry, data) {
    const grid = entry.el.grid_;
    if (!grid) return;
    const photos = data.photos || [];
    const key = JSON.stringify(photos.map((p) => p.id + p.version));
    if (grid.key_ === key) return;
    grid.key_ = key;
    grid.replaceChildren();
    if (!photos.length) {
      const empty = document.createElement('p');
      empty.className = 'vx-picker-empty';
      empty.textContent = 'No photos yet. Add some from this computer.';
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

  // ---- Applying a node's description. ---------------------------------------------------------

  function cssLength(value) {
    return typeof value === 'number' ? value + 'px' : '';
  }

  function shapeRadius(shape) {
    switch (shape.shape) {
      case 'rounded':
        return shape.radius + 'px';
      case 'uneven':
        return shape.radii.map((r) => r + 'px').join(' ');
      case 'capsule':
      case 'circle':
        return '9999px';
      case 'ellipse':
        return '50%';
      default:
        return '0';
    }
  }

  function apply(entry, data, isNew) {
    const el = entry.el;
    const style = el.style;
    const previous = entry.data;
    entry.data = data;

    if (!isNew && data.anim && !reduceMotion) {
      const curve = data.anim.curve === 'spring' ? 'cubic-bezier(0.2, 0.9, 0.3, 1.1)' : data.anim.curve;
      style.transition = ['opacity', 'visibility', 'transform', 'background-color', 'color', 'width', 'height', 'filter']
        .map((p) => `${p} ${data.anim.duration}s ${curve} ${data.anim.delay || 0}s`).join(', ');
    } else if (!isNew) {
      style.transition = '';
    }

    // Reset what modifiers set, then set it again.
    for (const p of ['padding', 'width', 'height', 'minWidth', 'maxWidth', 'minHeight', 'maxHeight', 'transform',
      'opacity', 'filter', 'borderRadius', 'overflow', 'background', 'visibility', 'pointerEvents', 'zIndex',
      'letterSpacing', 'alignSelf', 'flexGrow', 'flexShrink', 'justifyContent', 'alignItems', 'aspectRatio',
      'textTransform', 'whiteSpace', 'position', 'left', 'top']) {
      style[p] = '';
    }
    el.classList.remove('vx-framed', 'vx-grow-w', 'vx-grow-h', 'vx-clamped');
    delete el.dataset.ignoresSafeArea;
    delete el.dataset.bgIgnores;
    // A layer over or under its view lies at its alignment there (see .vx-overlay).
    const layer = outer(entry);
    if (data.layerAlign) {
      [layer.dataset.layerX, layer.dataset.layerY] = data.layerAlign;
    } else {
      delete layer.dataset.layerX;
      delete layer.dataset.layerY;
    }

    if (data.fg) style.color = data.fg;
    if (data.font) {
      style.fontSize = data.font.size + 'px';
      style.fontWeight = String(data.font.weight);
      if (data.font.design === 'monospaced') style.fontFamily = 'ui-monospace, monospace';
      else if (data.font.design === 'rounded') style.fontFamily = 'ui-rounded, system-ui, sans-serif';
      else if (data.font.design === 'serif') style.fontFamily = 'ui-serif, serif';
    }

    const pad = [0, 0, 0, 0];
    const transforms = [];
    let opacity = 1;
    const filters = [];
    for (const m of data.m || []) {
      switch (m.m) {
        case 'padding':
          pad[0] += m.t; pad[1] += m.r; pad[2] += m.b; pad[3] += m.l;
          break;
        case 'frame':
          if (typeof m.width === 'number') { style.width = m.width + 'px'; style.flexShrink = '0'; }
          if (typeof m.height === 'number') { style.height = m.height + 'px'; style.flexShrink = '0'; }
          if (typeof m.minWidth === 'number') style.minWidth = m.minWidth + 'px';
          if (typeof m.minHeight === 'number') style.minHeight = m.minHeight + 'px';
          if (typeof m.maxWidth === 'number') style.maxWidth = m.maxWidth + 'px';
          if (typeof m.maxHeight === 'number') style.maxHeight = m.maxHeight + 'px';
          if (m.maxWidth === 'inf') el.classList.add('vx-grow-w');
          if (m.maxHeight === 'inf') el.classList.add('vx-grow-h');
          el.classList.add('vx-framed');
          // A scroll view's content starts at its top whatever the frame's alignment; elsewhere
          // content larger than the frame overflows its end, never out of reach beyond its start.
          if (data.kind !== 'scroll') {
            style.justifyContent = 'safe ' + alignItems[m.align[0]];
            style.alignItems = 'safe ' + alignItems[m.align[1]];
          }
          break;
        case 'offset':
          transforms.push(`translate(${m.x}px, ${m.y}px)`);
          break;
        case 'scale':
          transforms.push(`scale(${m.x}, ${m.y})`);
          style.transformOrigin = `${m.anchor[0] * 100}% ${m.anchor[1] * 100}%`;
          break;
        case 'rotation':
          transforms.push(`rotate(${m.degrees}deg)`);
          break;
        case 'opacity':
          opacity *= m.value;
          break;
        case 'shadow':
          filters.push(`drop-shadow(${m.x}px ${m.y}px ${m.radius}px ${m.color})`);
          break;
        case 'clip':
          style.overflow = 'hidden';
          style.borderRadius = shapeRadius(m.shape);
          break;
        case 'backgroundStyle':
          style.background = m.style;
          style.setProperty('--ext-bg', m.style);
          if (m.ignores && m.ignores.length) el.dataset.bgIgnores = m.ignores.join(' ');
          break;
        case 'ignoresSafeArea':
          if (m.edges.length) el.dataset.ignoresSafeArea = m.edges.join(' ');
          break;
        case 'hidden':
          style.visibility = 'hidden';
          break;
        case 'hitTesting':
          if (!m.enabled) style.pointerEvents = 'none';
          break;
        case 'zIndex':
          style.zIndex = String(m.value);
          style.position = 'relative';
          break;
        case 'tracking':
          style.letterSpacing = m.points + 'px';
          break;
        case 'fixedSize':
          if (m.horizontal) {
            style.flexShrink = '0';
            style.whiteSpace = 'nowrap';
          }
          break;
        case 'aspectRatio':
          if (typeof m.ratio === 'number') style.aspectRatio = String(m.ratio);
          el.dataset.fit = m.mode;
          break;
        case 'identifier':
          el.dataset.identifier = m.value;
          break;
        case 'textCase':
          style.textTransform = m.value === 'none' ? '' : m.value;
          break;
        case 'drag':
          enableDrag(entry);
          break;
        case 'tap':
          if (!['button', 'share', 'link', 'toggle', 'field'].includes(data.kind)) enableTap(entry);
          break;
        default:
          break;
      }
    }
    if (pad.some((v) => v)) style.padding = pad.map((v) => v + 'px').join(' ');
    if (transforms.length) style.transform = transforms.join(' ');
    if (opacity !== 1) style.opacity = String(opacity);
    // A view drawn fully transparent takes no clicks and is gone once it has faded out (the
    // visibility changes at the end of an animated fade), as a hidden one.
    if (opacity <= 0) {
      style.pointerEvents = 'none';
      style.visibility = 'hidden';
    }
    if (filters.length) style.filter = filters.join(' ');
    if (isNew && data.transition && data.anim && !reduceMotion) enter(el, data.transition, data.anim);
    if (data.explicitId) el.dataset.explicitId = data.explicitId;
    if (data.disabled) el.dataset.disabled = 'true';
    else delete el.dataset.disabled;

    applyKind(entry, data, previous, isNew);
    applyAccessibility(entry, data);
    if (entry.mask) applyMask(entry);
    if (!isNew && data.role === 'mask' && nodes.has(entry.parentId)) applyMask(nodes.get(entry.parentId));
  }

  // A mask shows the view only where the mask view is: a gradient by its alpha, a symbol by its
  // glyph, and anything else by its frame, placed by the mask's alignment (with the corners of
  // its shape).
  function applyMask(entry) {
    const style = entry.el.style;
    const mask = entry.mask ? nodes.get(entry.mask) : null;
    style.clipPath = '';
    style.maskImage = style.webkitMaskImage = '';
    if (!mask) return;
    const d = mask.data;
    if (d.anim && !reduceMotion) {
      const curve = d.anim.curve === 'spring' ? 'cubic-bezier(0.2, 0.9, 0.3, 1.1)' : d.anim.curve;
      style.transition = `clip-path ${d.anim.duration}s ${curve} ${d.anim.delay || 0}s`;
    }
    if (d.kind === 'fill' && d.fill && d.fill.startsWith('linear-gradient')) {
      style.maskImage = style.webkitMaskImage = d.fill;
      return;
    }
    if (d.kind === 'image' && d.source === 'system') {
      style.maskImage = style.webkitMaskImage = `url("/static/icons/${d.name}.svg")`;
      style.maskSize = style.webkitMaskSize = 'contain';
      style.maskPosition = style.webkitMaskPosition = 'center';
      style.maskRepeat = style.webkitMaskRepeat = 'no-repeat';
      return;
    }
    const modifier = (entry.data.m || []).find((m) => m.m === 'mask');
    const align = modifier ? modifier.align : ['center', 'center'];
    const ax = { leading: 0, center: 0.5, trailing: 1 }[align[0]];
    const ay = { top: 0, center: 0.5, bottom: 1 }[align[1]];
    const frame = (d.m || []).find((m) => m.m === 'frame') || {};
    const side = (size, share) => (typeof size === 'number' ? `max(0px, calc((100% - ${size}px) * ${share}))` : '0px');
    let clip = `inset(${side(frame.height, ay)} ${side(frame.width, 1 - ax)} ${side(frame.height, 1 - ay)} ${side(frame.width, ax)}`;
    if (d.kind === 'fill' && d.shape && d.shape.shape !== 'rectangle') clip += ' round ' + shapeRadius(d.shape);
    style.clipPath = clip + ')';
  }

  // ---- Transitions. ---------------------------------------------------------------------------

  // What a transition changes on the view that comes (insertion) or goes: opacity and a
  // transform, the parts of a combined one together, an asymmetric one's own part each way.
  function transitionState(t, insertion) {
    const state = { opacity: 1, transforms: [] };
    const add = (t) => {
      switch (t.kind) {
        case 'opacity':
          state.opacity = 0;
          break;
        case 'scale':
          state.transforms.push(`scale(${t.scale || 0})`);
          break;
        case 'slide':
          state.transforms.push(insertion ? 'translateX(-100%)' : 'translateX(100%)');
          break;
        case 'move':
          state.transforms.push({ top: 'translateY(-100%)', bottom: 'translateY(100%)', leading: 'translateX(-100%)',
            trailing: 'translateX(100%)' }[t.edge] || '');
          break;
        case 'offset':
          state.transforms.push(`translate(${t.offset[0]}px, ${t.offset[1]}px)`);
          break;
        case 'combined':
          for (const part of t.parts || []) add(part);
          break;
        case 'asymmetric':
          if (t.parts && t.parts.length === 2) add(t.parts[insertion ? 0 : 1]);
          break;
        default:
          break;
      }
    };
    add(t);
    return state;
  }

  function timing(anim) {
    const curve = anim.curve === 'spring' ? 'cubic-bezier(0.2, 0.9, 0.3, 1.1)' : anim.curve;
    return `${anim.duration}s ${curve} ${anim.delay || 0}s`;
  }

  // Starts the view where its transition says, then lets it come to what its modifiers say.
  function enter(el, transition, anim) {
    const style = el.style;
    const from = transitionState(transition, true);
    const target = { opacity: style.opacity, transform: style.transform };
    style.transition = 'none';
    style.opacity = String(from.opacity * (target.opacity === '' ? 1 : Number(target.opacity)));
    style.transform = [...from.transforms, target.transform].join(' ').trim();
    el.dataset.transition = 'entering';
    requestAnimationFrame(() => requestAnimationFrame(() => {
      style.transition = `opacity ${timing(anim)}, transform ${timing(anim)}`;
      style.opacity = target.opacity;
      style.transform = target.transform;
      setTimeout(() => {
        if (el.dataset.transition === 'entering') delete el.dataset.transition;
      }, (anim.duration + (anim.delay || 0)) * 1000);
    }));
  }

  // Lets a removed view go as its transition says, then takes it out of the page.
  function leave(el, transition, anim) {
    const style = el.style;
    const to = transitionState(transition, false);
    el.dataset.transition = 'leaving';
    el.setAttribute('aria-hidden', 'true');
    style.pointerEvents = 'none';
    style.transition = `opacity ${timing(anim)}, transform ${timing(anim)}`;
    requestAnimationFrame(() => {
      style.opacity = String(to.opacity * (style.opacity === '' ? 1 : Number(style.opacity)));
      style.transform = [...to.transforms, style.transform].join(' ').trim();
    });
    setTimeout(() => el.remove(), (anim.duration + (anim.delay || 0)) * 1000 + 50);
  }

  // Whether a view's modifiers draw or place a box of its own.
  function needsBox(data) {
    return (data.m || []).some((m) => ['padding', 'frame', 'backgroundStyle', 'clip', 'offset', 'opacity', 'shadow', 'scale',
      'background', 'overlay'].includes(m.m));
  }

  function applyKind(entry, data, previous, isNew) {
    const el = entry.el;
    const style = el.style;
    switch (data.kind) {
      case 'stack': {
        el.dataset.axis = data.axis;
        // A group's views lie in the stack around it (see .vx-plain-group).
        el.classList.toggle('vx-plain-group', data.axis === 'group' && !needsBox(data));
        const gap = typeof data.spacing === 'number' ? data.spacing : (data.axis === 'vertical' || data.axis === 'horizontal' ? 8 : 0);
        style.gap = gap + 'px';
        if (data.axis === 'vertical') style.alignItems = alignItems[data.align[0]];
        else if (data.axis === 'horizontal') style.alignItems = alignItems[data.align[1]];
        else if (data.axis === 'depth') {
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
            if (target) target.scrollIntoView({ behavior: data.scrollAnimated && !reduceMotion ? 'smooth' : 'auto', block });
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

  function applyAccessibility(entry, data) {
    const el = entry.el;
    const target = data.kind === 'toggle' ? el.control_ : el;
    if (data.a11y) {
      const name = data.a11y.name;
      if (['button', 'share', 'link', 'toggle', 'slider', 'field', 'progress'].includes(data.kind)) {
        if (name) target.setAttribute('aria-label', name);
        else target.removeAttribute('aria-label');
      } else if (data.kind === 'image') {
        if (name) {
          el.setAttribute('role', 'img');
          el.setAttribute('aria-label', name);
        }
      } else if (data.kind !== 'text' && name) {
        // A combined element: one name for the group (its parts are hidden, as it reads them).
        const heading = data.a11y.traits.includes('header');
        el.setAttribute('role', heading ? 'heading' : 'group');
        if (heading) el.setAttribute('aria-level', '2');
        else el.removeAttribute('aria-level');
        el.setAttribute('aria-label', name);
      }
      if (data.a11y.traits.includes('selected')) target.setAttribute('aria-current', 'true');
      else target.removeAttribute('aria-current');
      if (data.a11y.value && data.kind !== 'toggle' && data.kind !== 'field' && data.kind !== 'slider') {
        target.setAttribute('aria-description', data.a11y.value);
      }
    }
    // Hidden while asked to be, or an image without a name; shown again once neither holds.
    const unnamedImage = data.kind === 'image' && !(data.a11y && data.a11y.name);
    if (data.a11yHidden || unnamedImage) el.setAttribute('aria-hidden', 'true');
    else el.removeAttribute('aria-hidden');
  }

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

  // ---- Taps and drags. ------------------------------------------------------------------------

  function tap(id, event) {
    const entry = nodes.get(id);
    let x = 0;
    let y = 0;
    if (entry && event && typeof event.clientX === 'number') {
      const rect = entry.el.getBoundingClientRect();
      x = event.clientX - rect.left;
      y = event.clientY - rect.top;
    }
    send({ type: 'tap', id, x, y });
  }

  function enableTap(entry) {
    if (entry.tapEnabled) return;
    entry.tapEnabled = true;
    entry.el.addEventListener('click', (event) => {
      if (event.target.closest('button, a, input, textarea') && event.target.closest('[data-node]') !== entry.el) return;
      event.stopPropagation();
      tap(entry.data.id, event);
    });
  }

  function enableDrag(entry) {
    if (entry.dragEnabled) return;
    entry.dragEnabled = true;
    const el = entry.el;
    el.style.touchAction = 'none';
    let active = null;
    const local = (event) => {
      const rect = el.getBoundingClientRect();
      return { x: event.clientX - rect.left, y: event.clientY - rect.top };
    };
    el.addEventListener('pointerdown', (event) => {
      active = event.pointerId;
      el.setPointerCapture(event.pointerId);
      send({ type: 'drag', id: entry.data.id, phase: 'start', ...local(event), pressure: event.pressure });
    });
    el.addEventListener('pointermove', (event) => {
      if (event.pointerId !== active) return;
      send({ type: 'drag', id: entry.data.id, phase: 'move', ...local(event), pressure: event.pressure });
    });
    el.addEventListener('pointerup', (event) => {
      if (event.pointerId !== active) return;
      active = null;
      send({ type: 'drag', id: entry.data.id, phase: 'end', ...local(event) });
    });
    el.addEventListener('pointercancel', (event) => {
      if (event.pointerId !== active) return;
      active = null;
      send({ type: 'drag', id: entry.data.id, phase: 'cancel', ...local(event) });
    });
  }

  // ---- Changes. -------------------------------------------------------------------------------

  // Forgets the node and its subtree; `detach` false leaves its element in the page (to leave
  // with a transition), presented content below it still closes.
  function removeEntry(id, detach = true) {
    const entry = nodes.get(id);
    if (!entry) return;
    for (const child of entry.children) removeEntry(child, detach);
    if (entry.data.kind === 'geometry') readers.unobserve(entry.el);
    if (entry.dialog) {
      if (entry.dialog.open) entry.dialog.close();
      entry.dialog.remove();
    } else if (detach) {
      outer(entry).remove();
    }
    nodes.delete(id);
  }

  function buildWholeTree(root) {
    for (const id of Array.from(nodes.keys())) {
      const e = nodes.get(id);
      if (e && e.dialog) e.dialog.remove();
    }
    nodes.clear();
    app.replaceChildren();
    const entry = buildWithParents(root, null);
    app.append(entry.el);
  }

  function buildWithParents(data, parentId) {
    const entry = build(data, null);
    linkParents(entry, parentId);
    return entry;
  }

  function linkParents(entry, parentId) {
    entry.parentId = parentId;
    for (const child of entry.children) linkParents(nodes.get(child), entry.data.id);
  }

  function applyOp(op) {
    switch (op.op) {
      case 'root':
        buildWholeTree(op.node);
        break;
      case 'remove': {
        const entry = nodes.get(op.id);
        if (!entry) throw new Error('unknown node');
        const parent = nodes.get(entry.parentId);
        if (parent) parent.children = parent.children.filter((c) => c !== op.id);
        const leaving = op.transition && op.anim && !reduceMotion && !entry.dialog;
        removeEntry(op.id, !leaving);
        if (leaving) leave(outer(entry), op.transition, op.anim);
        if (parent && parent.mask === op.id) {
          parent.mask = null;
          applyMask(parent);
        }
        break;
      }
      case 'insert': {
        const parent = nodes.get(op.parent);
        if (!parent) throw new Error('unknown parent');
        const entry = build(op.node, parent);
        linkParents(entry, op.parent);
        const beforeId = parent.children[op.index];
        parent.children.splice(op.index, 0, op.node.id);
        attach(parent, entry, beforeId !== undefined ? nodes.get(beforeId) : null);
        break;
      }
      case 'update': {
        const entry = nodes.get(op.id);
        if (!entry) throw new Error('unknown node');
        apply(entry, op.node, false);
        break;
      }
      case 'order': {
        const entry = nodes.get(op.id);
        if (!entry) throw new Error('unknown node');
        entry.children = op.children.slice();
        const container = containerOf(entry);
        for (const id of op.children) {
          const child = nodes.get(id);
          if (child && !child.dialog && outer(child).parentNode === container) container.append(outer(child));
        }
        break;
      }
      default:
        throw new Error('unknown operation');
    }
  }

  // ---- The host's own screens. ----------------------------------------------------------------

  function applyHost(state) {
    hostState = state;
    if (state.safeArea) {
      const root = document.documentElement.style;
      Object.keys(safeEdges).forEach((edge, i) => root.setProperty('--host-safe-' + edge, state.safeArea[i] + 'px'));
    }
    const background = state.lifecycle === 'background';
    // The host's own screens lie above everything the app presents, as leaving the app does.
    showHostScreen(document.getElementById('springboard'), background && !state.systemSettings);
    showHostScreen(document.getElementById('system-settings'), !!state.systemSettings);
    app.hidden = background;
    document.getElementById('home-button').setAttribute('aria-pressed', String(background));
    for (const radio of document.querySelectorAll('input[name="photo-access"]')) {
      radio.checked = radio.value === state.access;
    }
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

  function showHostScreen(dialog, shown) {
    if (shown && !dialog.open) dialog.showModal();
    else if (!shown && dialog.open) dialog.close();
  }

  function notice(text) {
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

  function hostEvent(event) {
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

  function sendAppearance() {
    send({
      type: 'appearance',
      dark: window.matchMedia('(prefers-color-scheme: dark)').matches,
      reduceMotion,
    });
  }

  document.getElementById('home-button').addEventListener('click', () => {
    send({ type: 'lifecycle', state: hostState.lifecycle === 'background' ? 'active' : 'background' });
  });
  document.getElementById('open-app').addEventListener('click', () => send({ type: 'lifecycle', state: 'active' }));
  document.getElementById('back-to-app').addEventListener('click', () => send({ type: 'lifecycle', state: 'active' }));
  for (const radio of document.querySelectorAll('input[name="photo-access"]')) {
    radio.addEventListener('change', () => send({ type: 'access', value: radio.value }));
  }
  document.getElementById('share-close').addEventListener('click', () => send({ type: 'closeShare' }));
  for (const id of ['springboard', 'system-settings']) {
    document.getElementById(id).addEventListener('cancel', (event) => event.preventDefault());
  }
  document.getElementById('share-sheet').addEventListener('cancel', (event) => {
    event.preventDefault();
    send({ type: 'closeShare' });
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') send({ type: 'lifecycle', state: 'background' });
    else if (!hostState.systemSettings) send({ type: 'lifecycle', state: 'active' });
  });
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', sendAppearance);
  new ResizeObserver(() => safeAreaPass()).observe(app);
  window.matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', (event) => {
    reduceMotion = event.matches;
    sendAppearance();
  });

  connect();
})();
