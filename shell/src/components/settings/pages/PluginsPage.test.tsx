import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import type { TileDescriptor } from '../../../state/types';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import type { PluginListEntry, ZipInspection } from '../model/plugins';
import { button, byLabel, deferred, press, settle } from '../pageTesting';
import { PluginsPage } from './PluginsPage';

let bridge: FakeBridge;
let page: MountedRoot;

const plugin = (id: string, extra: Partial<PluginListEntry> = {}): PluginListEntry => ({
  id,
  name: id.charAt(0).toUpperCase() + id.slice(1),
  description: null,
  iconDataUrl: null,
  settingsSchema: null,
  tiles: [],
  status: 'running',
  error: null,
  origin: 'user',
  version: '1.0.0',
  update: null,
  modified: false,
  blocked: null,
  ...extra,
});
const tile = (pluginId: string, tileId: string, name: string): TileDescriptor => ({
  id: `plugin:${pluginId}:${tileId}`,
  pluginId,
  iconDataUrl: null,
  tile: { id: tileId, name },
  meta: { name },
});

// Two tiles of one plugin, one of another, and a plugin that failed before showing a tile.
const INSTALLED = [
  plugin('broken', { status: 'failed', error: 'exited with status 1' }),
  plugin('clock', { tiles: [{ id: 'time', name: 'Time' }, { id: 'date', name: 'Date' }] }),
  plugin('cpu', { tiles: [{ id: 'load', name: 'Load' }] }),
];

beforeEach(() => {
  shellStore.setState({
    ...initialShellState(),
    tiles: [tile('clock', 'time', 'Time'), tile('clock', 'date', 'Date'), tile('cpu', 'load', 'Load')],
  });
  bridge = installFakeBridge('settings', { list_plugins: () => INSTALLED });
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
});

const rowKeys = () => [...page.container.querySelectorAll('[data-row-key]')].map((r) => r.getAttribute('data-row-key'));
const row = (key: string) => page.container.querySelector<HTMLElement>(`[data-row-key="${key}"]`)!;

async function open() {
  await page.render(<PluginsPage />);
  await settle();
}

