import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialShellState, shellStore } from '../../state/store';
import { legalStatus } from '../../testing/legal';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../testing/page';
import { SettingsPanel } from './SettingsPanel';

let bridge: FakeBridge;
let page: MountedRoot;
let container: HTMLElement;

const commands = (name: string) => bridge.sent().filter(([c]) => c === name);

async function render(preview = false): Promise<void> {
  await page.render(<SettingsPanel preview={preview} />);
}

function press(element: Element, init: MouseEventInit = {}): void {
  act(() => {
    element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, ...init }));
  });
}

function key(element: Element, init: KeyboardEventInit): void {
  act(() => {
    element.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
}

function setInnerSize(width: number, height: number): void {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: height });
}

beforeEach(() => {
  shellStore.setState(initialShellState());
  bridge = installFakeBridge('settings', {
    'app.version': () => '1.5.0',
    get_system_settings: () => ({ languages: ['de', 'en'] }),
    legal_status: () => legalStatus(),
  });
  page = mountRoot();
  container = page.container;
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
});

describe('settings panel frame', () => {
  it('focuses its close button; the button and Escape close the window', async () => {
    await render();
    const close = container.querySelector<HTMLButtonElement>('button[aria-label="Close settings"]')!;
    expect(document.activeElement).toBe(close);
    act(() => close.click());
    key(document.body, { key: 'Escape' });
    expect(commands('close_surface')).toHaveLength(2);
  });

  it('leaves the window open when a field inside already used Escape', async () => {
    await render();
    const field = document.createElement('input');
    field.addEventListener('keydown', (event) => event.preventDefault());
    container.querySelector('.settings-content')!.appendChild(field);
    key(field, { key: 'Escape' });
    key(document.body, { key: 'Enter' });
    expect(commands('close_surface')).toHaveLength(0);
  });

  it('drags the window from the header on a primary press that is not on a button', async () => {
    await render();
    const title = container.querySelector('.settings-title')!;
    press(title, { button: 2 });
    press(container.querySelector('.settings-close')!);
    expect(commands('window.start_dragging')).toHaveLength(0);
    press(title);
    expect(commands('window.start_dragging')).toHaveLength(1);
  });

  it('starts a resize drag in the direction of the pressed edge, on the primary button only', async () => {
    await render();
    const edges = [...container.querySelectorAll('.settings-resize-edge')];
    expect(edges.map((e) => e.getAttribute('data-direction')).sort()).toEqual(
      ['East', 'North', 'NorthEast', 'NorthWest', 'South', 'SouthEast', 'SouthWest', 'West'],
    );
    const south = container.querySelector('[data-direction="SouthEast"]')!;
    press(south, { button: 1 });
    press(south);
    expect(commands('window.start_resize_dragging')).toEqual([
      ['window.start_resize_dragging', { direction: 'SouthEast' }],
    ]);
    expect(commands('window.start_dragging')).toHaveLength(0); // the edge is not the header
  });

  it('resizes from the keyboard on the current inner size, never below 640 × 480', async () => {
    await render();
    const control = container.querySelector('button[aria-label="Resize settings with the arrow keys"]')!;
    setInnerSize(650, 500);
    key(control, { key: 'ArrowLeft' });
    setInnerSize(700, 500);
    key(control, { key: 'ArrowLeft', shiftKey: true });
    key(control, { key: 'ArrowUp', shiftKey: true });
    key(control, { key: 'Enter' });
    expect(commands('window.set_size').map(([, args]) => args)).toEqual([
      { width: 640, height: 500 },
      { width: 640, height: 500 },
      { width: 700, height: 480 },
    ]);
  });

  it('offers no window moves in the browser preview', async () => {
    delete window.__KORVEL_INTERNALS__;
    await render(true);
    expect(container.querySelector('.settings-resize-edge')).toBeNull();
    expect(container.querySelector('.settings-resize')).toBeNull();
    expect(container.querySelector('.settings-version-chip')!.textContent).toBe('dev');
  });
});

describe('settings navigation', () => {
  it('shows the page a request resolves to, with its group current', async () => {
    await render();
    await act(async () => shellStore.getState().setSettingsGroup('system/updates'));
    const content = container.querySelector('.settings-content')!;
    expect(content.getAttribute('aria-label')).toBe('About & Updates');
    expect(content.querySelector('h2')!.textContent).toBe('About & Updates');
    expect(container.querySelector('.settings-nav-item[aria-current]')!.textContent).toBe('System');
    const pages = [...container.querySelectorAll('.settings-subnav-item')].map((b) => b.textContent);
    expect(pages).toEqual(['General', 'Notifications & Audio', 'Advanced', 'About & Updates', 'Legal']);

    await act(async () => shellStore.getState().setSettingsGroup('plugins/detail/Bad_Id'));
    expect(container.querySelector('.settings-content h2')!.textContent).toBe('Layout');
  });

  it('opens a group at its first page and About from the version chip', async () => {
    await render();
    const chip = container.querySelector<HTMLButtonElement>('.settings-version-chip')!;
    expect(chip.textContent).toBe('v1.5.0');
    expect(chip.title).toBe('About & Updates');
    act(() => chip.click());
    expect(shellStore.getState().settingsGroup).toBe('system/about');
    const plugins = [...container.querySelectorAll<HTMLButtonElement>('.settings-nav-item')].find(
      (b) => b.textContent === 'Plugins',
    )!;
    act(() => plugins.click());
    expect(shellStore.getState().settingsGroup).toBe('plugins');
  });

  it('shows only the legal page while the terms wait for acceptance, whatever was asked for', async () => {
    shellStore.setState({ legalRequired: true, settingsGroup: 'bar/themes' });
    await render();
    const nav = [...container.querySelectorAll('.settings-sidebar button')];
    expect(nav.map((b) => [b.textContent, b.getAttribute('aria-current')])).toEqual([['Legal', 'true']]);
    expect(container.querySelector('.settings-sidebar-footer')).toBeNull();
    expect(container.querySelector('.settings-compact-nav')).toBeNull();
    const content = container.querySelector('.settings-content')!;
    expect(content.querySelector('h2')!.textContent).toBe('Legal');
    expect(content.textContent).toContain('Use it fairly.');
    expect(commands('legal_status')).toHaveLength(1);

    // Accepted elsewhere: the requested page comes back with the full navigation.
    await act(async () => shellStore.getState().setLegalRequired(false));
    expect(container.querySelector('.settings-content h2')!.textContent).toBe('Themes');
    expect(container.querySelector('.settings-sidebar-footer')).not.toBeNull();
  });
});
