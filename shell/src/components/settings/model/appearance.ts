// Builders that turn one appearance edit into the set of token overrides that keeps the
// look coherent, plus the unit conversions, clamps and list helpers the settings pages use.
import { USER_ACCENT_GLOW, USER_ACCENT_GRADIENT } from '../../../theme/accent';
import { clampSetting, settingRange } from '../../../state/settingValues';
import type { TokenMap } from '../../../state/types';

export const MAGNIFY_SCALE_MAX = settingRange('effects.hoverMagnify.scale').max;
export const MAGNIFY_SCALE_STEP = settingRange('effects.hoverMagnify.scale').step;

export const Z_BAR = 'var(--kv-z-bar)';
export const Z_DRAG_MARKER = 'var(--kv-z-drag-marker)';
export const Z_CONTEXT_MENU = 'var(--kv-z-context-menu)';
export const Z_TOOLTIP = 'var(--kv-z-tooltip)';

export function pxToRem(px: number): string {
  const rem = Math.round((px / 16) * 10000) / 10000;
  return `${Object.is(rem, -0) ? 0 : rem}rem`;
}

export function readTokenPx(tokens: TokenMap, name: string, fallback: number): number {
  let text: string;
  if (Object.prototype.hasOwnProperty.call(tokens, name)) text = tokens[name];
  else if (typeof document !== 'undefined') text = document.documentElement.style.getPropertyValue(name);
  else text = '';
  text = String(text ?? '').trim();
  const match = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?/i.exec(text);
  const value = match ? Number(match[0]) : NaN;
  if (!Number.isFinite(value)) return fallback;
  return text.endsWith('rem') ? value * 16 : value;
}

export function clampRounded(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

export const clampIconSize = (v: unknown) => clampSetting('shortcuts.iconSize', v);
export const clampLabelSize = (v: unknown) => clampSetting('shortcuts.labelSize', v);
export const clampBarMargin = (v: unknown) => clampSetting('layout.margin', v);
export const clampMagnifyNeighbors = (v: unknown) => clampSetting('effects.hoverMagnify.neighbors', v);
export const clampMagnifyScale = (v: unknown) => clampSetting('effects.hoverMagnify.scale', v);

export function barPaddingTokens(px: number): TokenMap {
  const p = clampRounded(px, 2, 20, 6);
  return { '--kv-bar-pad-y': pxToRem(p), '--kv-bar-height': pxToRem(40 + 2 * p) };
}

export function accentTokens(color: string): TokenMap {
  return {
    '--kv-accent': color,
    '--kv-accent-gradient': USER_ACCENT_GRADIENT,
    '--kv-accent-glow': USER_ACCENT_GLOW,
  };
}

export function accent2Tokens(color: string): TokenMap {
  return { '--kv-accent-2': color, '--kv-accent-gradient': USER_ACCENT_GRADIENT };
}

const towardText = (share: number) =>
  `color-mix(in srgb, var(--kv-bar-bg) ${100 - share}%, var(--kv-text) ${share}%)`;

export function barBackgroundTokens(color: string): TokenMap {
  return {
    '--kv-bar-bg': color,
    '--kv-flyout-bg': 'var(--kv-bar-bg)',
    '--kv-tile-bg': towardText(4),
    '--kv-tile-hover-bg': towardText(8),
    '--kv-inner-bg': towardText(5),
    '--kv-surface-2': towardText(9),
    '--kv-menu-bg': towardText(4),
    '--kv-menu-hover-bg': 'color-mix(in srgb, var(--kv-menu-bg) 90%, var(--kv-text))',
    '--kv-overlay-bg': towardText(8),
    '--kv-window-bg': 'var(--kv-bar-bg)',
    '--kv-tooltip-bg': 'var(--kv-flyout-bg)',
  };
}

export function textTokens(color: string): TokenMap {
  return {
    '--kv-text': color,
    '--kv-text-dim': 'color-mix(in srgb, var(--kv-text) 74%, transparent)',
    '--kv-text-muted': 'color-mix(in srgb, var(--kv-text) 62%, transparent)',
    '--kv-text-faint': 'color-mix(in srgb, var(--kv-text) 45%, transparent)',
    '--kv-menu-text': 'var(--kv-text)',
    '--kv-tooltip-text': 'var(--kv-text)',
  };
}

export const colorOverrideKeys: readonly string[] = [
  ...new Set([
    ...Object.keys(accentTokens('')),
    ...Object.keys(accent2Tokens('')),
    ...Object.keys(barBackgroundTokens('')),
    ...Object.keys(textTokens('')),
  ]),
];

export type ColorOverride = 'accent' | 'accent2' | 'surface' | 'text';

/** The override names that clearing one colour removes from the user's token map. */
export function colorOverrideKeysToClear(which: ColorOverride, tokens: TokenMap): string[] {
  switch (which) {
    case 'accent':
      return ['--kv-accent', '--kv-accent-glow', ...('--kv-accent-2' in tokens ? [] : ['--kv-accent-gradient'])];
    case 'accent2':
      return ['--kv-accent-2', ...('--kv-accent' in tokens ? [] : ['--kv-accent-gradient'])];
    case 'surface':
      return Object.keys(barBackgroundTokens(''));
    case 'text':
      return Object.keys(textTokens(''));
  }
}

export function themeDisplayName(theme: { name: string; meta?: { name?: string | null } | null }): string {
  const metaName = theme.meta?.name;
  if (metaName) return metaName;
  return theme.name.charAt(0).toUpperCase() + theme.name.slice(1);
}

export function themeNameSlug(text: string): string | null {
  const slug = text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+/, '')
    .slice(0, 64)
    .replace(/-+$/, '');
  return slug === '' ? null : slug;
}

export function themeNameFromPath(path: string): string | null {
  const segments = path.replace(/\\/g, '/').split('/');
  const last = segments[segments.length - 1] ?? '';
  return themeNameSlug(last.replace(/\.json$/i, ''));
}

export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const copy = [...list];
  if (from < 0 || from >= list.length || to < 0 || to >= list.length) return copy;
  const [item] = copy.splice(from, 1);
  copy.splice(to, 0, item);
  return copy;
}

export function moveWithinSubset<T>(full: readonly T[], subset: readonly T[], from: number, to: number): T[] {
  const reordered = moveItem(subset, from, to);
  const members = new Set(subset);
  let next = 0;
  return full.map((item) => (members.has(item) ? reordered[next++] : item));
}

export function toggleItem<T>(list: readonly T[], item: T): T[] {
  return list.includes(item) ? list.filter((x) => x !== item) : [...list, item];
}
