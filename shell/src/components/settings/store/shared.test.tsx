import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { mountRoot, type MountedRoot } from '../../../testing/page';
import { press } from '../pageTesting';
import type { InstallProgress } from './model';
import { InstallProgressLine, UpdateLink } from './shared';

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

describe('update link', () => {
  const update = { fromVersion: '1.1.0', toVersion: '1.2.0', contentChanged: false };

  it('shows only while the update list holds the item, and opens its store entry', async () => {
    shellStore.setState(initialShellState());
    page = mountRoot();
    await page.render(
      <>
        <UpdateLink kind="plugin" id="clock" />
        <UpdateLink kind="theme" id="clock" compact />
      </>,
    );
    expect(page.container.querySelector('button')).toBeNull();
    const themed = { kind: 'theme', id: 'clock', name: 'Clock', update: { ...update, contentChanged: true } } as const;
    act(() => shellStore.getState().setCommunityUpdates([{ kind: 'plugin', id: 'clock', name: 'Clock', update }, themed]));
    const [full, compact] = [...page.container.querySelectorAll('button')];
    expect(full.getAttribute('aria-label')).toBe('Clock: Update available · 1.1.0 → 1.2.0');
    expect(full.textContent).toBe('Update available · 1.1.0 → 1.2.0');
    // The compact form keeps the whole text in its label, and shows only the dot.
    expect(compact.getAttribute('aria-label')).toBe('Clock: Content changed · 1.1.0 → 1.2.0');
    expect(compact.textContent).toBe('');
    press(compact);
    expect(shellStore.getState()).toMatchObject({ settingsGroup: 'design/themes', settingsStoreEntry: { kind: 'theme', id: 'clock' } });
    act(() => shellStore.getState().setCommunityUpdates([]));
    expect(page.container.querySelector('button')).toBeNull();
  });
});
