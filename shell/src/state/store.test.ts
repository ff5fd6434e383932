import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createShellStore } from './store';
import { orderedTiles, tileKey } from './tiles';

const anchor = { left: 10, top: 10, width: 20, height: 20 };
const edgeAnchor = { left: 90, top: 10, width: 20, height: 20 }; // centre on the right edge

function makeStore() {
  return createShellStore({ viewport: () => ({ w: 100, h: 100 }) });
}

const tile = (pluginId: string, tileId: string, name = tileId) => ({
  id: tileKey(pluginId, tileId),
  pluginId,
  iconDataUrl: null,
  tile: { id: tileId, name },
  meta: { name },
});

describe('shell store', () => {
  it('keeps each plugin\'s tiles together, a plugin record replacing its own in place', () => {
    const store = makeStore();
    const s = () => store.getState();
    s().setPluginTiles('a', [tile('a', 'x'), tile('a', 'y')]);
    s().setPluginTiles('b', [tile('b', 'z')]);
    s().setPluginUi('a/x/tile', 'X');
    s().setPluginUi('a/y/tile', 'Y');
    s().setPluginTiles('a', [tile('a', 'y', 'renamed'), tile('a', 'w')]);
    expect(s().tiles.map((t) => [t.id, t.meta.name])).toEqual([
      ['plugin:a:y', 'renamed'],
      ['plugin:a:w', 'w'],
      ['plugin:b:z', 'z'],
    ]);
    expect(s().pluginUi).toEqual({ 'a/y/tile': 'Y' });
    expect(orderedTiles(s().tiles, ['plugin:a:w', 'gone']).map((t) => t.id)).toEqual([
      'plugin:a:w',
      'plugin:a:y',
      'plugin:b:z',
    ]);
    s().setPluginSchema('a', { name: 'A', settingsSchema: null });
    s().removePlugin('a');
    expect(s()).toMatchObject({ tiles: [tile('b', 'z')], pluginUi: {}, pluginSchemas: {} });
  });

  it('puts a plugin installed while running where the next start will list it', () => {
    // The native registry lists plugins by id; the page loads them in that order at start.
    const running = makeStore();
    running.getState().setPluginTiles('clock', [tile('clock', 'time')]);
    running.getState().setPluginTiles('weather', [tile('weather', 'now')]);
    running.getState().setPluginTiles('disk', [tile('disk', 'used'), tile('disk', 'free')]);
    running.getState().setPluginTiles('zz', [tile('zz', 'last')]);
    const restarted = makeStore();
    for (const id of ['clock', 'disk', 'weather', 'zz']) {
      restarted.getState().setPluginTiles(id, running.getState().tiles.filter((t) => t.pluginId === id));
    }
    const ids = (store: typeof running) => store.getState().tiles.map((t) => t.id);
    expect(ids(running)).toEqual(['plugin:clock:time', 'plugin:disk:used', 'plugin:disk:free', 'plugin:weather:now', 'plugin:zz:last']);
    expect(ids(running)).toEqual(ids(restarted));
    // A plugin that now declares its tiles in another order shows them in that order.
    running.getState().setPluginTiles('disk', [tile('disk', 'free'), tile('disk', 'used')]);
    expect(ids(running).slice(1, 3)).toEqual(['plugin:disk:free', 'plugin:disk:used']);
  });

  it('closes the flyout and second row on every setLayout, even an equal layout', () => {
    const store = makeStore();
    const s = store.getState();
    s.openPinnedFlyout('plugin:a:t', anchor);
    s.setOverlayOpen(true);
    s.setLayout(store.getState().layout);
    expect(store.getState()).toMatchObject({ openFlyout: null, flyoutMode: null, overlayOpen: false });
  });

  it('keeps the identity of fields an action does not change', () => {
    const store = makeStore();
    const before = store.getState();
    before.setZOrder('bottom');
    const after = store.getState();
    expect(after.layout).toBe(before.layout);
    expect(after.appearance).toBe(before.appearance);
    expect(after.popupQueue).toBe(before.popupQueue);
  });

  it('follows the flyout state machine', () => {
    const store = makeStore();
    const s = () => store.getState();
    s().peekFlyout('A', anchor);
    expect([s().openFlyout, s().flyoutMode]).toEqual(['A', 'peek']);
    s().peekFlyout('B', anchor); // a peek replaces a peek
    expect(s().openFlyout).toBe('B');
    s().toggleFlyout('B', anchor); // a peeking tile gets pinned
    expect(s().flyoutMode).toBe('pinned');
    s().peekFlyout('A', anchor); // nothing while pinned
    s().closePeek('B');
    expect([s().openFlyout, s().flyoutMode]).toEqual(['B', 'pinned']);
    s().toggleFlyout('A', anchor); // pinned flyout of another tile is replaced
    expect([s().openFlyout, s().flyoutMode]).toEqual(['A', 'pinned']);
    s().toggleFlyout('A', anchor); // the pinned tile closes
    expect(s().openFlyout).toBeNull();
    expect(s().openPinnedFlyout('A', edgeAnchor)).toBe(false);
    s().setReordering(true);
    expect(s().openPinnedFlyout('A', anchor)).toBe(false);
    s().setReordering(false);
    expect(s().openFlyout).toBeNull();
  });

  it('closes only a peeking flyout when hover peek is switched off', () => {
    const store = makeStore();
    const off = { ...store.getState().effects, hoverPeek: { enabled: false, delayMs: 400 } };
    store.getState().peekFlyout('A', anchor);
    store.getState().setEffects(off);
    expect(store.getState().openFlyout).toBeNull();
    store.getState().peekFlyout('A', anchor); // off, not forced
    expect(store.getState().openFlyout).toBeNull();
    store.getState().peekFlyout('A', anchor, true);
    expect(store.getState().flyoutMode).toBe('peek');
    store.getState().openPinnedFlyout('A', anchor);
    store.getState().setEffects(off);
    expect(store.getState().flyoutMode).toBe('pinned');
  });

  it('empties the popup queue when popups go off and ignores popups while off', () => {
    const store = makeStore();
    const popup = { pluginId: 'p', tileId: 't', html: 'x', ttlMs: 2000 };
    store.getState().enqueuePopup(popup, 1);
    expect(store.getState().popupQueue.visible).toHaveLength(1);
    store.getState().setPopups({ enabled: false, position: 'top-left' });
    expect(store.getState().popupQueue.visible).toHaveLength(0);
    const listener = vi.fn();
    store.subscribe(listener);
    store.getState().enqueuePopup(popup, 2);
    expect(listener).not.toHaveBeenCalled();
    expect(store.getState().popupSequence).toBe(1);
    store.getState().setPopups({ enabled: true, position: 'top-left' });
    expect(store.getState().popupQueue.visible).toHaveLength(0);
  });

  it('writes nothing for a repeated plugin UI text or removing an absent cover height', () => {
    const store = makeStore();
    store.getState().setPluginUi('p/t/tile', '<b>x</b>');
    const listener = vi.fn();
    store.subscribe(listener);
    store.getState().setPluginUi('p/t/tile', '<b>x</b>');
    store.getState().setCoverHeight('plugin:p:t', null);
    store.getState().dismissPopup(42);
    expect(listener).not.toHaveBeenCalled();
  });

  it('drops the UI entries of the given tiles only, not of tiles sharing a prefix', () => {
    const store = makeStore();
    const s = store.getState();
    s.setPluginUi('p/a/tile', '1');
    s.setPluginUi('p/a/hover', '2');
    s.setPluginUi('p/ab/tile', '3');
    s.setPluginUi('q/a/tile', '4');
    store.getState().dropPluginUi('p', ['a']);
    expect(Object.keys(store.getState().pluginUi).sort()).toEqual(['p/ab/tile', 'q/a/tile']);
  });

  it('patches a plugin setting over a fresh object when the stored one is not an object', () => {
    const store = makeStore();
    store.getState().setPluginSettings({ p: [1, 2], q: { a: 1 } });
    store.getState().patchPluginSetting('p', 'k', true);
    store.getState().patchPluginSetting('q', 'b', 2);
    expect(store.getState().pluginSettings).toEqual({ p: { k: true }, q: { a: 1, b: 2 } });
  });

  it('re-arms the runtime failure notice only after ready or absent', () => {
    const store = makeStore();
    store.getState().markRuntimeFailureNoticed();
    store.getState().setRuntimeStatus({ state: 'installing' });
    expect(store.getState().runtimeFailureNoticed).toBe(true);
    store.getState().setRuntimeStatus({ state: 'ready' });
    expect(store.getState().runtimeFailureNoticed).toBe(false);
  });

  it('opens store entries at their settings group and clears them on navigation', () => {
    const store = makeStore();
    store.getState().openStoreEntry('theme', 'dusk');
    expect(store.getState().settingsGroup).toBe('design/themes');
    store.getState().openStoreEntry('plugin', 'clock');
    expect(store.getState()).toMatchObject({
      settingsGroup: 'plugins/store',
      settingsStoreEntry: { kind: 'plugin', id: 'clock' },
    });
    store.getState().setSettingsGroup('bar');
    expect(store.getState().settingsStoreEntry).toBeNull();
  });

  describe('notice timer', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('lets a newer notice outlive the timer of the one it replaced', () => {
      const store = makeStore();
      store.getState().flashNotice('a', 3000);
      vi.advanceTimersByTime(1000);
      store.getState().flashNotice('b', 3000);
      vi.advanceTimersByTime(2500);
      expect(store.getState().notice).toBe('b');
      vi.advanceTimersByTime(500);
      expect(store.getState().notice).toBeNull();
    });
  });
});
