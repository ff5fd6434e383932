import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../state/store';
import { type FakeBridge, installFakeBridge, mountRoot, removeFakeBridge, type MountedRoot } from '../../testing/page';
import { createManagedPopupSync } from './managed';
import { createLifetime, NotificationStack } from './NotificationStack';

const s = () => shellStore.getState();

describe('popup lifetime', () => {
  afterEach(() => vi.useRealTimers());

  it('pauses under the pointer and expires with the time that was left', () => {
    vi.useFakeTimers();
    let now = 0;
    const expired = vi.fn();
    const life = createLifetime(10_000, expired, () => now);
    life.resume();
    now = 7_000;
    vi.advanceTimersByTime(7_000);
    life.pause(); // hovered with 3 s left, for 10 s
    now = 17_000;
    vi.advanceTimersByTime(10_000);
    expect(expired).not.toHaveBeenCalled();
    life.resume();
    now = 19_999;
    vi.advanceTimersByTime(2_999);
    expect(expired).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(expired).toHaveBeenCalledTimes(1);
  });
});

describe('notifications page', () => {
  let bridge: FakeBridge;
  let root: MountedRoot;
  let managed: { instanceId: string; pluginId: string; tileId: string; html: string; ttlMs?: number }[];

  beforeEach(() => {
    // Laid-out boxes: happy-dom measures every element as empty.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
      x: 0, y: 0, left: 0, top: 0, right: 300, bottom: 80, width: 300, height: 80, toJSON: () => ({}),
    } as DOMRect);
    shellStore.setState(initialShellState());
    managed = [];
    bridge = installFakeBridge('notifications', { get_managed_popups: () => managed });
    root = mountRoot();
  });
  afterEach(() => {
    root.unmount();
    removeFakeBridge();
    vi.restoreAllMocks();
  });

  const measures = () => bridge.argsOf('set_notification_measure').length;

  it('measures after every notice and every staged change, even with unchanged sizes', async () => {
    await root.render(<NotificationStack />);
    await act(async () => s().flashNotice('shortcuts.dropFailed'));
    const afterFirst = measures();
    expect(afterFirst).toBeGreaterThan(0);
    // The same notice again: nothing in the store changes, the window may be concealed.
    await act(async () => {
      s().flashNotice('shortcuts.dropFailed');
      bridge.emit('surface-notice', { key: 'shortcuts.dropFailed', ttlMs: 3000 });
    });
    expect(measures()).toBe(afterFirst + 1);
    // A sync that stages an update and ends with the same popups still measures again.
    managed = [{ instanceId: 'm1', pluginId: 'p', tileId: 't', html: '<p>a</p>' }];
    const sync = createManagedPopupSync();
    await act(async () => {
      sync.request();
    });
    await act(async () => {});
    const staged = bridge.commands().filter((c) => c === 'stage_notification_update').length;
    expect(staged).toBe(1);
    expect(measures()).toBeGreaterThanOrEqual(afterFirst + 2);
    sync.stop();
  });

  it('shows popup markup, reports a dismissed managed popup and then removes it', async () => {
    s().enqueuePopup({ pluginId: 'p', tileId: 't', html: '<b>hello</b>', instanceId: 'm1' });
    await root.render(<NotificationStack />);
    const card = root.container.querySelector('[data-capture="popup"]')!;
    expect(card.querySelector('.plugin-markup-host')!.shadowRoot!.querySelector('b')!.textContent).toBe('hello');
    await act(async () => (card.querySelector('.notification-close') as HTMLElement).click());
    await act(async () => {});
    expect(bridge.sent().filter(([c]) => c === 'stage_notification_update' || c === 'popup_event_report' || c === 'close_surface')).toEqual([
      ['stage_notification_update', undefined],
      ['popup_event_report', { instanceId: 'm1', state: 'dismissed' }],
      ['close_surface', undefined],
    ]);
    expect(s().popupQueue.visible).toHaveLength(0);
  });

  it('syncs managed popups and reports those pushed out of the queue as dropped', async () => {
    for (let i = 0; i < 50; i++) s().enqueuePopup({ pluginId: 'p', tileId: 't', html: `<p>${i}</p>`, instanceId: `old${i}` });
    const sync = createManagedPopupSync();
    // One more managed popup pushes out the oldest waiting one.
    managed = Array.from({ length: 50 }, (_, i) => ({ instanceId: `old${i}`, pluginId: 'p', tileId: 't', html: `<p>${i}</p>` }));
    managed.push({ instanceId: 'new', pluginId: 'p', tileId: 't', html: '<p>new</p>' });
    await act(async () => sync.request());
    await act(async () => {});
    const reports = bridge.argsOf('popup_event_report');
    expect(reports).toEqual([{ instanceId: 'old5', state: 'dropped' }]);
    sync.stop();
  });
});
