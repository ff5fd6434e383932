import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bootSurface, createShellPage, resolveRole, type ShellPage } from './boot';
import { featureMessage } from './features';
import { bootProblem } from './bootStatus';
import { shellStore, initialShellState } from '../state/store';
import { translate } from '../i18n';
import { FakeBridge, removeFakeBridge } from '../testing/page';

const layout = (position: 'top' | 'bottom') => ({ ...initialShellState().layout, position });

function uiState(overrides: Record<string, unknown> = {}) {
  const s = initialShellState();
  return {
    language: 'de',
    layout: layout('top'),
    zOrder: 'top',
    pluginsHidden: [],
    pluginsDeactivated: [],
    effects: s.effects,
    shortcuts: s.shortcuts,
    locale: { 'settings.title': 'Einstellungen' },
    theme: { '--kv-accent': '#336699' },
    themeName: 'paper',
    appearance: s.appearance,
    popups: s.popups,
    settingsWindow: s.settingsWindow,
    pluginOrder: [],
    plugins: {},
    dataRoot: '/home/u/.korvel/data',
    embedRoot: '',
    legalRequired: false,
    ...overrides,
  };
}

/** The native shell as a booting page sees it, with the answers of a plain first start. */
function fakeShell(label: string): FakeBridge {
  const shell = new FakeBridge(label);
  shell.answers = {
    get_surface_context: () => ({ role: label, workAreaWidth: 1512, workAreaHeight: 982.5, settingsOpen: false }),
    get_ui_state: () => uiState(),
    get_plugins: () => [],
    get_plugin_ui: () => [],
    get_runtime_status: () => ({ state: 'ready' }),
    get_system_settings: () => ({ updateChannel: 'store' }),
    store_overview: () => ({ entries: [] }),
    get_shortcuts: () => initialShellState().shortcuts,
  };
  return shell;
}

const until = async (check: () => boolean) => {
  for (let i = 0; i < 200 && !check(); i += 1) await new Promise((r) => setTimeout(r, 1));
  expect(check()).toBe(true);
};

let page: ShellPage;