describe('installed plugins', () => {
  it('lists tiles in bar order and the failed plugin after them', async () => {
    shellStore.setState({ pluginOrder: ['plugin:cpu:load'] });
    await open();
    expect(rowKeys()).toEqual(['plugin:cpu:load', 'plugin:clock:time', 'plugin:clock:date', 'plugin:broken']);
    const broken = row('plugin:broken');
    expect(broken.hasAttribute('data-dimmed')).toBe(true);
    expect(broken.querySelector('[title="exited with status 1"]')?.textContent).toBe('Failed');
    expect(broken.querySelector('.settings-drag-handle')).toBeNull();
  });

  it('gives a plugin with a store update the compact update link on each of its rows', async () => {
    await open();
    expect(page.container.querySelector('.settings-update-link')).toBeNull();
    const update = { fromVersion: '1.0.0', toVersion: '1.1.0', contentChanged: false };
    act(() => shellStore.getState().setCommunityUpdates([{ kind: 'plugin', id: 'clock', name: 'Clock', update }]));
    const links = [...page.container.querySelectorAll('.settings-update-link')];
    expect(links.map((l) => l.closest('[data-row-key]')?.getAttribute('data-row-key'))).toEqual(['plugin:clock:time', 'plugin:clock:date']);
    press(links[0] as HTMLElement);
    expect(shellStore.getState().settingsStoreEntry).toEqual({ kind: 'plugin', id: 'clock' });
  });

  it('keeps only the newest list_plugins answer', async () => {
    const first = deferred<PluginListEntry[]>();
    const answers = [first.promise, Promise.resolve([plugin('cpu', { name: 'Newest' })])];
    bridge.answers.list_plugins = () => answers.shift();
    shellStore.setState({ tiles: [] });
    await open();
    act(() => shellStore.getState().setPluginStatus('cpu', { status: 'running', error: null }));
    await settle();
    first.resolve([plugin('cpu', { name: 'Stale' })]);
    await settle();
    expect(bridge.argsOf('list_plugins')).toHaveLength(2);
    expect(page.container.textContent).toContain('Newest');
    expect(page.container.textContent).not.toContain('Stale');
  });

  it('hides one tile only, and shows the actions on the whole plugin once, on its first row', async () => {
    await open();
    press(button(row('plugin:clock:date'), 'Hide plugin'));
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([{ path: 'pluginsHidden', value: ['plugin:clock:date'] }]);
    expect(shellStore.getState().pluginsHidden).toEqual(['plugin:clock:date']);
    expect(row('plugin:clock:date').hasAttribute('data-dimmed')).toBe(true);
    expect(row('plugin:clock:time').hasAttribute('data-dimmed')).toBe(false);
    // The second row has its own Hide and nothing more; the first one says in its accessible
    // name that the switch affects both tiles, and reads short on screen.
    expect([...row('plugin:clock:date').querySelectorAll('.settings-plugin-actions button')].map((b) => b.textContent)).toEqual(['Show plugin']);
    const off = byLabel<HTMLButtonElement>(row('plugin:clock:time'), 'Deactivate — affects all 2 of its plugin tiles');
    expect(off.textContent).toBe('Deactivate');
    byLabel(row('plugin:clock:time'), 'Delete permanently — affects all 2 of its plugin tiles');
    press(off);
    await settle();
    expect(bridge.argsOf('update_config')[1]).toEqual({ path: 'pluginsDeactivated', value: ['clock'] });
    byLabel(row('plugin:clock:time'), 'Activate — affects all 2 of its plugin tiles');
  });

  it('runs one action at a time and names a failure under that plugin', async () => {
    const write = deferred<null>();
    bridge.answers.update_config = () => write.promise;
    await open();
    press(button(row('plugin:cpu:load'), 'Hide plugin'));
    press(button(row('plugin:cpu:load'), 'Deactivate'));
    expect(button(row('plugin:clock:time'), 'Hide plugin').disabled).toBe(true);
    write.reject(new Error('cannot save settings'));
    await settle();
    expect(bridge.argsOf('update_config')).toHaveLength(1);
    expect(row('plugin:cpu:load').textContent).toContain('Could not complete this action.');
    expect(row('plugin:clock:time').textContent).not.toContain('Could not complete this action.');
    expect(shellStore.getState().pluginsHidden).toEqual([]);
  });

  it('moves a tile row with the buttons, writing the order of the tile keys', async () => {
    await open();
    press(byLabel<HTMLButtonElement>(page.container, 'Move down: Time'));
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([
      { path: 'pluginOrder', value: ['plugin:clock:date', 'plugin:clock:time', 'plugin:cpu:load'] },
    ]);
    expect(byLabel<HTMLButtonElement>(page.container, 'Move down: Load').disabled).toBe(true);
  });

  it('deletes after its question; Escape closes the question and gives the delete button the focus', async () => {
    await open();
    const remove = button(row('plugin:cpu:load'), 'Delete permanently');
    press(remove);
    const question = row('plugin:cpu:load').querySelector('[data-confirm-row]')!;
    expect(question.textContent).toContain('Permanently delete “Cpu”?');
    act(() => {
      question.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(row('plugin:cpu:load').querySelector('[data-confirm-row]')).toBeNull();
    expect(document.activeElement).toBe(button(row('plugin:cpu:load'), 'Delete permanently'));
    press(button(row('plugin:cpu:load'), 'Delete permanently'));
    press(button(row('plugin:cpu:load').querySelector('[data-confirm-row]')!, 'Delete'));
    await settle();
    expect(bridge.argsOf('remove_plugin')).toEqual([{ pluginId: 'cpu' }]);
  });
});

describe('ZIP import', () => {
  const inspection: ZipInspection = {
    id: 'notes',
    name: 'Notes',
    version: '2.0.0',
    archiveSha256: 'ab12',
    previousDigest: 'cd34',
    previousVersion: '1.4.0',
    community: true,
  };

  it('inspects, asks, installs with the inspection values and follows that install’s progress', async () => {
    const install = deferred<unknown>();
    bridge.answers.choose_settings_file = () => '/home/u/notes.zip';
    bridge.answers.inspect_plugin_zip = () => inspection;
    bridge.answers.install_plugin_zip = () => install.promise;
    await open();
    press(button(page.container, 'Import ZIP…'));
    await settle();
    expect(bridge.argsOf('choose_settings_file')).toEqual([{ purpose: 'pluginZip' }]);
    expect(bridge.argsOf('inspect_plugin_zip')).toEqual([{ path: '/home/u/notes.zip' }]);
    expect(page.container.querySelector('[data-confirm-row]')?.textContent).toContain(
      'Replace Notes 1.4.0 with 2.0.0? It becomes a local plugin without Store updates.',
    );
    press(button(page.container, 'Replace plugin'));
    await settle();
    expect(bridge.argsOf('install_plugin_zip')).toEqual([{ path: '/home/u/notes.zip', archiveSha256: 'ab12', previousDigest: 'cd34' }]);
    expect(button(page.container, 'Processing…').disabled).toBe(true);
    act(() => bridge.emit('store-progress', { kind: 'plugin', id: 'other', phase: 'downloading', received: 0, total: null }));
    expect(page.container.textContent).not.toContain('Downloading…');
    act(() => bridge.emit('store-progress', { kind: 'plugin', id: 'notes', phase: 'starting', received: 0, total: null }));
    expect(page.container.textContent).toContain('Starting');
    const asked = bridge.argsOf('list_plugins').length;
    install.resolve({ id: 'notes', version: '2.0.0', status: 'running' });
    await settle();
    expect(page.container.textContent).toContain('Plugin installed. Its current status appears in the overview.');
    expect(bridge.argsOf('list_plugins').length).toBeGreaterThan(asked);
  });

  it('stops when the dialog is cancelled and shows a failed inspection as an alert', async () => {
    bridge.answers.choose_settings_file = () => null;
    await open();
    press(button(page.container, 'Import ZIP…'));
    await settle();
    expect(bridge.commands()).not.toContain('inspect_plugin_zip');
    bridge.answers.choose_settings_file = () => '/home/u/bad.zip';
    bridge.answers.inspect_plugin_zip = () => {
      throw new Error('the archive has no korvel.json');
    };
    press(button(page.container, 'Import ZIP…'));
    await settle();
    expect(page.container.querySelector('[role="alert"]')?.textContent).toBe('the archive has no korvel.json');
    expect(bridge.commands()).not.toContain('install_plugin_zip');
  });
});
