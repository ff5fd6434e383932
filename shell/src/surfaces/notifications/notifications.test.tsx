import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../state/store';
import { type FakeBridge, installFakeBridge, mountRoot, removeFakeBridge, type MountedRoot } from '../../testing/page';
import type { OnceSubscriptions } from '../../bridge/listenOnce';
import { syncUpdateState } from '../services';
import { createManagedPopupSync } from './managed';
import { createLifetime, NotificationStack } from './NotificationStack';
import { updateCardDescription, updateCardShown } from './updateCard';
import type { UpdateStatus } from '../../state/types';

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

describe('update card', () => {
  const offer = { version: '2.1.0', installer: 'app' };
  const base = {
    updateChannel: 'app' as const,
    updateOffer: offer as { version: string; installer?: string | null },
    updateStatus: { state: 'available', ...offer } as UpdateStatus,
    dismissedUpdateVersion: null as string | null,
    legalRequired: false,
  };

  it('shows only for an app offer that is neither dismissed, handed off, pending terms nor running', () => {
    const cases: [string, Partial<typeof base>, boolean][] = [
      ['an offer', {}, true],
      ['while checking again', { updateStatus: { state: 'checking' } }, true],
      ['after a failed installation', { updateStatus: { state: 'failed', phase: 'install', message: 'x' } }, true],
      ['store channel', { updateChannel: 'store' as never }, false],
      ['no offer', { updateOffer: null as never }, false],
      ['dismissed', { dismissedUpdateVersion: '2.1.0' }, false],
      ['another version dismissed', { dismissedUpdateVersion: '2.0.0' }, true],
      ['terms pending', { legalRequired: true }, false],
      ['downloading', { updateStatus: { state: 'downloading', version: '2.1.0', received: 0, total: null } }, false],
      ['installing', { updateStatus: { state: 'installing', version: '2.1.0' } }, false],
      ['handed off', { updateStatus: { state: 'handedOff', version: '2.1.0' } }, false],
    ];
    for (const [name, change, shown] of cases) expect(updateCardShown({ ...base, ...change }), name).toBe(shown);
  });

  it('describes the installer, or a failed installation', () => {
    const failed: UpdateStatus = { state: 'failed', phase: 'install', message: 'x' };
    const checkFailed: UpdateStatus = { state: 'failed', phase: 'check', message: 'x' };
    const cases: [string | null | undefined, UpdateStatus, string | null][] = [
      ['app', base.updateStatus, 'settings.update.installDescriptionApp'],
      ['system', base.updateStatus, 'settings.update.installDescriptionSystem'],
      ['app', failed, 'settings.update.installFailed'],
      ['system', checkFailed, 'settings.update.installDescriptionSystem'],
      [null, failed, null],
      [undefined, base.updateStatus, null],
    ];
    for (const [installer, updateStatus, key] of cases) {
      expect(updateCardDescription({ updateOffer: { version: '2.1.0', installer }, updateStatus }), `${installer} ${updateStatus.state}`).toBe(key);
    }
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

  it('measures after the window is staged for an update snapshot that leaves the stack as it is', async () => {
    const offer = { version: '2.1.0', installer: 'app' };
    shellStore.setState({ updateChannel: 'app', updateOffer: offer, updateStatus: { state: 'available', ...offer } });
    let deliver: (snapshot: unknown) => void = () => {};
    const subscriptions: OnceSubscriptions = {
      async listenOnce(_key, _event, handler) {
        deliver = handler as (snapshot: unknown) => void;
      },
    };
    await syncUpdateState(subscriptions, 'notifications');
    await root.render(<NotificationStack />);
    const before = measures();
    // The bar starts a check: the card stays, only its button is disabled.
    await act(async () => {
      deliver({ revision: 1, updateChannel: 'app', updateStatus: { state: 'checking' }, updateOffer: offer, dismissedUpdateVersion: null });
    });
    await act(async () => {});
    expect(s().updateStatus.state).toBe('checking');
    const sent = bridge.commands();
    const staged = sent.lastIndexOf('stage_notification_update');
    expect(staged).toBeGreaterThanOrEqual(0);
    expect(sent.slice(staged)).toContain('set_notification_measure');
    expect(measures()).toBeGreaterThan(before);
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

  it('shows the update card after the popups and sends its actions to the bar', async () => {
    const emitted = () => bridge.argsOf('event.emit_to').map((a) => (a as { target: string; event: string; payload: unknown }));
    s().enqueuePopup({ pluginId: 'p', tileId: 't', html: '<p>hi</p>' });
    shellStore.setState({ updateChannel: 'app', updateOffer: { version: '2.1.0', installer: null }, updateStatus: { state: 'checking' } });
    await root.render(<NotificationStack />);
    const stack = root.container.querySelector('.notification-stack')!;
    const card = stack.lastElementChild as HTMLElement;
    expect(card.classList.contains('app-update-notification')).toBe(true);
    expect(card.getAttribute('data-capture')).toBe('popup');
    expect(card.querySelector('h2')!.textContent).toBe('korvel 2.1.0 is available');
    // Without an installer: no description, and the button opens the details.
    expect(card.querySelector('p')).toBeNull();
    const primary = card.querySelector('.kv-btn--primary') as HTMLButtonElement;
    expect([primary.textContent, primary.disabled]).toEqual(['Details', true]);
    await act(async () => shellStore.setState({ updateStatus: { state: 'available', version: '2.1.0' } }));
    await act(async () => primary.click());
    await act(async () => shellStore.setState({ updateOffer: { version: '2.1.0', installer: 'app' } }));
    expect(card.querySelector('p')!.textContent).toBe(
      'korvel closes, installs the update and starts the new version; plugins stop until it is running.',
    );
    expect(primary.textContent).toBe('Update now');
    await act(async () => primary.click());
    await act(async () => (card.querySelector('.notification-close') as HTMLElement).click());
    expect(emitted()).toEqual([
      { target: 'bar', event: 'app-update-action', payload: { action: 'details' } },
      { target: 'bar', event: 'app-update-action', payload: { action: 'install', version: '2.1.0' } },
      { target: 'bar', event: 'app-update-action', payload: { action: 'dismiss', version: '2.1.0' } },
    ]);

    // The bar records the dismissal; with the popup gone too, the window closes.
    const lastMeasure = () => bridge.argsOf('set_notification_measure').at(-1) as { measure: { popup: unknown } };
    s().dismissPopup(s().popupQueue.visible[0].id);
    await act(async () => {});
    expect(lastMeasure().measure.popup).not.toBeNull();
    expect(bridge.commands()).not.toContain('close_surface');
    await act(async () => shellStore.setState({ dismissedUpdateVersion: '2.1.0' }));
    expect(root.container.querySelector('.app-update-notification')).toBeNull();
    expect(bridge.commands()).toContain('close_surface');
  });
});
