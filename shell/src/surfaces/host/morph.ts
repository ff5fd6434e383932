// Puts a render's cleaned markup into the content a host already shows by changing only what
// differs: the new tree is compared with the tree of the render shown before (both as the
// sanitizer left them, before the kit drew anything), and the differences are made to the
// mounted nodes. Children are matched by `data-kv-key` or `id` where the markup gives one,
// otherwise in order among siblings of the same kind. A changed figure thus puts one new text
// node in place of the old, and the nodes around it keep their boxes, their focus and what
// the user typed.
//
// The kit draws into some elements (charts, animated numbers, icons, badges): a change to one
// puts that element in anew and the host has the kit draw it again, except for a donut or a
// sparkline, which is changed in place and whose drawing the kit moves to the new data. A
// change that touches an element whose behaviour holds state over the whole root (tabs,
// clocks, the controls the kit builds) cannot be made in place; the plan then says so and the
// host mounts the root anew.
import { copyFor } from '../../markup/inert';
import { KIT_REDRAWN_SELECTOR, KIT_TITLE_ATTRIBUTES, KIT_WHOLE_ROOT_SELECTOR, kitRedrawsInPlace } from '../../kit/mount';

/** Which mounted node each node of the shown markup's tree stands for. */
export type Links = WeakMap<Node, Node>;

export interface MorphPlan {
  /** Mounted elements the render takes out (whole subtrees), before it does. */
  removed: Element[];
  /** Mounted elements that stay but whose title changed. */
  retitled: Element[];
  /**
   * Makes the changes; returns the elements put in (their kit runs on them), the mounted
   * charts changed in place (the kit draws them again where they are) and the new links.
   */
  apply(): { added: Element[]; redrawn: Element[]; links: Links };
}

/** Links every node of a tree to the node at the same place in an identical tree. */
export function linkTrees(from: Node, to: Node, links: Links = new WeakMap()): Links {
  links.set(from, to);
  let a = from.firstChild;
  let b = to.firstChild;
  while (a && b) {
    linkTrees(a, b, links);
    a = a.nextSibling;
    b = b.nextSibling;
  }
  return links;
}

function kindOf(node: Node): string {
  if (node.nodeType !== 1) return `#${node.nodeType}`;
  const el = node as Element;
  // An input that changes its type changes what it is (and how its value behaves).
  const type = el.localName === 'input' ? `[${(el.getAttribute('type') ?? 'text').toLowerCase()}]` : '';
  return `${el.namespaceURI}|${el.localName}${type}`;
}

function keyOf(node: Node): string | null {
  if (node.nodeType !== 1) return null;
  const el = node as Element;
  return el.getAttribute('data-kv-key') || el.getAttribute('id') || null;
}

const holdsWholeRootState = (el: Element) => el.matches(KIT_WHOLE_ROOT_SELECTOR) || el.querySelector(KIT_WHOLE_ROOT_SELECTOR) !== null;

class CannotMorph extends Error {}

/** Keys that occur once in a list of siblings; a repeated key matches nothing. */
function uniqueKeys(nodes: readonly Node[]): Map<string, Node> {
  const seen = new Map<string, Node | null>();
  for (const node of nodes) {
    const key = keyOf(node);
    if (key !== null) seen.set(key, seen.has(key) ? null : node);
  }
  const unique = new Map<string, Node>();
  for (const [key, node] of seen) if (node) unique.set(key, node);
  return unique;
}

/**
 * Plans turning the mounted content of `before` into that of `next`; null when the change
 * cannot be made in place.
 */
