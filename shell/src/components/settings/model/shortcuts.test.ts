import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ShortcutEntry, ShortcutPin } from '../../../state/types';
import { createAppSearch, pinDisplayLabel, renamedEntries, websiteAddress, type AppRecord, type AppSearchState } from './shortcuts';

const words: Record<string, string> = {
  'settings.shortcuts.specialComputer': 'Computer',
  'settings.shortcuts.specialTrash': 'Trash',
};
const t = (key: string) => words[key] ?? key;

describe('pin labels', () => {
  const pin: ShortcutPin = { id: 'sc-1', label: 'Rechner' };
  it.each<[string, ShortcutEntry | undefined, string]>([
    ['its own label wins', { id: 'sc-1', special: 'computer', label: 'My PC' }, 'My PC'],
    ['a special item follows the language', { id: 'sc-1', special: 'computer' }, 'Computer'],
    ['an empty label counts as none', { id: 'sc-1', special: 'trash', label: '' }, 'Trash'],
    ['anything else shows the native label', { id: 'sc-1', desktopId: 'calc.desktop' }, 'Rechner'],
    ['a pin without its entry shows the native label', undefined, 'Rechner'],
  ])('%s', (_name, entry, label) => {
    expect(pinDisplayLabel(pin, entry, t)).toBe(label);
  });

  it('renaming to spaces drops the label key, so a special item is named by the language again', () => {
    const entries: ShortcutEntry[] = [
      { id: 'sc-a', special: 'trash', label: 'Bin' },
      { id: 'sc-b', url: 'https://example.org' },
    ];
    const renamed = renamedEntries(entries, 0, '   ');
    expect(renamed[0]).toEqual({ id: 'sc-a', special: 'trash' });
    expect('label' in renamed[0]).toBe(false);
    expect(pinDisplayLabel({ label: 'Bin' }, renamed[0], t)).toBe('Trash');
    expect(renamedEntries(entries, 1, '  Docs ')[1]).toEqual({ id: 'sc-b', url: 'https://example.org', label: 'Docs' });
    expect(renamed[1]).toBe(entries[1]);
  });
});

describe('website addresses', () => {
  it.each([
    ['example.org', 'https://example.org'],
    ['  example.org/path?q=1 ', 'https://example.org/path?q=1'],
    ['HTTP://EXAMPLE.ORG', 'HTTP://EXAMPLE.ORG'],
    ['https://example.org', 'https://example.org'],
    ['httpsexample.org', 'https://httpsexample.org'],
    ['   ', null],
  ])('%j is pinned as %j', (text, url) => {
    expect(websiteAddress(text)).toBe(url);
  });
});

describe('application search', () => {
  afterEach(() => vi.useRealTimers());

  const apps = (n: number): AppRecord[] => Array.from({ length: n }, (_, i) => ({ desktopId: `app${i}.desktop`, name: `App ${i}` }));

  it('asks once, 200 ms after the last key, and shows the first 20 results', async () => {
    vi.useFakeTimers();
    const list = vi.fn(async () => apps(25));
    const shown: AppSearchState[] = [];
    const search = createAppSearch(list, (s) => shown.push(s), () => {});
    for (const text of ['f', 'fi', 'fil']) {
      search.change(text);
      await vi.advanceTimersByTimeAsync(150);
    }
    expect(list).not.toHaveBeenCalled();
    expect(shown.at(-1)).toEqual({ state: 'searching' });
    await vi.advanceTimersByTimeAsync(49);
    expect(list).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(list.mock.calls).toEqual([['fil']]);
    const last = shown.at(-1);
    expect(last?.state).toBe('done');
    expect(last?.state === 'done' && last.apps.map((a) => a.name)).toEqual(apps(20).map((a) => a.name));
  });

  it('drops an answer that a newer search overtook, and shows a failure only for the newest', async () => {
    vi.useFakeTimers();
    const answers: Record<string, { resolve(v: AppRecord[]): void; reject(e: Error): void }> = {};
    const list = (query: string) => new Promise<AppRecord[]>((resolve, reject) => (answers[query] = { resolve, reject }));
    const shown: AppSearchState[] = [];
    const report = vi.fn();
    const search = createAppSearch(list, (s) => shown.push(s), report);
    search.change('old');
    await vi.advanceTimersByTimeAsync(200);
    search.change('new');
    await vi.advanceTimersByTimeAsync(200);
    answers.old.resolve(apps(3));
    answers.new.reject(new Error('discovery failed'));
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.filter((s) => s.state !== 'searching')).toEqual([{ state: 'failed' }]);
    expect(report).toHaveBeenCalledTimes(1);
  });
});
