import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/page';
import { pinDroppedPaths } from './services';

describe('dropped files', () => {
  afterEach(() => removeFakeBridge());

  it('pins every path in order and shows one notice when any of them failed', async () => {
    const cases: [string, string[], string[], boolean][] = [
      ['all pinned', ['/a', '/b'], [], false],
      ['one fails, the rest still pinned', ['/a', '/b', '/c'], ['/a'], true],
      ['all fail, still one notice', ['/a', '/b'], ['/a', '/b'], true],
      ['nothing dropped', [], [], false],
    ];
    for (const [name, paths, failing, notice] of cases) {
      const bridge = installFakeBridge('bar', {
        pin_shortcut: (args) => (failing.includes(String(args?.path)) ? Promise.reject('not a file') : null),
      });
      await pinDroppedPaths(paths);
      expect(bridge.argsOf('pin_shortcut'), name).toEqual(paths.map((path) => ({ path })));
      expect(bridge.argsOf('show_notice'), name).toEqual(notice ? [{ key: 'shortcuts.dropFailed', ttlMs: 3000 }] : []);
      removeFakeBridge();
    }
  });
});
