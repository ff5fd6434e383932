import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { countLiveBatch, probeCounters, startMemoryProbe, suppressLiveState, trackPluginHost } from './probe';
import { installFakeBridge, type FakeBridge } from '../testing/page';

let bridge: FakeBridge;
const samples = () =>
  bridge
    .logLines()
    .filter((line) => line.message === 'memory probe shell sample')
    .map((line) => line.fields as Record<string, unknown>);

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge('bar');
});
afterEach(() => {
  startMemoryProbe(undefined, 'bar');
  vi.useRealTimers();
});

describe('memory probe', () => {
  it('counts nothing while off', () => {
    startMemoryProbe(undefined, 'bar');
    countLiveBatch();
    expect(probeCounters().liveBatches).toBe(0);
    expect(trackPluginHost({ pluginId: 'p', tileId: 't', target: 'tile', htmlUnits: 1 })).toBeUndefined();
  });

  it('samples every 31 s with the counts of that period only', () => {
    startMemoryProbe('observe', 'bar');
    countLiveBatch();
    vi.advanceTimersByTime(31000);
    countLiveBatch();
    countLiveBatch();
    vi.advanceTimersByTime(31000);
    expect(samples().map((f) => [f.liveBatches, f.elapsedMs, f.session])).toEqual([
      [1, 31000, expect.any(Number)],
      [2, 31000, expect.any(Number)],
    ]);
  });

  it('drops live state only in no-state mode after 30 s', () => {
    startMemoryProbe('no-state', 'bar');
    vi.advanceTimersByTime(10000);
    expect(suppressLiveState()).toBe(false);
    vi.advanceTimersByTime(30000);
    expect(suppressLiveState()).toBe(true);
    expect(probeCounters().suppressedStateUpdates).toBe(1);
  });

  it('logs a host that mounted and cleaned up, and nothing for one never mounted', () => {
    startMemoryProbe('observe', 'bar');
    const quiet = trackPluginHost({ pluginId: 'p', tileId: 'a', target: 'tile', htmlUnits: 3 })!;
    quiet.cleanup();
    const host = trackPluginHost({ pluginId: 'p', tileId: 'b', target: 'tile', htmlUnits: 3 })!;
    host.mounted(document, false);
    host.cleanup();
    host.cleanup();
    const phases = bridge.logs().filter((m) => m.startsWith('memory probe host'));
    expect(phases).toEqual(['memory probe host mounted', 'memory probe host cleanup']);
    expect(probeCounters()).toMatchObject({ hostMounts: 1, hostCleanups: 1 });
  });
});
