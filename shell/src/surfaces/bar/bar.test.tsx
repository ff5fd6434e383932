import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialShellState, shellStore } from '../../state/store';
import { type FakeBridge, installFakeBridge, mountRoot, removeFakeBridge, type MountedRoot } from '../../testing/page';
import { tileAccentTokens } from '../../theme/accent';
import {
  autoscrollStep,
  clampIconSize,
  clampLabelSize,
  clampMargin,
  clampNeighbours,
  magnifyFactor,
  rem,
  reorderVisible,
  rowHeight,
  visibleTiles,
} from './barLayout';
import { BarView } from './BarView';
import { noteRenderStamp } from './renderTiming';
import { createTakeBatcher } from './takeBatcher';
import { finalIndex, targetIndex } from './reorder';
import { tileKey } from '../../state/tiles';

const tile = (pluginId: string, tileId: string, extra = {}) => ({
  id: tileKey(pluginId, tileId),
  pluginId,
  iconDataUrl: null,
  tile: { id: tileId, name: `${tileId} tile`, ...extra },
  meta: { name: `${tileId} tile` },
});

describe('bar arithmetic', () => {
  it.each([
    ['icon size', clampIconSize, [[8, 16], [40.4, 40], [99, 64], ['x', 24]]],
    ['label size', clampLabelSize, [[1, 9], [12.5, 13], [30, 16], [NaN, 12]]],
    ['margin', clampMargin, [[-3, 0], [8, 8], [65, 64], [undefined, 10]]],
    ['neighbours', clampNeighbours, [[-1, 0], [2.4, 2], [7, 3], [null, 2]]],
  ] as const)('clamps the %s', (_name, clamp, rows) => {
    for (const [input, expected] of rows) expect(clamp(input as never)).toBe(expected);
  });

  it('writes the row height from icons, labels, chrome and the tallest cover', () => {
    const T = ' + 2 * var(--kv-bar-pad-y, 0.375rem) + 2 * var(--kv-bar-border-width, var(--kv-border-width, 1px))';
    const P = ' + 2 * var(--kv-tile-pad-y, 0.375rem) + 2 * var(--kv-border-width, 1px)';
    expect(rowHeight({ iconSize: 32, labelSize: 12, labels: 'right', tileChrome: 'flat' })).toBe(
      `calc(max(var(--kv-bar-height, 3.25rem), 2rem)${T})`,
    );
    expect(rowHeight({ iconSize: 32, labelSize: 13, labels: 'below', tileChrome: 'card' })).toBe(
      `calc(2rem + 0.25rem + 0.8125rem${P}${T})`,
    );
    expect(rowHeight({ iconSize: 24, labelSize: 12, labels: 'hidden', tileChrome: 'flat', cover: 60.2 })).toBe(
      `max(calc(max(var(--kv-bar-height, 3.25rem), 1.5rem)${T}), calc(61px${P}${T}))`,
    );
    expect(rem(10)).toBe('0.625rem');
    expect(rem(1)).toBe('0.0625rem');
  });

  it('shows listed tiles first, then the rest as registered, without hidden ones', () => {
    const tiles = [tile('a', 'x'), tile('b', 'y'), tile('c', 'z'), tile('d', 'w')];
    const shown = visibleTiles(tiles, ['plugin:c:z', 'plugin:gone:q', 'plugin:a:x'], ['plugin:b:y']);
    expect(shown.map((t) => t.id)).toEqual(['plugin:c:z', 'plugin:a:x', 'plugin:d:w']);
  });

  it('moves a visible tile among hidden ones, which keep their places', () => {
    const all = ['a', 'H1', 'b', 'c', 'H2', 'd', 'e'];
    const hidden = ['H1', 'H2'];
    // The third visible tile (c) to the end of the visible ones.
    expect(reorderVisible(all, hidden, 2, 4)).toEqual(['a', 'H1', 'b', 'd', 'H2', 'e', 'c']);
    expect(reorderVisible(all, hidden, 0, 1)).toEqual(['b', 'H1', 'a', 'c', 'H2', 'd', 'e']);
    expect(reorderVisible(all, hidden, 1, 9)).toEqual(all);
  });

  it('finds the drop index from slot midpoints', () => {
    const slots = [0, 1, 2, 3, 4].map((i) => ({ start: i * 50, end: i * 50 + 40 }));
    // The third item dragged to the far right lands last; dropped where it was, nothing moves.
    expect(finalIndex(2, targetIndex(slots, 230))).toBe(4);
    expect(finalIndex(2, targetIndex(slots, 120))).toBe(2);
    expect(finalIndex(2, targetIndex(slots, 10))).toBe(0);
  });

  it('magnifies with a cosine falloff over the neighbours', () => {
    const w = 40;
    expect(magnifyFactor(0, w, 1.5, 2)).toBeCloseTo(1.5);
    expect(magnifyFactor(80, w, 1.5, 2)).toBeGreaterThan(1); // two places away still grows
    expect(magnifyFactor(120, w, 1.5, 2)).toBe(1); // three places away does not
    expect(magnifyFactor(0, w, 1, 2)).toBe(1);
    expect(magnifyFactor(50, w, 1.5, 2)).toBeCloseTo(1 + 0.5 * 0.5 * (1 + Math.cos(Math.PI / 2)));
  });

  it('scrolls faster the closer the pointer is to an edge', () => {
    expect(autoscrollStep(100, 0, 400)).toBe(0);
    expect(autoscrollStep(0, 0, 400)).toBe(-14);
    expect(autoscrollStep(24, 0, 400)).toBe(-7);
    expect(autoscrollStep(400, 0, 400)).toBe(14);
    expect(autoscrollStep(-30, 0, 400)).toBe(-14);
  });

  it.each([
    ['a dark accent takes white', { accent: '#202020' }, '#ffffff'],
    ['a light accent takes near-black', { accent: '#f0f0f0' }, '#09060f'],
    ['a readable accentFg stays', { accent: '#202020', accentFg: '#e0e0e0' }, '#e0e0e0'],
    ['an unreadable accentFg is replaced', { accent: '#202020', accentFg: '#303030' }, '#ffffff'],
    ['an unparseable accent keeps accentFg', { accent: 'nonsense', accentFg: '#123456' }, '#123456'],
  ])('on-accent colour: %s', (_name, def, expected) => {
    expect(tileAccentTokens(def)?.['--kv-on-accent']).toBe(expected);
  });

  it('collapses signals during a running take into one more call', async () => {
    const resolvers: (() => void)[] = [];
    let calls = 0;
    const signal = createTakeBatcher(
      () => {
        calls += 1;
        return new Promise<void>((resolve) => resolvers.push(resolve));
      },
      () => {},
      () => {},
    );
    signal();
    signal();
    signal();
    signal();
    expect(calls).toBe(1);
    resolvers[0]();
    await act(async () => {});
    expect(calls).toBe(2);
    resolvers[1]();
    await act(async () => {});
    expect(calls).toBe(2);
  });
});

