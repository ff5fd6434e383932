import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../state/store';
import { installFakeBridge, removeFakeBridge } from '../testing/page';
import type { UpdateStatus } from '../state/types';
import type { OnceSubscriptions } from '../bridge/listenOnce';
import { applyUpdateProgress, pinDroppedPaths, runUpdateAction, syncUpdateState } from './services';

describe('dropped files', () => {
  afterEach(() => removeFakeBridge());

  it('pins every path in order and shows one notice when any of them failed', async () => {
    const cases: [string, string[], string[], boolean][] = [
      ['all pinned', ['/a', '/b'], [], false],
      ['one fails, the rest still pinned', ['/a', '/b', '/c'], ['/a'], true],
      ['all fail, still one notice', ['/a', '/b'], ['/a', '/b'], true],
      ['nothing dropped', [], [], false],
    ];
    for (const [name, paths, failing, notice] of cases) {
      const bridge = installFakeBridge('bar', {
        pin_shortcut: (args) => (failing.includes(String(args?.path)) ? Promise.reject('not a file') : null),
      });
      await pinDroppedPaths(paths);
      expect(bridge.argsOf('pin_shortcut'), name).toEqual(paths.map((path) => ({ path })));
      expect(bridge.argsOf('show_notice'), name).toEqual(notice ? [{ key: 'shortcuts.dropFailed', ttlMs: 3000 }] : []);
      removeFakeBridge();
    }
  });
});

describe('update coordination', () => {
  const offer = { version: '2.1.0', installer: 'app' };
  beforeEach(() => shellStore.setState({ ...initialShellState(), updateChannel: 'app', updateOffer: offer }));
  afterEach(() => removeFakeBridge());

  it('carries out the actions the windows send and refuses malformed ones', async () => {
    const cases: [string, unknown, Record<string, unknown>, string | null, string | null][] = [
      ['dismiss the offer', { action: 'dismiss', version: '2.1.0' }, {}, '2.1.0', null],
      ['dismiss another version', { action: 'dismiss', version: '2.0.0' }, {}, null, null],
      ['terms pending', { action: 'dismiss', version: '2.1.0' }, { legalRequired: true }, null, null],
      ['store channel', { action: 'dismiss', version: '2.1.0' }, { updateChannel: 'store' }, null, null],
      ['details', { action: 'details' }, {}, null, null],
      ['no version', { action: 'dismiss' }, {}, null, 'Application update request needs a version.'],
      ['unknown action', { action: 'later' }, {}, null, 'Unknown application update action.'],
      ['not a request', 'dismiss', {}, null, 'Invalid application update request.'],
    ];
    for (const [name, payload, state, dismissed, error] of cases) {
      shellStore.setState({ ...initialShellState(), updateChannel: 'app', updateOffer: offer, ...state });
      const bridge = installFakeBridge('bar');
      const outcome = await runUpdateAction(payload).then(
        () => null,
        (e: Error) => e.message,
      );
      expect(outcome, name).toBe(error);
      expect(shellStore.getState().dismissedUpdateVersion, name).toBe(dismissed);
      expect(bridge.argsOf('open_settings'), name).toEqual(name === 'details' ? [{ group: 'system/updates' }] : []);
      removeFakeBridge();
    }
  });

  it('installs the offered version through install_update, once, and shows a failure', async () => {
    let fail: (reason: string) => void = () => {};
    const bridge = installFakeBridge('bar', {
      install_update: () => new Promise((_resolve, reject) => (fail = reject)),
    });
    void runUpdateAction({ action: 'install', version: '2.1.0' });
    await vi.waitFor(() => expect(bridge.argsOf('install_update')).toEqual([{ expectedVersion: '2.1.0' }]));
    expect(bridge.argsOf('open_settings')).toEqual([{ group: 'system/updates' }]);
    expect(shellStore.getState().updateStatus).toEqual({ state: 'downloading', version: '2.1.0', received: 0, total: null });
    // Busy: a second request starts nothing.
    await runUpdateAction({ action: 'install', version: '2.1.0' });
    expect(bridge.argsOf('install_update')).toHaveLength(1);
    fail('the release changed since the last check (expected 2.1.0); check again');
    await vi.waitFor(() =>
      expect(shellStore.getState().updateStatus).toEqual({
        state: 'failed',
        phase: 'install',
        message: 'the release changed since the last check (expected 2.1.0); check again',
      }),
    );
    expect(shellStore.getState().updateOffer).toEqual(offer);
  });

  it('follows the download only while one runs', () => {
    const downloading = { state: 'downloading', version: '2.1.0', received: 0, total: null } as const;
    const cases: [string, UpdateStatus, unknown, UpdateStatus][] = [
      ['a step with its total', downloading, { received: 262144, total: 600000, finished: false }, { ...downloading, received: 262144, total: 600000 }],
      ['a step without a total', downloading, { received: 10, total: null, finished: false }, { ...downloading, received: 10 }],
      ['the download finished', downloading, { received: 600000, total: 600000, finished: true }, { state: 'installing', version: '2.1.0' }],
      ['no download running', { state: 'available', ...offer }, { received: 10, total: null, finished: true }, { state: 'available', ...offer }],
      ['after a failure', { state: 'failed', phase: 'install', message: 'x' }, { received: 10, finished: false }, { state: 'failed', phase: 'install', message: 'x' }],
    ];
    for (const [name, before, event, after] of cases) {
      shellStore.setState({ updateStatus: before });
      applyUpdateProgress(event as never);
      expect(shellStore.getState().updateStatus, name).toEqual(after);
    }
  });

  it('takes the newest snapshot only, and stages the window before a shown card changes', async () => {
    const bridge = installFakeBridge('notifications');
    let deliver: (snapshot: unknown) => void = () => {};
    const subscriptions: OnceSubscriptions = {
      async listenOnce(_key, _event, handler) {
        deliver = handler as (snapshot: unknown) => void;
      },
    };
    await syncUpdateState(subscriptions, 'notifications');
    expect(bridge.argsOf('event.emit_to')).toEqual([{ target: 'bar', event: 'app-update-snapshot' }]);
    const snapshot = (revision: number, dismissedUpdateVersion: string | null) => ({
      revision,
      updateChannel: 'app',
      updateStatus: { state: 'available', ...offer },
      updateOffer: offer,
      dismissedUpdateVersion,
    });
    // The card shows: the window is staged before the dismissal hides it.
    deliver(snapshot(3, '2.1.0'));
    await vi.waitFor(() => expect(shellStore.getState().dismissedUpdateVersion).toBe('2.1.0'));
    expect(bridge.commands().filter((c) => c === 'stage_notification_update')).toHaveLength(1);
    // An older snapshot arriving late changes nothing.
    deliver(snapshot(2, null));
    expect(shellStore.getState().dismissedUpdateVersion).toBe('2.1.0');
    // No card shown now: the next snapshot is taken at once, without staging.
    deliver(snapshot(4, null));
    expect(bridge.commands().filter((c) => c === 'stage_notification_update')).toHaveLength(1);
    expect(shellStore.getState().dismissedUpdateVersion).toBeNull();
  });
});
