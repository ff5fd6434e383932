// Animated numbers: a `data-kv-tween` element whose number changed between renders counts
// from the old value to the new one with a cubic ease-out, keeping the text around it.
import { forgetScope, forgetUnseen, memoryKeys, prefersReducedMotion, scopeOf, slowDuration } from './core';
import { within } from './parts';

export interface TweenText {
  prefix: string;
  value: number;
  decimals: number;
  separator: '.' | ',';
  suffix: string;
}

/** The first number in a text; null without one or with more than 20 decimals. */
export function parseTweenText(text: string): TweenText | null {
  const match = /(-?)(\d+)(?:([.,])(\d+))?/.exec(text);
  if (!match) return null;
  const decimals = match[4]?.length ?? 0;
  if (decimals > 20) return null;
  const separator = (match[3] as '.' | ',' | undefined) ?? '.';
  const value = Number(`${match[1]}${match[2]}.${match[4] ?? '0'}`);
  return {
    prefix: text.slice(0, match.index),
    value,
    decimals,
    separator,
    suffix: text.slice(match.index + match[0].length),
  };
}

export const easeOutCubic = (t: number) => 1 - (1 - t) ** 3;

/** The text shown at progress t (0 … 1) of a count from `from` to the parsed new text. */
export function tweenFrame(from: number, to: TweenText, t: number): string {
  const value = from + (to.value - from) * easeOutCubic(Math.min(1, Math.max(0, t)));
  let number = value.toFixed(to.decimals);
  if (/^-0(\.0*)?$/.test(number)) number = number.slice(1);
  if (to.separator === ',') number = number.replace('.', ',');
  return `${to.prefix}${number}${to.suffix}`;
}

/**
 * Sets an element's text; a lone text node is changed where it stands, which costs less than
 * replacing it with a new one and leaves the same content.
 */
function setText(el: Element, text: string): void {
  const only = el.firstChild;
  if (text !== '' && only !== null && only === el.lastChild && only.nodeType === 3) (only as Text).data = text;
  else el.textContent = text;
}

interface Remembered {
  value: number;
  token: number;
}

const memory = new Map<string, Remembered>();
let tokens = 0;

/**
 * Starts the counting numbers of a root; given the parts a render changed, only those in
 * them count, while the memory keys still come from the whole root.
 */
export function startTweens(root: Element, now: () => number = () => performance.now(), only?: readonly Element[]): void {
  const scope = scopeOf(root);
  const elements = Array.from(root.querySelectorAll('[data-kv-tween]'));
  const keys = memoryKeys(scope, '', elements);
  const changed = only ? new Set(within(root, '[data-kv-tween]', only)) : null;
  const reduced = prefersReducedMotion();
  // Read once per root, and only in the first animation frame: read during the mount, it
  // would compute the styles of the whole new content, which the frame computes anyway.
  let duration: number | null = null;
  const length = () => (duration ??= slowDuration(root));
  // Every counting number of the root moves in one frame callback, not one callback each.
  const steps: ((at: number) => boolean)[] = [];
  for (const [el, key] of keys) {
    if (changed && !changed.has(el)) continue;
    const text = el.textContent ?? '';
    const parsed = parseTweenText(text);
    if (parsed === null) continue;
    const previous = memory.get(key);
    tokens += 1;
    const token = tokens;
    memory.set(key, { value: parsed.value, token });
    if (previous === undefined || previous.value === parsed.value || reduced) continue;
    const began = now();
    // One frame of this number; false once it is done or no longer shown.
    steps.push((at) => {
      if (memory.get(key)?.token !== token || !el.isConnected) return false;
      const ms = length();
      const t = ms === 0 ? 1 : (at - began) / ms;
      if (t >= 1) {
        setText(el, text);
        return false;
      }
      setText(el, tweenFrame(previous.value, parsed, t));
      return true;
    });
    setText(el, tweenFrame(previous.value, parsed, 0));
  }
  if (steps.length > 0) {
    let live = steps;
    const frame = () => {
      const at = now();
      live = live.filter((step) => step(at));
      if (live.length > 0) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }
  forgetUnseen(memory, scope, keys.values());
}

export function forgetTweens(scope: string): void {
  forgetScope(memory, scope);
}
