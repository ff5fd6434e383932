import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../state/store';
import { type FakeBridge, installFakeBridge, mountRoot, removeFakeBridge, type MountedRoot } from '../../testing/page';
import { forwardRevealDecision, measureInputShape, resetBarReports } from '../barGeometry';
import { hotZoneRects } from './autohide';
import { BarView } from './BarView';
import { handleBarPointerSample } from './pointer';

describe('auto-hide hot zones', () => {
  it.each([
    // A bottom bar: the activation strip at the window's top (what stays on screen when slid
    // out), the edge strip against the screen's bottom edge.
    ['bottom', { top: 0, bottom: 60 }, { x: 0, y: 0, w: 900, h: 8 }, { x: 0, y: 52, w: 900, h: 18 }],
    ['bottom', { top: 20, bottom: 70 }, { x: 0, y: 0, w: 900, h: 20 }, { x: 0, y: 52, w: 900, h: 18 }],
    ['top', { top: 10, bottom: 70 }, { x: 0, y: 62, w: 900, h: 8 }, { x: 0, y: 0, w: 900, h: 18 }],
    ['top', { top: 10, bottom: 40 }, { x: 0, y: 40, w: 900, h: 30 }, { x: 0, y: 0, w: 900, h: 18 }],
  ] as const)('at the %s edge with the dock at %o', (position, dock, activation, edge) => {
    expect(hotZoneRects(position, { width: 900, height: 70 }, dock, 10, 8)).toEqual({ activation, edge });
  });
});

describe('auto-hide on the bar page', () => {
  let bridge: FakeBridge;
  let root: MountedRoot;
  const s = () => shellStore.getState();
  const decision = () => root.container.querySelector('[data-autohide]')?.getAttribute('data-autohide');

  beforeEach(async () => {
    vi.useFakeTimers();
    shellStore.setState(initialShellState());
    s().setLayout({ ...s().layout, behavior: 'autohide', margin: 10 });
    bridge = installFakeBridge('bar');
    resetBarReports();
    // A 900 by 70 window with the dock from y 4 to 56: happy-dom lays nothing out, so the dock
    // gets its box here and the hot zones the one their style gives them.
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(900);
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(70);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.hasAttribute('data-bar-dock')) return new DOMRect(100, 4, 700, 52);
      if (this.style.position === 'fixed') {
        const n = (v: string) => Number.parseFloat(v);
        return new DOMRect(n(this.style.left), n(this.style.top), n(this.style.width), n(this.style.height));
      }
      return new DOMRect(0, 0, 0, 0);
    });
    root = mountRoot();
    await root.render(<BarView />);
  });
  afterEach(() => {
    root.unmount();
    removeFakeBridge();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  const sample = (x: number, y: number) => act(() => handleBarPointerSample(x, y));
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  it('hides 400 ms after the pointer left, and comes back at once at the edge strip', async () => {
    const zones = [...root.container.querySelectorAll('[data-autohide-region]')].map((z) => [
      z.getAttribute('data-autohide-region'),
      z.hasAttribute('data-input-region'),
    ]);
    expect(zones).toEqual([
      ['activation', true],
      ['edge', true],
    ]);
    // The window takes the pointer on the two strips and the dock, never on the rows alone.
    expect(measureInputShape(document, s().layout, false)).toEqual([
      { x: -1, y: -1, w: 902, h: 10 },
      { x: -1, y: 51, w: 902, h: 20 },
      { x: 99, y: 3, w: 702, h: 54 },
    ]);
    expect(decision()).toBe('revealed');
    sample(50, 30); // beside the dock, in neither strip
    wait(399);
    expect(decision()).toBe('revealed');
    wait(1);
    expect(decision()).toBe('hidden');
    await forwardRevealDecision();
    expect(bridge.argsOf('set_bar_revealed')).toEqual([{ revealed: false, durationMs: 180, visibleHeight: 8 }]);

    sample(450, 3); // the activation strip, all that is left on screen of a hidden bar
    expect(decision()).toBe('revealed');
    sample(Number.NaN, Number.NaN); // off the window
    wait(200);
    sample(450, 69); // back within the delay, at the edge strip: the running timer finds it in
    wait(300);
    expect(decision()).toBe('revealed');
    sample(450, 30); // over the dock itself
    sample(Number.NaN, Number.NaN);
    wait(400);
    expect(decision()).toBe('hidden');
  });

  it.each([
    ['an open flyout', () => s().toggleFlyout('plugin:a:b', { left: 100, top: 10, width: 40, height: 40 })],
    ['the solo second row', () => (s().setLayout({ ...s().layout, variant: 'solo' }), s().setOverlayOpen(true))],
    ['the settings window', () => s().setSettingsOpen(true)],
    ['a reorder', () => s().setReordering(true)],
    ['a file dragged over the bar', () => s().setFileDrag(true)],
  ])('stays shown for %s and hides once it ends', (_name, keep) => {
    act(keep);
    sample(Number.NaN, Number.NaN);
    wait(1000);
    expect(decision()).toBe('revealed');
    act(() => {
      s().closeFlyout();
      s().setOverlayOpen(false);
      s().setSettingsOpen(false);
      s().setReordering(false);
      s().setFileDrag(false);
    });
    expect(decision()).toBe('hidden');
  });

  it('leaves the bar revealed and drops the zones when auto-hide is switched off', () => {
    sample(Number.NaN, Number.NaN);
    wait(400);
    expect(decision()).toBe('hidden');
    act(() => s().setLayout({ ...s().layout, behavior: 'reserve' }));
    expect(decision()).toBeUndefined();
    expect(root.container.querySelector('[data-autohide-region]')).toBeNull();
  });
});