export function planMorph(before: Element, next: Element, mounted: Element, links: Links): MorphPlan | null {
  const ops: (() => void)[] = [];
  const removed: Element[] = [];
  const retitled: Element[] = [];
  const added: Element[] = [];
  const redrawn: Element[] = [];
  const newLinks: Links = new WeakMap();

  const keep = (shown: Node, fresh: Node) => {
    // Equal trees: every node of the new tree stands for the mounted node of its twin.
    const walk = (a: Node, b: Node) => {
      const m = links.get(a);
      if (m) newLinks.set(b, m);
      let x = a.firstChild;
      let y = b.firstChild;
      while (x && y) {
        walk(x, y);
        x = x.nextSibling;
        y = y.nextSibling;
      }
    };
    walk(shown, fresh);
  };

  const putIn = (fresh: Node): Node => {
    if (fresh.nodeType === 1 && holdsWholeRootState(fresh as Element)) throw new CannotMorph();
    const copy = copyFor(mounted.ownerDocument, fresh);
    linkTrees(fresh, copy, newLinks);
    if (copy.nodeType === 1) added.push(copy as Element);
    return copy;
  };

  const takeOut = (shown: Node, mountedNode: Node) => {
    if (shown.nodeType !== 1) return;
    if (holdsWholeRootState(shown as Element)) throw new CannotMorph();
    removed.push(mountedNode as Element);
  };

  // Returns the node that stands for `fresh` in the mounted content.
  const morphElement = (shown: Element, fresh: Element, target: Element): Node => {
    if (shown.isEqualNode(fresh)) {
      keep(shown, fresh);
      return target;
    }
    if (shown.matches(KIT_WHOLE_ROOT_SELECTOR) || fresh.matches(KIT_WHOLE_ROOT_SELECTOR)) throw new CannotMorph();
    const redraw = shown.matches(KIT_REDRAWN_SELECTOR) || fresh.matches(KIT_REDRAWN_SELECTOR);
    if (redraw && !kitRedrawsInPlace(shown, fresh)) {
      takeOut(shown, target);
      return putIn(fresh);
    }
    newLinks.set(fresh, target);
    morphAttributes(shown, fresh, target);
    morphChildren(shown, fresh, target);
    if (redraw) redrawn.push(target);
    return target;
  };

  const morphAttributes = (shown: Element, fresh: Element, target: Element) => {
    if (sameAttributes(shown, fresh)) return;
    const titled = shown.hasAttribute('title') || fresh.hasAttribute('title');
    const retitle = titled && KIT_TITLE_ATTRIBUTES.some((name) => shown.getAttribute(name) !== fresh.getAttribute(name));
    // The title conversion rewrote these on the mounted element: unless the title changed,
    // they stay as it left them.
    const skip = (name: string) => titled && KIT_TITLE_ATTRIBUTES.includes(name);
    for (const name of shown.getAttributeNames()) {
      if (!skip(name) && !fresh.hasAttribute(name)) ops.push(() => setAttribute(target, name, null));
    }
    for (const name of fresh.getAttributeNames()) {
      const value = fresh.getAttribute(name);
      if (!skip(name) && shown.getAttribute(name) !== value) ops.push(() => setAttribute(target, name, value));
    }
    if (retitle) {
      retitled.push(target);
      ops.push(() => {
        for (const name of KIT_TITLE_ATTRIBUTES) setAttribute(target, name, fresh.getAttribute(name));
      });
    }
  };

  const morphChildren = (shown: Element, fresh: Element, target: Element) => {
    const before = Array.from(shown.childNodes);
    const after = Array.from(fresh.childNodes);
    if (pairedInOrder(before, after)) {
      // The usual render: the same children in the same order, some of them changed.
      for (let i = 0; i < after.length; i += 1) {
        const twin = before[i];
        const node = after[i];
        const mountedTwin = links.get(twin);
        if (!mountedTwin || mountedTwin.parentNode !== target) throw new CannotMorph();
        if (node.nodeType === 1) {
          const standing = morphElement(twin as Element, node as Element, mountedTwin as Element);
          if (standing !== mountedTwin) {
            ops.push(() => target.replaceChild(standing, mountedTwin));
          }
        } else if (node.nodeType === 3 || node.nodeType === 8) {
          const standing = changedText(twin as CharacterData, node as CharacterData, mountedTwin as CharacterData, ops);
          newLinks.set(node, standing);
          if (standing !== mountedTwin) ops.push(() => target.replaceChild(standing, mountedTwin));
        } else if (twin.isEqualNode(node)) {
          newLinks.set(node, mountedTwin);
        } else {
          const copy = putIn(node);
          ops.push(() => target.replaceChild(copy, mountedTwin));
        }
      }
      return;
    }
    const shownKeys = uniqueKeys(before);
    const freshKeys = uniqueKeys(after);
    const byKind = new Map<string, Node[]>();
    for (const node of before) {
      const key = keyOf(node);
      if (key !== null && shownKeys.get(key) === node) continue;
      const kind = kindOf(node);
      const list = byKind.get(kind);
      if (list) list.push(node);
      else byKind.set(kind, [node]);
    }
    const used = new Set<Node>();
    const wanted: Node[] = [];
    const gone: Node[] = [];
    for (const node of after) {
      const key = keyOf(node);
      let twin: Node | undefined;
      if (key !== null && freshKeys.get(key) === node) {
        const candidate = shownKeys.get(key);
        // A keyed node that changed its kind is a new node.
        if (candidate && !used.has(candidate) && kindOf(candidate) === kindOf(node)) twin = candidate;
      } else {
        twin = byKind.get(kindOf(node))?.shift();
      }
      const mountedTwin = twin ? links.get(twin) : undefined;
      if (!twin || !mountedTwin) {
        wanted.push(putIn(node));
        continue;
      }
      // The kit moved this node elsewhere: the tree here is not the one planned against.
      if (mountedTwin.parentNode !== target) throw new CannotMorph();
      used.add(twin);
      if (node.nodeType === 1) {
        const standing = morphElement(twin as Element, node as Element, mountedTwin as Element);
        // A redrawn element is put in anew in place of its twin.
        if (standing !== mountedTwin) gone.push(mountedTwin);
        wanted.push(standing);
      } else if (node.nodeType === 3 || node.nodeType === 8) {
        const standing = changedText(twin as CharacterData, node as CharacterData, mountedTwin as CharacterData, ops);
        newLinks.set(node, standing);
        if (standing !== mountedTwin) gone.push(mountedTwin);
        wanted.push(standing);
      } else if (twin.isEqualNode(node)) {
        newLinks.set(node, mountedTwin);
        wanted.push(mountedTwin);
      } else {
        wanted.push(putIn(node));
      }
    }
    for (const node of before) {
      if (used.has(node)) continue;
      const mountedNode = links.get(node);
      if (!mountedNode) continue;
      takeOut(node, mountedNode);
      gone.push(mountedNode);
    }
    const current = before.map((node) => links.get(node));
    const same = gone.length === 0 && wanted.length === current.length && wanted.every((node, i) => node === current[i]);
    if (same) return;
    ops.push(() => {
      for (const node of gone) node.parentNode?.removeChild(node);
      // Nodes the kit added here (title descriptions at the end of the root) are left where
      // they are; the wanted nodes take their order around them.
      const placed = new Set(wanted);
      const known = (node: Node | null) => {
        while (node && !placed.has(node)) node = node.nextSibling;
        return node;
      };
      let cursor = known(target.firstChild);
      for (const node of wanted) {
        if (node === cursor) {
          cursor = known(cursor.nextSibling);
          continue;
        }
        target.insertBefore(node, cursor);
      }
    });
  };

  try {
    newLinks.set(next, mounted);
    morphAttributes(before, next, mounted);
    morphChildren(before, next, mounted);
  } catch (error) {
    if (error instanceof CannotMorph) return null;
    throw error;
  }
  return {
    removed,
    retitled,
    apply() {
      for (const op of ops) op();
      return { added, redrawn, links: newLinks };
    },
  };
}

