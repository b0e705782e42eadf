// The keys a desktop keyboard brings to the editor, mapped onto the controls its screen already
// has: Ctrl+Z (⌘Z) presses the screen's Undo, and Escape the close or cancel button that lies
// over the editor (the candidates' card, a segment being moved).
function shown(el) {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && !el.disabled && getComputedStyle(el).visibility !== 'hidden';
}

// Whether a press at the middle of `el` reaches it (nothing lies over it).
function reachable(el) {
  const r = el.getBoundingClientRect();
  const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return Boolean(top) && el.contains(top);
}

function shownCanvas() {
  return [...document.querySelectorAll('.vx-canvas')].find(shown) || null;
}

// The buttons that show `symbol`, front-most first.
function buttonsShowing(symbol) {
  return [...document.querySelectorAll(`[data-symbol="${symbol}"]`)]
    .map((glyph) => glyph.closest('button'))
    .filter((button) => button && shown(button) && reachable(button))
    .reverse();
}

function typing(target) {
  return target instanceof Element && Boolean(target.closest('input, textarea, select, [contenteditable]'));
}

window.addEventListener('keydown', (event) => {
  if (event.defaultPrevented || typing(event.target)) return;
  // A modal screen (an alert, a sheet) takes its own keys.
  if (document.querySelector('dialog[open]')) return;
  const canvas = shownCanvas();
  if (!canvas) return;
  const undo = (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'z';
  if (undo) {
    event.preventDefault();
    const [button] = buttonsShowing('arrow.uturn.backward');
    if (button) button.click();
    return;
  }
  if (event.key === 'Escape') {
    const over = buttonsShowing('xmark.circle.fill');
    if (over.length) {
      event.preventDefault();
      over[0].click();
    }
  }
});
