// Icon placeholders: `data-lucide="name"` becomes a 24 x 24 line icon drawn at 1em in the
// current colour.
import shapes from 'virtual:kit-icons';
import { SVG_NS } from '../markup/sanitizer';
import { FALLBACK_ICON } from './iconNames';

const drawn = new WeakMap<Document, Map<string, SVGSVGElement>>();

/** A new icon element; each icon is built once per document and cloned after that. */
export function iconSvg(doc: Document, name: string): SVGSVGElement {
  let cache = drawn.get(doc);
  if (!cache) {
    cache = new Map();
    drawn.set(doc, cache);
  }
  const key = Object.prototype.hasOwnProperty.call(shapes, name) ? name : FALLBACK_ICON;
  let icon = cache.get(key);
  if (!icon) {
    icon = buildIcon(doc, key);
    cache.set(key, icon);
  }
  return icon.cloneNode(true) as SVGSVGElement;
}

function buildIcon(doc: Document, name: string): SVGSVGElement {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  for (const [k, v] of Object.entries({
    viewBox: '0 0 24 24',
    width: '1em',
    height: '1em',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '2',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
  })) {
    svg.setAttribute(k, v);
  }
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

export function drawIcons(root: Element): void {
  for (const el of Array.from(root.querySelectorAll('[data-lucide]'))) {
    el.replaceChildren(iconSvg(el.ownerDocument, el.getAttribute('data-lucide') ?? ''));
  }
}
