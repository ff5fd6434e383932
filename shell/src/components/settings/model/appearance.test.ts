import { describe, expect, it } from 'vitest';
import {
  barBackgroundTokens,
  barPaddingTokens,
  clampIconSize,
  clampMagnifyScale,
  colorOverrideKeys,
  colorOverrideKeysToClear,
  moveItem,
  moveWithinSubset,
  pxToRem,
  readTokenPx,
  themeDisplayName,
  themeNameFromPath,
  themeNameSlug,
  toggleItem,
} from './appearance';

describe('appearance token builders', () => {
  it.each([
    [1.5, '0.0938rem'],
    [10, '0.625rem'],
    [6, '0.375rem'],
    [52, '3.25rem'],
    [0, '0rem'],
  ])('pxToRem(%s) is %s', (px, rem) => {
    expect(pxToRem(px)).toBe(rem);
  });

  it('reads tokens back as pixels, from the map or else from the root', () => {
    expect(readTokenPx({ x: '0.375rem' }, 'x', 1)).toBe(6);
    expect(readTokenPx({ x: '12px' }, 'x', 1)).toBe(12);
    expect(readTokenPx({ x: '92%' }, 'x', 1)).toBe(92);
    expect(readTokenPx({ x: '' }, 'x', 7)).toBe(7);
    expect(readTokenPx({ x: 'auto' }, 'x', 7)).toBe(7);
    document.documentElement.style.setProperty('--kv-tile-gap', '0.25rem');
    expect(readTokenPx({}, '--kv-tile-gap', 9)).toBe(4);
    document.documentElement.style.removeProperty('--kv-tile-gap');
  });

  it('clamps numeric settings without converting texts', () => {
    expect(clampIconSize(15.5)).toBe(16);
    expect(clampIconSize(65)).toBe(64);
    expect(clampIconSize('30')).toBe(24);
    expect(clampMagnifyScale(1.234)).toBe(1.234);
    expect(clampMagnifyScale(NaN)).toBe(1.2);
    expect(barPaddingTokens(1)).toEqual({ '--kv-bar-pad-y': '0.125rem', '--kv-bar-height': '2.75rem' });
    expect(barPaddingTokens(25)).toEqual({ '--kv-bar-pad-y': '1.25rem', '--kv-bar-height': '5rem' });
    expect(barPaddingTokens(6)).toEqual({ '--kv-bar-pad-y': '0.375rem', '--kv-bar-height': '3.25rem' });
  });

  it('mixes surfaces toward the text colour and owns 21 colour names', () => {
    expect(barBackgroundTokens('#123456')['--kv-tile-bg']).toBe(
      'color-mix(in srgb, var(--kv-bar-bg) 96%, var(--kv-text) 4%)',
    );
    expect(colorOverrideKeys).toHaveLength(21);
    expect(colorOverrideKeys.slice(0, 4)).toEqual([
      '--kv-accent',
      '--kv-accent-gradient',
      '--kv-accent-glow',
      '--kv-accent-2',
    ]);
    expect(colorOverrideKeysToClear('accent', { '--kv-accent-2': '#fff' })).not.toContain('--kv-accent-gradient');
    expect(colorOverrideKeysToClear('accent', {})).toContain('--kv-accent-gradient');
  });

  it.each([
    ['  My Theme!! 2  ', 'my-theme-2'],
    ['Ünïcode', 'n-code'],
    ['!!!', null],
    [`${'a'.repeat(63)}-xyz-more`, 'a'.repeat(63)],
  ])('themeNameSlug(%j) is %j', (text, slug) => {
    expect(themeNameSlug(text)).toBe(slug);
  });

  it('names themes from paths and from their meta', () => {
    expect(themeNameFromPath('C:\\Users\\me\\Dark Mode.JSON')).toBe('dark-mode');
    expect(themeNameFromPath('/tmp/themes/')).toBeNull();
    expect(themeDisplayName({ name: 'paper' })).toBe('Paper');
    expect(themeDisplayName({ name: 'paper', meta: { name: 'Paper White' } })).toBe('Paper White');
  });

  it('reorders and toggles list items without touching the input', () => {
    const list = ['a', 'b', 'c', 'd'];
    expect(moveItem(list, 0, 2)).toEqual(['b', 'c', 'a', 'd']);
    expect(moveItem(list, 4, 0)).toEqual(list);
    expect(moveWithinSubset(['a', 'h', 'b', 'c'], ['a', 'b', 'c'], 0, 2)).toEqual(['b', 'h', 'c', 'a']);
    expect(toggleItem(['x', 'y', 'x'], 'x')).toEqual(['y']);
    expect(toggleItem(['y'], 'x')).toEqual(['y', 'x']);
    expect(list).toEqual(['a', 'b', 'c', 'd']);
  });
});
