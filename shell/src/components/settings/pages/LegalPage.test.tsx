import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { legalStatus } from '../../../testing/legal';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import { LegalPage, longDate, statusLine, type LegalStatus } from './LegalPage';

let bridge: FakeBridge;
let page: MountedRoot;
let container: HTMLElement;

const ACCEPTED_AT = Date.UTC(2026, 8, 8, 14, 5);
const pending = legalStatus();
const accepted = legalStatus({ required: false, acceptedAt: ACCEPTED_AT });

// A call the test settles itself, to look at the page while it runs.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  shellStore.setState({ ...initialShellState(), legalRequired: true });
  bridge = installFakeBridge('settings', {
    legal_status: () => pending,
    get_system_settings: () => ({ languages: ['de', 'en'] }),
  });
  page = mountRoot();
  container = page.container;
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
});

const commands = (name: string) => bridge.sent().filter(([c]) => c === name);
const button = (text: string) =>
  [...container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text);
const click = async (element: HTMLElement | undefined) => {
  await act(async () => element!.click());
};

describe('legal page', () => {
  it('shows the loading text until the status answers, then the terms with their date', async () => {
    const status = deferred<LegalStatus>();
    bridge.answers.legal_status = () => status.promise;
    await page.render(<LegalPage />);
    expect(container.textContent).toBe('Loading the legal texts…');
    await act(async () => status.resolve(pending));
    expect(container.querySelector('.settings-legal-status')!.textContent).toBe(
      'korvel is ready once you accept the license and the terms of use. The privacy notice is for your information only.',
    );
    expect(container.querySelector('.settings-legal-as-of')!.textContent).toBe('As of September 7, 2026');
    expect(container.querySelector('.settings-readme h1')!.textContent).toBe('Terms');

    // Tabs: the licence has no date, the privacy notice its own.
    await click(button('License'));
    expect(container.querySelector('.settings-legal-as-of')).toBeNull();
    expect(container.querySelector('.settings-readme')!.textContent).toBe('Permission is hereby granted.');
    await click(button('Privacy notice'));
    expect(container.querySelector('.settings-legal-as-of')!.textContent).toBe('As of September 1, 2026');
    expect(button('Privacy notice')!.getAttribute('aria-selected')).toBe('true');
  });

  it('accepts: buttons wait for the call, then the answer replaces the actions', async () => {
    const acceptance = deferred<LegalStatus>();
    bridge.answers.legal_accept = () => acceptance.promise;
    await page.render(<LegalPage />);
    // While acceptance is pending the language can be changed first.
    const languages = [...container.querySelectorAll('.kv-choice')].map((b) => b.textContent);
    expect(languages).toEqual(['Deutsch', 'English']);
    await click(button('Deutsch'));
    expect(commands('update_config')).toEqual([['update_config', { path: 'language', value: 'de' }]]);

    await click(button('Accept license and terms'));
    expect(commands('legal_accept')).toHaveLength(1);
    expect(button('Accept license and terms')!.disabled).toBe(true);
    expect(button('Decline and quit')!.disabled).toBe(true);

    await act(async () => acceptance.resolve(accepted));
    expect(button('Accept license and terms')).toBeUndefined();
    expect(container.querySelector('.kv-choice')).toBeNull();
    expect(container.querySelector('.settings-legal-status')!.textContent).toBe(
      `Accepted on ${new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' }).format(ACCEPTED_AT)} (terms of September 7, 2026).`,
    );
    expect(shellStore.getState().legalRequired).toBe(false);
  });

  it('shows why an acceptance failed and lets the person try again', async () => {
    bridge.answers.legal_accept = () => {
      throw 'cannot save the acceptance to /home/u/.korvel/legal.json: permission denied; make the folder writable and accept again';
    };
    await page.render(<LegalPage />);
    await click(button('Accept license and terms'));
    expect(container.querySelector('[role="alert"]')!.textContent).toBe(
      'The acceptance could not be saved: cannot save the acceptance to /home/u/.korvel/legal.json: permission denied; make the folder writable and accept again',
    );
    expect(button('Accept license and terms')!.disabled).toBe(false);
    expect(shellStore.getState().legalRequired).toBe(true);

    bridge.answers.legal_accept = () => accepted;
    await click(button('Accept license and terms'));
    expect(container.querySelector('[role="alert"]')).toBeNull();
  });

  it('declines only after the confirm row, and Cancel goes back', async () => {
    await page.render(<LegalPage />);
    await click(button('Decline and quit'));
    expect(commands('legal_decline')).toHaveLength(0);
    const row = container.querySelector('[data-confirm-row]')!;
    expect(row.textContent).toContain('Decline the terms and quit korvel? You can accept them the next time korvel starts.');
    expect(document.activeElement).toBe(button('Cancel'));
    await click(button('Cancel'));
    expect(container.querySelector('[data-confirm-row]')).toBeNull();

    await click(button('Decline and quit'));
    await click(container.querySelector<HTMLButtonElement>('[data-confirm-row] .kv-btn--danger')!);
    expect(commands('legal_decline')).toHaveLength(1);
  });

  it('opens a document link in the browser, never in the window', async () => {
    await page.render(<LegalPage />);
    const link = container.querySelector('.settings-readme a')!;
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    await act(async () => link.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(commands('open_url')).toEqual([['open_url', { url: 'https://example.org/t' }]]);
  });
});

describe('legal status line', () => {
  it.each([
    ['nothing accepted yet', pending, 'korvel is ready once you accept'],
    ['older terms accepted', legalStatus({ acceptedAt: ACCEPTED_AT }), 'The terms of use changed.'],
    ['current terms accepted', accepted, 'Accepted on '],
  ])('%s', (_, status, start) => {
    expect(statusLine(status, 'en')).toMatch(new RegExp(`^${start}`));
  });

  it('has no line when nothing is required and nothing was recorded', () => {
    expect(statusLine(legalStatus({ required: false }), 'en')).toBeNull();
  });

  it('shows a terms version as a long UTC date in the interface language, other text as it is', () => {
    expect(longDate('2026-09-07', 'en')).toBe('September 7, 2026');
    expect(longDate('2026-09-07', 'de')).toBe('7. September 2026');
    expect(longDate('v3', 'en')).toBe('v3');
    expect(longDate('2026-13-45', 'en')).toBe('2026-13-45');
  });
});
