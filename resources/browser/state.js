// What the page's modules share: the app's element, the nodes shown in it, and the session with
// the server.
export const app = document.getElementById('app');
export const nodes = new Map(); // id -> { data, el, box, children: [] }

// The session's secret, which every request of the page's own scripts carries: handed to the page
// once, in the fragment of the address the printed one leads to, and kept where only this origin
// reads it (a page on another port of this host is another origin), for reloads and other tabs.
function sessionSecret() {
  try {
    const handed = /^#session=([0-9a-f]+)$/.exec(location.hash);
    if (handed) {
      localStorage.setItem('vx-session', handed[1]);
      history.replaceState(null, '', location.pathname + location.search);
    }
    return localStorage.getItem('vx-session') || '';
  } catch (error) {
    return '';
  }
}

export const session = {
  secret: sessionSecret(),
  pageId: null,
  sequence: 0,
  hostState: {},
  reduceMotion: window.matchMedia('(prefers-reduced-motion: reduce)').matches,
};

// Where a node's children go: the element itself, or a part of it.
export function containerOf(entry) {
  return entry.box || entry.el;
}

// What stands for a node among its parent's children: its element, or the frame around it.
export function outer(entry) {
  return entry.outer || entry.el;
}

// Shows `dialog` as a modal screen in front of the others, and notes that it is the front-most
// (the Home control goes there, see keepHomeReachable).
let shownDialogs = 0;
export function showModal(dialog) {
  dialog.showModal();
  dialog.dataset.front = String(++shownDialogs);
}
