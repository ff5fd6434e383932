// The page's one Google-font loader, made at boot, so that the settings pages ask through the
// same loader (and the same cache of answers) that applies the theme's fonts.
import type { WebFonts } from './fonts';

let current: WebFonts | null = null;

export function setPageFonts(fonts: WebFonts): void {
  current = fonts;
}

/** The loader the page made at boot; null before boot (tests, a page that never booted). */
export function pageFonts(): WebFonts | null {
  return current;
}
