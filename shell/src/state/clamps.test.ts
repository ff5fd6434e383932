import { describe, expect, it } from 'vitest';
import {
  clampDividerRatio,
  clampMaxWidth,
  clampPeekDelay,
  clampPopupTtl,
  isAnchorVisible,
  magnifyScale,
  popupStackEdge,
  shortcutLabel,
} from './clamps';

const effects = (enabled: boolean, scale: number) => ({
  hoverMagnify: { enabled, scale, neighbors: 2 },
  hoverPeek: { enabled: true, delayMs: 400 },
});

describe('value clamps', () => {
  it.each([
    ['popup ttl', () => clampPopupTtl(120000.4), 120000],
    ['popup ttl half up', () => clampPopupTtl(1500.5), 1501],
    ['popup ttl too long', () => clampPopupTtl(2.5e5), 120000],
    ['popup ttl zero is one second', () => clampPopupTtl(0), 1000],
    ['popup ttl negative', () => clampPopupTtl(-50), 1000],
    ['popup ttl null stays', () => clampPopupTtl(null), null],
    ['popup ttl NaN stays', () => clampPopupTtl(NaN), null],
    ['popup ttl infinite stays', () => clampPopupTtl(Infinity), null],
    ['divider low', () => clampDividerRatio(0.1), 0.15],
    ['divider high', () => clampDividerRatio(0.9), 0.85],
    ['divider NaN', () => clampDividerRatio(NaN), 0.5],
    ['divider +inf', () => clampDividerRatio(Infinity), 0.85],
    ['divider -inf', () => clampDividerRatio(-Infinity), 0.15],
    ['peek low', () => clampPeekDelay(50), 100],
    ['peek half up', () => clampPeekDelay(1234.5), 1235],
    ['peek high', () => clampPeekDelay(5000), 2000],
    ['peek NaN', () => clampPeekDelay(NaN), 400],
    ['max width none', () => clampMaxWidth(0), 0],
    ['max width negative', () => clampMaxWidth(-3), 0],
    ['max width floor', () => clampMaxWidth(250), 400],
    ['max width limit', () => clampMaxWidth(3000, 2400), 2400],
    ['max width small limit wins', () => clampMaxWidth(1000, 300), 300],
    ['max width bad limit ignored', () => clampMaxWidth(1000, NaN), 1000],
    ['magnify capped', () => magnifyScale(effects(true, 2)), 1.6],
    ['magnify floor', () => magnifyScale(effects(true, 0.5)), 1],
    ['magnify off', () => magnifyScale(effects(false, 1.4)), 1],
    ['magnify NaN', () => magnifyScale(effects(true, NaN)), 1],
  ])('%s', (_name, run, expected) => {
    expect(run()).toBe(expected);
  });

  it('tells the edge the popup stack grows from', () => {
    expect(popupStackEdge('top-center')).toBe('top');
    expect(popupStackEdge('bottom-left')).toBe('bottom');
    expect(popupStackEdge('weird' as never)).toBe('bottom');
  });

  it.each([
    [{ left: 0, top: 0, width: 0, height: 10 }, false],
    [{ left: 90, top: 0, width: 20, height: 10 }, false], // centre exactly at x = w
    [{ left: 0, top: 90, width: 10, height: 20 }, false], // centre exactly at y = h
    [{ left: -5, top: -5, width: 10, height: 10 }, true], // centre at (0, 0)
    [{ left: NaN, top: 0, width: 10, height: 10 }, false],
  ])('anchor %o visible in 100x100: %s', (rect, visible) => {
    expect(isAnchorVisible(rect, 100, 100)).toBe(visible);
  });

  it('labels special pins in the interface language unless they have their own label', () => {
    const t = (key: string) => `<${key}>`;
    expect(shortcutLabel({ label: 'Trash' }, { special: 'trash' }, t)).toBe(
      '<settings.shortcuts.specialTrash>',
    );
    expect(shortcutLabel({ label: 'Bin' }, { special: 'trash', label: 'Bin' }, t)).toBe('Bin');
    expect(shortcutLabel({ label: 'Files' }, undefined, t)).toBe('Files');
  });
});
