import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../state/store';
import type { UiState } from '../../state/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../testing/page';
import { createSettingsWriter, writeNow } from './writes';

interface Deferred {
  path: string;
  value: unknown;
  resolve(): void;
  reject(error: Error): void;
}

// A writer whose sends wait until the test settles them, in any order.
function writerWithManualSends() {
  const sent: Deferred[] = [];
  const reported: unknown[] = [];
  const restored: string[] = [];
  const writer = createSettingsWriter({
    send: (path, value) =>
      new Promise<void>((resolve, reject) => {
        sent.push({ path, value, resolve, reject });
      }),
    report: (error) => reported.push(error),
    restore: (path) => restored.push(path),
  });
  return { writer, sent, reported, restored };
}

const flushMicrotasks = () => new Promise<void>((resolve) => queueMicrotask(resolve)).then(() => Promise.resolve());

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('settings writer', () => {
  it('sends only the last of many delayed values, 300 ms after it, and writes now at once', async () => {
    const { writer, sent } = writerWithManualSends();
    for (let margin = 0; margin < 20; margin += 2) {
      writer.writeLater('layout.margin', margin);
      await vi.advanceTimersByTimeAsync(20);
    }
    void writer.writeNow('popups.enabled', false);
    await flushMicrotasks();
    expect(sent.map((s) => s.path)).toEqual(['popups.enabled']);
    // The last value came at 180 ms and the clock stands at 200 ms.
    await vi.advanceTimersByTimeAsync(279);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.map((s) => [s.path, s.value])).toEqual([
      ['popups.enabled', false],
      ['layout.margin', 18],
    ]);
  });

  it('lets write now and write lists replace a pending delayed write of the same path', async () => {
    const { writer, sent } = writerWithManualSends();
    writer.writeLater('layout.margin', 30);
    void writer.writeNow('layout.margin', 12);
    writer.writeLater('mcp.port', 9000);
    const list = writer.writeList([{ path: 'mcp.port', value: 7627 }]);
    await flushMicrotasks();
    sent[1].resolve();
    await list;
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent.map((s) => [s.path, s.value])).toEqual([
      ['layout.margin', 12],
      ['mcp.port', 7627],
    ]);
  });

  it('flushes pending writes only after every write already on its way has settled', async () => {
    const { writer, sent } = writerWithManualSends();
    void writer.writeNow('theme', 'paper');
    writer.writeLater('appearance.tokens', { '--kv-accent': '#ff0000' });
    writer.writeLater('layout.margin', 20);
    let flushed = false;
    const flush = writer.flush().then(() => {
      flushed = true;
    });
    await flushMicrotasks();
    expect(sent.map((s) => s.path)).toEqual(['theme']);
    expect(writer.pendingPaths()).toEqual([]);
    sent[0].resolve();
    await flushMicrotasks();
    await flushMicrotasks();
    expect(sent.map((s) => s.path)).toEqual(['theme', 'appearance.tokens']);
    sent[1].resolve();
    await flushMicrotasks();
    await flushMicrotasks();
    expect(sent.map((s) => s.path)).toEqual(['theme', 'appearance.tokens', 'layout.margin']);
    expect(flushed).toBe(false);
    sent[2].resolve();
    await flush;
    // The timers were cancelled: nothing more goes out later.
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(3);
  });

  it('ends a write list at its first failure and hands the failure to the caller', async () => {
    const { writer, sent, reported, restored } = writerWithManualSends();
    const list = writer.writeList([
      { path: 'layout.position', value: 'bottom' },
      { path: 'layout.variant', value: 'grid' },
      { path: 'layout.width', value: 'auto' },
    ]);
    await flushMicrotasks();
    sent[0].resolve();
    await flushMicrotasks();
    await flushMicrotasks();
    sent[1].reject(new Error('bad variant'));
    await expect(list).rejects.toThrow('bad variant');
    expect(sent.map((s) => s.path)).toEqual(['layout.position', 'layout.variant']);
    expect(reported).toEqual([]);
    expect(restored).toEqual(['layout.variant']);
  });
});

describe('a failed settings write', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    shellStore.setState(initialShellState());
  });
  afterEach(() => removeFakeBridge());

  it('puts the stored section back into the store and reports the failure', async () => {
    vi.useRealTimers();
    const stored = initialShellState();
    bridge = installFakeBridge('settings', {
      update_config: () => {
        throw new Error('cannot save settings: disk full');
      },
      get_ui_state: () =>
        ({
          layout: { ...stored.layout, margin: 24 },
          appearance: stored.appearance,
        }) as unknown as UiState,
    });
    const s = shellStore.getState();
    s.setLayout({ ...s.layout, margin: 40 });
    await writeNow('layout.margin', 40);
    await vi.waitFor(() => expect(shellStore.getState().layout.margin).toBe(24));
    expect(bridge.commands()).toEqual(['update_config', 'get_ui_state']);
    expect(bridge.logs().join('\n')).toContain('disk full');
  });
});
