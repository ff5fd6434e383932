// The shortcuts page's rules apart from the page: what a pin is called, how a typed web
// address is completed, the entry list after a rename or a move, and the application search
// that waits for a pause in typing.
import type { ShortcutEntry, ShortcutPin } from '../../../state/types';

/** The pin's own label; else "Computer" or "Trash" for those items; else what the native side shows. */
export function pinDisplayLabel(
  pin: ShortcutPin | undefined,
  entry: ShortcutEntry | undefined,
  translate: (key: string) => string,
): string {
  if (typeof entry?.label === 'string' && entry.label !== '') return entry.label;
  if (entry?.special === 'computer') return translate('settings.shortcuts.specialComputer');
  if (entry?.special === 'trash') return translate('settings.shortcuts.specialTrash');
  return pin?.label ?? '';
}

/** A typed web address, trimmed, with "https://" in front unless it names http or https; empty is null. */
export function websiteAddress(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
}

/** The entries with the one at `index` renamed: an empty (trimmed) text drops its own label. */
export function renamedEntries(entries: readonly ShortcutEntry[], index: number, text: string): ShortcutEntry[] {
  const label = text.trim();
  return entries.map((entry, i) => {
    if (i !== index) return entry;
    const { label: _dropped, ...rest } = entry;
    return label === '' ? rest : { ...rest, label };
  });
}

/** The list with the item at `from` moved to `to`; out-of-range moves give the list unchanged. */
export function movedItem<T>(items: readonly T[], from: number, to: number): T[] {
  const next = [...items];
  if (from < 0 || from >= next.length || to < 0 || to >= next.length || from === to) return next;
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

export interface AppRecord {
  desktopId?: string;
  path?: string;
  name: string;
  comment?: string;
}

export type AppSearchState =
  | { state: 'idle' }
  | { state: 'searching' }
  | { state: 'done'; apps: AppRecord[] }
  | { state: 'failed' };

export const SEARCH_DELAY_MS = 200;
export const SEARCH_RESULTS = 20;

export interface AppSearch {
  /** The text changed: searching now, asked 200 ms after the last change. */
  change(text: string): void;
  dispose(): void;
}

/**
 * The application search: every change shows "searching" and restarts the wait; after the
 * pause one `list` call goes out, and only the answer to the newest call is shown.
 */
export function createAppSearch(
  list: (query: string) => Promise<AppRecord[]>,
  show: (state: AppSearchState) => void,
  report: (error: unknown) => void,
): AppSearch {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let ticket = 0;
  let live = true;
  return {
    change(text) {
      if (timer !== undefined) clearTimeout(timer);
      const mine = ++ticket;
      show({ state: 'searching' });
      timer = setTimeout(() => {
        timer = undefined;
        list(text).then(
          (apps) => {
            if (live && mine === ticket) show({ state: 'done', apps: (Array.isArray(apps) ? apps : []).slice(0, SEARCH_RESULTS) });
          },
          (error: unknown) => {
            report(error);
            if (live && mine === ticket) show({ state: 'failed' });
          },
        );
      }, SEARCH_DELAY_MS);
    },
    dispose() {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
    },
  };
}

/** The icon cache's key of an application record. */
export function appIconKey(app: AppRecord): string | null {
  if (app.desktopId) return `desktop:${app.desktopId}`;
  if (app.path) return `path:${app.path}`;
  return null;
}
