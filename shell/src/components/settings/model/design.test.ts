import { describe, expect, it } from 'vitest';
import { accentPairContrast, automaticTextColor, colorPresets, currentFont, listHasFamily, parseHexInput, type ThemeInfo } from './design';

const theme = (name: string, colors: ThemeInfo['colors'], extra: Partial<ThemeInfo> = {}): ThemeInfo => ({
  name,
  source: 'bundled',
  active: false,
  colors,
  ...extra,
});

describe('design model', () => {
  it.each([
    ['#A1B2C3', '#a1b2c3'],
    ['A1B2C3', '#a1b2c3'],
    ['  #abcdef ', '#abcdef'],
    ['#abc', null],
    ['#abcdeg', null],
    ['##abcdef', null],
    ['', null],
  ])('hex entry %j gives %j', (text, color) => {
    expect(parseHexInput(text)).toBe(color);
  });

  it('takes each preset colour once by its RGB value, in list order, without the active theme', () => {
    const themes = [
      theme('default', { accent: '#f1bf10' }),
      theme('paper', { accent: '#FFFFFF' }),
      theme('snow', { accent: 'rgb(255, 255, 255)' }),
      theme('dusk', { accent: '  ' }),
      theme('terminal', { accent: '#39d353' }),
      theme('mint', { accent: '#39D353' }, { meta: { name: 'Fresh Mint' } }),
    ];
    expect(colorPresets(themes, 'accent', 'default')).toEqual([
      { color: '#FFFFFF', name: 'Paper' },
      { color: '#39d353', name: 'Terminal' },
    ]);
  });

  it.each([
    // white on both accents reads well
    ['#1d4ed8', '#7c3aed', '#ffffff', 5.7, false],
    // near-black wins on two light accents
    ['#fde047', '#a3e635', '#09060f', 13.3, false],
    // one light and one dark accent: nothing reaches 4.5
    ['#ffffff', '#000000', '#09060f', 1.04, true],
  ])('the accent pair %s / %s is best read in %s at %s:1', (a, b, foreground, ratio, warn) => {
    const pair = accentPairContrast(a, b)!;
    expect(pair.foreground).toBe(foreground);
    expect(pair.ratio).toBeCloseTo(ratio, 1);
    expect(pair.warn).toBe(warn);
  });

  it('gives no pair contrast for a colour that does not resolve', () => {
    expect(accentPairContrast('#123456', 'not-a-colour')).toBeNull();
  });

  it('keeps the theme text when it reads well on the bar, else picks the better of white and near-black', () => {
    expect(automaticTextColor('#eeeeee', '#101010')).toBe('#eeeeee');
    expect(automaticTextColor('#777777', '#101010')).toBe('#ffffff');
    expect(automaticTextColor('#888888', '#fafafa')).toBe('#09060f');
  });

  it('reads the font slot from the override, then the theme, then the document', () => {
    const t = theme('terminal', {}, { fonts: { mono: { family: '"Fira Code", monospace', source: 'google:fira-code' } } });
    expect(currentFont('mono', {}, t)).toEqual({ stack: '"Fira Code", monospace', source: 'google:fira-code', name: 'Fira Code' });
    expect(currentFont('mono', { '--kv-font-mono': 'monospace' }, t).name).toBe('monospace');
    document.documentElement.style.setProperty('--kv-font-sans', "'Cantarell', sans-serif");
    expect(currentFont('sans', {}, t)).toEqual({ stack: "'Cantarell', sans-serif", source: 'system', name: 'Cantarell' });
    document.documentElement.style.removeProperty('--kv-font-sans');
  });

  it('finds a family in a font list ignoring case but not accents', () => {
    const list = [{ family: 'Noto Sans' }, { family: 'Crème' }];
    expect(listHasFamily(list, 'noto sans')).toBe(true);
    expect(listHasFamily(list, 'Creme')).toBe(false);
  });
});
