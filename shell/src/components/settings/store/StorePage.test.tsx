import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import { button, byLabel, deferred, press, settle } from '../pageTesting';
import type { StoreListing, StoreOverview } from './model';
import { forgetFailedImages } from './parts';
import { StorePage } from './StorePage';
import { installed, listed } from './storeTesting';

let bridge: FakeBridge;
let page: MountedRoot;

const overview = (entries: StoreListing[], extra: Partial<StoreOverview> = {}): StoreOverview => ({
  catalogState: 'fresh',
  generatedAt: '2026-09-01T07:00:00Z',
  fetchedAt: Date.parse('2026-09-01T08:00:00Z'),
  lastError: null,
  appVersion: '1.5.0',
  hostOs: 'linux',
  entries,
  pending: null,
  ...extra,
});

const update = { fromVersion: '0.9.0', toVersion: '1.2.0', contentChanged: false };
const tinkered = listed({ id: 'tinkered', name: 'Tinkered', installed: installed({ version: '0.9.0', modified: true }), update });
const fresh = listed({ id: 'fresh', name: 'Fresh' });
const dusk = listed({ kind: 'theme', id: 'dusk', name: 'Dusk', installed: installed(), runtime: null });

beforeEach(() => {
  shellStore.setState(initialShellState());
  forgetFailedImages();
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
  vi.unstubAllGlobals();
});

async function open(kind: 'plugin' | 'theme', answers: FakeBridge['answers']) {
  bridge = installFakeBridge('settings', answers);
  await page.render(<StorePage kind={kind} />);
  await settle();
}

const entryOf = (id: string) => page.container.querySelector<HTMLElement>(`[data-entry-id="${id}"]`)!;

describe('store list', () => {
  it('asks the overview and a refresh on open, and updates a modified plugin with confirmModified', async () => {
    const after = overview([{ ...tinkered, installed: installed({ version: '1.2.0' }), update: null }, fresh]);
    await open('plugin', {
      store_overview: () => overview([tinkered, fresh, dusk]),
      store_refresh: () => overview([tinkered, fresh, dusk]),
      store_install_plugin: () => after,
    });
    expect(bridge.commands()).toEqual(['store_overview', 'store_refresh']);
    expect(page.container.textContent).toContain('2 of 2 entries shown');
    const row = entryOf('tinkered');
    press(button(row, 'Update to 1.2.0'));
    expect(row.textContent).toContain('Your local changes are replaced; korvel keeps a backup.');
    const confirm = row.querySelector('[data-confirm-row]')!;
    press(button(confirm as HTMLElement, 'Update to 1.2.0'));
    await settle();
    expect(bridge.argsOf('store_install_plugin')).toEqual([{ id: 'tinkered', expectedVersion: '1.2.0', confirmModified: true }]);
    expect(entryOf('tinkered').querySelector('[data-state]')?.getAttribute('data-state')).toBe('current');
    expect(entryOf('tinkered').textContent).toContain('Installed');
    expect(shellStore.getState().communityUpdates).toEqual([]);
  });

  it.each([
    ['plugin', 'Back to Plugins', 'plugins'],
    ['theme', 'Back to Themes', 'bar/themes'],
  ] as const)('names where the %s list’s back button leads, and says nothing is listed only once a catalog is there', async (kind, back, group) => {
    const unavailable = overview([], { catalogState: 'unavailable', generatedAt: null, fetchedAt: null, lastError: 'offline' });
    await open(kind, { store_overview: () => unavailable, store_refresh: () => unavailable });
    expect(page.container.textContent).toContain('The Community Catalog is not available.');
    expect(page.container.textContent).not.toContain('The store has no entries yet.');
    press(button(page.container, back));
    expect(shellStore.getState().settingsGroup).toBe(group);
    page.unmount();
    page = mountRoot();
    await open(kind, { store_overview: () => overview([]), store_refresh: () => overview([]) });
    expect(page.container.textContent).toContain('The store has no entries yet.');
  });

  it('disables every action while an install is pending and shows its progress on the running entry', async () => {
    await open('plugin', { store_overview: () => overview([tinkered, fresh]), store_refresh: () => overview([tinkered, fresh]) });
    act(() => bridge.emit('store-progress', { kind: 'plugin', id: 'fresh', phase: 'downloading', received: 1572864, total: 4194304 }));
    const actions = [...page.container.querySelectorAll<HTMLButtonElement>('[data-store-action]')];
    expect(actions.map((b) => b.textContent)).toEqual(['Update to 1.2.0', 'Uninstall', 'Install 1.2.0']);
    expect(actions.every((b) => b.disabled)).toBe(true);
    expect(entryOf('fresh').querySelector('[role="status"]')?.textContent).toBe('Downloading…1.5 MB / 4 MB');
    expect(entryOf('tinkered').querySelector('.settings-store-progress')).toBeNull();
    act(() => bridge.emit('store-progress', { kind: 'plugin', id: 'fresh', phase: 'verifying', received: 4194304, total: 4194304 }));
    expect(entryOf('fresh').querySelector('[role="status"]')?.textContent).toBe('Checking the content hash…');
  });

  it('takes the community updates from the newest answer only', async () => {
    const first = deferred<StoreOverview>();
    const second = deferred<StoreOverview>();
    await open('plugin', { store_overview: () => first.promise, store_refresh: () => second.promise });
    // The refresh was asked last; the overview that comes back after it is older.
    await act(async () => second.resolve(overview([fresh])));
    await act(async () => first.resolve(overview([tinkered, fresh])));
    expect(shellStore.getState().communityUpdates).toEqual([]);
    bridge.answers.store_overview = () => overview([tinkered]);
    act(() => bridge.emit('store-changed', { reason: 'install', catalogState: 'fresh' }));
    await settle();
    expect(shellStore.getState().communityUpdates.map((e) => e.id)).toEqual(['tinkered']);
  });

  it('deletes a store theme after its question and asks the overview again; a failure shows its text', async () => {
    await open('theme', {
      store_overview: () => overview([dusk]),
      store_refresh: () => overview([dusk], { catalogState: 'unavailable', lastError: 'store.korvel.dev did not answer' }),
      delete_theme: () => {
        throw new Error('"dusk" is the active theme');
      },
    });
    expect(page.container.textContent).toContain('Last attempt: store.korvel.dev did not answer');
    press(button(entryOf('dusk'), 'Uninstall'));
    expect(entryOf('dusk').textContent).toContain('Delete the theme Dusk? This cannot be undone.');
    press(button(entryOf('dusk').querySelector('[data-confirm-row]') as HTMLElement, 'Uninstall'));
    await settle();
    expect(bridge.argsOf('delete_theme')).toEqual([{ name: 'dusk' }]);
    expect(page.container.querySelector('[role="alert"]')?.textContent).toBe('"dusk" is the active theme');
    bridge.answers.delete_theme = () => [];
    press(button(entryOf('dusk'), 'Uninstall'));
    press(button(entryOf('dusk').querySelector('[data-confirm-row]') as HTMLElement, 'Uninstall'));
    await settle();
    expect(bridge.commands().slice(-2)).toEqual(['delete_theme', 'store_overview']);
  });
});

