import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  forwardRevealDecision,
  measureBarGeometry,
  resetBarReports,
  resendBarGeometry,
} from './barGeometry';
import { installFakeBridge, type FakeBridge } from '../testing/page';

type Box = { left: number; top: number; width: number; height: number };

function place(el: Element, box: Box): void {
  el.getBoundingClientRect = () =>
    ({ ...box, x: box.left, y: box.top, right: box.left + box.width, bottom: box.top + box.height }) as DOMRect;
}

// A dock with two rows (the second hidden) and a shortcut zone reaching above the dock.
function mountBar(hiddenRow = true): void {
  document.body.innerHTML = `
    <div data-bar-dock><div data-bar-root id="a"></div><div data-bar-root id="b" ${hiddenRow ? 'data-bar-hidden' : ''}></div>
    <div data-shortcut-zone id="z"></div></div>`;
  place(document.querySelector('[data-bar-dock]')!, { left: 100.5, top: 200, width: 600, height: 56 });
  place(document.getElementById('a')!, { left: 100.5, top: 208.4, width: 600, height: 40.2 });
  place(document.getElementById('b')!, { left: 100.5, top: 160, width: 600, height: 40 });
  place(document.getElementById('z')!, { left: 120, top: 180, width: 200, height: 60 });
}

beforeEach(() => {
  document.documentElement.style.setProperty('--kv-work-area-width', '1440.7px');
  document.documentElement.style.setProperty('--kv-work-area-height', '875px');
  Object.defineProperty(window, 'innerHeight', { value: 256, configurable: true });
});

describe('bar geometry', () => {
  it('measures the window the dock needs and the visible rows', () => {
    mountBar();
    const cases = [
      { layout: { position: 'bottom', width: 'auto' }, surface: { width: 600, height: 76 } },
      { layout: { position: 'bottom', width: 'full' }, surface: { width: 1440, height: 76 } },
      { layout: { position: 'top', width: 'auto' }, surface: { width: 600, height: 256 } },
    ];
    for (const c of cases) {
      const g = measureBarGeometry(document, c.layout)!;
      expect(g.surface).toEqual(c.surface);
      expect(g.position).toBe(c.layout.position);
      expect(g.rect).toEqual({ x: 100, y: 208, w: 601, h: 41 });
    }
    mountBar(false);
    expect(measureBarGeometry(document, { position: 'bottom' })!.rect).toEqual({ x: 100, y: 160, w: 601, h: 89 });
    place(document.querySelector('[data-bar-dock]')!, { left: 0, top: 0, width: 0, height: 56 });
    expect(measureBarGeometry(document, { position: 'bottom' })).toBeNull();
  });
});

describe('bar reports', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge('bar');
    resetBarReports();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('sends a geometry once while it stays the same and retries a failed one after a second', async () => {
    mountBar();
    let fail = true;
    bridge.answers.set_bar_geometry = () => (fail ? Promise.reject('monitor selection is not initialized') : null);
    resendBarGeometry();
    await vi.advanceTimersByTimeAsync(0);
    fail = false;
    await vi.advanceTimersByTimeAsync(999);
    expect(bridge.sent().filter(([name]) => name === 'set_bar_geometry')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    resendBarGeometry();
    await vi.advanceTimersByTimeAsync(0);
    const reports = bridge.sent().filter(([name]) => name === 'set_bar_geometry');
    expect(reports).toHaveLength(3);
  });

  it('forwards the bar interface\'s auto-hide decision only when it changes', async () => {
    document.body.innerHTML = '<div class="bar-shell" data-autohide="hidden"></div>';
    await forwardRevealDecision();
    await forwardRevealDecision();
    document.body.innerHTML = '<div class="bar-shell"></div>';
    await forwardRevealDecision();
    const sent = bridge.sent().filter(([name]) => name === 'set_bar_revealed');
    expect(sent.map(([, args]) => args)).toEqual([
      { revealed: false, durationMs: 180, visibleHeight: 8 },
      { revealed: true, durationMs: 180, visibleHeight: 8 },
    ]);
  });
});
