// The page's theme-token engine: two layers (the active theme's tokens and the user's
// overrides) merged and written as inline custom properties on the document root, plus two
// derived colours. Values reach the page only through style.setProperty, never as style text.
// Each page makes one engine, which remembers the layers and what it wrote.
import defaultDocument from './default-theme.json';
import { improvedOnColor, improvedOnColorFor } from './color';
import type { WebFonts } from './fonts';
import type { TokenMap } from '../state/types';

export type ThemeDocument = Record<string, unknown>;

/** The compiled-in copy of the built-in theme document `default`. */
export const defaultThemeDocument: Readonly<ThemeDocument> = defaultDocument;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function splitThemeDocument(document: ThemeDocument): {
  tokens: TokenMap;
  settings: Record<string, unknown>;
} {
  const tokens: TokenMap = {};
  for (const [key, value] of Object.entries(document)) {
    if (key.startsWith('--') && typeof value === 'string') tokens[key] = value;
  }
  const settings = isPlainObject(document.settings) ? document.settings : {};
  return { tokens, settings };
}

export const defaultThemeTokens: Readonly<TokenMap> = splitThemeDocument(defaultThemeDocument).tokens;

function rootStyle(): CSSStyleDeclaration | null {
  return typeof document === 'undefined' ? null : document.documentElement.style;
}

function writeChanged(style: CSSStyleDeclaration, tokens: TokenMap, written: Set<string>): void {
  for (const [name, value] of Object.entries(tokens)) {
    if (!name.startsWith('--')) continue;
    if (style.getPropertyValue(name) !== value) style.setProperty(name, value);
    written.add(name);
  }
}

/** The derived map: merged with at most `--kv-on-accent` and `--kv-text` replaced or added. */
export function deriveTokens(merged: TokenMap, overrides: TokenMap): TokenMap {
  const derived = { ...merged };
  const backgrounds = ['--kv-accent', '--kv-accent-2']
    .map((name) => merged[name])
    .filter((value): value is string => typeof value === 'string' && value !== '');
  const onAccent = improvedOnColor(backgrounds, merged['--kv-on-accent']);
  if (onAccent !== null) derived['--kv-on-accent'] = onAccent;
  if (!('--kv-text' in overrides)) {
    const text = improvedOnColorFor(merged['--kv-bar-bg'], merged['--kv-text']);
    if (text !== null) derived['--kv-text'] = text;
  }
  return derived;
}

export interface ThemeEngine {
  /** Replaces the active theme's layer and applies the merge. */
  applyThemeTokens(tokens: TokenMap): void;
  /** Replaces the user's override layer and applies the merge. */
  applyAppearanceTokens(tokens: TokenMap): void;
}

export function createThemeEngine(fonts: Pick<WebFonts, 'syncFontSlots' | 'withLoadedFontFamilies'>): ThemeEngine {
  let themeLayer: TokenMap = {};
  let appearanceLayer: TokenMap = {};
  let applied = new Set<string>();

  function applicationPass(): void {
    const style = rootStyle();
    const merged = fonts.withLoadedFontFamilies({ ...themeLayer, ...appearanceLayer });
    if (!style) return;
    const written = new Set<string>();
    writeChanged(style, merged, written);
    for (const name of applied) {
      if (!written.has(name)) style.removeProperty(name);
    }
    const derived = deriveTokens(merged, appearanceLayer);
    const nextApplied = new Set<string>();
    writeChanged(style, derived, nextApplied);
    applied = nextApplied;
    fonts.syncFontSlots(derived);
  }

  return {
    applyThemeTokens(tokens) {
      themeLayer = { ...tokens };
      applicationPass();
    },
    applyAppearanceTokens(tokens) {
      appearanceLayer = { ...tokens };
      applicationPass();
    },
  };
}
