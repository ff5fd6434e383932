import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../../state/store';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../../testing/page';
import type { ThemeInfo } from '../model/design';
import { button, byLabel, deferred, press, setInputValue, settle } from '../pageTesting';
import { ColorsPage } from './ColorsPage';

let bridge: FakeBridge;
let page: MountedRoot;

const info = (name: string, colors: ThemeInfo['colors']): ThemeInfo => ({ name, source: 'bundled', active: name === 'default', colors });
const LIST = [
  info('default', { accent: '#f1bf10', accent2: '#e07a10', surface: '#15121c', text: '#f5f2fa' }),
  info('paper', { accent: '#c2410c', accent2: '#9a3412', surface: '#f6f3ec', text: '#2b2620' }),
  info('terminal', { accent: '#39d353', accent2: '#26a641', surface: '#0b0f0c', text: '#c9f7d3' }),
];
const tokens = () => shellStore.getState().appearance.tokens;
const setStoreTokens = (t: Record<string, string>) =>
  shellStore.getState().setAppearance({ ...shellStore.getState().appearance, tokens: t });

beforeEach(() => {
  shellStore.setState(initialShellState());
  bridge = installFakeBridge('settings', {
    list_themes: () => LIST,
    font_list: () => [{ id: 'system:DejaVu Sans', family: 'DejaVu Sans', source: 'system', category: 'sans-serif', monospaced: false, cached: false }],
  });
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
  vi.useRealTimers();
});

async function open() {
  await page.render(<ColorsPage />);
  await settle();
}

describe('colour controls', () => {
  it('applies six hex digits at once in lower case and refuses an unfinished entry on leaving', async () => {
    await open();
    const hex = byLabel(page.container, 'Accent: Hex value');
    setInputValue(hex, 'ABCDEF');
    expect(tokens()['--kv-accent']).toBe('#abcdef');
    expect(tokens()['--kv-accent-gradient']).toBe('linear-gradient(135deg, var(--kv-accent), var(--kv-accent-2))');
    setInputValue(hex, '#12');
    act(() => hex.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(page.container.textContent).toContain('Enter a color as #RRGGBB.');
    expect(tokens()['--kv-accent']).toBe('#abcdef');
  });

  it('keeps the gradient when the accent is reset while the second accent is overridden', async () => {
    setStoreTokens({ '--kv-accent': '#111111', '--kv-accent-2': '#222222', '--kv-accent-gradient': 'g', '--kv-accent-glow': 'x' });
    await open();
    const toolbar = byLabel(page.container, 'Accent: Colour options');
    press(button(toolbar, 'From the theme'));
    expect(tokens()).toEqual({ '--kv-accent-2': '#222222', '--kv-accent-gradient': 'g' });
    press(button(byLabel(page.container, 'Second accent: Colour options'), 'From the theme'));
    expect(tokens()).toEqual({});
  });

  it('offers the other themes as presets and moves between options with the keyboard', async () => {
    await open();
    const toolbar = byLabel<HTMLDivElement>(page.container, 'Background: Colour options');
    const options = [...toolbar.querySelectorAll('button')].map((b) => b.textContent || b.getAttribute('aria-label'));
    expect(options).toEqual(['From the theme', 'Paper', 'Terminal', 'Custom colour']);
    const buttons = toolbar.querySelectorAll('button');
    act(() => buttons[0].focus());
    const key = (k: string) => act(() => toolbar.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
    key('ArrowRight');
    expect(document.activeElement).toBe(buttons[1]);
    key('End');
    expect(document.activeElement).toBe(buttons[3]);
    key('ArrowRight');
    expect(document.activeElement).toBe(buttons[0]);
    press(buttons[2]);
    expect(tokens()['--kv-bar-bg']).toBe('#0b0f0c');
    expect(tokens()['--kv-surface-2']).toBe('color-mix(in srgb, var(--kv-bar-bg) 91%, var(--kv-text) 9%)');
  });

  it('warns about a text override below 4.5:1 but not about the automatic text', async () => {
    await open();
    const warning = 'This text color is below the recommended 4.5:1 contrast.';
    expect(page.container.textContent).not.toContain(warning);
    setInputValue(byLabel(page.container, 'Text: Hex value'), '#222222');
    expect(page.container.textContent).toContain(warning);
  });
});

describe('font controls', () => {
  it('drops a Google font that finishes after the theme changed', async () => {
    const download = deferred<{ id: string; family: string; faces: [] }>();
    bridge.answers.ensure_google_font = () => download.promise;
    bridge.answers.font_list = (args) =>
      args?.source === 'google'
        ? [{ id: 'noto-sans', family: 'Noto Sans', source: 'google', category: 'sans-serif', monospaced: false, cached: false }]
        : [];
    await open();
    const sans = page.container.querySelector<HTMLElement>('[data-slot="sans"]')!;
    press(button(sans, 'Change'));
    await settle();
    press(button(sans, 'Google Fonts'));
    await settle();
    press(sans.querySelector<HTMLButtonElement>('.settings-font-option')!);
    act(() => shellStore.getState().setTheme('paper'));
    download.resolve({ id: 'noto-sans', family: 'Noto Sans', faces: [] });
    await settle();
    expect(tokens()).toEqual({});
  });

  it('writes a system font as its quoted stack with its source', async () => {
    await open();
    const sans = page.container.querySelector<HTMLElement>('[data-slot="sans"]')!;
    press(button(sans, 'Change'));
    await settle();
    press(sans.querySelector<HTMLButtonElement>('.settings-font-option')!);
    expect(tokens()).toEqual({ '--kv-font-sans': '"DejaVu Sans", sans-serif', '--kv-font-sans-source': 'system' });
    expect(bridge.argsOf('font_list')).toContainEqual({ source: 'system', limit: 100 });
  });
});
