import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import { button, byLabel, press, setInputValue } from '../pageTesting';
import { AppearancePage } from './AppearancePage';

let bridge: FakeBridge;
let page: MountedRoot;
const writes = () => bridge.argsOf('update_config').map((a) => [a?.path, a?.value]);

beforeEach(() => {
  shellStore.setState(initialShellState());
  bridge = installFakeBridge('settings');
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('appearance page', () => {
  it('writes each surface token in its unit as one map after 300 ms', async () => {
    vi.useFakeTimers();
    shellStore.getState().setAppearance({ ...shellStore.getState().appearance, barChrome: 'card' });
    await page.render(<AppearancePage />);
    setInputValue(byLabel(page.container, 'Frame thickness'), '3');
    setInputValue(byLabel(page.container, 'Corner rounding'), '8');
    setInputValue(byLabel(page.container, 'Background opacity'), '85');
    setInputValue(byLabel(page.container, 'Plugin spacing'), '6');
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(writes()).toEqual([
      [
        'appearance.tokens',
        { '--kv-bar-border-width': '3px', '--kv-bar-radius': '0.5rem', '--kv-bar-opacity': '85%', '--kv-tile-gap': '0.375rem' },
      ],
    ]);
  });

  it('disables the label size while labels are hidden and writes the plugin accent as a word', async () => {
    shellStore.getState().setShortcuts({ ...shellStore.getState().shortcuts, labels: 'hidden' });
    await page.render(<AppearancePage />);
    expect(byLabel(page.container, 'Label size').disabled).toBe(true);
    expect(page.container.textContent).toContain('Labels are hidden.');
    press(byLabel(page.container, 'Plugin accent colors'));
    await act(async () => {});
    expect(writes()).toEqual([['appearance.pluginAccent', 'plugin']]);
  });

  it('resets the look and only the surface tokens', async () => {
    shellStore.getState().setAppearance({
      ...shellStore.getState().appearance,
      tokens: { '--kv-bar-radius': '1rem', '--kv-shortcut-gap': '0.5rem', '--kv-scale': '1.1', '--kv-accent': '#ff0000' },
    });
    await page.render(<AppearancePage />);
    press(button(page.container, 'Reset to defaults'));
    await vi.waitFor(() => expect(writes()).toHaveLength(9));
    expect(writes().map(([path]) => path)).toEqual([
      'appearance.barChrome',
      'appearance.tileChrome',
      'appearance.pluginAlign',
      'appearance.pluginAccent',
      'shortcuts.labels',
      'shortcuts.iconSize',
      'shortcuts.labelSize',
      'appearance.shortcutAlign',
      'appearance.tokens',
    ]);
    expect(writes()[8][1]).toEqual({ '--kv-scale': '1.1', '--kv-accent': '#ff0000' });
  });
});
