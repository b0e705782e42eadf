// What the page's modules share: the app's element, the nodes shown in it, and the session with
// the server.
export const app = document.getElementById('app');
export const nodes = new Map(); // id -> { data, el, box, children: [] }

export const session = {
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
