import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createShellLog, errorText, type LogLine } from './log';

const send = vi.fn<(line: LogLine) => Promise<unknown>>();
const sent = () => send.mock.calls.map(([line]) => line);

beforeEach(() => {
  send.mockReset();
  send.mockResolvedValue(null);
});

describe('page log', () => {
  it('de-duplicates per plugin, level and message for 30 s', () => {
    let t = 1000;
    const { log } = createShellLog(send, () => t);
    log('warn', 'same');
    t += 29000;
    log('warn', 'same');
    log('warn', 'same', { pluginId: 'other' });
    log('warn', 'same', { deduplicate: false });
    t += 1000;
    log('warn', 'same');
    expect(sent().map((line) => line.pluginId)).toEqual([null, 'other', null, null]);
    expect(send).toHaveBeenCalledWith({ level: 'warn', message: 'same', fields: null, pluginId: null });
  });

  it('keeps sending after one failed send', async () => {
    const { log } = createShellLog(send, () => 0);
    send.mockRejectedValueOnce('native side restarting');
    log('info', 'first');
    await Promise.resolve();
    await Promise.resolve();
    log('info', 'second');
    expect(sent().map((line) => line.message)).toEqual(['first', 'second']);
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
    const { installErrorHooks, reportFailure } = createShellLog(send, () => 0);
    installErrorHooks(window);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    reportFailure('monitor selection is not initialized');
    spy.mockRestore();
    const messages = sent().map((line) => line.message);
    expect(messages).toEqual(['monitor selection is not initialized']);
  });
});
