// How settings pages write settings: `update_config` with the dotted path and the new value.
// The change comes back to every window as a section event, so nothing waits for the answer.
//
// - write now: drops a delayed write of the same path and sends at once;
// - write later: the write-now of the latest value 300 ms after the last change of its path
//   (sliders, number and text fields);
// - write list: items in order, each waited for; the first failure ends the list and goes
//   to the caller (reset buttons, save actions);
// - flush: the pending delayed writes, sent as a list once every write already on its way
//   has settled (a theme copy must see the settings it is saved from).
//
// A failed write is reported and not retried. Because no section event follows a write that
// was never saved, the failed path's section is read back with `get_ui_state` and put into the
// store, so a control that moved ahead of the write returns to the stored value.
import { invokeCommand } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { shellStore } from '../../state/store';
import type { TokenMap, UiState } from '../../state/types';

export const WRITE_DELAY_MS = 300;

export interface WriteItem {
  path: string;
  value: unknown;
}

export interface SettingsWriterOptions {
  send(path: string, value: unknown): Promise<unknown>;
  report(error: unknown): void;
  /** Puts the stored value of a path back after its write failed. */
  restore(path: string): void;
  delayMs?: number;
}

export interface SettingsWriter {
  writeNow(path: string, value: unknown): Promise<void>;
  writeLater(path: string, value: unknown): void;
  writeList(items: readonly WriteItem[]): Promise<void>;
  flush(): Promise<void>;
  /** Paths with a delayed write waiting (for tests and the flush). */
  pendingPaths(): string[];
}

export function createSettingsWriter(options: SettingsWriterOptions): SettingsWriter {
  const delay = options.delayMs ?? WRITE_DELAY_MS;
  const pending = new Map<string, { value: unknown; timer: ReturnType<typeof setTimeout> }>();
  const inFlight = new Set<Promise<unknown>>();

  function drop(path: string): void {
    const entry = pending.get(path);
    if (!entry) return;
    clearTimeout(entry.timer);
    pending.delete(path);
  }

  // Sends one write, keeping it in the in-flight set until it settles; rejects on failure
  // after the stored value has been asked back.
  function send(path: string, value: unknown): Promise<void> {
    const call = Promise.resolve()
      .then(() => options.send(path, value))
      .then(
        () => undefined,
        (error: unknown) => {
          options.restore(path);
          throw error;
        },
      );
    const tracked = call.then(
      () => undefined,
      () => undefined,
    );
    inFlight.add(tracked);
    void tracked.then(() => inFlight.delete(tracked));
    return call;
  }

  function writeNow(path: string, value: unknown): Promise<void> {
    drop(path);
    return send(path, value).catch(options.report);
  }

  function writeLater(path: string, value: unknown): void {
    drop(path);
    const timer = setTimeout(() => {
      pending.delete(path);
      void writeNow(path, value);
    }, delay);
    pending.set(path, { value, timer });
  }

  async function writeList(items: readonly WriteItem[]): Promise<void> {
    for (const item of items) {
      drop(item.path);
      await send(item.path, item.value);
    }
  }

  async function flush(): Promise<void> {
    const taken: WriteItem[] = [];
    for (const [path, entry] of pending) {
      clearTimeout(entry.timer);
      taken.push({ path, value: entry.value });
    }
    pending.clear();
    await Promise.all([...inFlight]);
    await writeList(taken);
  }

  return { writeNow, writeLater, writeList, flush, pendingPaths: () => [...pending.keys()] };
}

const STORE_SECTIONS = new Set([
  'layout',
  'zOrder',
  'appearance',
  'popups',
  'effects',
  'shortcuts',
  'language',
  'theme',
  'pluginsHidden',
  'pluginsDeactivated',
  'pluginOrder',
  'plugins',
]);

// The section of `UiState` a settings path lives in, put back into the store.
export function applyStoredSection(path: string, state: UiState): void {
  const s = shellStore.getState();
  const head = path.split('.')[0];
  switch (head) {
    case 'layout':
      s.setLayout(state.layout);
      break;
    case 'zOrder':
      s.setZOrder(state.zOrder);
      break;
    case 'appearance':
      s.setAppearance(state.appearance);
      break;
    case 'popups':
      s.setPopups(state.popups);
      break;
    case 'effects':
      s.setEffects(state.effects);
      break;
    case 'shortcuts':
      s.setShortcuts(state.shortcuts);
      break;
    case 'language':
      s.setLanguage(state.language);
      break;
    case 'theme':
      s.setTheme(state.themeName);
      break;
    case 'pluginsHidden':
      s.setPluginsHidden(state.pluginsHidden);
      break;
    case 'pluginsDeactivated':
      s.setPluginsDeactivated(state.pluginsDeactivated);
      break;
    case 'pluginOrder':
      s.setPluginOrder(state.pluginOrder);
      break;
    case 'plugins':
      s.setPluginSettings(state.plugins);
      break;
    default:
      break;
  }
}

function restoreFromStoredState(path: string): void {
  // Paths the store does not hold (audio, mcp, rendering…) live in page copies that reload
  // on their own.
  if (!STORE_SECTIONS.has(path.split('.')[0])) return;
  invokeCommand<UiState, 'get_ui_state'>('get_ui_state').then((state) => {
    if (state && typeof state === 'object') applyStoredSection(path, state);
  }, reportFailure);
}

const writer = createSettingsWriter({
  send: (path, value) => invokeCommand('update_config', { path, value }),
  report: reportFailure,
  restore: restoreFromStoredState,
});

export const writeNow = writer.writeNow;
export const writeLater = writer.writeLater;
export const writeList = writer.writeList;
export const flushWrites = writer.flush;

/** Merges names and values into `appearance.tokens` in the store and writes the whole map later. */
export function setTokens(entries: TokenMap): void {
  const s = shellStore.getState();
  const tokens = { ...s.appearance.tokens, ...entries };
  s.setAppearance({ ...s.appearance, tokens });
  writeLater('appearance.tokens', tokens);
}

/** Drops names from `appearance.tokens` in the store and writes the whole map later. */
export function removeTokens(names: readonly string[]): void {
  const s = shellStore.getState();
  const tokens = withoutTokens(s.appearance.tokens, names);
  s.setAppearance({ ...s.appearance, tokens });
  writeLater('appearance.tokens', tokens);
}

export function withoutTokens(tokens: TokenMap, names: readonly string[]): TokenMap {
  const out: TokenMap = {};
  for (const [name, value] of Object.entries(tokens)) if (!names.includes(name)) out[name] = value;
  return out;
}

/** The reset item of a token group: the store's tokens without those names. */
export function tokenResetItem(names: readonly string[]): WriteItem {
  return { path: 'appearance.tokens', value: withoutTokens(shellStore.getState().appearance.tokens, names) };
}
