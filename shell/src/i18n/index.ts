// Text lookup: the active table sent by the native side (kept in the page's store), then the
// built-in English table (the same file the native side serves), then the key itself.
import english from '../../../resources/locales/en.json';
import { shellStore } from '../state/store';

export const englishTable: Readonly<Record<string, string>> = english;

export function translate(key: string): string {
  const activeTable = shellStore.getState().locale;
  const active = Object.prototype.hasOwnProperty.call(activeTable, key) ? activeTable[key] : undefined;
  if (active !== undefined && active !== null) return active;
  if (Object.prototype.hasOwnProperty.call(englishTable, key)) return englishTable[key];
  return key;
}

/** Fills each `{name}` placeholder once, as callers do after the lookup. */
export function fill(text: string, values: Record<string, string | number>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, () => String(value));
  return out;
}

export function dateLocale(code: string): string {
  const tag = String(code).replace(/_/g, '-');
  try {
    const supported = Intl.DateTimeFormat.supportedLocalesOf([tag]);
    return supported.length > 0 ? supported[0] : 'en';
  } catch (error) {
    if (error instanceof RangeError) return 'en';
    throw error;
  }
}

/** Applies a language table and the document language that goes with it. */
export function applyLanguageTable(locale: Record<string, string | null>, language: string): void {
  shellStore.getState().setLocale(locale);
  if (typeof document !== 'undefined') document.documentElement.lang = dateLocale(language);
}
