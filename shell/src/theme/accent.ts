// Per-tile accent tokens: a plugin tile may bring its own accent colours, which apply to the
// tile, its flyout content and its popups when the user lets plugins bring their accent.
import { improvedOnColorFor } from './color';
import type { PluginAccent, PluginTileDef, TokenMap } from '../state/types';

export const USER_ACCENT_GRADIENT = 'linear-gradient(135deg, var(--kv-accent), var(--kv-accent-2))';
export const USER_ACCENT_GLOW = '0 2px 12px -2px color-mix(in srgb, var(--kv-accent) 35%, transparent)';

export function tileAccentTokens(
  tile: Pick<PluginTileDef, 'accent' | 'accent2' | 'accentFg'>,
): TokenMap | undefined {
  const accent = tile.accent;
  if (!accent) return undefined;
  const tokens: TokenMap = {
    '--kv-accent': accent,
    '--kv-accent-2': tile.accent2 ? tile.accent2 : accent,
    '--kv-accent-gradient': USER_ACCENT_GRADIENT,
    '--kv-accent-glow': USER_ACCENT_GLOW,
  };
  const fg = tile.accentFg ? tile.accentFg : undefined;
  const on = improvedOnColorFor(accent, fg) ?? fg;
  if (on) tokens['--kv-on-accent'] = on;
  return tokens;
}

export function pluginAccentStyle(mode: PluginAccent, tokens: TokenMap | undefined): TokenMap | undefined {
  return mode === 'plugin' ? tokens : undefined;
}
