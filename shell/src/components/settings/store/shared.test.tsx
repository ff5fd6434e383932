import { afterEach, describe, expect, it } from 'vitest';
import { mountRoot, type MountedRoot } from '../../../testing/page';
import type { InstallProgress } from './model';
import { InstallProgressLine } from './shared';

let page: MountedRoot | undefined;
afterEach(() => page?.unmount());

describe('install progress line', () => {
  const MB = 1048576;
  it.each([
    ['downloading with a size', { phase: 'downloading', received: 1.25 * MB, total: 10 * MB }, 'en', 'Downloading…1.3 MB / 10 MB', '13'],
    ['downloading, size unknown', { phase: 'downloading', received: 3 * MB, total: null }, 'de', 'Downloading…3 MB', null],
    ['in the window language', { phase: 'downloading', received: 1.5 * MB, total: 2 * MB }, 'de', 'Downloading…1,5 MB / 2 MB', '75'],
    ['a ZIP install starting', { phase: 'starting', received: 0, total: null }, 'en', 'Starting the plugin…', null],
  ] as const)('%s', async (_, step, language, text, share) => {
    page = mountRoot();
    const progress = { kind: 'plugin', id: 'clock', ...step } as InstallProgress;
    await page.render(<InstallProgressLine progress={progress} language={language} />);
    expect(page.container.textContent).toBe(text);
    const bar = page.container.querySelector('[role="progressbar"]');
    expect(bar?.getAttribute('aria-valuenow') ?? null).toBe(share);
  });

  it('shows no bar once done', async () => {
    page = mountRoot();
    await page.render(<InstallProgressLine progress={{ kind: 'plugin', id: 'clock', phase: 'done', received: 0, total: null }} language="en" />);
    expect(page.container.textContent).toBe('Done.');
    expect(page.container.querySelector('[role="progressbar"]')).toBeNull();
  });
});
