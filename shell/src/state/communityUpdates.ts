// The window's list of store items with updates. Several calls answer with the store's
// entries (the overview, a refresh, an install), and they may come back in any order; only
// the answer to the newest call sets the list, so an older answer never brings back an
// update that a later one no longer holds.
import { shellStore } from './store';
import type { StoreEntry } from './types';

let newest = 0;

/** Numbers a call whose answer carries the store's entries. */
export function beginStoreCall(): number {
  newest += 1;
  return newest;
}

/** Takes the entries with updates from an answer, when it belongs to the newest call. */
export function finishStoreCall(ticket: number, answer: unknown): void {
  if (ticket !== newest) return;
  const entries = (answer as { entries?: unknown } | null)?.entries;
  const list = Array.isArray(entries) ? (entries as StoreEntry[]) : [];
  shellStore.getState().setCommunityUpdates(list.filter((e) => e.update !== null && e.update !== undefined));
}
