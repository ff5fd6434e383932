// Long-press reordering of the plugin zone and the shortcut zone: a press held for 300 ms
// without moving more than 6 px starts a drag; the dragged item follows the pointer, the
// others make room, the zone scrolls near its edges, and the release writes the new order.
import { closeFlyout, invokeCommand } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { shellStore } from '../../state/store';
import { orderedTiles } from '../../state/tiles';
import { autoscrollStep, reorderVisible } from './barLayout';

export const HOLD_MS = 300;
export const MOVE_SLOP_PX = 6;

type Kind = 'plugins' | 'shortcuts';
const store = () => shellStore.getState();

/** The index an item moved from `source` lands at, given the target slot count before it. */
export function finalIndex(source: number, target: number): number {
  return target > source ? target - 1 : target;
}

/** Number of slot midpoints at or before the dragged item's centre. */
export function targetIndex(slots: readonly { start: number; end: number }[], centre: number): number {
  return slots.filter((s) => (s.start + s.end) / 2 <= centre).length;
}

function commitPlugins(from: number, to: number): void {
  const s = store();
  const all = orderedTiles(s.tiles, s.pluginOrder).map((t) => t.id);
  const previous = s.pluginOrder;
  const next = reorderVisible(all, s.pluginsHidden, from, to);
  if (next.join('\n') === all.join('\n')) return;
  s.setPluginOrder(next);
  invokeCommand('update_config', { path: 'pluginOrder', value: next }).catch((error) => {
    store().setPluginOrder(previous);
    reportFailure(error);
  });
}

function commitShortcuts(from: number, to: number): void {
  const s = store();
  const view = s.shortcuts;
  if (from < 0 || from >= view.pinned.length || to < 0 || to >= view.pinned.length) return;
  const move = <T>(list: readonly T[]) => {
    const next = [...list];
    const [item] = next.splice(from, 1);
    next.splice(to, 0, item);
    return next;
  };
  const next = { ...view, pinned: move(view.pinned), entries: move(view.entries) };
  s.setShortcuts(next);
  invokeCommand('update_config', { path: 'shortcuts.pinned', value: next.entries }).catch((error) => {
    store().setShortcuts(view);
    reportFailure(error);
  });
}

