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
