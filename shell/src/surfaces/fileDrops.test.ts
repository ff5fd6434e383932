import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../state/store';
import { installFakeBridge, removeFakeBridge } from '../testing/page';
import { onBarPointer } from './bar/pointer';
import { handleDragStep } from './fileDrops';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('file drags over the bar', () => {
  const s = () => shellStore.getState();
  let samples: [number, number][];
  let off: () => void;
  beforeEach(() => {
    shellStore.setState(initialShellState());
    samples = [];
    off = onBarPointer((x, y) => samples.push([x, y]));
  });
  afterEach(() => {
    off();
    document.body.innerHTML = '';
    vi.restoreAllMocks();
    removeFakeBridge();
  });

  // The shortcut zone from x 100 to 250, y 0 to 50 in CSS pixels.
  const withZone = () => {
    const zone = document.createElement('div');
    zone.setAttribute('data-shortcut-zone', '');
    zone.getBoundingClientRect = () => new DOMRect(100, 0, 150, 50);
    document.body.appendChild(zone);
  };
  const at = (x: number, y: number) => ({ x, y });

  it.each([
    // [device pixel ratio, physical drop point, pinned]
    [1, at(200, 40), true],
    [1, at(250, 50), true], // the zone's corner counts
    [1, at(400, 40), false], // beside the zone: a plugin tile
    [2, at(400, 40), true], // the same physical point is on the zone at scale 2
    [2, at(180, 40), false],
  ] as const)('at scale %d a drop at %o pins: %s', async (ratio, point, pinned) => {
    vi.spyOn(window, 'devicePixelRatio', 'get').mockReturnValue(ratio);
    withZone();
    const bridge = installFakeBridge('bar');
    handleDragStep('bar', { type: 'enter', paths: ['/a'], position: point });
    expect([s().fileDrag, s().dropActive]).toEqual([true, pinned]);
    expect(samples).toEqual([[point.x / ratio, point.y / ratio]]);
    handleDragStep('bar', { type: 'drop', paths: ['/a', '/b'], position: point });
    await flush();
    await flush();
    expect(bridge.argsOf('pin_shortcut')).toEqual(pinned ? [{ path: '/a' }, { path: '/b' }] : []);
    expect([s().fileDrag, s().dropActive]).toEqual([false, false]);
  });

  it('pins nothing without a shortcut zone or a position', async () => {
    const bridge = installFakeBridge('bar');
    handleDragStep('bar', { type: 'drop', paths: ['/a'], position: at(10, 10) });
    withZone();
    handleDragStep('bar', { type: 'drop', paths: ['/a'], position: null });
    await flush();
    expect(bridge.argsOf('pin_shortcut')).toEqual([]);
  });

  it('follows the drag across the zone and ends it on a leave', () => {
    withZone();
    handleDragStep('bar', { type: 'enter', paths: ['/a'], position: at(20, 20) });
    expect([s().fileDrag, s().dropActive]).toEqual([true, false]);
    handleDragStep('bar', { type: 'over', paths: ['/a'], position: at(120, 20) });
    expect([s().fileDrag, s().dropActive]).toEqual([true, true]);
    handleDragStep('bar', { type: 'leave', paths: [], position: null });
    expect([s().fileDrag, s().dropActive]).toEqual([false, false]);
    expect(samples.slice(0, 2)).toEqual([
      [20, 20],
      [120, 20],
    ]);
    expect(samples[2].every(Number.isNaN)).toBe(true);
    // The pointer flag is the native samples' alone: a drag never marks the pointer outside.
    expect(document.documentElement.hasAttribute('data-kv-pointer-outside')).toBe(false);
  });

  it('offers the first theme file dropped on settings for import and pins nothing', async () => {
    const bridge = installFakeBridge('settings');
    handleDragStep('settings', { type: 'drop', paths: ['/x.png', '/Dark.JSON', '/b.json'], position: at(5, 5) });
    await flush();
    expect(s().themeImportPath).toBe('/Dark.JSON');
    expect(bridge.argsOf('pin_shortcut')).toEqual([]);
  });
});
