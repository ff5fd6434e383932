// The kit runtime's core: init hooks that prepare newly mounted markup, the keys under which
// charts and animated numbers are remembered across renders, and small shared helpers.
import { registerKitBehaviour } from './behaviours';

export type Stop = () => void;
export type InitHook = (root: Element) => void;

const initHooks: InitHook[] = [];

/** Registers a function run on every newly mounted markup root (controls call it as they load). */
export function registerInitHook(hook: InitHook): void {
  initHooks.push(hook);
}

export function runInitHooks(root: Element): void {
  for (const hook of initHooks) hook(root);
}

/** A delegated handler for every page: the shell's one listener per event type runs it. */
export function onKit<E extends Event = Event>(type: string, selector: string, run: (element: Element, event: E) => void): void {
  registerKitBehaviour(type, selector, run as (element: Element, event: Event) => void);
}

export function prefersReducedMotion(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

/** The scope key a host gives its root in `data-kv-scope`. */
export function scopeOf(root: Element): string {
  return root.getAttribute('data-kv-scope') ?? '';
}

/**
 * Memory keys of the elements of one kind in a root: `<scope>#<kind>key:<data-kv-key>` when
 * every element has its own distinct non-empty key, `<scope>#<kind>single` for a lone element,
 * and nothing otherwise (such elements are not remembered).
 */
export function memoryKeys(scope: string, kind: string, elements: readonly Element[]): Map<Element, string> {
  const keys = new Map<Element, string>();
  if (elements.length === 0) return keys;
  const named = elements.map((e) => e.getAttribute('data-kv-key') ?? '');
  if (named.every((k) => k !== '') && new Set(named).size === named.length) {
    elements.forEach((e, i) => keys.set(e, `${scope}#${kind}key:${named[i]}`));
  } else if (elements.length === 1) {
    keys.set(elements[0], `${scope}#${kind}single`);
  }
  return keys;
}

/** Forgets every key of a scope that the latest render did not use. */
export function forgetUnseen<V>(memory: Map<string, V>, scope: string, seen: Iterable<string>): void {
  const keep = new Set(seen);
  for (const key of [...memory.keys()]) if (key.startsWith(`${scope}#`) && !keep.has(key)) memory.delete(key);
}

export function forgetScope<V>(memory: Map<string, V>, scope: string): void {
  for (const key of [...memory.keys()]) if (key.startsWith(`${scope}#`)) memory.delete(key);
}

/** Runs after two animation frames unless cancelled, so a start value is painted first. */
export function afterTwoFrames(run: () => void): Stop {
  let cancelled = false;
  let id = requestAnimationFrame(() => {
    id = requestAnimationFrame(() => {
      if (!cancelled) run();
    });
  });
  return () => {
    cancelled = true;
    cancelAnimationFrame(id);
  };
}

/** Parses a CSS time (`240ms`, `0.3s`) into milliseconds; null when it is not one. */
export function parseDuration(text: string): number | null {
  const match = /^\s*(-?[0-9]*\.?[0-9]+)(ms|s)\s*$/.exec(text);
  if (!match) return null;
  const value = Number(match[1]) * (match[2] === 's' ? 1000 : 1);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

export function slowDuration(element: Element): number {
  const view = element.ownerDocument.defaultView;
  const text = view ? view.getComputedStyle(element).getPropertyValue('--kv-dur-slow') : '';
  return parseDuration(text) ?? 240;
}

/** Where an event began, seen through shadow roots (a document listener sees only the host). */
export function eventOrigin(event: Event): Element | null {
  const first = event.composedPath()[0];
  return first instanceof Element ? first : null;
}
