import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import { button, byLabel, press, setInputValue, settle } from '../pageTesting';
import { ShortcutsPage } from './ShortcutsPage';

let bridge: FakeBridge;
let page: MountedRoot;

const ENTRIES = [
  { id: 'sc-1', special: 'trash' as const, label: 'Bin' },
  { id: 'sc-separator-1', separator: true },
  { id: 'sc-2', url: 'https://example.org' },
];

beforeEach(() => {
  shellStore.setState({
    ...initialShellState(),
    shortcuts: {
      ...initialShellState().shortcuts,
      entries: ENTRIES,
      pinned: [
        { id: 'sc-1', label: 'Bin', icons: [] },
        { id: 'sc-separator-1', label: '', separator: true },
        { id: 'sc-2', label: 'example.org', icons: ['data:image/png;base64,AA=='] },
      ],
    },
  });
  bridge = installFakeBridge('settings');
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
  vi.useRealTimers();
});

async function open() {
  await page.render(<ShortcutsPage />);
  await settle();
}

describe('shortcuts page', () => {
  it('lists the pins with a letter, a separator sign or the first icon, and moves within the ends', async () => {
    await open();
    const rows = [...page.container.querySelectorAll('.settings-shortcut-row')];
    expect(rows.map((r) => r.querySelector('.settings-shortcut-label')?.textContent)).toEqual(['Bin', 'Separator', 'example.org']);
    expect(rows[0].querySelector('.settings-letter-badge')?.textContent).toBe('B');
    expect(rows[1].querySelector('[aria-label^="Rename"]')).toBeNull();
    expect(rows[2].querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AA==');
    expect(byLabel<HTMLButtonElement>(page.container, 'Move up: Bin').disabled).toBe(true);
    press(byLabel<HTMLButtonElement>(page.container, 'Move up: example.org'));
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([{ path: 'shortcuts.pinned', value: [ENTRIES[0], ENTRIES[2], ENTRIES[1]] }]);
  });

  it('renames in place: Escape closes without writing, spaces drop the label', async () => {
    await open();
    press(byLabel<HTMLButtonElement>(page.container, 'Rename: Bin'));
    const field = byLabel(page.container, 'Rename');
    expect(field.value).toBe('Bin');
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => {
      field.dispatchEvent(escape);
    });
    expect(escape.defaultPrevented).toBe(true);
    expect(page.container.querySelector('[aria-label="Rename"]')).toBeNull();
    press(byLabel<HTMLButtonElement>(page.container, 'Rename: Bin'));
    setInputValue(byLabel(page.container, 'Rename'), '   ');
    press(button(page.container, 'Save name'));
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([
      { path: 'shortcuts.pinned', value: [{ id: 'sc-1', special: 'trash' }, ENTRIES[1], ENTRIES[2]] },
    ]);
  });

  it('pins a website with https:// in front and keeps a failure shown until the text changes', async () => {
    bridge.answers.pin_shortcut = () => {
      throw new Error('refusing to open "https://exa mple.org": URL contains whitespace or control characters');
    };
    await open();
    setInputValue(byLabel(page.container, 'Website'), ' exa mple.org ');
    press(button(page.container, 'Add website'));
    await settle();
    expect(bridge.argsOf('pin_shortcut')).toEqual([{ url: 'https://exa mple.org' }]);
    expect(page.container.textContent).toContain('Could not pin this web address.');
    setInputValue(byLabel(page.container, 'Website'), 'example.org');
    expect(page.container.textContent).not.toContain('Could not pin this web address.');
    bridge.answers.pin_shortcut = () => null;
    press(button(page.container, 'Add website'));
    await settle();
    expect(bridge.argsOf('pin_shortcut')[1]).toEqual({ url: 'https://example.org' });
    expect(byLabel(page.container, 'Website').value).toBe('');
  });

  it('asks each application icon once per window, and a failed one again at its next showing', async () => {
    bridge.answers.list_apps = () => [
      { desktopId: 'viewer.desktop', name: 'Viewer' },
      { desktopId: 'flaky.desktop', name: 'Flaky' },
      { path: '/opt/tool/tool.desktop', name: 'Tool' },
    ];
    bridge.answers.get_app_icon = (args) => {
      if (args?.desktopId === 'flaky.desktop') throw new Error('cannot read icon');
      return 'data:image/png;base64,AA==';
    };
    await open();
    vi.useFakeTimers();
    const search = async (text: string) => {
      setInputValue(byLabel(page.container, 'Search applications…'), text);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
      await settle();
    };
    await search('v');
    await search('vi');
    expect(bridge.argsOf('list_apps')).toEqual([{ query: 'v' }, { query: 'vi' }]);
    expect(bridge.argsOf('get_app_icon')).toEqual([
      { desktopId: 'viewer.desktop' },
      { desktopId: 'flaky.desktop' },
      { path: '/opt/tool/tool.desktop' },
      { desktopId: 'flaky.desktop' },
    ]);
    press(byLabel<HTMLButtonElement>(page.container, 'Pin: Tool'));
    await settle();
    expect(bridge.argsOf('pin_shortcut')).toEqual([{ path: '/opt/tool/tool.desktop' }]);
    // Pinning it again says why nothing changed; the next search clears the message.
    const already = 'this shortcut is already pinned (id "sc-1a2b3c4d")';
    bridge.answers.pin_shortcut = () => Promise.reject(already);
    press(byLabel<HTMLButtonElement>(page.container, 'Pin: Tool'));
    await settle();
    expect(page.container.querySelector('[role="alert"]')?.textContent).toBe(already);
    await search('vie');
    expect(page.container.textContent).not.toContain(already);
  });
});