beforeEach(() => {
  shellStore.setState(initialShellState());
  page = createShellPage({ retryDelaysMs: [1, 1] });
  document.documentElement.removeAttribute('style');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  page.close();
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe('role', () => {
  it('comes from the window label, exactly', () => {
    expect(resolveRole()).toBe('browser');
    fakeShell('settings').install();
    expect(resolveRole()).toBe('settings');
    fakeShell('Bar').install();
    expect(() => resolveRole()).toThrow('unknown korvel surface label: Bar');
  });
});

describe('boot', () => {
  it('runs the bar in its fixed order and reports ready last', async () => {
    const shell = fakeShell('bar');
    shell.install();
    await bootSurface(page, 'bar', Promise.resolve());
    expect(shell.commands()).toEqual([
      'get_surface_context',
      'get_ui_state',
      'get_plugins',
      'get_plugin_ui',
      'get_runtime_status',
      // The update state goes to the settings and notifications windows, and again once
      // the channel is known.
      'event.emit_to',
      'event.emit_to',
      'get_system_settings',
      'event.emit_to',
      'event.emit_to',
      'store_overview',
      'surface_ready',
    ]);
    const root = document.documentElement;
    expect(root.dataset.kvSurface).toBe('bar');
    expect(root.style.getPropertyValue('--kv-work-area-height')).toBe('982.5px');
    expect(root.style.getPropertyValue('--kv-accent')).toBe('#336699');
    expect(root.lang).toBe('de');
    expect(translate('settings.title')).toBe('Einstellungen');
    expect(shellStore.getState()).toMatchObject({ theme: 'paper', language: 'de', locale: { 'settings.title': 'Einstellungen' } });
    const ready = shell.calls.find((c) => c.command === 'surface_ready');
    expect(ready?.args).toEqual({ devicePixelRatio: window.devicePixelRatio });
  });

  it('sends round trips that do not wait on each other together and still reports ready last', async () => {
    const shell = fakeShell('bar');
    shell.install();
    const gate = () => {
      let open = () => {};
      const opened = new Promise<void>((r) => (open = r));
      return { open, opened };
    };
    const state = gate();
    const channel = gate();
    shell.answers.get_ui_state = () => state.opened.then(() => uiState());
    shell.answers.get_system_settings = () => channel.opened.then(() => ({ updateChannel: 'store' }));
    const booting = bootSurface(page, 'bar', Promise.resolve());
    // The whole first load is out before the state's answer comes.
    await until(() => shell.commands().includes('get_runtime_status'));
    expect(shell.commands()).toEqual(['get_surface_context', 'get_ui_state', 'get_plugins', 'get_plugin_ui', 'get_runtime_status']);
    expect(shellStore.getState().language).not.toBe('de');
    state.open();
    // The store overview does not wait for the update channel, but ready does.
    await until(() => shell.commands().includes('store_overview'));
    await new Promise((r) => setTimeout(r, 5));
    expect(shell.commands()).not.toContain('surface_ready');
    expect(shellStore.getState().updateChannel).toBeNull();
    channel.open();
    await booting;
    expect(shellStore.getState()).toMatchObject({ language: 'de', updateChannel: 'store' });
    expect(shell.commands().at(-1)).toBe('surface_ready');
  });

  it('waits for the mount before it reports ready', async () => {
    const shell = fakeShell('notifications');
    shell.install();
    let mount = () => {};
    const booting = bootSurface(page, 'notifications', new Promise<void>((r) => (mount = r)));
    await until(() => shell.commands().includes('get_runtime_status'));
    await new Promise((r) => setTimeout(r, 5));
    expect(shell.commands()).not.toContain('surface_ready');
    mount();
    await booting;
    expect(shell.commands().at(-1)).toBe('surface_ready');
  });

  it('holds events that arrive during the first load and replays them after it, in order', async () => {
    const shell = fakeShell('overlay');
    shell.install();
    shell.answers.get_ui_state = () => {
      shell.emit('layout-changed', { layout: layout('bottom') });
      shell.emit('z-order-changed', { zOrder: 'bottom' });
      return uiState({ layout: layout('top') });
    };
    await bootSurface(page, 'overlay', Promise.resolve());
    expect(shellStore.getState().layout.position).toBe('bottom');
    expect(shellStore.getState().zOrder).toBe('bottom');
  });

  it('keeps settings open when the event came before the first context answer', async () => {
    const shell = fakeShell('bar');
    shell.install();
    shell.answers.get_surface_context = () => {
      shell.emit('settings-open-changed', true);
      return { role: 'bar', workAreaWidth: 1, workAreaHeight: 1, settingsOpen: false };
    };
    await bootSurface(page, 'bar', Promise.resolve());
    expect(shellStore.getState().settingsOpen).toBe(true);
  });

  it('retries a failed first load instead of leaving the window without ready', async () => {
    const shell = fakeShell('bar');
    shell.install();
    let failures = 1;
    shell.answers.get_plugins = () => {
      if (failures-- > 0) throw 'plugin supervisor is not running';
      return [];
    };
    shell.answers.get_ui_state = () => {
      shell.emit('legal-changed', { required: true });
      return uiState();
    };
    await bootSurface(page, 'bar', Promise.resolve());
    // Events that arrived during the load are applied over the loaded snapshot.
    expect(shellStore.getState().legalRequired).toBe(true);
    expect(shell.commands().filter((c) => c === 'get_ui_state')).toHaveLength(2);
    expect(shell.commands().filter((c) => c === 'surface_ready')).toHaveLength(1);
    expect(shell.logs()).toContain('plugin supervisor is not running');
    // No subscription was made twice by the retry.
    expect(shell.handlers.get('layout-changed')).toHaveLength(1);
  });

  it('shows a failure that keeps coming back and boots once the person retries', async () => {
    const shell = fakeShell('bar');
    shell.install();
    let broken = true;
    shell.answers.get_surface_context = () => {
      if (broken) throw 'monitor selection is not initialized';
      return { role: 'bar', workAreaWidth: 800, workAreaHeight: 600, settingsOpen: false };
    };
    const booting = bootSurface(page, 'bar', Promise.resolve());
    await until(() => bootProblem() !== null);
    expect(bootProblem()?.message).toBe('monitor selection is not initialized');
    expect(shell.commands()).not.toContain('get_ui_state');
    broken = false;
    bootProblem()?.retry();
    await booting;
    expect(bootProblem()).toBeNull();
    expect(shell.commands().at(-1)).toBe('surface_ready');
  });
});

describe('page events', () => {
  it('applies only the answer to the newest shortcuts request', async () => {
    const shell = fakeShell('settings');
    shell.install();
    await bootSurface(page, 'settings', Promise.resolve());
    const resolvers: ((v: unknown) => void)[] = [];
    shell.answers.get_shortcuts = () => new Promise((r) => resolvers.push(r));
    for (let i = 0; i < 3; i += 1) shell.emit('shortcuts-changed');
    await until(() => resolvers.length === 3);
    const view = (label: string) => ({ ...initialShellState().shortcuts, pinned: [{ label }], entries: [{}] });
    resolvers[2](view('third'));
    resolvers[0](view('first'));
    resolvers[1](view('second'));
    await new Promise((r) => setTimeout(r, 5));
    expect(shellStore.getState().shortcuts.pinned[0].label).toBe('third');
  });

  it('announces a runtime failure once until the runtime recovers, and only the bar shows it', async () => {
    const shell = fakeShell('bar');
    shell.install();
    shell.answers.get_runtime_status = () => ({ state: 'failed' });
    await bootSurface(page, 'bar', Promise.resolve());
    const notices = () => shell.commands().filter((c) => c === 'show_notice').length;
    expect(notices()).toBe(0); // the loaded status gives none
    shell.emit('runtime-status', { state: 'failed' });
    shell.emit('runtime-status', { state: 'failed' });
    expect(notices()).toBe(1);
    shell.emit('runtime-status', { state: 'ready' });
    shell.emit('runtime-status', { state: 'failed' });
    expect(notices()).toBe(2);
    expect(shell.calls.find((c) => c.command === 'show_notice')?.args).toEqual({
      key: 'settings.system.runtimeFailedNotice',
      ttlMs: 3000,
    });
  });

  it('drops the tiles a plugin no longer declares and closes their open flyout', async () => {
    const shell = fakeShell('bar');
    shell.install();
    const plugin = (tiles: string[]) => ({ pluginId: 'p', name: 'P', tiles: tiles.map((id) => ({ id, name: id })) });
    shell.answers.get_plugins = () => [plugin(['a', 'b'])];
    shell.answers.get_plugin_ui = () => [
      { pluginId: 'p', tileId: 'b', target: 'tile', html: 'B' },
      { pluginId: 'p', tileId: 'b', target: 'popup', html: 'ignored' },
    ];
    await bootSurface(page, 'bar', Promise.resolve());
    expect(shellStore.getState().pluginUi).toEqual({ 'p/b/tile': 'B' });
    shellStore.setState({ openFlyout: 'plugin:p:b', flyoutMode: 'pinned' });
    shell.emit('plugin-added', plugin(['a']));
    expect(shellStore.getState().tiles.map((t) => t.id)).toEqual(['plugin:p:a']);
    expect(shellStore.getState()).toMatchObject({ pluginUi: {}, openFlyout: null });
  });

  it('takes popups only on the notifications page', async () => {
    const shell = fakeShell('notifications');
    shell.install();
    await bootSurface(page, 'notifications', Promise.resolve());
    shell.emit('plugin-ui', { pluginId: 'p', tileId: 't', target: 'tile', html: 'x' });
    shell.emit('plugin-ui', { pluginId: 'p', tileId: 't', target: 'popup', html: 'hi', ttlMs: 5000 });
    expect(shellStore.getState().pluginUi).toEqual({});
    expect(shellStore.getState().popupQueue.visible.map((e) => e.html)).toEqual(['hi']);
  });
});

describe('feature check', () => {
  const all = (missing: string[]) =>
    Object.fromEntries(
      ['invokerCommands', 'popover', 'dialog', 'has', 'fieldSizing', 'interpolateSize'].map((n) => [n, !missing.includes(n)]),
    );
  it('never names the two report-only features as missing', () => {
    expect(featureMessage({ ...all(['fieldSizing']) })).toBe('webview is MISSING: lightDark, oklch, colorMix, containerQueries, startingStyle, asyncClipboard, registeredProperty, dialogOpensFromInvoker, popoverOpensFromTrigger, detailsToggles');
  });
});