describe('store images and theme previews', () => {
  it('replaces a failed image by its sign, logs it once and does not load it again', async () => {
    const shot = listed({ kind: 'theme', id: 'dusk', name: 'Dusk', screenshots: ['https://example.org/a.png'] });
    await open('theme', { store_overview: () => overview([shot]), store_refresh: () => overview([shot]) });
    act(() => shellStore.getState().openStoreEntry('theme', 'dusk'));
    await settle();
    const image = page.container.querySelector<HTMLImageElement>('img[alt="Dusk, screenshot 1"]')!;
    expect([image.getAttribute('loading'), image.getAttribute('referrerpolicy')]).toEqual(['lazy', 'no-referrer']);
    act(() => image.dispatchEvent(new Event('error')));
    expect(page.container.textContent).toContain('Image unavailable');
    expect(bridge.logLines().filter((l) => l.level === 'warn')).toEqual([
      {
        level: 'warn',
        message: 'Store image could not be loaded; check the connection and reopen the page.',
        fields: { component: 'store', image: 'Dusk, screenshot 1', kind: 'screenshot' },
        pluginId: null,
      },
    ]);
    page.unmount();
    page = mountRoot();
    await page.render(<StorePage kind="theme" />);
    await settle();
    expect(page.container.querySelector('img[alt="Dusk, screenshot 1"]')).toBeNull();
    expect(page.container.textContent).toContain('Image unavailable');
  });

  it('asks a theme preview once it nears the view, and again after a retry', async () => {
    const watched: { callback: IntersectionObserverCallback; options?: IntersectionObserverInit }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
          watched.push({ callback, options });
        }
        observe() {}
        disconnect() {}
      },
    );
    let fails = true;
    await open('theme', {
      store_overview: () => overview([dusk]),
      store_refresh: () => overview([dusk]),
      store_theme_preview: () => {
        if (fails) throw new Error('the listing of "dusk" changed since you looked');
        return { layout: { position: 'top' }, appearance: { tokens: { '--kv-accent': '#8b5cf6' } } };
      },
    });
    expect(bridge.commands()).not.toContain('store_theme_preview');
    expect(page.container.textContent).toContain('Loading preview…');
    expect(watched.at(-1)?.options?.rootMargin).toBe('160px');
    await act(async () => watched.at(-1)!.callback([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));
    await settle();
    expect(bridge.argsOf('store_theme_preview')).toEqual([{ name: 'dusk', expectedCommit: dusk.commit }]);
    expect(entryOf('dusk').textContent).toContain('Preview unavailablethe listing of "dusk" changed since you looked');
    fails = false;
    press(button(entryOf('dusk'), 'Retry'));
    await settle();
    expect(bridge.argsOf('store_theme_preview')).toHaveLength(2);
    expect(byLabel(entryOf('dusk'), 'Accent: #8b5cf6')).toBeTruthy();
  });
});

