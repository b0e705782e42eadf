// Taps and drags on the app's views, sent in the view's own points.
import { send } from './messages.js';
import { nodes } from './state.js';

export function tap(id, event) {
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

export function enableTap(entry) {
  if (entry.tapEnabled) return;
  entry.tapEnabled = true;
  entry.el.addEventListener('click', (event) => {
    if (event.target.closest('button, a, input, textarea') && event.target.closest('[data-node]') !== entry.el) return;
    event.stopPropagation();
    tap(entry.data.id, event);
  });
}

export function enableDrag(entry) {
  if (entry.dragEnabled) return;
  entry.dragEnabled = true;
  const el = entry.el;
  el.style.touchAction = 'none';
  let active = null;
  // Points are measured from where the view lay when the drag began: a view that follows its
  // drag (an offset by its translation) must not move the space its drag is measured in.
  let origin = null;
  const local = (event) => {
    const rect = origin || el.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  };
  el.addEventListener('pointerdown', (event) => {
    // A press on a control inside the view is the control's (a button over what is dragged):
    // taking the pointer here would take its click too.
    const control = event.target.closest('button, a, input, textarea, select');
    if (control && control !== el && el.contains(control)) return;
    if (active !== null) return;
    active = event.pointerId;
    origin = el.getBoundingClientRect();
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
    origin = null;
  });
  el.addEventListener('pointercancel', (event) => {
    if (event.pointerId !== active) return;
    active = null;
    send({ type: 'drag', id: entry.data.id, phase: 'cancel', ...local(event) });
    origin = null;
  });
}
