import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  bestOnColor,
  contrastRatio,
  improvedOnColor,
  parseColor,
  sameColor,
  toHexColor,
  worstContrast,
} from './color';
import { createThemeEngine, defaultThemeDocument, defaultThemeTokens, splitThemeDocument, type ThemeEngine } from './tokens';
import { createWebFonts } from './fonts';
import { pluginAccentStyle, tileAccentTokens } from './accent';

const root = () => document.documentElement.style;

describe('colour parsing and contrast', () => {
  it.each([
    ['#fff', [255, 255, 255]],
    ['#ffffff80', [255, 255, 255]], // alpha ignored
    [' RGB(10, 20, 30) ', [10, 20, 30]],
    ['rgba(300 20 30 / 0.5)', [300, 20, 30]], // clamped only when used
    ['#12345', null],
    ['rgb(1, 2)', null],
  ])('parseColor(%j)', (text, expected) => {
    expect(parseColor(text)).toEqual(expected);
  });

  it('writes hex, compares colours and picks the better foreground', () => {
    expect(toHexColor('rgb(300, -4, 15.6)')).toBe('#ff0010');
    expect(sameColor('#FFF', 'rgb(255,255,255)')).toBe(true);
    expect(contrastRatio([0, 0, 0], [255, 255, 255])).toBeCloseTo(21, 5);
    expect(bestOnColor(['#767676'])).toBe('#ffffff'); // 4.54 vs 4.43
    expect(bestOnColor(['#777777'])).toBe('#09060f'); // 4.48 vs 4.49: the better one still wins
    expect(worstContrast([], '#fff')).toBeNull();
    expect(worstContrast(['#fff', 'nonsense('], '#000')).toBeNull();
  });

  it('keeps a foreground that already reads well and replaces one that does not', () => {
    expect(improvedOnColor(['#f1bf10', '#d9a90c'], '#1a1500')).toBeNull();
    expect(improvedOnColor(['#f1bf10', '#d9a90c'], '#ffffff')).toBe('#09060f');
    expect(improvedOnColor(['#000000'], '#09060f')).toBe('#ffffff');
    expect(improvedOnColor(['#777777'], '#09060f')).toBeNull(); // already the best candidate
  });
});

describe('theme-token application', () => {
  let engine: ThemeEngine;
  beforeEach(() => {
    // These themes name system fonts only, so the engine never asks for a catalog font.
    engine = createThemeEngine(createWebFonts(() => Promise.reject(new Error('no font catalog here')), () => {}));
    document.documentElement.removeAttribute('style');
  });

  it('splits the default document into its 111 tokens and its settings block', () => {
    const { tokens, settings } = splitThemeDocument(defaultThemeDocument);
    expect(Object.keys(defaultThemeDocument)).toHaveLength(112);
    expect(Object.keys(tokens)).toHaveLength(111);
    expect(Object.keys(tokens)).toEqual([...Object.keys(tokens)].sort());
    expect(Object.keys(settings)).toHaveLength(24);
    expect(splitThemeDocument({ '--a': 'x', b: 'y', '--n': 3, settings: [1] })).toEqual({
      tokens: { '--a': 'x' },
      settings: {},
    });
  });

  it('puts exactly the default tokens on the root, with no derived change', () => {
    engine.applyThemeTokens(defaultThemeTokens);
    const names = Array.from(root()).filter((n) => n.startsWith('--'));
    expect(names.sort()).toEqual(Object.keys(defaultThemeTokens).sort());
    expect(root().getPropertyValue('--kv-on-accent')).toBe('#1a1500');
  });

  it('lets overrides win, removes what is no longer wanted and leaves foreign properties alone', () => {
    root().setProperty('--kv-work-area-width', '1512px');
    engine.applyThemeTokens({ '--kv-bar-bg': '#000000', '--kv-text': '#eeeeee', '--ext-thing': '1' });
    engine.applyAppearanceTokens({ '--kv-bar-bg': '#111111' });
    expect(root().getPropertyValue('--kv-bar-bg')).toBe('#111111');
    expect(root().getPropertyValue('--ext-thing')).toBe('1');
    engine.applyThemeTokens({ '--kv-bar-bg': '#000000', '--kv-text': '#eeeeee' });
    expect(root().getPropertyValue('--ext-thing')).toBe('');
    engine.applyAppearanceTokens({});
    expect(root().getPropertyValue('--kv-bar-bg')).toBe('#000000');
    expect(root().getPropertyValue('--kv-work-area-width')).toBe('1512px');
  });

  it('derives on-accent and text colours, but never replaces a text colour the user set', () => {
    engine.applyThemeTokens({
      '--kv-accent': '#f1bf10',
      '--kv-accent-2': '#d9a90c',
      '--kv-on-accent': '#ffffff',
      '--kv-bar-bg': '#ffffff',
      '--kv-text': '#ffffff',
    });
    expect(root().getPropertyValue('--kv-on-accent')).toBe('#09060f');
    expect(root().getPropertyValue('--kv-text')).toBe('#09060f');
    engine.applyAppearanceTokens({ '--kv-text': '#ffffff' });
    expect(root().getPropertyValue('--kv-text')).toBe('#ffffff');
  });

  it('writes nothing when a pass brings no change', () => {
    engine.applyThemeTokens(defaultThemeTokens);
    const spy = vi.spyOn(CSSStyleDeclaration.prototype, 'setProperty');
    engine.applyAppearanceTokens({});
    expect(spy).not.toHaveBeenCalled();
    spy.mockRestore();
  });
});

describe('per-tile accent', () => {
  it('builds the accent family of a tile and lets only the plugin mode use it', () => {
    const tokens = tileAccentTokens({ accent: '#2f5fa8' });
    expect(tokens).toMatchObject({
      '--kv-accent': '#2f5fa8',
      '--kv-accent-2': '#2f5fa8',
      '--kv-on-accent': '#ffffff',
    });
    expect(tileAccentTokens({ accent: '' })).toBeUndefined();
    expect(tileAccentTokens({ accent: '#2f5fa8', accentFg: '#ffffff' })?.['--kv-on-accent']).toBe('#ffffff');
    expect(pluginAccentStyle('theme', tokens)).toBeUndefined();
    expect(pluginAccentStyle('plugin', tokens)).toBe(tokens);
  });
});
