// The kit stylesheet as one text built into the frontend, shared by every plugin markup host
// of a window: one constructed sheet adopted into each host's shadow root, or, where the web
// view cannot construct sheets, a `<style data-kv-kit>` element per root.
import { shellLog } from '../diagnostics/pageLog';
import { iconStylesheet } from './icons';
import kitCss from './kit.css?raw';

let text: string | null = null;

/**
 * The kit's own rules followed by the icon rules built from the bundled icon shapes. Built at
 * the first use, not at load: the icon rules take a few milliseconds to make, and a window that
 * shows no plugin markup (the hidden overlay at start, the settings window) never needs them.
 */
export function kitStylesheet(): string {
  text ??= `${kitCss}\n${iconStylesheet()}\n`;
  return text;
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

let shared: CSSStyleSheet | null = null;

function constructedSheet(): CSSStyleSheet | null {
  if (shared) return shared;
  try {
    if (typeof CSSStyleSheet !== 'function' || !('replaceSync' in CSSStyleSheet.prototype)) return null;
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(kitStylesheet());
    shared = sheet;
    return sheet;
  } catch {
    return null;
  }
}

/** Gives a shadow root the kit stylesheet once. */
export function attachKitStylesheet(root: ShadowRoot): void {
  const sheet = 'adoptedStyleSheets' in root ? constructedSheet() : null;
  if (sheet) {
    if (!root.adoptedStyleSheets.includes(sheet)) root.adoptedStyleSheets = [...root.adoptedStyleSheets, sheet];
    return;
  }
  if (root.querySelector('style[data-kv-kit]')) return;
  const style = root.ownerDocument.createElement('style');
  style.setAttribute('data-kv-kit', '');
  style.textContent = kitStylesheet();
  root.appendChild(style);
  shellLog('warn', FALLBACK_WARNING);
}
