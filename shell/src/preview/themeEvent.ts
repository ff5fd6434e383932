// The browser preview has no native side to announce a theme change to the page. Its
// fixture announces the activated theme's tokens with a window event instead, and the
// preview page applies them with its theme engine, as a window applies `theme-changed`.
import type { TokenMap } from '../state/types';
import type { ThemeEngine } from '../theme/tokens';

export const PREVIEW_THEME_EVENT = 'korvel-preview-theme';

export function announcePreviewTheme(tokens: TokenMap): void {
  window.dispatchEvent(new CustomEvent<TokenMap>(PREVIEW_THEME_EVENT, { detail: tokens }));
}

/** Applies every announced theme until the returned function is called. */
export function followPreviewTheme(theme: ThemeEngine): () => void {
  const apply = (event: Event) => theme.applyThemeTokens((event as CustomEvent<TokenMap>).detail);
  window.addEventListener(PREVIEW_THEME_EVENT, apply);
  return () => window.removeEventListener(PREVIEW_THEME_EVENT, apply);
}