export function bindReorder(zone: HTMLElement, kind: Kind): () => void {
  const abort = new AbortController();
  const signal = abort.signal;
  let state: 'idle' | 'pending' | 'dragging' = 'idle';
  let index = -1;
  let startX = 0;
  let startY = 0;
  let pointerX = 0;
  let pointerId = -1;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  let slots: { start: number; end: number }[] = [];
  let grab = 0;
  let target = -1;
  let marker: HTMLElement | null = null;
  let swallowClick = false;

  const items = () => [...zone.children].filter((c) => !c.classList.contains('zone-empty')) as HTMLElement[];
  const contentX = (clientX: number) => clientX - zone.getBoundingClientRect().left + zone.scrollLeft;
  const itemCount = () => (kind === 'plugins' ? items().length : store().shortcuts.pinned.length);

  function reset(commit: boolean): void {
    clearTimeout(timer);
    timer = undefined;
    const wasDragging = state === 'dragging';
    // The drop goes where the pointer is at the release, not where the last frame put the
    // item: a release can come before the frame that follows the last move.
    if (wasDragging && commit) step();
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = undefined;
    state = 'idle';
    if (!wasDragging) return;
    marker?.remove();
    marker = null;
    zone.removeAttribute('data-reordering');
    for (const child of items()) {
      child.classList.remove('zone-drag-source');
      child.style.removeProperty('translate');
    }
    try {
      zone.releasePointerCapture?.(pointerId);
    } catch {
      // The capture may already be gone.
    }
    store().setReordering(false);
    if (!commit) return;
    const to = finalIndex(index, target);
    if (to === index) return;
    if (kind === 'plugins') commitPlugins(index, to);
    else commitShortcuts(index, to);
  }

  function step(): void {
    frame = undefined;
    if (state !== 'dragging') return;
    const box = zone.getBoundingClientRect();
    const scrollable = zone.scrollWidth - zone.clientWidth > 1;
    const delta = scrollable ? autoscrollStep(pointerX, box.left, box.right) : 0;
    if (delta !== 0) zone.scrollLeft += delta;
    const children = items();
    const source = slots[index];
    const width = source.end - source.start;
    const contentWidth = Math.max(zone.scrollWidth, slots.length ? slots[slots.length - 1].end : 0);
    const start = Math.min(Math.max(0, contentX(pointerX) - grab), Math.max(0, contentWidth - width));
    children[index].style.setProperty('translate', `${start - source.start}px 0`);
    const t = targetIndex(slots, start + width / 2);
    const gap = slots.length > 1 ? slots[1].start - slots[0].end : 0;
    if (t !== target) {
      target = t;
      children.forEach((child, i) => {
        if (i === index) return;
        if (i > index && i < target) child.style.setProperty('translate', `${-(width + gap)}px 0`);
        else if (i < index && i >= target) child.style.setProperty('translate', `${width + gap}px 0`);
        else child.style.removeProperty('translate');
      });
    }
    if (marker) {
      const before = slots[target - 1]?.end ?? 0;
      const after = slots[target]?.start ?? before;
      const x = Math.min(Math.max(0, (before + after) / 2), contentWidth);
      marker.style.left = `${box.left - zone.scrollLeft + x}px`;
    }
    if (delta !== 0) frame = requestAnimationFrame(step);
  }

  function begin(): void {
    timer = undefined;
    if (state !== 'pending') return;
    state = 'dragging';
    zone.setAttribute('data-reordering', '');
    for (const child of zone.querySelectorAll('.shortcut-tile')) (child as HTMLElement).style.removeProperty('--magnify');
    const left = zone.getBoundingClientRect().left - zone.scrollLeft;
    slots = items().map((child) => {
      const r = child.getBoundingClientRect();
      return { start: r.left - left, end: r.right - left };
    });
    grab = contentX(startX) - slots[index].start;
    target = index + 1;
    items()[index].classList.add('zone-drag-source');
    marker = document.createElement('div');
    marker.className = 'zone-drop-marker';
    marker.setAttribute('aria-hidden', 'true');
    const box = zone.getBoundingClientRect();
    marker.style.position = 'fixed';
    marker.style.zIndex = 'var(--kv-z-drag-marker)';
    marker.style.top = `${box.top}px`;
    marker.style.height = `${box.height}px`;
    document.body.appendChild(marker);
    try {
      zone.setPointerCapture?.(pointerId);
    } catch {
      // Synthetic pointers cannot be captured; the drag still follows the zone's events.
    }
    store().setReordering(true);
    closeFlyout().catch(reportFailure);
    step();
  }

  zone.addEventListener(
    'pointerdown',
    (event) => {
      if (state !== 'idle' || event.button !== 0 || !event.isPrimary) return;
      const children = items();
      if (children.length < 2 || children.length !== itemCount()) return;
      const child = children.find((c) => c.contains(event.target as Node));
      if (!child) return;
      state = 'pending';
      index = children.indexOf(child);
      startX = pointerX = event.clientX;
      startY = event.clientY;
      pointerId = event.pointerId;
      timer = setTimeout(begin, HOLD_MS);
    },
    { signal },
  );
  zone.addEventListener(
    'pointermove',
    (event) => {
      if (state === 'pending') {
        if (Math.hypot(event.clientX - startX, event.clientY - startY) > MOVE_SLOP_PX) reset(false);
        return;
      }
      if (state !== 'dragging') return;
      if (event.buttons === 0) return reset(false);
      pointerX = event.clientX;
      frame ??= requestAnimationFrame(step);
    },
    { signal },
  );
  zone.addEventListener(
    'pointerup',
    (event) => {
      if (state === 'dragging') {
        pointerX = event.clientX;
        swallowClick = true;
        reset(true);
      } else reset(false);
    },
    { signal },
  );
  for (const type of ['pointercancel', 'lostpointercapture']) zone.addEventListener(type, () => reset(false), { signal });
  zone.addEventListener(
    'click',
    (event) => {
      if (!swallowClick) return;
      swallowClick = false;
      event.stopPropagation();
      event.preventDefault();
    },
    { capture: true, signal },
  );
  zone.addEventListener('dragstart', (event) => event.preventDefault(), { signal });
  document.addEventListener(
    'keydown',
    (event) => {
      if (state !== 'dragging' || event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      reset(false);
    },
    { signal, capture: true },
  );
  return () => {
    reset(false);
    abort.abort();
  };
}
