// Applying a node's description: its modifiers, then its kind's own attributes and its
// accessibility; and a mask view's shape on the view it masks.
import { applyAccessibility } from './accessibility.js';
import { applyKind } from './kinds.js';
import { nodes, outer, session } from './state.js';
import { alignItems, shapeRadius } from './style_values.js';
import { enableDrag, enableTap } from './taps_and_drags.js';
import { enter } from './transitions.js';

export function apply(entry, data, isNew) {
  const el = entry.el;
  const style = el.style;
  const previous = entry.data;
  entry.data = data;

  if (!isNew && data.anim && !session.reduceMotion) {
    const curve = data.anim.curve === 'spring' ? 'cubic-bezier(0.2, 0.9, 0.3, 1.1)' : data.anim.curve;
    // Layers of a stack that take turns (one fades out as another fades in, a panel's actions
    // and its progress) would show both at once half-way: the one coming waits for the other.
    const turn = fadesIn(previous, data) && el.parentElement && el.parentElement.dataset.axis === 'depth' ? data.anim.duration : 0;
    style.transition = ['opacity', 'visibility', 'transform', 'background-color', 'color', 'width', 'height', 'filter']
      .map((p) => `${p} ${data.anim.duration}s ${curve} ${(data.anim.delay || 0) + (p === 'opacity' || p === 'visibility' ? turn : 0)}s`).join(', ');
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
  delete el.dataset.padded;
  delete el.dataset.layoutPriority;
  delete el.dataset.positioned;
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
  // A frame's sizes, and the padding laid around the frame after it: a frame then a padding
  // is the frame's size plus the padding, as the declarative layout has it (the element's box
  // holds its padding).
  const sizes = {};
  const transforms = [];
  let opacity = 1;
  const filters = [];
  for (const m of data.m || []) {
    switch (m.m) {
      case 'padding':
        pad[0] += m.t; pad[1] += m.r; pad[2] += m.b; pad[3] += m.l;
        for (const size of Object.values(sizes)) size.around += size.wide ? m.l + m.r : m.t + m.b;
        break;
      case 'frame':
        for (const [name, wide] of [['width', true], ['height', false], ['minWidth', true],
          ['minHeight', false], ['maxWidth', true], ['maxHeight', false]]) {
          if (typeof m[name] === 'number') sizes[name] = { value: m[name], around: 0, wide };
        }
        if (typeof m.width === 'number' || typeof m.height === 'number') style.flexShrink = '0';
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
      case 'position':
        // The view's middle at the point, in its parent's space (which it fills; see fills()).
        style.position = 'absolute';
        style.left = m.x + 'px';
        style.top = m.y + 'px';
        transforms.push('translate(-50%, -50%)');
        el.dataset.positioned = 'true';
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
      case 'layoutPriority':
        // Read by the stack around it: a view put first takes the free room before spacers.
        if (m.value > 0) el.dataset.layoutPriority = String(m.value);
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
  for (const [name, size] of Object.entries(sizes)) style[name] = size.value + size.around + 'px';
  if (pad.some((v) => v)) {
    style.padding = pad.map((v) => v + 'px').join(' ');
    // A shape leaves its padding unpainted (see .vx-fill[data-padded]).
    el.dataset.padded = 'true';
    ['t', 'r', 'b', 'l'].forEach((edge, i) => style.setProperty('--pad-' + edge, pad[i] + 'px'));
  }
  if (transforms.length) style.transform = transforms.join(' ');
  if (opacity !== 1) style.opacity = String(opacity);
  // A view drawn fully transparent takes no clicks and is gone once it has faded out (the
  // visibility changes at the end of an animated fade), as a hidden one.
  if (opacity <= 0) {
    style.pointerEvents = 'none';
    style.visibility = 'hidden';
  }
  if (filters.length) style.filter = filters.join(' ');
  if (isNew && data.transition && data.anim && !session.reduceMotion) enter(el, data.transition, data.anim);
  if (data.explicitId) el.dataset.explicitId = data.explicitId;
  if (data.disabled) el.dataset.disabled = 'true';
  else delete el.dataset.disabled;

  applyKind(entry, data, previous, isNew);
  applyAccessibility(entry, data);
  if (entry.mask) applyMask(entry);
  if (!isNew && data.role === 'mask' && nodes.has(entry.parentId)) applyMask(nodes.get(entry.parentId));
}

function opacityOf(data) {
  return (data && data.m || []).filter((m) => m.m === 'opacity').reduce((o, m) => o * m.value, 1);
}

// Whether a view hidden by its opacity is shown now.
function fadesIn(previous, data) {
  return Boolean(previous) && opacityOf(previous) <= 0 && opacityOf(data) > 0;
}

// A mask shows the view only where the mask view is: a gradient by its alpha, a symbol by its
// glyph, and anything else by its frame, placed by the mask's alignment (with the corners of
// its shape).
export function applyMask(entry) {
  const style = entry.el.style;
  const mask = entry.mask ? nodes.get(entry.mask) : null;
  style.clipPath = '';
  style.maskImage = style.webkitMaskImage = '';
  if (!mask) return;
  const d = mask.data;
  if (d.anim && !session.reduceMotion) {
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