/**
 * The mounted node for a text or comment whose twin it was: itself when the text is the same;
 * a changed text is a new node in its place. Changing a mounted text node's data in place has
 * the engine wait for display refreshes for a while (two dozen wake-ups of its frame clock per
 * change), a new text node does not; a comment's data is changed where it is.
 */
function changedText(
  shown: CharacterData,
  fresh: CharacterData,
  mounted: CharacterData,
  ops: (() => void)[],
): CharacterData {
  if (shown.data === fresh.data) return mounted;
  const data = fresh.data;
  if (mounted.nodeType !== 3) {
    ops.push(() => {
      mounted.data = data;
    });
    return mounted;
  }
  return mounted.ownerDocument.createTextNode(data);
}

// Names and values as strings: reading `attributes` makes an attribute node for each.
function sameAttributes(a: Element, b: Element): boolean {
  const names = b.getAttributeNames();
  if (a.getAttributeNames().length !== names.length) return false;
  for (const name of names) if (a.getAttribute(name) !== b.getAttribute(name)) return false;
  return true;
}

/** Whether two lists of siblings pair up in order, each node with one of its own kind and key. */
function pairedInOrder(before: readonly Node[], after: readonly Node[]): boolean {
  if (before.length !== after.length) return false;
  for (let i = 0; i < after.length; i += 1) {
    const a = before[i];
    const b = after[i];
    if (a.nodeType !== b.nodeType) return false;
    if (a.nodeType === 1 && (kindOf(a) !== kindOf(b) || keyOf(a) !== keyOf(b))) return false;
  }
  return true;
}

/** Sets or removes an attribute; a form control's shown state follows its default, as a new one's would. */
function setAttribute(el: Element, name: string, value: string | null): void {
  if (value === null) el.removeAttribute(name);
  else el.setAttribute(name, value);
  if (el instanceof HTMLInputElement) {
    if (name === 'value' && el.type !== 'file') el.value = value ?? '';
    else if (name === 'checked') el.checked = value !== null;
  }
}
