// What holds a host's renders back. A range hold: while a pointer or key is down on an action
// range, renders wait. A press hold: while a pointer is pressed anywhere else in the content,
// renders wait too, until the release's click has gone out. The web view sends no click at
// all when the pressed element was replaced before the release, so a tile that re-renders
// often would lose clicks. A range value the plugin has not answered yet, and a range the
// pointer rests on, are carried into the next content.
import { runInitHooks } from '../../kit/core';

export const RANGE_HOLD_MS = 5000;

const HOLD_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

interface PendingRange {
  identity: string;
  value: string;
  timer: unknown;
}

export function isActionRange(element: Element | null): element is HTMLInputElement {
  return element instanceof HTMLInputElement && element.type === 'range' && element.hasAttribute('data-action');
}

/** The action range an event starts at, if it starts at one. */
export function rangeFrom(event: Event): HTMLInputElement | null {
  const first = event.composedPath()[0];
  return first instanceof Element && isActionRange(first) ? first : null;
}

function rangeIdentity(control: Element, root: ParentNode): string {
  const action = control.getAttribute('data-action') ?? '';
  const field = control.getAttribute('data-field') ?? '';
  const same = [...root.querySelectorAll('input[type="range"][data-action]')].filter(
    (c) => (c.getAttribute('data-action') ?? '') === action && (c.getAttribute('data-field') ?? '') === field,
  );
  return `${action}\u0000${field}\u0000${same.indexOf(control)}`;
}

export interface Holds {
  holding(): boolean;
  /** Whether a range value or a hovered range has to be carried into the next content. */
  carrying(): boolean;
  /** An action range sent its value: it stays until the plugin's render shows it, or times out. */
  rangeChanged(control: HTMLInputElement): void;
  /**
   * Moves the held range value and the hovered range into new content before it is mounted;
   * true when the hovered control took the place of one of the new content's.
   */
  carryInto(root: HTMLElement): boolean;
  listen(target: ShadowRoot, signal: AbortSignal): void;
  /** The host goes: the press hold and the held range value end, without a render. */
  stop(): void;
}

export function createHolds(options: {
  doc: Document;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  /** The content shown now. */
  current(): HTMLElement | null;
  /** Mounts the latest render once nothing holds it back any more. */
  resume(): void;
}): Holds {
  const { doc, setTimer, clearTimer, current, resume } = options;
  let pointerHold = false;
  let keyHold = false;
  let pressHold = false;
  let pressRelease: unknown = null;
  let pendingRange: PendingRange | null = null;
  let hoveredRange: Element | null = null;

  const holding = () => pointerHold || keyHold || pressHold;

  // The click follows the release within the same input event, so the held render is
  // mounted in a task of its own after it.
  function releasePress(): void {
    if (!pressHold || pressRelease !== null) return;
    pressRelease = setTimer(() => {
      pressRelease = null;
      pressHold = false;
      resume();
    }, 0);
  }

  function endHold(): void {
    if (!holding()) return;
    pointerHold = false;
    keyHold = false;
    pressHold = false;
    if (pressRelease !== null) clearTimer(pressRelease);
    pressRelease = null;
    resume();
  }

  function forgetPending(resetControl: boolean): void {
    if (!pendingRange) return;
    const { identity } = pendingRange;
    clearTimer(pendingRange.timer);
    pendingRange = null;
    const shown = current();
    if (!resetControl || !shown) return;
    for (const control of shown.querySelectorAll('input[type="range"][data-action]')) {
      if (rangeIdentity(control, shown) === identity) {
        const input = control as HTMLInputElement;
        input.value = input.getAttribute('value') ?? input.defaultValue;
      }
    }
    runInitHooks(shown);
  }

  function armPendingTimer(): unknown {
    return setTimer(() => {
      if (!pendingRange) return;
      if (holding()) pendingRange.timer = armPendingTimer();
      else forgetPending(true);
    }, RANGE_HOLD_MS);
  }

  function released(): void {
    releasePress();
    if (!pointerHold) return;
    pointerHold = false;
    resume();
  }

  return {
    holding,
    carrying: () => pendingRange !== null || hoveredRange !== null,
    rangeChanged(control) {
      const shown = current();
      if (!shown) return;
      if (pendingRange) clearTimer(pendingRange.timer);
      pendingRange = { identity: rangeIdentity(control, shown), value: control.value, timer: null };
      pendingRange.timer = armPendingTimer();
    },
    carryInto(root) {
      if (pendingRange) {
        for (const control of root.querySelectorAll('input[type="range"][data-action]')) {
          if (rangeIdentity(control, root) !== pendingRange.identity) continue;
          const input = control as HTMLInputElement;
          if (input.value === pendingRange.value) forgetPending(false);
          else input.value = pendingRange.value;
          break;
        }
      }
      const shown = current();
      if (!hoveredRange || !shown || !hoveredRange.isConnected) return false;
      const control = isActionRange(hoveredRange) ? hoveredRange : hoveredRange.querySelector('input[type="range"][data-action]');
      const kept = hoveredRange.closest('[data-kv-range]') ?? hoveredRange;
      if (!control) return false;
      const identity = rangeIdentity(control, shown);
      for (const fresh of root.querySelectorAll('input[type="range"][data-action]')) {
        if (rangeIdentity(fresh, root) !== identity) continue;
        (fresh.closest('[data-kv-range]') ?? fresh).replaceWith(kept);
        return true;
      }
      return false;
    },
    listen(target, signal) {
      target.addEventListener(
        'pointerdown',
        (event) => {
          if (rangeFrom(event)) {
            pointerHold = true;
            return;
          }
          if (pressRelease !== null) clearTimer(pressRelease);
          pressRelease = null;
          pressHold = true;
        },
        { signal },
      );
      target.addEventListener(
        'keydown',
        (event) => {
          if (rangeFrom(event) && HOLD_KEYS.has((event as KeyboardEvent).key)) keyHold = true;
        },
        { signal },
      );
      target.addEventListener(
        'keyup',
        () => {
          if (!keyHold) return;
          keyHold = false;
          resume();
        },
        { signal },
      );
      // The bar window rarely holds focus, so a release can arrive as a cancel or a lost
      // capture instead of a pointer up; each of them ends the hold, or the tile would freeze.
      for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
        target.addEventListener(type, released, { signal });
      }
      doc.addEventListener('pointerup', released, { signal });
      doc.defaultView?.addEventListener('blur', endHold, { signal });
      target.addEventListener(
        'pointerover',
        (event) => {
          const first = event.composedPath()[0];
          if (!(first instanceof Element)) return;
          const range = first.closest('[data-kv-range]') ?? (isActionRange(first) ? first : null);
          hoveredRange = range && (isActionRange(range) || range.querySelector('input[type="range"][data-action]')) ? range : null;
        },
        { signal },
      );
      target.addEventListener(
        'pointerout',
        (event) => {
          const to = (event as PointerEvent).relatedTarget;
          if (hoveredRange && !(to instanceof Node && hoveredRange.contains(to))) hoveredRange = null;
        },
        { signal },
      );
    },
    stop() {
      if (pressRelease !== null) clearTimer(pressRelease);
      pressRelease = null;
      pressHold = false;
      forgetPending(false);
    },
  };
}
