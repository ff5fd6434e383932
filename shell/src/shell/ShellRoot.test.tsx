import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ShellRoot } from './ShellRoot';
import { initialShellState, shellStore } from '../state/store';
import { mountRoot, type MountedRoot } from '../testing/page';
import { createShellPage } from './boot';
import { markFirstStateLoaded } from './bootStatus';
import type { ThemeEngine } from '../theme/tokens';

let page: MountedRoot;
let container: HTMLElement;
let theme: ThemeEngine;

beforeEach(() => {
  shellStore.setState(initialShellState());
  theme = createShellPage().theme;
  document.documentElement.removeAttribute('style');
  page = mountRoot();
  container = page.container;
});
afterEach(() => page.unmount());

describe('first mount', () => {
  // Runs first: the loaded flag is the page's, set once.
  it('mounts a window\'s content once, with its first state', async () => {
    const mounted = vi.fn();
    await page.render(<ShellRoot theme={theme} role="bar" onMounted={mounted} />);
    expect(container.querySelector('[data-kv-bar]')).toBeNull();
    expect(mounted).not.toHaveBeenCalled();
    await act(async () => {
      shellStore.getState().setLocale({ 'shortcuts.empty': 'Noch keine Verknüpfungen angeheftet' });
      markFirstStateLoaded();
    });
    expect(container.textContent).toContain('Noch keine Verknüpfungen angeheftet');
    expect(mounted).toHaveBeenCalledTimes(1);
  });
});

describe('shell root', () => {
  beforeEach(() => markFirstStateLoaded());

  it('mounts the bar, signals the mount and rebuilds it with the new texts on a language change', async () => {
    const mounted = vi.fn();
    await page.render(<ShellRoot theme={theme} role="bar" onMounted={mounted} />);
    expect(mounted).toHaveBeenCalled();
    const before = container.querySelector('[data-kv-bar]');
    expect(container.textContent).toContain('No shortcuts pinned yet');

    await act(async () => {
      shellStore.getState().setLocale({ 'shortcuts.empty': 'Noch keine Verknüpfungen angeheftet' });
    });
    const after = container.querySelector('[data-kv-bar]');
    expect(after).not.toBe(before); // a new tree, not a re-render of the old one
    expect(container.textContent).toContain('Noch keine Verknüpfungen angeheftet');
  });

  it('applies the appearance tokens whenever the store holds a new tokens object', async () => {
    await page.render(<ShellRoot theme={theme} role="notifications" onMounted={() => {}} />);
    const style = document.documentElement.style;
    const tokens = { '--kv-accent': '#123456' };
    await act(async () => shellStore.getState().setAppearance({ ...shellStore.getState().appearance, tokens }));
    expect(style.getPropertyValue('--kv-accent')).toBe('#123456');
    style.setProperty('--kv-accent', 'red'); // a pass would write it back
    await act(async () => shellStore.getState().setAppearance({ ...shellStore.getState().appearance, tokens }));
    expect(style.getPropertyValue('--kv-accent')).toBe('red');
    await act(async () =>
      shellStore.getState().setAppearance({ ...shellStore.getState().appearance, tokens: { ...tokens } }),
    );
    expect(style.getPropertyValue('--kv-accent')).toBe('#123456');
  });

  it('shows the settings panel when its module arrives and signals the mount only with it', async () => {
    const panelAtMount: boolean[] = [];
    const mounted = vi.fn(() => panelAtMount.push(container.querySelector('.settings-panel') !== null));
    await page.render(<ShellRoot theme={theme} role="settings" onMounted={mounted} />);
    // Once the module has loaded, the panel is there without waiting for any timer.
    await import('../components/settings/SettingsPanel');
    await act(async () => {});
    expect(container.querySelector('.settings-panel')).not.toBeNull();
    expect(panelAtMount).toEqual([true]);

    // A language change rebuilds the window at once: the module is already there.
    await act(async () => shellStore.getState().setLocale({ 'settings.title': 'Einstellungen' }));
    expect(container.querySelector('.settings-panel')).not.toBeNull();
    expect(panelAtMount).toEqual([true, true]);
  });
});

describe('views loaded on demand', () => {
  beforeEach(() => markFirstStateLoaded());

  it('signals the notification window\'s mount only once its view is there', async () => {
    shellStore.getState().flashNotice('settings.title', 60_000);
    const viewAtMount: boolean[] = [];
    const mounted = vi.fn(() => viewAtMount.push(container.querySelector('.notification-notice') !== null));
    await page.render(<ShellRoot theme={theme} role="notifications" onMounted={mounted} />);
    await import('../surfaces/notifications/NotificationStack');
    await act(async () => {});
    expect(mounted).toHaveBeenCalledTimes(1);
    expect(viewAtMount).toEqual([true]);
  });
});
