import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import type { UpdateOffer, UpdateStatus } from '../../../state/types';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import { AboutPage, megabytes, releaseDate } from './AboutPage';

let bridge: FakeBridge;
let page: MountedRoot;
let container: HTMLElement;

const offer: UpdateOffer = {
  version: '1.6.0',
  notes: 'Faster tiles\nFewer wake-ups',
  date: '2026-03-01T10:00:00Z',
  installer: 'app',
};

beforeEach(() => {
  shellStore.setState({ ...initialShellState(), updateChannel: 'app' });
  bridge = installFakeBridge('settings', {
    get_system_settings: () => ({ updateChannel: 'app', languages: ['de', 'en'] }),
    'app.version': () => '1.5.0',
  });
  page = mountRoot();
  container = page.container;
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
});

const updates = () => container.querySelector('.settings-update-status');
const button = (text: string) =>
  [...container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text);
const actionsSent = () =>
  bridge
    .argsOf('event.emit_to')
    .filter((args) => args?.event === 'app-update-action')
    .map((args) => args?.payload);
const show = async (updateStatus: UpdateStatus, updateOffer: UpdateOffer | null = null) => {
  await act(async () => shellStore.setState({ updateStatus, updateOffer }));
};

describe('about page', () => {
  it('shows the version, and the Updates block only when korvel updates itself', async () => {
    await page.render(<AboutPage />);
    expect(container.querySelector('.settings-about-version')!.textContent).toBe('Version 1.5.0');
    expect(button('Check now')).toBeDefined();
    page.unmount();

    bridge.answers.get_system_settings = () => ({ updateChannel: 'store' });
    page = mountRoot();
    container = page.container;
    await page.render(<AboutPage />);
    expect(container.textContent).toContain('Version 1.5.0');
    expect(updates()).toBeNull();
    expect(button('Check now')).toBeUndefined();
  });

  it('sends the check and the install to the bar and locks the button while busy', async () => {
    await page.render(<AboutPage />);
    await act(async () => button('Check now')!.click());
    await show({ state: 'checking' });
    expect(button('Checking…')!.disabled).toBe(true);
    await show({ state: 'available', ...offer }, offer);
    expect(button('Check now')!.disabled).toBe(false);
    await act(async () => button('Install now')!.click());
    await show({ state: 'downloading', version: '1.6.0', received: 0, total: null }, offer);
    expect(button('Check now')!.disabled).toBe(true);
    expect(button('Install now')).toBeUndefined();
    expect(actionsSent()).toEqual([{ action: 'check' }, { action: 'install', version: '1.6.0' }]);
    expect(bridge.argsOf('event.emit_to').every((args) => args?.target === 'bar')).toBe(true);
  });

  it.each<[string, UpdateStatus, UpdateOffer | null, string]>([
    ['idle', { state: 'idle' }, null, ''],
    ['checking', { state: 'checking' }, null, ''],
    ['current', { state: 'current' }, null, 'korvel is up to date.'],
    [
      'available',
      { state: 'available', ...offer },
      offer,
      'Version 1.6.0 is available.|Mar 1, 2026|Faster tiles\nFewer wake-ups|' +
        'korvel closes, installs the update and starts the new version; plugins stop until it is running.|Install now',
    ],
    [
      'available without installer, date or notes',
      { state: 'available', version: '1.6.0', notes: '', date: null, installer: null },
      null,
      'Version 1.6.0 is available.',
    ],
    [
      'available with a date that is no date',
      { state: 'available', version: '1.6.0', notes: null, date: 'early March', installer: null },
      null,
      'Version 1.6.0 is available.|early March',
    ],
    [
      'downloading, size unknown',
      { state: 'downloading', version: '1.6.0', received: 524_288, total: null },
      offer,
      'Downloading the update… 0.5 MB',
    ],
    [
      'downloading, size known',
      { state: 'downloading', version: '1.6.0', received: 1_572_864, total: 3_145_728 },
      offer,
      'Downloading the update… 1.5 MB / 3 MB',
    ],
    ['installing', { state: 'installing', version: '1.6.0' }, offer, 'Verified — starting the installer…'],
    [
      'a failed check without an offer',
      { state: 'failed', phase: 'check', message: 'the update server answered 503' },
      null,
      'Could not check for updates — no connection, or the update server did not answer.',
    ],
    [
      'a check the updater could not even set up for',
      {
        state: 'failed',
        phase: 'check',
        message: 'the updater public key is unreadable: expected 56 base64 characters, found 152',
      },
      null,
      "Updates cannot be checked — this korvel's updater could not be set up (its signing key or server address is unusable). Reinstall korvel from a release.",
    ],
    [
      'a failed install keeps the offer below it',
      { state: 'failed', phase: 'install', message: 'the update package failed its signature check' },
      offer,
      'The update could not be installed — the package was rejected or the download failed. Nothing was changed.|' +
        'Version 1.6.0 is available.|Mar 1, 2026|Faster tiles\nFewer wake-ups|' +
        'korvel closes, installs the update and starts the new version; plugins stop until it is running.|Install now',
    ],
  ])('shows the %s state', async (_name, status, current, expected) => {
    await page.render(<AboutPage />);
    await show(status, current);
    const texts = [...updates()!.querySelectorAll('p, [role="alert"], button')].map((e) => e.textContent);
    expect(texts.join('|')).toBe(expected);
  });

  it('draws the progress bar, indeterminate while the size is unknown', async () => {
    await page.render(<AboutPage />);
    await show({ state: 'downloading', version: '1.6.0', received: 10, total: null }, offer);
    expect(container.querySelector('progress')!.hasAttribute('value')).toBe(false);
    await show({ state: 'downloading', version: '1.6.0', received: 10, total: 40 }, offer);
    const bar = container.querySelector('progress')!;
    expect([bar.getAttribute('value'), bar.getAttribute('max')]).toEqual(['10', '40']);
  });

  it('keeps the error text of a failure as the tooltip of its alert', async () => {
    await page.render(<AboutPage />);
    await show({ state: 'failed', phase: 'install', message: 'the signed package is not a newer korvel' }, offer);
    expect(container.querySelector('[role="alert"]')!.getAttribute('title')).toBe('the signed package is not a newer korvel');
  });
});

describe('update sizes and dates', () => {
  it('formats in the interface language', () => {
    expect(megabytes(1_572_864, 'de')).toBe('1,5 MB');
    expect(megabytes(1_600_000, 'en')).toBe('1.5 MB');
    expect(megabytes(268_435_456, 'en')).toBe('256 MB');
    expect(releaseDate('2026-03-01T10:00:00Z', 'de')).toBe('01.03.2026');
    expect(releaseDate('soon', 'de')).toBe('soon');
  });
});
