import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import type { PluginListEntry } from '../model/plugins';
import { button, byLabel, press, setInputValue, settle } from '../pageTesting';
import { PluginDetailPage } from './PluginDetailPage';

let bridge: FakeBridge;
let page: MountedRoot;

const WEATHER: PluginListEntry = {
  id: 'weather',
  name: 'Weather',
  description: 'Forecasts on the bar.',
  iconDataUrl: null,
  settingsSchema: {
    type: 'object',
    properties: {
      units: { type: 'string', enum: ['metric', 'imperial'], default: 'metric' },
      showWind: { type: 'boolean', default: false },
      refresh_minutes: { type: 'integer', default: 30 },
      cities: { type: 'array', items: { type: 'string' }, default: [] },
      layout: { type: 'object', description: 'Tile arrangement.' },
    },
  },
  tiles: [{ id: 'now', name: 'Now' }, { id: 'week', name: 'Week' }],
  status: 'running',
  error: null,
  origin: 'community',
  version: '1.2.0',
  update: null,
  modified: false,
  blocked: null,
};

beforeEach(() => {
  shellStore.setState({ ...initialShellState(), pluginSettings: { weather: { units: 'imperial' } } });
  bridge = installFakeBridge('settings', {
    list_plugins: () => [WEATHER],
    get_audio_settings: () => ({ volume: 80, muted: false, notificationSounds: true, plugins: {} }),
    get_ui_state: () => ({ plugins: { weather: { units: 'imperial' } }, dataRoot: '/home/ada/.korvel/data' }),
  });
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
  vi.useRealTimers();
});

async function open(id = 'weather') {
  await page.render(<PluginDetailPage pluginId={id} />);
  await settle();
}

describe('plugin page', () => {
  it('says so when the plugin is not installed', async () => {
    await open('gone');
    expect(page.container.textContent).toContain('This plugin is no longer installed.');
  });

  it('shows the card with the shared-settings note and per-tile actions', async () => {
    await open();
    const text = page.container.textContent ?? '';
    expect(text).toContain('Forecasts on the bar.');
    expect(text).toContain('Community Plugins 1.2.0');
    expect(text).toContain('This plugin displays 2 tiles.');
    expect(text).not.toContain('v1.2.0');
    button(page.container, 'Hide plugin: Now');
    button(page.container, 'Hide plugin: Week');
  });

  it('writes each field kind under plugins.<id>.<key>, switches now and typed fields after the pause', async () => {
    await open();
    vi.useFakeTimers();
    press(button(page.container, 'metric'));
    press(byLabel(page.container, 'Show wind'));
    setInputValue(byLabel(page.container, 'Refresh minutes'), '45');
    setInputValue(byLabel(page.container, 'Cities'), 'Berlin, , Oslo ');
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([
      { path: 'plugins.weather.units', value: 'metric' },
      { path: 'plugins.weather.showWind', value: true },
    ]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(bridge.argsOf('update_config').slice(2)).toEqual([
      { path: 'plugins.weather.refresh_minutes', value: 45 },
      { path: 'plugins.weather.cities', value: ['Berlin', 'Oslo'] },
    ]);
    expect(shellStore.getState().pluginSettings.weather).toEqual({
      units: 'metric',
      showWind: true,
      refresh_minutes: 45,
      cities: ['Berlin', 'Oslo'],
    });
    const layout = [...page.container.querySelectorAll('.settings-row')].find((r) => r.textContent?.startsWith('Layout'));
    expect(layout?.textContent).toContain('edit in the plugin');
    expect(layout?.querySelector('input, button')).toBeNull();
  });

  it('writes the plugin’s volume only for whole numbers up to 100', async () => {
    await open();
    const volume = byLabel(page.container, 'Volume');
    expect(volume.value).toBe('100');
    setInputValue(volume, '101');
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([]);
    setInputValue(volume, '40');
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([{ path: 'audio.plugins.weather.volume', value: 40 }]);
    expect(bridge.argsOf('get_audio_settings')).toHaveLength(2);
  });

  // The plugin saved a value of its own (a form in its flyout): config.json holds it, and no
  // event told this window.
  it('shows the values the plugin’s settings hold now, when the page opens and when the window comes back', async () => {
    let stored: Record<string, unknown> = { units: 'metric', refresh_minutes: 10 };
    bridge.answers.get_ui_state = () => ({ plugins: { weather: stored }, dataRoot: '' });
    const chosen = () => page.container.querySelector('[aria-pressed="true"]')?.textContent;
    await open();
    expect(chosen()).toBe('metric');
    expect(byLabel(page.container, 'Refresh minutes').value).toBe('10');
    stored = { units: 'imperial', refresh_minutes: 20 };
    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle();
    expect(chosen()).toBe('imperial');
    // Away to another page and back.
    page.unmount();
    stored = { units: 'metric', refresh_minutes: 30 };
    page = mountRoot();
    await open();
    expect(chosen()).toBe('metric');
    expect(byLabel(page.container, 'Refresh minutes').value).toBe('30');
  });

  it('keeps a value chosen while the stored settings were on their way', async () => {
    let answer!: (state: unknown) => void;
    bridge.answers.get_ui_state = () => new Promise((resolve) => (answer = resolve));
    await open();
    press(button(page.container, 'metric'));
    answer({ plugins: { weather: { units: 'imperial' } }, dataRoot: '' });
    await settle();
    expect(shellStore.getState().pluginSettings.weather).toEqual({ units: 'metric' });
  });

  it('says why a failed plugin could not start and where its log is', async () => {
    bridge.answers.list_plugins = () => [{ ...WEATHER, status: 'failed', error: "SyntaxError: expected ':'" }];
    await open();
    const text = page.container.textContent ?? '';
    expect(text).toContain('The plugin could not start.');
    expect(text).toContain("SyntaxError: expected ':'");
    expect(text).toContain('Its log is at /home/ada/.korvel/logs/plugin-weather.log');
  });

  it('goes to the plugins page after a delete', async () => {
    shellStore.setState({ settingsGroup: 'plugins/detail/weather' });
    await open();
    press(button(page.container, 'Delete permanently — affects all 2 of its plugin tiles'));
    press(button(page.container.querySelector('[data-confirm-row]')!, 'Delete'));
    await settle();
    expect(bridge.argsOf('remove_plugin')).toEqual([{ pluginId: 'weather' }]);
    expect(shellStore.getState().settingsGroup).toBe('plugins');
  });
});