describe('bar page', () => {
  let bridge: FakeBridge;
  let root: MountedRoot;
  const s = () => shellStore.getState();

  beforeEach(async () => {
    shellStore.setState(initialShellState());
    bridge = installFakeBridge('bar');
    root = mountRoot();
  });
  afterEach(() => {
    root.unmount();
    removeFakeBridge();
  });

  const rows = () => [...root.container.querySelectorAll('[data-bar-root]')];

  it('shows only the legal gate while the terms wait, whatever the variant', async () => {
    s().setLayout({ ...s().layout, variant: 'rows' });
    s().setLegalRequired(true);
    await root.render(<BarView />);
    expect(rows()).toHaveLength(1);
    expect(root.container.querySelector('[data-legal-gate]')?.textContent).toBe('Accept the terms to start using korvel');
    expect(root.container.querySelector('[data-plugin-zone]')).toBeNull();
    await act(async () => s().setLegalRequired(false));
    expect(root.container.querySelectorAll('[data-plugin-zone], [data-shortcut-zone]')).toHaveLength(2);
  });

  it.each([
    ['split', 'bottom', [['shortcuts', 'plugins', 'settings']]],
    ['rows', 'bottom', [['shortcuts'], ['plugins', 'settings']]],
    ['rows', 'top', [['plugins'], ['shortcuts', 'settings']]],
    ['solo', 'bottom', [['shortcuts'], ['toggle', 'plugins', 'settings']]],
    ['solo', 'top', [['toggle', 'plugins', 'settings'], ['shortcuts']]],
  ])('lays out %s at the %s edge', async (variant, position, expected) => {
    s().setLayout({ ...s().layout, variant: variant as 'split', position: position as 'top' });
    await root.render(<BarView />);
    const names = rows().map((row) =>
      [...row.querySelectorAll('[data-shortcut-zone], [data-plugin-zone], .bar-settings-button, .bar-solo-toggle')].map(
        (e) =>
          e.hasAttribute('data-shortcut-zone')
            ? 'shortcuts'
            : e.hasAttribute('data-plugin-zone')
              ? 'plugins'
              : e.classList.contains('bar-solo-toggle')
                ? 'toggle'
                : 'settings',
      ),
    );
    expect(names).toEqual(expected);
    if (variant === 'solo') {
      const second = rows().find((r) => r.querySelector('[data-shortcut-zone]'))!;
      expect(second.hasAttribute('data-bar-hidden')).toBe(true);
      await act(async () => (root.container.querySelector('.bar-solo-toggle') as HTMLElement).click());
      expect(second.hasAttribute('data-bar-hidden')).toBe(false);
      expect(second.getAttribute('data-capture')).toBe('overlay');
    }
  });

  it('draws the divider ratio clamped', async () => {
    for (const [ratio, share] of [[0.1, '15.00%'], [0.9, '85.00%'], [Number.NaN, '50.00%']] as const) {
      s().setLayout({ ...s().layout, dividerRatio: ratio });
      await root.render(<BarView />);
      expect((root.container.querySelector('.zone-share') as HTMLElement).style.flex).toBe(`0 0 ${share}`);
    }
  });

  it('shows the loading dot, an icon-only tile for an empty render, and markup in a shadow root', async () => {
    s().setPluginTiles('demo', [tile('demo', 'main'), tile('demo', 'blank'), tile('demo', 'wait')]);
    s().setPluginUi('demo/main/tile', '<button data-action="hello">Hello</button>');
    s().setPluginUi('demo/blank/tile', '');
    await root.render(<BarView />);
    const tileEl = (id: string) => root.container.querySelector(`[data-tile-id="plugin:demo:${id}"]`) as HTMLElement;
    expect(tileEl('wait').querySelector('.plugin-tile-pulse')).not.toBeNull();
    expect(tileEl('wait').getAttribute('data-kv-tooltip')).toBe('Loading plugin…');
    expect(tileEl('blank').querySelector('.plugin-tile-pulse, .plugin-markup-host')).toBeNull();
    const host = tileEl('main').querySelector('.plugin-markup-host')!;
    const button = host.shadowRoot!.querySelector('button')!;
    expect(button.textContent).toBe('Hello');
    await act(async () => button.click());
    await act(async () => tileEl('blank').click());
    expect(bridge.argsOf('plugin_action')).toEqual([
      { pluginId: 'demo', tileId: 'main', action: 'hello' },
      { pluginId: 'demo', tileId: 'blank', action: 'tile' },
    ]);
    await act(async () => s().setPluginStatus('demo', { status: 'failed', error: 'boom' }));
    expect(tileEl('main').getAttribute('data-kv-tooltip')).toBe('Plugin failed — check its log: boom');
  });

  // The hover card of a tile that leaves the bar, or whose plugin failed, is closed with it;
  // a failed tile shows its failure as its tooltip instead of its last good card.
  it.each([
    ['hidden from the bar', () => s().setPluginsHidden(['plugin:demo:main'])],
    ['removed with its plugin', () => s().removePlugin('demo')],
    ['failed', () => s().setPluginStatus('demo', { status: 'failed', error: "SyntaxError: expected ':'" })],
  ])('closes the hover card of a tile %s', async (_how, change) => {
    s().setPluginTiles('demo', [tile('demo', 'main'), tile('demo', 'other')]);
    s().setPluginUi('demo/main/tile', '<b>12:00</b>');
    s().setPluginUi('demo/main/hover', '<p>Calendar</p>');
    await root.render(<BarView />);
    const slot = () => root.container.querySelector('[data-tile-id="plugin:demo:main"]')?.parentElement ?? null;
    expect(slot()?.hasAttribute('data-hover-flyout')).toBe(true);
    act(() => shellStore.setState({ openFlyout: 'plugin:demo:main', flyoutMode: 'peek' }));
    expect(s().openFlyout).toBe('plugin:demo:main');
    await act(async () => change());
    expect(s().openFlyout).toBeNull();
    expect(bridge.sent().filter(([c]) => c === 'close_flyout')).toEqual([['close_flyout', {}]]);
    if (slot()) {
      expect(slot()!.hasAttribute('data-hover-flyout')).toBe(false);
      expect(slot()!.firstElementChild!.getAttribute('data-kv-tooltip')).toBe("Plugin failed — check its log: SyntaxError: expected ':'");
    }
  });

  it('reports a stamped render once, after its markup is in the tile', async () => {
    const shown: string[] = [];
    const text = () => root.container.querySelector('.plugin-markup-host')?.shadowRoot?.textContent ?? '';
    bridge.answers['app.report_render_commit'] = () => void shown.push(text());
    s().setPluginTiles('demo', [tile('demo', 'main')]);
    await root.render(<BarView />);
    const steps: [string, unknown, unknown][] = [
      ['12:00', 1_000, 1_400],
      ['12:01', undefined, 2_400],
      ['12:02', 3_000, undefined],
      ['12:03', 4_000, 'soon'],
    ];
    for (const [html, stamp, delivered] of steps) {
      noteRenderStamp('demo/main/tile', stamp, delivered);
      await act(async () => s().setPluginUi('demo/main/tile', html));
    }
    await act(async () => s().setPluginStatus('demo', { status: 'running', error: null }));
    expect(bridge.argsOf('app.report_render_commit')).toEqual([
      { key: 'demo/main/tile', stamp: 1_000, delivered: 1_400 },
      { key: 'demo/main/tile', stamp: 3_000 },
      { key: 'demo/main/tile', stamp: 4_000 },
    ]);
    expect(shown).toEqual(['12:00', '12:02', '12:03']);
  });

  it('opens a shortcut on a click and shows a notice when it cannot be opened', async () => {
    const pinned = [{ id: 'sc-1', path: '/home/u/data.bin', label: 'data.bin', icons: [], separator: false }];
    s().setShortcuts({ ...s().shortcuts, pinned, entries: [{ id: 'sc-1', label: 'data.bin' }] } as never);
    await root.render(<BarView />);
    const shortcut = () => root.container.querySelector('[data-shortcut-id="sc-1"]') as HTMLElement;
    await act(async () => shortcut().click());
    bridge.answers['launch_shortcut'] = () =>
      Promise.reject('failed to launch "data.bin": No application is registered as handling this file');
    await act(async () => shortcut().click());
    await act(async () => {});
    expect(bridge.argsOf('launch_shortcut')).toEqual([{ id: 'sc-1' }, { id: 'sc-1' }]);
    expect(bridge.argsOf('show_notice')).toEqual([{ key: 'shortcuts.launchFailed', ttlMs: 3000 }]);
  });

  it('opens and closes a pinned flyout from a tile click', async () => {
    s().setPluginTiles('demo', [tile('demo', 'main', { hasFlyout: true })]);
    s().setPluginUi('demo/main/tile', '<b>x</b>');
    await root.render(<BarView />);
    const el = root.container.querySelector('[data-tile-id="plugin:demo:main"]') as HTMLElement;
    el.getBoundingClientRect = () => ({ left: 10, top: 10, width: 40, height: 30, right: 50, bottom: 40, x: 10, y: 10 }) as DOMRect;
    await act(async () => el.click());
    await act(async () => {});
    expect(s().openFlyout).toBe('plugin:demo:main');
    expect(el.getAttribute('aria-expanded')).toBe('true');
    await act(async () => el.click());
    await act(async () => {});
    expect(bridge.sent().filter(([c]) => c !== 'plugin_action')).toEqual([
      ['open_flyout', { tileId: 'plugin:demo:main', mode: 'pinned', trigger: { x: 10, y: 10, w: 40, h: 30 } }],
      ['close_flyout', {}],
    ]);
  });
});
