// What the design pages compute from the theme list and the token overrides: colour
// presets, the two contrast rules, the automatic text colour, hex entry, and the font
// control's current stack and source.
import {
  DARK_ON_COLOR,
  LIGHT_ON_COLOR,
  MIN_CONTRAST,
  contrastRatio,
  improvedOnColorFor,
  parseColor,
  sameColor,
} from '../../../theme/color';
import { fontFamilyToken, fontSourceToken, type FontSlot } from '../../../theme/fonts';
import type { LayoutConfig, TokenMap } from '../../../state/types';
import { colorOverrideKeys, themeDisplayName } from './appearance';

export interface ThemeFontInfo {
  family?: string | null;
  source?: string | null;
}

export interface ThemeInfo {
  name: string;
  source: 'bundled' | 'dropin' | string;
  active: boolean;
  colors: { accent?: string | null; accent2?: string | null; surface?: string | null; text?: string | null };
  fonts?: { sans?: ThemeFontInfo | null; mono?: ThemeFontInfo | null };
  preview?: {
    layout?: Partial<LayoutConfig>;
    appearance?: { barChrome?: string; tileChrome?: string; tokens?: TokenMap; [key: string]: unknown };
  };
  meta?: { name?: string | null; [key: string]: unknown } | null;
  /** A drop-in that would not import as it is, in the import's words; `unreadable`: nothing
   * of the file is used. */
  problem?: { message: string; unreadable: boolean } | null;
}

export type ColorRole = 'accent' | 'accent2' | 'surface' | 'text';

export const ROLE_TOKEN: Readonly<Record<ColorRole, string>> = {
  accent: '--kv-accent',
  accent2: '--kv-accent-2',
  surface: '--kv-bar-bg',
  text: '--kv-text',
};

export interface ColorPreset {
  color: string;
  /** The theme's display name. */
  name: string;
}

/** The colours the listed themes give for a role, once each, the active theme's left out. */
export function colorPresets(themes: readonly ThemeInfo[], role: ColorRole, activeTheme: string): ColorPreset[] {
  const presets: ColorPreset[] = [];
  for (const theme of themes) {
    if (theme.name === activeTheme) continue;
    const color = theme.colors?.[role];
    if (typeof color !== 'string' || color.trim() === '') continue;
    if (presets.some((p) => sameColor(p.color, color))) continue;
    presets.push({ color, name: themeDisplayName(theme) });
  }
  return presets;
}

/** "#" and six hex digits, or the six digits alone, in any case; null otherwise. */
export function parseHexInput(text: string): string | null {
  const match = /^#?([0-9a-f]{6})$/i.exec(text.trim());
  return match ? `#${match[1].toLowerCase()}` : null;
}

export interface AccentContrast {
  ratio: number;
  foreground: string;
  warn: boolean;
}

/**
 * The best single foreground for both accents: for white and near-black the weaker of the
 * two contrasts counts, the larger of those wins (ties go to white).
 */
export function accentPairContrast(accent: string, accent2: string): AccentContrast | null {
  const a = parseColor(accent);
  const b = parseColor(accent2);
  const light = parseColor(LIGHT_ON_COLOR)!;
  const dark = parseColor(DARK_ON_COLOR)!;
  if (!a || !b) return null;
  const onLight = Math.min(contrastRatio(light, a), contrastRatio(light, b));
  const onDark = Math.min(contrastRatio(dark, a), contrastRatio(dark, b));
  const lightWins = onLight >= onDark;
  const ratio = lightWins ? onLight : onDark;
  return { ratio, foreground: lightWins ? LIGHT_ON_COLOR : DARK_ON_COLOR, warn: ratio < MIN_CONTRAST };
}

/** The theme's text when it reads well on the bar colour, else a better of white and near-black. */
export function automaticTextColor(themeText: string, barColor: string): string {
  return improvedOnColorFor(barColor, themeText) ?? themeText;
}

export function textContrast(text: string, barColor: string): number | null {
  const fg = parseColor(text);
  const bg = parseColor(barColor);
  return fg && bg ? contrastRatio(fg, bg) : null;
}

export function hasCustomization(tokens: TokenMap): boolean {
  return CUSTOMIZATION_KEYS.some((name) => Object.prototype.hasOwnProperty.call(tokens, name));
}

export const FONT_TOKEN_KEYS = ['--kv-font-sans', '--kv-font-sans-source', '--kv-font-mono', '--kv-font-mono-source'];

/** The colour and font tokens: what "back to theme colours and fonts" removes. */
export const CUSTOMIZATION_KEYS: readonly string[] = [...colorOverrideKeys, ...FONT_TOKEN_KEYS];

export interface CurrentFont {
  stack: string;
  source: string;
  /** The first family without quotes, or null for none. */
  name: string | null;
}

function documentToken(name: string): string {
  if (typeof document === 'undefined') return '';
  return document.documentElement.style.getPropertyValue(name).trim();
}

/** The slot's stack and source: the override, else the theme's, else what the document has. */
export function currentFont(slot: FontSlot, tokens: TokenMap, theme: ThemeInfo | undefined): CurrentFont {
  const themeFont = theme?.fonts?.[slot] ?? null;
  const stack = tokens[fontFamilyToken(slot)] || themeFont?.family || documentToken(fontFamilyToken(slot));
  const source =
    tokens[fontSourceToken(slot)] || themeFont?.source || documentToken(fontSourceToken(slot)) || 'system';
  const first = (stack ?? '').split(',')[0]?.trim().replace(/^["']|["']$/g, '') ?? '';
  return { stack: stack ?? '', source, name: first === '' ? null : first };
}

/** Whether a font list answer holds the family, ignoring case but not accents. */
export function listHasFamily(list: readonly { family: string }[], family: string): boolean {
  const wanted = family.toLowerCase();
  return list.some((f) => typeof f.family === 'string' && f.family.toLowerCase() === wanted);
}
