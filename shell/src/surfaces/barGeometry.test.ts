import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  forwardRevealDecision,
  measureBarGeometry,
  measureInputShape,
  resetBarReports,
  resendBarGeometry,
  scheduleBarGeometry,
  startBarGeometryReporter,
} from './barGeometry';
import { createCaptureResponder } from './capture/responder';
import { initialShellState, shellStore } from '../state/store';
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

describe('input shape', () => {
  // Rows a (visible) and b, a hot zone, and an input region with no size.
  function mountRegions(rowRegions: boolean, hiddenRow: boolean, dockRegion: boolean): void {
    const region = (on: boolean) => (on ? 'data-input-region' : '');
    document.body.innerHTML = `
      <div data-bar-dock ${region(dockRegion)}>
        <div data-bar-root id="a" ${region(rowRegions)}></div>
        <div data-bar-root id="b" ${region(rowRegions && !hiddenRow)} ${hiddenRow ? 'data-bar-hidden' : ''}></div>
      </div>
      <div data-autohide-hotzone data-input-region id="hot"></div>
      <div data-input-region id="empty"></div>`;
    place(document.querySelector('[data-bar-dock]')!, { left: 100.5, top: 160, width: 600, height: 96 });
    place(document.getElementById('a')!, { left: 100.5, top: 208.4, width: 600, height: 40.2 });
    place(document.getElementById('b')!, { left: 100.5, top: 160, width: 600, height: 40 });
    place(document.getElementById('hot')!, { left: 0, top: 0, width: 800, height: 8 });
    place(document.getElementById('empty')!, { left: 10, top: 10, width: 0, height: 0 });
  }
  const rowA = { x: 99, y: 207, w: 602, h: 43 };
  const rowB = { x: 99, y: 159, w: 602, h: 42 };
  const dock = { x: 99, y: 159, w: 602, h: 98 };
  const hot = { x: -1, y: -1, w: 802, h: 10 };

  it('sends every input region one pixel larger all round', () => {
    Object.defineProperty(window, 'innerWidth', { value: 800, configurable: true });
    const cases = [
      { name: 'both rows', rows: true, hidden: false, dock: false, behavior: 'reserve', reordering: false, want: [rowA, rowB, hot] },
      { name: 'hidden row left out', rows: true, hidden: true, dock: false, behavior: 'reserve', reordering: false, want: [rowA, hot] },
      { name: 'auto-hide: the dock, cut to its visible rows', rows: true, hidden: true, dock: true, behavior: 'autohide', reordering: false, want: [rowA, hot] },
      { name: 'auto-hide: the whole dock', rows: false, hidden: false, dock: true, behavior: 'autohide', reordering: false, want: [dock, hot] },
      { name: 'reorder adds the window', rows: true, hidden: true, dock: false, behavior: 'float', reordering: true, want: [rowA, hot, { x: 0, y: 0, w: 800, h: 256 }] },
    ];
    for (const c of cases) {
      mountRegions(c.rows, c.hidden, c.dock);
      expect(measureInputShape(document, { behavior: c.behavior }, c.reordering), c.name).toEqual(c.want);
    }
  });

  it('stays frozen while a capture holds the page and follows it again after the release', async () => {
    const bridge = installFakeBridge('bar');
    resetBarReports();
    shellStore.setState(initialShellState());
    vi.useFakeTimers();
    try {
      mountRegions(true, false, false);
      startBarGeometryReporter();
      await vi.advanceTimersByTimeAsync(0);
      const shapes = () => bridge.sent().filter(([name]) => name === 'set_input_shape').map(([, args]) => args);
      expect(shapes()).toEqual([{ rects: [rowA, rowB, hot] }]);

      const responder = createCaptureResponder({ reply: async () => {}, isBar: true });
      const held = responder.capture({ id: 1, target: 'bar' });
      await vi.advanceTimersByTimeAsync(100);
      await held;
      document.getElementById('b')!.setAttribute('data-bar-hidden', '');
      document.getElementById('b')!.removeAttribute('data-input-region');
      scheduleBarGeometry();
      await vi.advanceTimersByTimeAsync(0);
      expect(shapes()).toHaveLength(1);

      responder.release(1);
      await vi.advanceTimersByTimeAsync(0);
      expect(shapes()).toEqual([{ rects: [rowA, rowB, hot] }, { rects: [rowA, hot] }]);
    } finally {
      vi.useRealTimers();
    }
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
