import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { overlayCommand } from '../../bridge/commands';
import { initialShellState, shellStore } from '../../state/store';
import { type FakeBridge, installFakeBridge, mountRoot, removeFakeBridge, type MountedRoot } from '../../testing/page';
import { menuForPath } from './ContextMenu';
import { acceptsDelivery, FlyoutHost, pinReplaces } from './FlyoutHost';
import { cleanSeparators, menuPosition, parsePluginMenu } from './menu';
import { trackTooltips, TOOLTIP_DELAY_MS } from './Tooltips';

const leaf = (label: string, action = 'a') => ({ label, action });

describe('plugin menus', () => {
  it('reads the first twelve entries, cuts long labels and drops unusable leaves', () => {
    const entries = [
      ...Array.from({ length: 12 }, (_, i) => leaf(`item ${i}`)),
      leaf('thirteenth'),
    ];
    entries[1] = { label: 'x'.repeat(70), action: 'long', value: 'v' } as never;
    entries[2] = { label: 'no action' } as never;
    entries[3] = { label: 'bad value', action: 'a', value: 'v'.repeat(513) } as never;
    entries[4] = { separator: true } as never;
    const items = parsePluginMenu(JSON.stringify(entries), 'demo', 'main');
    expect(items.map((i) => i.label ?? '|')).toEqual([
      'item 0',
      `${'x'.repeat(63)}…`,
      '|',
      'item 5',
      'item 6',
      'item 7',
      'item 8',
      'item 9',
      'item 10',
      'item 11',
    ]);
    expect(items.map((i) => i.id).slice(0, 3)).toEqual(['plugin-item-0', 'plugin-item-1', 'plugin-item-2']);
    expect(items[1].command).toEqual({ type: 'plugin-action', pluginId: 'demo', tileId: 'main', action: 'long', value: 'v' });
  });

  it('keeps submenus with valid children only, one level deep', () => {
    const items = parsePluginMenu(
      JSON.stringify([
        { label: 'More', icon: 'settings', items: [leaf('one'), { label: 'nested', items: [leaf('x')] }, 5] },
        { label: 'Empty', items: [{ label: 'no action' }] },
      ]),
      'demo',
      'main',
    );
    expect(items).toEqual([
      {
        id: 'plugin-item-0',
        label: 'More',
        icon: 'settings',
        items: [{ id: 'plugin-item-0:0', label: 'one', command: { type: 'plugin-action', pluginId: 'demo', tileId: 'main', action: 'a' } }],
      },
    ]);
  });

  it.each([
    ['invalid JSON', '[{'],
    ['not an array', '{"label":"x"}'],
    ['too long', JSON.stringify([leaf('x'.repeat(5000))])],
  ])('refuses %s with the sentence to report', (_name, text) => {
    expect(() => parsePluginMenu(text, 'demo', 'main')).toThrow(
      'plugin "demo" tile "main": data-context-items is not a usable JSON array of menu items',
    );
  });

  it('yields no menu for separators only and collapses separator runs', () => {
    expect(parsePluginMenu('[{"separator":true},{"separator":true}]', 'p', 't')).toEqual([]);
    const s = (id: string) => ({ id, separator: true });
    expect(cleanSeparators([s('a'), { id: 'x' }, s('b'), s('c'), { id: 'y' }, s('d')]).map((i) => i.id)).toEqual(['x', 'b', 'y']);
  });

  it('falls back to the tile menu when the plugin menu is unusable', () => {
    const host = document.createElement('div');
    host.setAttribute('data-plugin-id', 'demo');
    host.setAttribute('data-plugin-tile', 'main');
    const shadow = host.attachShadow({ mode: 'open' });
    const inner = document.createElement('span');
    shadow.appendChild(inner);
    const tile = document.createElement('button');
    tile.setAttribute('data-tile-id', 'plugin:demo:main');
    tile.appendChild(host);
    document.body.appendChild(tile);
    inner.setAttribute('data-context-items', JSON.stringify([leaf('Refresh', 'refresh')]));
    expect(menuForPath([inner, shadow, host, tile])?.map((i) => i.label)).toEqual(['Refresh']);
    inner.setAttribute('data-context-items', '[oops');
    expect(menuForPath([inner, shadow, host, tile])?.map((i) => i.id)).toEqual([
      'tile.hide',
      'tile.separator',
      'tile.plugin.deactivate',
      'tile.plugin.delete',
      'tile.separator2',
      'tile.settings',
    ]);
    tile.remove();
  });

  it('places a menu beside its anchor, flipped and clamped at the window edges', () => {
    expect(menuPosition(100, 100, 50, 40, 400, 300)).toEqual({ left: 100, top: 100 });
    expect(menuPosition(380, 290, 50, 40, 400, 300)).toEqual({ left: 330, top: 250 });
    expect(menuPosition(20, 20, 500, 40, 400, 300)).toEqual({ left: 8, top: 20 });
  });
});

