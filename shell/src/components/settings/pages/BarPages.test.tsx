import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import { button, byLabel, deferred, press, setInputValue, settle, type Deferred } from '../pageTesting';
import { BehaviorPage, LayoutPage, monitorChoice, monitorOptions, type MonitorState } from './BarPages';

let bridge: FakeBridge;
let page: MountedRoot;

const monitor = (id: string, primary = false) => ({ id, label: id.toUpperCase(), width: 1920, height: 1080, scaleFactor: 1, primary });
const writes = () => bridge.argsOf('update_config').map((a) => [a?.path, a?.value]);

beforeEach(() => {
  shellStore.setState(initialShellState());
  bridge = installFakeBridge('settings', { get_reservation_status: () => 'ready' });
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('display choice', () => {
  const state: MonitorState = { monitors: [monitor('dp-1', true), monitor('hdmi-1')], effectiveId: 'dp-1', preferredConnected: false };

  it('lists the connected monitors and, when the preferred one is missing, its entry and the warning', () => {
    expect(monitorOptions(state, null)).toEqual({
      options: [
        { value: '', text: 'Automatic (system primary monitor)' },
        { value: 'dp-1', text: 'DP-1 — 1920×1080 (Primary display)' },
        { value: 'hdmi-1', text: 'HDMI-1 — 1920×1080' },
      ],
      disconnected: false,
    });
    const missing = monitorOptions(state, { id: 'dp-2', label: 'Dell' });
    expect(missing.disconnected).toBe(true);
    expect(missing.options.at(-1)).toEqual({ value: 'dp-2', text: 'Dell (Not connected)' });
    // The disconnected entry and the automatic one both write null.
    expect(monitorChoice(state, 'dp-2')).toBeNull();
    expect(monitorChoice(state, '')).toBeNull();
    expect(monitorChoice(state, 'hdmi-1')).toEqual({ id: 'hdmi-1', label: 'HDMI-1' });
  });

  it('uses only the answer of the newest request', async () => {
    const answers: Deferred<MonitorState>[] = [];
    bridge.answers.get_monitor_state = () => {
      const d = deferred<MonitorState>();
      answers.push(d);
      return d.promise;
    };
    await page.render(<LayoutPage />);
    act(() => bridge.emit('monitors-changed', null));
    expect(answers).toHaveLength(2);
    answers[1].resolve({ monitors: [monitor('new')], effectiveId: 'new', preferredConnected: true });
    await settle();
    answers[0].resolve({ monitors: [monitor('old')], effectiveId: 'old', preferredConnected: true });
    await settle();
    const options = [...byLabel<HTMLSelectElement>(page.container, 'Display').options].map((o) => o.value);
    expect(options).toEqual(['', 'new']);
  });
});

describe('layout page', () => {
  it('writes ten margin values as one write after 300 ms, and a switch at once', async () => {
    vi.useFakeTimers();
    shellStore.getState().setLayout({ ...shellStore.getState().layout, width: 'full' });
    await page.render(<LayoutPage />);
    const margin = byLabel(page.container, 'Edge margin');
    for (let value = 2; value <= 20; value += 2) setInputValue(margin, String(value));
    expect(shellStore.getState().layout.margin).toBe(20);
    press(byLabel(page.container, 'Limit full width'));
    await act(async () => {});
    expect(writes()).toEqual([['layout.maxWidth', 1200]]);
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(writes()).toEqual([
      ['layout.maxWidth', 1200],
      ['layout.margin', 20],
    ]);
  });

  it('reads and writes the size tokens in rem and holds the width limit to its range', async () => {
    vi.useFakeTimers();
    const s = shellStore.getState();
    s.setLayout({ ...s.layout, width: 'full', maxWidth: 150 });
    s.setAppearance({ ...s.appearance, tokens: { '--kv-bar-pad-y': '0.5rem', '--kv-scale': '1.1' } });
    await page.render(<LayoutPage />);
    const value = (label: string) => byLabel(page.container, label).parentElement!.querySelector('output')!.textContent;
    expect(value('Vertical whitespace')).toBe('8px');
    expect(value('Overall size')).toBe('110%');
    expect(value('Maximum width')).toBe('400px');
    setInputValue(byLabel(page.container, 'Vertical whitespace'), '20');
    setInputValue(byLabel(page.container, 'Overall size'), '105');
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(writes()).toEqual([
      ['appearance.tokens', { '--kv-bar-pad-y': '1.25rem', '--kv-scale': '1.05', '--kv-bar-height': '5rem' }],
    ]);
  });

  it('keeps the primary-zone choice in the page but inert while the variant is split', async () => {
    await page.render(<LayoutPage />);
    const zone = byLabel(page.container, 'Primary zone').closest('.settings-reveal')!;
    expect(zone.hasAttribute('inert')).toBe(true);
    act(() => shellStore.getState().setLayout({ ...shellStore.getState().layout, variant: 'rows' }));
    expect(zone.hasAttribute('inert')).toBe(false);
  });

  it('resets as one ordered list that drops only the size tokens', async () => {
    const s = shellStore.getState();
    s.setAppearance({
      ...s.appearance,
      tokens: { '--kv-scale': '1.2', '--kv-bar-pad-y': '0.5rem', '--kv-bar-height': '3.5rem', '--kv-accent': '#ff0000', '--kv-font-sans': 'serif' },
    });
    await page.render(<LayoutPage />);
    press(button(page.container, 'Reset to defaults'));
    await vi.waitFor(() => expect(writes()).toHaveLength(9));
    expect(writes().map(([path]) => path)).toEqual([
      'layout.monitor',
      'layout.position',
      'layout.variant',
      'layout.dividerRatio',
      'layout.primaryZone',
      'layout.width',
      'layout.margin',
      'layout.maxWidth',
      'appearance.tokens',
    ]);
    expect(writes()[8][1]).toEqual({ '--kv-accent': '#ff0000', '--kv-font-sans': 'serif' });
  });
});

describe('screen reservation row', () => {
  it('shows while reserving and the window manager needs asking, and goes with float', async () => {
    bridge.answers.get_reservation_status = () => 'permissionRequired';
    bridge.answers.request_reservation_access = () => 'ready';
    await page.render(<BehaviorPage />);
    await settle();
    expect(page.container.textContent).toContain('Screen reservation');
    act(() => shellStore.getState().setLayout({ ...shellStore.getState().layout, behavior: 'float' }));
    expect(page.container.textContent).not.toContain('Screen reservation');
    act(() => shellStore.getState().setLayout({ ...shellStore.getState().layout, behavior: 'reserve' }));
    press(button(page.container, 'Check again'));
    await settle();
    expect(page.container.textContent).not.toContain('Screen reservation');
  });

  it('shows the failure even when no reservation is needed, and asks again on focus', async () => {
    let calls = 0;
    bridge.answers.get_reservation_status = () => {
      calls += 1;
      if (calls === 1) throw new Error('no window manager');
      return 'ready';
    };
    await page.render(<BehaviorPage />);
    await settle();
    expect(page.container.textContent).toContain('Could not ask the window manager. Please try again.');
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await settle();
    expect(calls).toBe(2);
    expect(page.container.textContent).not.toContain('Screen reservation');
  });
});
