import { beforeEach, describe, expect, it, vi } from 'vitest';
import { errorText, installErrorHooks, reportFailure, resetShellLog, setLogClock, shellLog } from './log';

const invoke = vi.fn();

beforeEach(() => {
  resetShellLog();
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  window.__KORVEL_INTERNALS__ = { label: 'bar', invoke, listen: () => () => {} };
});

describe('page log', () => {
  it('de-duplicates per plugin, level and message for 30 s', () => {
    let t = 1000;
    setLogClock(() => t);
    shellLog('warn', 'same');
    t += 29000;
    shellLog('warn', 'same');
    shellLog('warn', 'same', { pluginId: 'other' });
    shellLog('warn', 'same', { deduplicate: false });
    t += 1000;
    shellLog('warn', 'same');
    expect(invoke.mock.calls.map((c) => c[1].pluginId)).toEqual([null, 'other', null, null]);
    expect(invoke).toHaveBeenCalledWith('ui_log', { level: 'warn', message: 'same', fields: null, pluginId: null });
  });

  it('keeps sending after one failed send', async () => {
    setLogClock(() => 0);
    invoke.mockRejectedValueOnce('native side restarting');
    shellLog('info', 'first');
    await Promise.resolve();
    await Promise.resolve();
    shellLog('info', 'second');
    expect(invoke.mock.calls.map((c) => c[1].message)).toEqual(['first', 'second']);
  });

  it.each([
    ['a string', 'boom', 'boom'],
    ['an object', { a: 1 }, '{"a":1}'],
    ['undefined', undefined, 'undefined'],
  ])('errorText of %s', (_name, value, text) => {
    expect(errorText(value)).toBe(text);
  });

  it('turns errors and unprintable values into text', () => {
    const error = new TypeError('bad');
    error.stack = undefined;
    expect(errorText(error)).toBe('TypeError: bad');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(errorText(cyclic)).toBe('[object Object]');
    const hostile = { toJSON() { throw new Error('x'); }, toString() { throw new Error('y'); } };
    expect(errorText(hostile)).toBe('[unprintable thrown value]');
  });

  it('sends one line for a reported failure when the error hooks are installed', () => {
    setLogClock(() => 0);
    installErrorHooks(window);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    reportFailure('monitor selection is not initialized');
    spy.mockRestore();
    const messages = invoke.mock.calls.map((c) => c[1].message);
    expect(messages).toEqual(['monitor selection is not initialized']);
  });
});
