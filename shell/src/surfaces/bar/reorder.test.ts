import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../state/store';
import { type FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/page';
import { bindReorder } from './reorder';
import { tileKey } from '../../state/tiles';

const rect = (left: number, width: number) =>
  ({ left, right: left + width, top: 0, bottom: 40, width, height: 40, x: left, y: 0 }) as DOMRect;

describe('long-press reordering', () => {
  let bridge: FakeBridge;
  let zone: HTMLElement;
  let stop: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge('bar');
    shellStore.setState(initialShellState());
    const ids = ['a', 'b', 'c', 'd', 'e'];
    shellStore.getState().setPluginTiles(
      'p',
      ids.map((id) => ({ id: tileKey('p', id), pluginId: 'p', iconDataUrl: null, tile: { id, name: id }, meta: { name: id } })),
    );
    zone = document.createElement('div');
    zone.getBoundingClientRect = () => rect(0, 500);
    ids.forEach((id, i) => {
      const child = document.createElement('div');
      child.textContent = id;
      child.getBoundingClientRect = () => rect(i * 100, 90);
      zone.appendChild(child);
    });
    document.body.appendChild(zone);
    stop = bindReorder(zone, 'plugins');
  });
  afterEach(() => {
    stop();
    zone.remove();
    removeFakeBridge();
    vi.useRealTimers();
  });

  const pointer = (type: string, x: number, buttons = 1, target: Element = zone) =>
    target.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: 20, button: 0, buttons, isPrimary: true, pointerId: 1 }));

  it('treats a press released before 300 ms, or moved more than 6 px, as no drag', () => {
    pointer('pointerdown', 250, 1, zone.children[2]);
    vi.advanceTimersByTime(299);
    pointer('pointerup', 250, 0);
    vi.advanceTimersByTime(10);
    expect(zone.hasAttribute('data-reordering')).toBe(false);
    pointer('pointerdown', 250, 1, zone.children[2]);
    pointer('pointermove', 257);
    vi.advanceTimersByTime(400);
    expect(zone.hasAttribute('data-reordering')).toBe(false);
  });

  it('moves the third of five tiles to the end, and Escape ends a drag without a write', () => {
    pointer('pointerdown', 250, 1, zone.children[2]);
    vi.advanceTimersByTime(300);
    expect(zone.hasAttribute('data-reordering')).toBe(true);
    expect(shellStore.getState().reordering).toBe(true);
    pointer('pointermove', 490);
    vi.advanceTimersByTime(20);
    pointer('pointerup', 490, 0);
    expect(zone.hasAttribute('data-reordering')).toBe(false);
    expect(bridge.argsOf('update_config')).toEqual([
      { path: 'pluginOrder', value: ['plugin:p:a', 'plugin:p:b', 'plugin:p:d', 'plugin:p:e', 'plugin:p:c'] },
    ]);

    pointer('pointerdown', 50, 1, zone.children[0]);
    vi.advanceTimersByTime(300);
    pointer('pointermove', 300);
    vi.advanceTimersByTime(20);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(zone.hasAttribute('data-reordering')).toBe(false);
    expect([...zone.children].some((c) => (c as HTMLElement).style.translate)).toBe(false);
    pointer('pointerup', 300, 0);
    expect(bridge.argsOf('update_config')).toHaveLength(1);
  });

  it('drops where the pointer is released, though no frame followed its last move', () => {
    // The last tile carried to the second place: the release comes with the last move's
    // event, or at a place no move event reported.
    for (const moves of [[300, 100], [300]]) {
      bridge.calls.length = 0;
      shellStore.getState().setPluginOrder([]);
      pointer('pointerdown', 450, 1, zone.children[4]);
      vi.advanceTimersByTime(300);
      for (const x of moves) pointer('pointermove', x);
      pointer('pointerup', 100, 0);
      expect(bridge.argsOf('update_config'), `moves ${moves}`).toEqual([
        { path: 'pluginOrder', value: ['plugin:p:a', 'plugin:p:e', 'plugin:p:b', 'plugin:p:c', 'plugin:p:d'] },
      ]);
    }
  });
});
