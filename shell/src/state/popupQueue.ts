// The notifications window's popup queue: at most 5 popups shown and 45 waiting, each list
// oldest first. Pure functions; every change returns a new queue value.
import { clampPopupTtl } from './clamps';

export const POPUP_VISIBLE_MAX = 5;
export const POPUP_QUEUED_MAX = 45;
export const POPUP_QUEUE_MAX = POPUP_VISIBLE_MAX + POPUP_QUEUED_MAX;

export interface PopupQueueEntry {
  instanceId?: string;
  id: number;
  pluginId: string;
  tileId: string;
  html: string;
  ttlMs: number | null;
  shownAtMs: number;
}

export interface PopupQueue {
  readonly visible: readonly PopupQueueEntry[];
  readonly queued: readonly PopupQueueEntry[];
}

export interface PopupItem {
  pluginId: string;
  tileId: string;
  html: string;
  ttlMs?: number | null;
  instanceId?: string;
}

export const emptyPopupQueue: PopupQueue = Object.freeze({
  visible: Object.freeze([]) as readonly PopupQueueEntry[],
  queued: Object.freeze([]) as readonly PopupQueueEntry[],
});

export function popupQueueSize(queue: PopupQueue): number {
  return queue.visible.length + queue.queued.length;
}

export function addToPopupQueue(queue: PopupQueue, item: PopupItem, now: number, id: number): PopupQueue {
  if (item.instanceId !== undefined) {
    const replace = (list: readonly PopupQueueEntry[], index: number) =>
      list.map((entry, i) =>
        i === index ? { ...entry, html: item.html, ttlMs: clampPopupTtl(item.ttlMs) } : entry,
      );
    const visibleIndex = queue.visible.findIndex((e) => e.instanceId === item.instanceId);
    if (visibleIndex >= 0) {
      return { visible: replace(queue.visible, visibleIndex), queued: [...queue.queued] };
    }
    const queuedIndex = queue.queued.findIndex((e) => e.instanceId === item.instanceId);
    if (queuedIndex >= 0) {
      return { visible: [...queue.visible], queued: replace(queue.queued, queuedIndex) };
    }
  }
  const entry: PopupQueueEntry = {
    ...(item.instanceId !== undefined ? { instanceId: item.instanceId } : {}),
    id,
    pluginId: item.pluginId,
    tileId: item.tileId,
    html: item.html,
    ttlMs: clampPopupTtl(item.ttlMs),
    shownAtMs: now,
  };
  if (queue.visible.length < POPUP_VISIBLE_MAX) {
    return { visible: [...queue.visible, entry], queued: [...queue.queued] };
  }
  const waiting = queue.queued.length < POPUP_QUEUED_MAX ? [...queue.queued] : queue.queued.slice(1);
  return { visible: [...queue.visible], queued: [...waiting, entry] };
}

export function removeFromPopupQueue(queue: PopupQueue, id: number, now: number): PopupQueue {
  const visible = queue.visible.filter((e) => e.id !== id);
  const queued = queue.queued.filter((e) => e.id !== id);
  if (visible.length === queue.visible.length && queued.length === queue.queued.length) return queue;
  const promote = Math.min(POPUP_VISIBLE_MAX - visible.length, queued.length);
  const promoted = queued.slice(0, promote).map((e) => ({ ...e, shownAtMs: now }));
  return { visible: [...visible, ...promoted], queued: queued.slice(promote) };
}
