// The tree's changes as the server sends them: the whole tree, or removals, insertions, updates
// and new orders of children, applied one by one.
import { attach, build } from './elements.js';
import { readers } from './layout.js';
import { apply, applyMask } from './modifiers.js';
import { app, containerOf, nodes, outer, session } from './state.js';
import { leave } from './transitions.js';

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

export function buildWholeTree(root) {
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

export function applyOp(op) {
  switch (op.op) {
    case 'root':
      buildWholeTree(op.node);
      break;
    case 'remove': {
      const entry = nodes.get(op.id);
      if (!entry) throw new Error('unknown node');
      const parent = nodes.get(entry.parentId);
      if (parent) parent.children = parent.children.filter((c) => c !== op.id);
      const leaving = op.transition && op.anim && !session.reduceMotion && !entry.dialog;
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