describe('tooltip tracker', () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  it('shows the first tooltip after 400 ms and the next ones at once', () => {
    vi.useFakeTimers();
    const shown: string[] = [];
    const els = ['a', 'b', 'c'].map((name, i) => {
      const el = document.createElement('button');
      el.setAttribute('data-kv-tooltip', name);
      el.getBoundingClientRect = () => ({ left: i * 50, top: 10, width: 40, height: 20, right: i * 50 + 40, bottom: 30 }) as DOMRect;
      document.body.appendChild(el);
      return el;
    });
    const stop = trackTooltips(document, { show: (t) => shown.push(t.text), hide: () => shown.push('-'), pointerInside: () => true });
    const over = (el: Element) => el.dispatchEvent(new Event('pointerover', { bubbles: true, composed: true }));
    over(els[0]);
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS - 1);
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(1);
    over(els[1]);
    over(els[2]);
    expect(shown).toEqual(['a', 'b', 'c']);
    document.dispatchEvent(new Event('pointerdown'));
    over(els[0]);
    expect(shown).toEqual(['a', 'b', 'c', '-']);
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS);
    expect(shown).toEqual(['a', 'b', 'c', '-', 'a']);
    stop();
  });

  it('shows none for a peek trigger', () => {
    vi.useFakeTimers();
    const shown: string[] = [];
    const slot = document.createElement('div');
    slot.setAttribute('data-hover-flyout', '');
    const el = document.createElement('button');
    el.setAttribute('data-kv-tooltip', 'tile');
    slot.appendChild(el);
    document.body.appendChild(slot);
    const stop = trackTooltips(document, { show: (t) => shown.push(t.text), hide: () => {}, pointerInside: () => true });
    el.dispatchEvent(new Event('pointerover', { bubbles: true }));
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([]);
    stop();
  });
});

describe('overlay command queue', () => {
  afterEach(removeFakeBridge);

  it('sends each command only after the previous one settled, failures included', async () => {
    const order: string[] = [];
    const release: Record<string, () => void> = {};
    const bridge = installFakeBridge('overlay');
    window.__KORVEL_INTERNALS__!.invoke = (command) => {
      order.push(`start ${command}`);
      return new Promise((resolve, reject) => {
        release[command] = () => (command === 'close_tooltip' ? reject(new Error('no')) : resolve(command));
      });
    };
    const a = overlayCommand('close_flyout');
    const b = overlayCommand('close_tooltip');
    const c = overlayCommand('close_context_menu');
    await Promise.resolve();
    expect(order).toEqual(['start close_flyout']);
    release.close_flyout();
    await expect(a).resolves.toBe('close_flyout');
    await Promise.resolve();
    expect(order).toEqual(['start close_flyout', 'start close_tooltip']);
    release.close_tooltip();
    await expect(b).rejects.toThrow('no');
    await new Promise((r) => setTimeout(r, 0));
    release.close_context_menu();
    await expect(c).resolves.toBe('close_context_menu');
    expect(order).toEqual(['start close_flyout', 'start close_tooltip', 'start close_context_menu']);
    expect(bridge.calls).toEqual([]);
  });
});

