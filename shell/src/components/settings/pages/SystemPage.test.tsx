import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import { button, byLabel, deferred, press, setInputValue, settle, type Deferred } from '../pageTesting';
import { SystemPage, type AudioSection, type AutostartStatus } from './SystemPage';

let bridge: FakeBridge;
let page: MountedRoot;

const writes = () => bridge.argsOf('update_config').map((a) => [a?.path, a?.value]);
const system = (extra: Record<string, unknown> = {}) => ({
  languages: ['de', 'en'],
  mcp: { enabled: true, port: 7627 },
  rendering: { mode: 'auto', startupMode: 'auto', applied: 'native' },
  ...extra,
});

beforeEach(() => {
  shellStore.setState(initialShellState());
  bridge = installFakeBridge('settings', {
    get_system_settings: () => system(),
    get_autostart_status: () => ({ state: 'ready', registered: false }),
    get_audio_settings: () => ({ volume: 80, muted: false, notificationSounds: true, plugins: {} }),
  });
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('advanced page', () => {
  it.each([
    [{ state: 'ready' as const }, 'downloads once through uv'],
    [{ state: 'ready' as const, python: 'system' as const }, "uv is not installed on this system, so korvel runs Python plugins on the system's python3"],
  ])('says what runs the Python plugins here (%j)', async (status, says) => {
    shellStore.setState({ runtimeStatus: status });
    await page.render(<SystemPage section="advanced" />);
    await settle();
    const row = [...page.container.querySelectorAll('.settings-row')].find((r) => r.textContent?.startsWith('Python runtime'));
    expect(row?.querySelector('.settings-row-help')?.textContent).toContain(says);
    expect(row?.textContent).toContain('Ready');
  });

  it('refuses ports outside 1024–65535 and fractions, and writes the last valid one after 300 ms', async () => {
    vi.useFakeTimers();
    await page.render(<SystemPage section="advanced" />);
    await settle();
    const port = byLabel(page.container, 'Port');
    for (const text of ['1023', '65536', '12.5', 'abc']) setInputValue(port, text);
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(writes()).toEqual([]);
    setInputValue(port, '8080');
    setInputValue(port, '8081');
    await act(async () => vi.advanceTimersByTimeAsync(299));
    expect(writes()).toEqual([]);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(writes()).toEqual([['mcp.port', 8081]]);
  });

  it('disables the port while the server is off and warns about a restart for a new rendering mode', async () => {
    bridge.answers.get_system_settings = () => system({ mcp: { enabled: false, port: 7627 } });
    await page.render(<SystemPage section="advanced" />);
    await settle();
    const portRow = byLabel(page.container, 'Port').closest('.settings-row')!;
    expect(portRow.hasAttribute('data-disabled')).toBe(true);
    expect(portRow.textContent).toContain('The MCP server is switched off.');
    press(button(page.container, 'Software mode'));
    expect(page.container.textContent).toContain('Restart korvel to apply this change.');
    press(button(page.container, 'Automatic'));
    expect(page.container.textContent).not.toContain('Restart korvel');
    await settle();
    expect(writes()).toEqual([
      ['rendering', 'software'],
      ['rendering', 'auto'],
    ]);
  });

  it('leaves the rendering block out without a rendering choice and retries the runtime', async () => {
    bridge.answers.get_system_settings = () => system({ rendering: null });
    shellStore.getState().setRuntimeStatus({ state: 'failed', kind: 'offline', message: 'dns lookup failed' });
    await page.render(<SystemPage section="advanced" />);
    await settle();
    expect(page.container.textContent).not.toContain('Rendering');
    expect(page.container.textContent).toContain('No connection — the Python download needs the internet once.');
    press(button(page.container, 'Try again'));
    expect(bridge.commands()).toContain('retry_provisioning');
  });
});

describe('general page', () => {
  it('drops an autostart answer that an event overtook', async () => {
    const first: Deferred<AutostartStatus> = deferred();
    bridge.answers.get_autostart_status = () => first.promise;
    await page.render(<SystemPage section="general" />);
    act(() => bridge.emit('autostart-changed', { state: 'ready', registered: true }));
    first.resolve({ state: 'ready', registered: false });
    await settle();
    expect(byLabel(page.container, 'Start at login').checked).toBe(true);
  });

  it.each([
    [{ state: 'ready', registered: false }, ['set_autostart']],
    [{ state: 'unavailable' }, []],
  ] as const)('resets the language, then switches launch at login on unless unavailable (%j)', async (status, after) => {
    bridge.answers.get_autostart_status = () => status;
    bridge.answers.set_autostart = () => ({ state: 'ready', registered: true });
    await page.render(<SystemPage section="general" />);
    await settle();
    const toggle = byLabel(page.container, 'Start at login');
    expect(toggle.disabled).toBe(status.state === 'unavailable');
    press(button(page.container, 'Reset to defaults'));
    await settle();
    await settle();
    const sent = bridge.commands().filter((c) => c === 'update_config' || c === 'set_autostart');
    expect(sent).toEqual(['update_config', ...after]);
    expect(writes()).toEqual([['language', 'en']]);
    if (after.length) expect(bridge.argsOf('set_autostart')).toEqual([{ enabled: true }]);
  });

  it('shows the failure with a refresh that reloads the status', async () => {
    let calls = 0;
    bridge.answers.get_autostart_status = () => {
      calls += 1;
      if (calls === 1) throw new Error('autostart worker stopped; retry in Settings > System');
      return { state: 'ready', registered: true };
    };
    await page.render(<SystemPage section="general" />);
    await settle();
    press(button(page.container, 'Refresh status'));
    await settle();
    expect(calls).toBe(2);
    expect(byLabel(page.container, 'Start at login').checked).toBe(true);
  });
});

describe('audio page', () => {
  it('writes one change at a time, reloads after it, and ignores changes meanwhile', async () => {
    const write: Deferred<null> = deferred();
    bridge.answers.update_config = () => write.promise;
    let loads = 0;
    bridge.answers.get_audio_settings = () => {
      loads += 1;
      return { volume: loads === 1 ? 80 : 55, muted: false, notificationSounds: true, plugins: {} };
    };
    await page.render(<SystemPage section="audio" />);
    await settle();
    setInputValue(byLabel(page.container, 'Volume'), '55');
    expect(byLabel(page.container, 'Muted').disabled).toBe(true);
    press(byLabel(page.container, 'Muted'));
    setInputValue(byLabel(page.container, 'Volume'), '101');
    write.resolve(null);
    await settle();
    await settle();
    expect(writes()).toEqual([['audio.volume', 55]]);
    expect(loads).toBe(2);
    expect(byLabel(page.container, 'Muted').disabled).toBe(false);
  });

  it('shows the alert after a failed write and drops loads that an event overtook', async () => {
    bridge.answers.update_config = () => {
      throw new Error('cannot save settings');
    };
    const reload: Deferred<AudioSection>[] = [];
    let loads = 0;
    bridge.answers.get_audio_settings = () => {
      loads += 1;
      if (loads === 1) return { volume: 80, muted: false, notificationSounds: true };
      const d = deferred<AudioSection>();
      reload.push(d);
      return d.promise;
    };
    await page.render(<SystemPage section="audio" />);
    await settle();
    press(byLabel(page.container, 'Muted'));
    await settle();
    expect(page.container.textContent).toContain('Could not load or save audio settings. Try again.');
    act(() => bridge.emit('audio-settings-changed', { volume: 30, muted: true, notificationSounds: false }));
    reload[0].resolve({ volume: 80, muted: false, notificationSounds: true });
    await settle();
    expect(byLabel(page.container, 'Volume').value).toBe('30');
    expect(byLabel(page.container, 'Muted').checked).toBe(true);
  });

  it('is one page, whose one reset puts the notification settings back', async () => {
    await page.render(<SystemPage section="audio" />);
    await settle();
    expect(page.container.querySelectorAll('.settings-group')).toHaveLength(1);
    expect([...page.container.querySelectorAll('h2, h3')].map((h) => h.textContent)).toEqual([
      'Notifications & Audio',
      'Notifications',
      'korvel audio',
    ]);
    press(button(page.container, 'Reset to defaults'));
    await settle();
    expect(writes()).toEqual([
      ['popups.enabled', true],
      ['popups.position', 'bottom-right'],
    ]);
  });

  it('writes the popup switch at once and disables the positions while popups are off', async () => {
    await page.render(<SystemPage section="audio" />);
    await settle();
    press(byLabel(page.container, 'Allow plugin popups'));
    expect(shellStore.getState().popups.enabled).toBe(false);
    expect(button(page.container, 'Top left').disabled).toBe(true);
    expect(page.container.textContent).toContain('Plugin popups are switched off.');
    await settle();
    expect(writes()).toEqual([['popups.enabled', false]]);
  });
});
