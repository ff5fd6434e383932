// Icon placeholders: `data-lucide="name"` becomes a 24 x 24 line icon drawn at 1em in the
// current colour. In plugin markup the icon is one empty element painted through a mask
// image of the icon's drawing: the stylesheet holds one rule per icon, so a tile with many
// icons costs one small element each, not an SVG tree each. The shell's own menus, outside
// the kit stylesheet, draw the same shapes as inline SVG.
import shapes from 'virtual:kit-icons';
import { copyFor, inertDocumentFor } from '../markup/inert';
import { SVG_NS } from '../markup/sanitizer';
import { within } from './parts';
import { FALLBACK_ICON } from './iconNames';

const DRAWING: Readonly<Record<string, string>> = {
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  'stroke-width': '2',
  'stroke-linecap': 'round',
  'stroke-linejoin': 'round',
};
const ICON_ATTRIBUTES: Readonly<Record<string, string>> = { ...DRAWING, width: '1em', height: '1em', 'aria-hidden': 'true' };

const drawn = new WeakMap<Document, Map<string, SVGSVGElement>>();

function knownOrFallback(name: string): string {
  return Object.prototype.hasOwnProperty.call(shapes, name) ? name : FALLBACK_ICON;
}

/**
 * A new icon element; each icon is built once per document, in its inert document (its paths
 * would otherwise start the display's frame clock), and copied from there.
 */
export function iconSvg(doc: Document, name: string): SVGSVGElement {
  let cache = drawn.get(doc);
  if (!cache) {
    cache = new Map();
    drawn.set(doc, cache);
  }
  const key = knownOrFallback(name);
  let icon = cache.get(key);
  if (!icon) {
    icon = buildIcon(inertDocumentFor(doc), key);
    cache.set(key, icon);
  }
  return copyFor(doc, icon);
}

function buildIcon(doc: Document, name: string): SVGSVGElement {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  for (const [k, v] of Object.entries(ICON_ATTRIBUTES)) svg.setAttribute(k, v);
  for (const [tag, attrs] of shapes[name]) {
    const shape = doc.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) shape.setAttribute(k, String(v));
    svg.appendChild(shape);
  }
  return svg;
}

export function isKitIcon(name: string): boolean {
  return Object.prototype.hasOwnProperty.call(shapes, name);
}

const escapeXml = (text: string) => text.replace(/&/g, '&amp;').replace(/'/g, '&apos;').replace(/</g, '&lt;');

/** An icon's drawing as SVG text, with the same shapes and strokes as the inline icon. */
export function iconMarkup(name: string): string {
  const attrs = (record: Record<string, string | number>) =>
    Object.entries(record)
      .map(([k, v]) => ` ${k}='${escapeXml(String(v))}'`)
      .join('');
  const body = shapes[knownOrFallback(name)].map(([tag, a]) => `<${tag}${attrs(a)}/>`).join('');
  return `<svg xmlns='${SVG_NS}'${attrs(DRAWING)}>${body}</svg>`;
}

/** The rule that paints one icon: its mask image, shown through the current colour. */
function iconRule(name: string): string {
  return `[data-kv-icon='${name}'] { mask-image: url("data:image/svg+xml,${encodeURIComponent(iconMarkup(name))}"); }`;
}

/** The rules that paint every bundled icon, built from the same shapes as the inline icons. */
export function iconStylesheet(): string {
  return Object.keys(shapes).map(iconRule).join('\n');
}

// The icon rules in use, in a sheet of their own next to the kit's: an icon's rule is added
// the first time the icon is drawn, so a bar that shows five icons resolves five mask rules,
// not one for every bundled icon.
const inUse = new Set<string>();
let usedSheet: CSSStyleSheet | null = null;

function useIcon(name: string): void {
  if (inUse.has(name)) return;
  inUse.add(name);
  usedSheet?.insertRule(iconRule(name), usedSheet.cssRules.length);
}

/**
 * The constructed sheet with the rules of the icons drawn so far, which grows as new icons
 * are drawn. Only where the web view constructs sheets; the caller checks that.
 */
export function usedIconSheet(): CSSStyleSheet {
  if (!usedSheet) {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync([...inUse].map(iconRule).join('\n'));
    usedSheet = sheet;
  }
  return usedSheet;
}

const placeholders = new WeakMap<Document, Map<string, Element>>();

/** The element that draws one icon in plugin markup; one per name and document, cloned. */
function iconElement(doc: Document, name: string): Node {
  let cache = placeholders.get(doc);
  if (!cache) {
    cache = new Map();
    placeholders.set(doc, cache);
  }
  let element = cache.get(name);
  if (!element) {
    useIcon(name);
    element = doc.createElement('span');
    element.setAttribute('data-kv-icon', name);
    element.setAttribute('aria-hidden', 'true');
    cache.set(name, element);
  }
  return element.cloneNode(false);
}

export function drawIcons(root: Element, only?: readonly Element[]): void {
  for (const el of within(root, '[data-lucide]', only)) {
    el.replaceChildren(iconElement(el.ownerDocument, knownOrFallback(el.getAttribute('data-lucide') ?? '')));
  }
}