describe('flyout host', () => {
  let bridge: FakeBridge;
  let root: MountedRoot;
  beforeEach(() => {
    shellStore.setState(initialShellState());
    bridge = installFakeBridge('overlay', { take_plugin_ui: () => [] });
    root = mountRoot();
  });
  afterEach(() => {
    root.unmount();
    removeFakeBridge();
  });

  it('decides which deliveries count and when a pin replaces content', () => {
    const current = { generation: 5, tileId: 'plugin:a:b', mode: 'peek' as const, preserveContent: false };
    expect(acceptsDelivery(current, { generation: 4, tileId: 'plugin:a:b' })).toBe(false);
    expect(acceptsDelivery(current, { generation: 5, tileId: 'plugin:a:c' })).toBe(false);
    expect(acceptsDelivery({ ...current, mode: null }, { generation: 5, tileId: 'plugin:a:b' })).toBe(false);
    expect(acceptsDelivery(current, { generation: 6, tileId: 'plugin:x:y' })).toBe(true);
    expect(pinReplaces({ hover: '<p>a</p>', flyout: '<p>a</p>' })).toBe(false);
    expect(pinReplaces({ hover: '<p>a</p>', flyout: '<p>b</p>' })).toBe(true);
    expect(pinReplaces({ hover: null, flyout: '<IFRAME src="x">' })).toBe(true);
  });

  it('shows a staged peek once placed, ignores an older generation and pins on click', async () => {
    shellStore.getState().setPluginTiles('a', [
      { id: 'plugin:a:b', pluginId: 'a', iconDataUrl: null, tile: { id: 'b', name: 'B' }, meta: { name: 'B' } },
    ]);
    let ready = false;
    await root.render(<FlyoutHost ready={() => (ready = true)} />);
    await act(async () => {});
    expect(ready).toBe(true);
    await act(async () =>
      bridge.emit('surface-flyout', {
        generation: 3,
        tileId: 'plugin:a:b',
        mode: 'peek',
        preserveContent: false,
        content: { hover: '<p>peek</p>', flyout: '<p>full</p>' },
      }),
    );
    const boxEl = () => root.container.querySelector('.flyout-box') as HTMLElement;
    expect(boxEl().style.visibility).toBe('hidden');
    await act(async () => bridge.emit('overlay-placement', { generation: 3, direction: 'up', pointerX: 10, x: 40, y: 50 }));
    expect(boxEl().style.visibility).toBe('');
    expect(boxEl().style.left).toBe('40px');
    const host = boxEl().querySelector('.plugin-markup-host')!;
    expect(host.shadowRoot!.textContent).toBe('peek');
    await act(async () =>
      bridge.emit('surface-flyout', { generation: 2, tileId: 'plugin:a:b', mode: 'pinned', preserveContent: false, content: null }),
    );
    expect(host.shadowRoot!.textContent).toBe('peek');
    await act(async () => (host.shadowRoot!.querySelector('p') as HTMLElement).click());
    // The pin waits behind the measures in the window's serial queue.
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(bridge.argsOf('pin_flyout')).toEqual([{ generation: 3, replaceContent: true }]);
    expect(bridge.argsOf('plugin_action')).toEqual([]);
    await act(async () => bridge.emit('flyout-closed', { tileId: 'plugin:a:b', generation: 3 }));
    expect(root.container.querySelector('.flyout-box')).toBeNull();
  });

  it('takes the next render of the open flyout when the native side names its generation', async () => {
    shellStore.getState().setPluginTiles('a', [
      { id: 'plugin:a:b', pluginId: 'a', iconDataUrl: null, tile: { id: 'b', name: 'B' }, meta: { name: 'B' } },
    ]);
    let pending: unknown[] = [];
    bridge.answers.take_plugin_ui = () => {
      const items = pending;
      pending = [];
      return items;
    };
    await root.render(<FlyoutHost ready={() => {}} />);
    await act(async () => {});
    await act(async () =>
      bridge.emit('surface-flyout', {
        generation: 4,
        tileId: 'plugin:a:b',
        mode: 'pinned',
        preserveContent: false,
        content: { hover: null, flyout: '<p>cpu 10%</p>' },
      }),
    );
    await act(async () => bridge.emit('overlay-placement', { generation: 4, direction: 'up', pointerX: 0, x: 0, y: 0 }));
    const text = () => root.container.querySelector('.plugin-markup-host')!.shadowRoot!.textContent;
    expect(text()).toBe('cpu 10%');
    const render = (generation: number, html: string) => ({ pluginId: 'a', tileId: 'b', target: 'flyout', html, generation });

    // Another flyout's render is not taken; this one's is, in the payload form the native side sends.
    pending = [render(4, '<p>cpu 55%</p>')];
    await act(async () => bridge.emit('plugin-ui-overlay', { generation: 3 }));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(text()).toBe('cpu 10%');
    await act(async () => bridge.emit('plugin-ui-overlay', { generation: 4 }));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(text()).toBe('cpu 55%');
    expect(bridge.argsOf('take_plugin_ui')).toHaveLength(1);
  });
});
