// Views that come and go with a transition.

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
export function enter(el, transition, anim) {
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
export function leave(el, transition, anim) {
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