describe('store detail', () => {
  const detailed = listed({
    id: 'rough',
    name: 'Rough',
    keywords: ['net'],
    path: 'plugins/rough',
    requires: { os: ['linux', 'haiku'], korvel: null, external: ['ip', 'ss'] },
    repo: { ...listed().repo, license: null },
  });
  const readmeHtml =
    '<p>Hi <img src="x" onerror="window.ran=1"><script>window.ran=1</script>' +
    '<a href="javascript:window.ran=1">bad</a> <a href="https://example.org/docs">docs</a></p>';

  it('shows the sanitised README, the facts and notes, opens links outside and returns to the Details button', async () => {
    await open('plugin', {
      store_overview: () => overview([detailed]),
      store_refresh: () => overview([detailed], { catalogState: 'unavailable' }),
      store_detail: () => ({ readme: 'Hi', readmeHtml, releases: [{ version: '1.2.0', tag: 'v1.2.0', commit: 'c', publishedAt: null }] }),
    });
    press(button(page.container, 'Details'));
    await settle();
    expect(bridge.argsOf('store_detail')).toEqual([{ kind: 'plugin', id: 'rough' }]);
    const readme = page.container.querySelector('.settings-readme')!;
    expect(readme.querySelector('script')).toBeNull();
    expect(readme.querySelector('[onerror]')).toBeNull();
    expect([...readme.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual([null, 'https://example.org/docs']);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    act(() => readme.querySelectorAll('a')[1].dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    expect(bridge.argsOf('open_url')).toEqual([{ url: 'https://example.org/docs' }]);

    const text = page.container.textContent ?? '';
    expect(text).toContain('ip, ss — korvel never installs these for you.');
    expect(text).toContain('Linux, haiku');
    expect(text).toContain('#net');
    const trust = [...page.container.querySelectorAll('.settings-store-trust li')].map((li) => li.textContent);
    expect(trust).toEqual(['Public source code', 'No license declared']);
    const links = [...page.container.querySelectorAll<HTMLButtonElement>('.settings-store-link')].map((b) => b.title);
    expect(links).toContain('https://github.com/ann/clock/tree/abcdef0123456789/plugins/rough');
    expect(links).toContain('https://github.com/ann/clock/releases/tag/v1.2.0');
    expect(links).toContain(
      'https://github.com/korvel-dev/catalog/issues/new?title=Report+plugin%3A+rough&body=https%3A%2F%2Fgithub.com%2Fann%2Fclock%0A%0A',
    );

    press(button(page.container, 'Back to the list'));
    await settle();
    expect(document.activeElement?.getAttribute('data-store-details')).toBe('rough');
  });

  it('shows a failed detail request and the notes of a local copy without actions', async () => {
    const local = listed({ id: 'hand-made', name: 'Hand Made', installed: installed({ origin: 'local' }), update });
    await open('plugin', {
      store_overview: () => overview([local]),
      store_refresh: () => overview([local]),
      store_detail: () => {
        throw new Error('the detail file of "hand-made" is unreachable');
      },
    });
    act(() => shellStore.getState().openStoreEntry('plugin', 'hand-made'));
    await settle();
    const text = page.container.textContent ?? '';
    expect(text).toContain('Details could not be loaded: the detail file of "hand-made" is unreachable');
    expect(text).toContain('Installed outside the store');
    expect(text).toContain('Update available · 0.9.0 → 1.2.0');
    expect(page.container.querySelectorAll('[data-store-action]')).toHaveLength(0);
  });
});
