import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  closeFlyout,
  invokeCommand,
  openFlyout,
  openSettings,
  overlayCommand,
  setBarRevealed,
  showNotice,
} from './commands';
import { shellStore } from '../state/store';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/page';

let bridge: FakeBridge;
const sent = () => bridge.sent();

beforeEach(() => {
  bridge = installFakeBridge('bar');
});

describe('command bridge', () => {
  it('sends overlay commands one at a time in call order, past a failed one', async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    bridge.answers.open_flyout = () => {
      order.push('start open_flyout');
      return new Promise((_, reject) => {
        release = () => reject('flyout trigger must have a visible bounded size');
      });
    };
    bridge.answers.close_flyout = () => {
      order.push('start close_flyout');
      return null;
    };
    const opened = openFlyout('plugin:p:t', 'peek', { left: 10.5, top: 3.49, width: 20, height: 20 });
    const closed = closeFlyout();
    await Promise.resolve();
    expect(order).toEqual(['start open_flyout']); // close waits for open to answer
    release();
    await expect(opened).rejects.toBe('flyout trigger must have a visible bounded size');
    await closed;
    expect(sent()).toEqual([
      ['open_flyout', { tileId: 'plugin:p:t', mode: 'peek', trigger: { x: 11, y: 3, w: 20, h: 20 } }],
      ['close_flyout', {}], // no generation key at all
    ]);
  });

  it('shapes the window command arguments', async () => {
    await setBarRevealed(true, -5, 0.2);
    await showNotice('settings.title');
    await openSettings();
    expect(sent()).toEqual([
      ['set_bar_revealed', { revealed: true, durationMs: 0, visibleHeight: 1 }],
      ['show_notice', { key: 'settings.title', ttlMs: 3000 }],
      ['open_settings', { group: 'bar' }],
    ]);
  });

  it('falls back to the preview without the native bridge', async () => {
    removeFakeBridge();
    const opened = vi.fn();
    window.addEventListener('korvel-preview-settings', (e) => opened((e as CustomEvent).detail));
    await openSettings();
    expect(opened).toHaveBeenCalledWith({ group: 'bar' });
    await showNotice('popup.dismiss');
    expect(shellStore.getState().notice).toBe('popup.dismiss');
    await expect(overlayCommand('open_tooltip', { text: 'x', trigger: { x: 0, y: 0, w: 1, h: 1 } })).resolves.toBeUndefined();
    await expect(invokeCommand('get_runtime_status')).resolves.toEqual({ state: 'ready' });
    await expect(invokeCommand('get_surface_context')).rejects.toThrow('no browser-dev fixture for command "get_surface_context"');
  });
});
