// What a screen reader meets: the names, traits and values the headless host reads.

export function applyAccessibility(entry, data) {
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

// A control named by the texts it holds reads them as separate words ("People I know, An ex…"),
// while their elements, side by side or one above the other, hold no space between them: a
// space is kept before each text after the first, which layout drops between flex items but
// what reads the visible words keeps, so that the visible label is part of the name.
export function readingPass(root) {
  separateWords(root);
  // A scroll view that holds nothing to focus takes the focus itself, so that keys scroll it.
  for (const scroll of root.querySelectorAll('.vx-scroll')) {
    const focusable = scroll.querySelector('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])');
    if (focusable && focusable !== scroll) scroll.removeAttribute('tabindex');
    else scroll.setAttribute('tabindex', '0');
  }
}

function separateWords(root) {
  for (const control of root.querySelectorAll(':is(.vx-button, .vx-link)[aria-label]')) {
    const texts = control.querySelectorAll('.vx-text');
    for (let i = 1; i < texts.length; ++i) {
      const text = texts[i];
      const before = text.previousSibling;
      if (before && before.nodeType === Node.TEXT_NODE && /^\s+$/.test(before.nodeValue)) continue;
      text.parentNode.insertBefore(document.createTextNode(' '), text);
    }
  }
}
