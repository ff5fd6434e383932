// Managed popups: the desktop services keep the popups that plugins open with ui.popup.*;
// the page mirrors them in its queue, one sync at a time, and reports each popup's life back
// (dropped when it never made it into the queue or was pushed out of it).
import { invokeCommand, listenEvent, wireInstanceId } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { clampPopupTtl } from '../../state/clamps';
import type { PopupQueue, PopupQueueEntry } from '../../state/popupQueue';
import { shellStore } from '../../state/store';
import { closingInstances, stageChange } from './staging';

export interface ManagedPopup {
  instanceId: string;
  pluginId: string;
  tileId: string;
  html: string;
  ttlMs?: number | null;
}

const store = () => shellStore.getState();

function managedEntries(queue: PopupQueue): PopupQueueEntry[] {
  return [...queue.visible, ...queue.queued].filter((e) => e.instanceId !== undefined);
}

/** Whether the queue's managed entries are exactly the fetched popups. */
export function matchesQueue(queue: PopupQueue, fetched: readonly ManagedPopup[]): boolean {
  const entries = managedEntries(queue);
  if (entries.length !== fetched.length) return false;
  return fetched.every((p) =>
    entries.some((e) => e.instanceId === p.instanceId && e.html === p.html && e.ttlMs === clampPopupTtl(p.ttlMs)),
  );
}

function report(instanceId: string, state: string): void {
  invokeCommand('popup_event_report', { instanceId: wireInstanceId(instanceId), state }).catch(reportFailure);
}

export interface ManagedPopupSync {
  /** Asks for a sync; one runs at a time and at most one more follows. */
  request(): void;
  stop(): void;
}

export function createManagedPopupSync(): ManagedPopupSync {
  let running = false;
  let again = false;
  let syncing = false;
  let known = new Set(managedEntries(store().popupQueue).map((e) => e.instanceId!));

  const unsubscribe = shellStore.subscribe((state, previous) => {
    if (state.popupQueue === previous.popupQueue) return;
    const now = new Set(managedEntries(state.popupQueue).map((e) => e.instanceId!));
    if (!syncing && state.popups.enabled) {
      for (const id of known) if (!now.has(id) && !closingInstances.has(id)) report(id, 'dropped');
    }
    known = now;
  });

  async function sync(): Promise<void> {
    const fetched = await invokeCommand<ManagedPopup[], 'get_managed_popups'>('get_managed_popups');
    const list = Array.isArray(fetched) ? fetched : [];
    if (matchesQueue(store().popupQueue, list)) return;
    await stageChange();
    syncing = true;
    try {
      const wanted = new Set(list.map((p) => p.instanceId));
      for (const entry of managedEntries(store().popupQueue)) {
        if (!wanted.has(entry.instanceId!)) store().dismissPopup(entry.id);
      }
      for (const popup of list) store().enqueuePopup({ ...popup });
    } finally {
      syncing = false;
    }
    if (!store().popups.enabled) return;
    const present = new Set(managedEntries(store().popupQueue).map((e) => e.instanceId));
    for (const popup of list) if (!present.has(popup.instanceId)) report(popup.instanceId, 'dropped');
  }

  async function run(): Promise<void> {
    running = true;
    try {
      await sync();
    } catch (error) {
      reportFailure(error);
    } finally {
      running = false;
    }
    if (again) {
      again = false;
      void run();
    }
  }

  return {
    request() {
      if (running) again = true;
      else void run();
    },
    stop: unsubscribe,
  };
}

/** Runs one sync now and one after every `managed-popups-changed`. */
export async function startManagedPopupSync(): Promise<ManagedPopupSync> {
  const sync = createManagedPopupSync();
  await listenEvent('managed-popups-changed', () => sync.request());
  sync.request();
  return sync;
}
