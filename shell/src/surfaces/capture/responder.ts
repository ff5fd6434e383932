// The capture responder: the native capture task cannot see inside a page, so it asks the
// page to unfold a named element and measure it (`bar-capture`), to restore its layout
// (`bar-capture-release`) and to perform a UI action (`bar-ui-command`); every request is
// answered with `bar_reply`. Each window answers only the requests addressed to it.
import { closeFlyout, closeSettings, invokeCommand, openFlyout, openSettings } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { shellStore } from '../../state/store';

export const SETTLE_MS = 100;

export interface BarReply {
  /** The request id as the native side sent it: a JSON number. */
  id: number;
  rect?: { x: number; y: number; w: number; h: number };
  expanded?: boolean;
  clipped?: boolean;
  error?: string;
  targets?: string[];
}

interface StyleChange {
  element: HTMLElement;
  property: string;
  value: string;
  priority: string;
}

type HoldListener = (holding: boolean) => void;
const holdListeners = new Set<HoldListener>();

/** Told when a capture starts holding the layout and when it lets go (the input-shape reporter). */
export function onCaptureHold(listener: HoldListener): () => void {
  holdListeners.add(listener);
  return () => holdListeners.delete(listener);
}

/** The window's capture targets by name, rebuilt for every request. */
export function captureTargets(doc: Document): Map<string, HTMLElement> {
  const targets = new Map<string, HTMLElement>();
  const dock = doc.querySelector<HTMLElement>('[data-bar-dock]');
  if (dock) targets.set('bar', dock);
  for (const element of doc.querySelectorAll<HTMLElement>('[data-capture]')) {
    const name = element.getAttribute('data-capture')!;
    if (name && !targets.has(name)) targets.set(name, element);
  }
  for (const element of doc.querySelectorAll<HTMLElement>('[data-tile-id]')) {
    if (element.parentElement?.closest('[data-tile-id]')) continue;
    const key = element.getAttribute('data-tile-id')!;
    if (!targets.has(key)) targets.set(key, element);
  }
  for (const element of doc.querySelectorAll<HTMLElement>('[data-shortcut-id]')) {
    const name = `shortcut:${element.getAttribute('data-shortcut-id')}`;
    if (!targets.has(name)) targets.set(name, element);
  }
  return targets;
}

/** Every element inside `root`, open shadow roots included, deepest first. */
function descendantsDeepestFirst(root: Element): HTMLElement[] {
  const out: HTMLElement[] = [];
  const visit = (node: Element) => {
    const children = [...node.children, ...(node.shadowRoot ? [...node.shadowRoot.children] : [])];
    for (const child of children) visit(child);
    if (node !== root && node instanceof HTMLElement) out.push(node);
  };
  visit(root);
  return out;
}

function scrolls(element: HTMLElement, axis: 'x' | 'y'): boolean {
  const style = getComputedStyle(element);
  const overflow = axis === 'y' ? style.overflowY : style.overflowX;
  if (overflow === 'visible') return false;
  return axis === 'y' ? element.scrollHeight > element.clientHeight + 1 : element.scrollWidth > element.clientWidth + 1;
}

/**
 * Whether the picture of `element` misses some of its content: a box that still cuts its
 * content, or a descendant that reaches past the subject's left or right edge (a control
 * wider than its flyout), which the crop to the subject's box cuts off.
 */
function isClipped(element: HTMLElement): boolean {
  const subject = element.getBoundingClientRect();
  for (const el of [element, ...descendantsDeepestFirst(element)]) {
    const style = getComputedStyle(el);
    if (style.overflowY !== 'visible' && el.scrollHeight > el.clientHeight + 1) return true;
    if (style.overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1) return true;
    if (el === element || style.display === 'contents' || style.visibility === 'hidden') continue;
    const box = el.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) continue;
    if (box.right > subject.right + 1 || box.left < subject.left - 1) return true;
  }
  return false;
}

/** Whether a user can scroll `element` along the axis (not a box that only cuts its content). */
function userScrolls(element: HTMLElement, axis: 'x' | 'y'): boolean {
  const overflow = axis === 'y' ? getComputedStyle(element).overflowY : getComputedStyle(element).overflowX;
  return (overflow === 'auto' || overflow === 'scroll') && scrolls(element, axis);
}

function settle(): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      resolve();
    };
    setTimeout(finish, SETTLE_MS);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(finish));
  });
}

export interface CaptureResponder {
  capture(request: { id: number; target: string }): Promise<void>;
  release(id?: number | null): void;
  uiCommand(request: { id: number; action: string; tileId?: string; group?: string }): Promise<void>;
}

export interface ResponderOptions {
  doc?: Document;
  reply?: (reply: BarReply) => Promise<unknown>;
  /** Whether this is the bar window (it adds `flyout` and `settings` after actions). */
  isBar?: boolean;
}

