import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import type { ThemeInfo } from '../model/design';
import { button, byLabel, press, setInputValue, settle } from '../pageTesting';
import { setTokens } from '../writes';
import { ThemesPage } from './ThemesPage';

let bridge: FakeBridge;
let page: MountedRoot;

const info = (name: string, source: 'bundled' | 'dropin'): ThemeInfo => ({
  name,
  source,
  active: name === 'default',
  colors: { accent: '#f1bf10', accent2: '#e07a10', surface: '#15121c', text: '#f5f2fa' },
});
const LIST = [info('default', 'bundled'), info('paper', 'bundled'), info('sunrise-glow', 'dropin')];

beforeEach(() => {
  shellStore.setState(initialShellState());
  bridge = installFakeBridge('settings', { list_themes: () => LIST });
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
  vi.useRealTimers();
});

async function typeName(text: string) {
  await page.render(<ThemesPage />);
  await settle();
  setInputValue(byLabel(page.container, 'Theme name'), text);
}

describe('theme library', () => {
  it.each([
    ['Sunset Mood!', 'sunset-mood', null],
    ['!!!', null, 'Use lowercase letters, digits, and dashes'],
    ['Paper', null, 'This name belongs to a built-in theme'],
  ])('a name typed as %j saves as %j', async (text, id, problem) => {
    bridge.answers.choose_settings_file = () => `/home/u/${id}.json`;
    bridge.answers.save_theme_copy = (args) => ({ themes: LIST, document: '{}', path: args?.path, fileError: null });
    await typeName(text);
    const save = button(page.container, 'Save theme…');
    expect(save.disabled).toBe(id === null);
    if (problem) expect(page.container.textContent).toContain(problem);
    if (!id) return;
    press(save);
    await settle();
    expect(bridge.argsOf('choose_settings_file')).toEqual([{ purpose: 'themeSave', suggested: `${id}.json` }]);
    expect(bridge.argsOf('save_theme_copy')).toEqual([{ name: id, overwrite: false, path: `/home/u/${id}.json` }]);
    expect(page.container.textContent).toContain(`Theme file saved: /home/u/${id}.json`);
    expect(byLabel(page.container, 'Theme name').value).toBe('');
  });

  it('flushes a pending token write before saving, and asks before overwriting a drop-in', async () => {
    bridge.answers.choose_settings_file = () => '/home/u/sunrise-glow.json';
    bridge.answers.save_theme_copy = () => ({ themes: LIST, document: '{}', path: '/home/u/sunrise-glow.json', fileError: null });
    await typeName('sunrise-glow');
    act(() => setTokens({ '--kv-accent': '#ff0000' }));
    press(button(page.container, 'Save theme…'));
    expect(page.container.textContent).toContain('A theme with this name exists. Overwrite it?');
    press(button(page.container, 'Overwrite'));
    await settle();
    await settle();
    expect(bridge.commands().filter((c) => c !== 'list_themes')).toEqual(['choose_settings_file', 'update_config', 'save_theme_copy']);
    expect(bridge.argsOf('update_config')).toEqual([{ path: 'appearance.tokens', value: { '--kv-accent': '#ff0000' } }]);
    expect(bridge.argsOf('save_theme_copy')[0]?.overwrite).toBe(true);
  });

  it('writes nothing when the file dialog is cancelled', async () => {
    bridge.answers.choose_settings_file = () => null;
    await typeName('fresh');
    press(button(page.container, 'Save theme…'));
    await settle();
    expect(bridge.commands()).not.toContain('save_theme_copy');
  });

  it('keeps the saved theme when only the external copy failed, and writes the same document again elsewhere', async () => {
    const paths = ['/mnt/ro/fresh.json', '/home/u/fresh.json'];
    bridge.answers.choose_settings_file = () => paths.shift();
    bridge.answers.save_theme_copy = () => ({
      themes: [...LIST, info('fresh', 'dropin')],
      document: '{"--kv-accent":"#123456"}',
      path: '/mnt/ro/fresh.json',
      fileError: 'cannot save theme copy /mnt/ro/fresh.json: read-only file system',
    });
    await typeName('fresh');
    press(button(page.container, 'Save theme…'));
    await settle();
    expect(page.container.textContent).toContain('Saved in korvel. The external file could not be saved:');
    expect(page.container.querySelectorAll('.settings-theme-card')).toHaveLength(4);
    press(button(page.container, 'Save file again…'));
    await settle();
    expect(bridge.argsOf('choose_settings_file')[1]).toEqual({ purpose: 'themeSave', suggested: 'fresh.json' });
    expect(bridge.argsOf('write_theme_copy')).toEqual([{ path: '/home/u/fresh.json', document: '{"--kv-accent":"#123456"}' }]);
    expect(page.container.textContent).toContain('Theme file saved: /home/u/fresh.json');
  });

  it('imports a dropped file under the id of its name, asking before it replaces a drop-in', async () => {
    bridge.answers.import_theme = () => LIST;
    // Dropped before the page has its list: the name is checked once the list is there.
    shellStore.getState().setThemeImportPath(' C:\\Themes\\Sunrise Glow.JSON ');
    await page.render(<ThemesPage />);
    await settle();
    expect(page.container.textContent).toContain('Overwrite the existing theme with this name?');
    press(button(page.container, 'Overwrite'));
    await settle();
    expect(bridge.argsOf('import_theme')).toEqual([{ path: 'C:\\Themes\\Sunrise Glow.JSON', overwrite: true }]);
    expect(bridge.argsOf('show_notice')).toEqual([{ key: 'settings.themes.imported', ttlMs: 3000 }]);
    expect(shellStore.getState().themeImportPath).toBeNull();
  });

  it('refuses to import over a built-in theme before sending anything', async () => {
    bridge.answers.choose_settings_file = () => '/home/u/Paper.json';
    await page.render(<ThemesPage />);
    await settle();
    press(button(page.container, 'Import theme…'));
    await settle();
    expect(page.container.textContent).toContain('This name belongs to a built-in theme');
    expect(bridge.commands()).not.toContain('import_theme');
  });

  it('marks a drop-in that would not import, and one nothing of which is read cannot be chosen', async () => {
    const broken = 'invalid theme document /home/u/.korvel/themes/broken.json: expected `,` or `}` at line 3 column 3';
    const refused = 'invalid theme document: token --kv-bar-bg: "#f4f2e" is not a colour';
    bridge.answers.list_themes = () => [
      info('default', 'bundled'),
      { ...info('broken', 'dropin'), problem: { message: broken, unreadable: true } },
      { ...info('faded', 'dropin'), problem: { message: refused, unreadable: false } },
    ];
    await page.render(<ThemesPage />);
    await settle();
    const cards = [...page.container.querySelectorAll<HTMLElement>('.settings-theme-card')];
    const alerts = cards.map((c) => c.querySelector('[role="alert"]')?.textContent ?? null);
    expect(alerts).toEqual([null, broken, refused]);
    const selects = cards.map((c) => c.querySelector<HTMLButtonElement>('.settings-theme-select')!);
    expect(selects.map((b) => b.disabled)).toEqual([false, true, false]);
    press(selects[2]);
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([{ path: 'theme', value: 'faded' }]);
  });

  it('deletes a drop-in only after its question, and selects a theme at once', async () => {
    bridge.answers.delete_theme = () => LIST.slice(0, 2);
    await page.render(<ThemesPage />);
    await settle();
    const cards = page.container.querySelectorAll('.settings-theme-card');
    expect([...cards].map((c) => c.querySelectorAll('.kv-btn--danger').length)).toEqual([0, 0, 1]);
    press(button(cards[2] as HTMLElement, 'Delete'));
    press(button(page.container, 'Delete'));
    await settle();
    expect(bridge.argsOf('delete_theme')).toEqual([{ name: 'sunrise-glow' }]);
    expect(page.container.querySelectorAll('.settings-theme-card')).toHaveLength(2);
    press(page.container.querySelectorAll<HTMLButtonElement>('.settings-theme-select')[1]);
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([{ path: 'theme', value: 'paper' }]);
  });

  it('applies a theme from anywhere on its card but its actions', async () => {
    await page.render(<ThemesPage />);
    await settle();
    const paper = page.container.querySelectorAll<HTMLElement>('.settings-theme-card')[1];
    press(paper.querySelector<HTMLElement>('.settings-mini')!);
    press(button(paper, 'Save file…'));
    await settle();
    expect(bridge.argsOf('update_config')).toEqual([{ path: 'theme', value: 'paper' }]);
  });

  it('drops the saved file’s line when that theme is deleted', async () => {
    bridge.answers.choose_settings_file = () => '/home/u/sunrise-glow.json';
    bridge.answers.save_theme_copy = () => ({ themes: LIST, document: '{}', path: '/home/u/sunrise-glow.json', fileError: null });
    bridge.answers.delete_theme = (args) => LIST.filter((t) => t.name !== args?.name);
    await typeName('Sunrise Glow');
    press(button(page.container, 'Save theme…'));
    press(button(page.container, 'Overwrite'));
    await settle();
    await settle();
    expect(page.container.textContent).toContain('Theme file saved: /home/u/sunrise-glow.json');
    const card = page.container.querySelectorAll<HTMLElement>('.settings-theme-card')[2];
    press(button(card, 'Delete'));
    press(button(page.container.querySelector('[data-confirm-row]')!, 'Delete'));
    await settle();
    expect(bridge.argsOf('delete_theme')).toEqual([{ name: 'sunrise-glow' }]);
    expect(page.container.textContent).not.toContain('Theme file saved:');
  });
});
