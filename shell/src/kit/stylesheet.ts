// The kit stylesheet as one text built into the frontend, shared by every plugin markup host
// of a window: one constructed sheet adopted into each host's shadow root, with a second one
// that holds the rules of the icons drawn so far, or, where the web view cannot construct
// sheets, a `<style data-kv-kit>` element per root with the kit's rules and every icon rule.
import { shellLog } from '../diagnostics/pageLog';
import { iconStylesheet, usedIconSheet } from './icons';
import kitCss from './kit.css?raw';

/** The kit's own rules, without the icon rules. */
export function kitStylesheet(): string {
  return kitCss;
}

const FALLBACK_WARNING = 'kit stylesheet: constructable stylesheets unsupported; <style> fallback in use';

/** Every class name the text mentions, comments ignored. */
export function stylesheetClassNames(text: string): Set<string> {
  const names = new Set<string>();
  const plain = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/'[^']*'|"[^"]*"/g, '""');
  for (const match of plain.matchAll(/\.(-?[_a-zA-Z][_a-zA-Z0-9-]*)/g)) names.add(match[1]);
  return names;
}

let knownClasses: Set<string> | null = null;

/** The class names of the kit stylesheet, scanned once. */
export function kitClassNames(): ReadonlySet<string> {
  knownClasses ??= stylesheetClassNames(kitStylesheet());
  return knownClasses;
}

let shared: CSSStyleSheet[] | null = null;

/** The kit's sheet and the sheet of the icons in use, or null where sheets cannot be made. */
function constructedSheets(): CSSStyleSheet[] | null {
  if (shared) return shared;
  try {
    if (typeof CSSStyleSheet !== 'function' || !('replaceSync' in CSSStyleSheet.prototype)) return null;
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(kitStylesheet());
    shared = [sheet, usedIconSheet()];
    return shared;
  } catch {
    return null;
  }
}

let fallbackText: string | null = null;

/** Gives a shadow root the kit stylesheet once. */
export function attachKitStylesheet(root: ShadowRoot): void {
  const sheets = 'adoptedStyleSheets' in root ? constructedSheets() : null;
  if (sheets) {
    if (!root.adoptedStyleSheets.includes(sheets[0])) root.adoptedStyleSheets = [...root.adoptedStyleSheets, ...sheets];
    return;
  }
  if (root.querySelector('style[data-kv-kit]')) return;
  const style = root.ownerDocument.createElement('style');
  style.setAttribute('data-kv-kit', '');
  fallbackText ??= `${kitStylesheet()}\n${iconStylesheet()}\n`;
  style.textContent = fallbackText;
  root.appendChild(style);
  shellLog('warn', FALLBACK_WARNING);
}