export function createCaptureResponder(options: ResponderOptions = {}): CaptureResponder {
  const doc = options.doc ?? document;
  const reply = options.reply ?? ((r: BarReply) => invokeCommand('bar_reply', { reply: r }));
  const pending = new Set<number>();
  const released = new Set<number>();
  let held: { id: number; changes: StyleChange[] } | null = null;

  const send = (r: BarReply) => reply(r).catch(reportFailure);

  function restore(id?: number | null): void {
    if (!held || (id != null && held.id !== id)) return;
    for (const change of held.changes.reverse()) {
      if (change.value === '') change.element.style.removeProperty(change.property);
      else change.element.style.setProperty(change.property, change.value, change.priority);
    }
    held = null;
    for (const listener of [...holdListeners]) listener(false);
  }

  function set(changes: StyleChange[], element: HTMLElement, property: string, value: string): void {
    changes.push({
      element,
      property,
      value: element.style.getPropertyValue(property),
      priority: element.style.getPropertyPriority(property),
    });
    element.style.setProperty(property, value, 'important');
  }

  async function capture({ id, target }: { id: number; target: string }): Promise<void> {
    pending.add(id);
    try {
      restore();
      const targets = captureTargets(doc);
      if (released.has(id)) return;
      const element = targets.get(target);
      if (!element) {
        await send({ id, error: 'unknown-target', targets: [...targets.keys()].filter((n) => n !== target) });
        return;
      }
      const changes: StyleChange[] = [];
      let expanded = false;
      try {
        for (const el of [...descendantsDeepestFirst(element), element]) {
          const y = scrolls(el, 'y');
          const x = scrolls(el, 'x');
          // The note names scrolled content only; a box that merely cuts its content is
          // opened as well, but nothing there scrolls.
          if ((y && userScrolls(el, 'y')) || (x && userScrolls(el, 'x'))) expanded = true;
          if (y) {
            set(changes, el, 'max-height', 'none');
            set(changes, el, 'height', 'auto');
            const position = getComputedStyle(el).position;
            if (position === 'absolute' || position === 'fixed') set(changes, el, 'bottom', 'auto');
          }
          if (x) set(changes, el, 'max-width', 'none');
          if (x || y) {
            set(changes, el, 'overflow-x', 'visible');
            set(changes, el, 'overflow-y', 'visible');
          }
        }
        const view = doc.defaultView!;
        const r = element.getBoundingClientRect();
        if (r.left < 0 || r.top < 0 || r.right > view.innerWidth || r.bottom > view.innerHeight) {
          for (const el of [doc.documentElement, doc.body]) {
            set(changes, el, 'overflow-x', 'visible');
            set(changes, el, 'overflow-y', 'visible');
            set(changes, el, 'height', 'auto');
          }
          const width = `${r.width}px`;
          for (const [p, v] of [['position', 'absolute'], ['inset', 'auto'], ['left', '0'], ['top', '0'], ['margin', '0'], ['transform', 'none'], ['width', width]]) {
            set(changes, element, p, v);
          }
        }
        held = { id, changes };
        for (const listener of [...holdListeners]) listener(true);
        await settle();
        if (released.has(id)) return;
        const box = element.getBoundingClientRect();
        const view2 = doc.defaultView!;
        const x = Math.floor(box.left + view2.scrollX);
        const y = Math.floor(box.top + view2.scrollY);
        await send({
          id,
          rect: { x, y, w: Math.ceil(box.right + view2.scrollX - x), h: Math.ceil(box.bottom + view2.scrollY - y) },
          expanded,
          clipped: isClipped(element),
          targets: [...captureTargets(doc).keys()],
        });
      } catch (error) {
        if (held?.id === id) restore(id);
        else {
          held = { id, changes };
          restore(id);
        }
        reportFailure(error);
        if (!released.has(id)) await send({ id, error: 'capture-failed', targets: [...captureTargets(doc).keys()] });
      }
    } finally {
      pending.delete(id);
      released.delete(id);
    }
  }

  function release(id?: number | null): void {
    if (id != null && pending.has(id)) released.add(id);
    restore(id ?? null);
  }

  async function runAction(action: string, tileId?: string, group?: string): Promise<string | null> {
    const s = shellStore.getState();
    switch (action) {
      case 'open_flyout': {
        const element = tileId ? captureTargets(doc).get(tileId) : undefined;
        if (!tileId || !element) return 'unknown-target';
        const r = element.getBoundingClientRect();
        const rect = { left: r.left, top: r.top, width: r.width, height: r.height };
        if (!s.openPinnedFlyout(tileId, rect)) {
          return s.reordering
            ? 'a drag is in progress; drop the item or press Escape and retry'
            : 'flyout anchor is outside the viewport; reveal the bar and retry';
        }
        await openFlyout(tileId, 'pinned', rect);
        return null;
      }
      case 'close_flyout':
        s.closeFlyout();
        await closeFlyout();
        return null;
      case 'open_overlay':
        if (s.layout.variant !== 'solo') return 'the secondary row requires the solo layout; select solo before opening overlay';
        s.setOverlayOpen(true);
        return null;
      case 'close_overlay':
        s.setOverlayOpen(false);
        return null;
      case 'open_settings':
        await openSettings(group ?? 'bar');
        return null;
      case 'close_settings':
        await closeSettings();
        return null;
      default:
        return null;
    }
  }

  async function uiCommand({ id, action, tileId, group }: { id: number; action: string; tileId?: string; group?: string }) {
    let error: string | null;
    try {
      error = await runAction(action, tileId ?? undefined, group ?? undefined);
    } catch (failure) {
      reportFailure(failure);
      await settle();
      await send({ id, error: 'ui-action-failed', targets: [...captureTargets(doc).keys()] });
      return;
    }
    await settle();
    const targets = [...captureTargets(doc).keys()];
    if (options.isBar && error === null) {
      const s = shellStore.getState();
      if (s.openFlyout !== null && !targets.includes('flyout')) targets.push('flyout');
      if (s.settingsOpen && !targets.includes('settings')) targets.push('settings');
    }
    await send(error === null ? { id, targets } : { id, error, targets });
  }

  return { capture, release, uiCommand };
}
