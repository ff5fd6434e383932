// Generated hostile markup through the sanitizer: whatever a plugin sends, no script, event
// handler, javascript: URL or element outside the allowed sets reaches the page.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { ALLOWED_TAGS, SVG_ELEMENTS, SVG_NS, assetRule, sanitizeMarkup } from './sanitizer';

const toUrl = (path: string) => `korvel-asset://localhost${path}`;
const asset = assetRule('/home/u/.korvel/data', 'weather', toUrl);

const TAGS = [
  ...['div', 'span', 'a', 'img', 'iframe', 'video', 'audio', 'source', 'form', 'input', 'button', 'details', 'table', 'td'],
  ...['script', 'SCRIPT', 'style', 'template', 'object', 'embed', 'meta', 'link', 'base', 'frame', 'noscript', 'math'],
  ...['svg', 'g', 'path', 'text', 'foreignObject', 'use', 'animate', 'set', 'image', 'my-widget', 'x:script'],
];
const ATTRIBUTE_NAMES = [
  ...['onclick', 'ONLOAD', 'onerror', 'onmouseover', 'on', 'href', 'src', 'srcset', 'srcdoc', 'action', 'formaction'],
  ...['xlink:href', 'style', 'class', 'data-action', 'data-x', 'poster', 'background', 'dynsrc', 'lowsrc', 'is', 'title'],
  ...['values', 'to', 'from', 'attributeName', 'begin', 'sandbox', 'allow', 'type', 'id', 'name'],
];
const VALUES = fc.oneof(
  fc.constantFrom(
    'javascript:alert(1)',
    ' JavaScript:alert(1)',
    'java\tscript:alert(1)',
    'jav&#x09;ascript:alert(1)',
    '&#106;avascript:alert(1)',
    'javascript&colon;alert(1)',
    '\u0001javascript:alert(1)',
    'data:text/html,<script>alert(1)</script>',
    'vbscript:msgbox(1)',
    'https://example.com/a.png',
    'kv-asset:icon.png',
    'alert(1)',
    'url(javascript:alert(1))',
    'href',
  ),
  fc.string({ maxLength: 12 }),
);
const TEXTS = fc.oneof(fc.constantFrom('<script>alert(1)</script>', '&lt;b&gt;', '"><img src=x onerror=alert(1)>', 'hi'), fc.string({ maxLength: 8 }));

const escapeAttr = (value: string) => value.replace(/"/g, '&quot;');

// A tree of elements with hostile names, attributes and text, written out as markup; every
// fourth closing tag is left out so that the parser's repairs are generated too.
const markup: fc.Arbitrary<string> = fc.letrec<{ node: string }>((tie) => ({
  node: fc.oneof(
    { depthSize: 'small', withCrossShrink: true },
    TEXTS,
    fc
      .record({
        tag: fc.constantFrom(...TAGS),
        attributes: fc.array(fc.tuple(fc.constantFrom(...ATTRIBUTE_NAMES), VALUES), { maxLength: 4 }),
        children: fc.array(tie('node'), { maxLength: 4 }),
        closed: fc.nat(3),
      })
      .map(({ tag, attributes, children, closed }) => {
        const attrs = attributes.map(([name, value]) => ` ${name}="${escapeAttr(value)}"`).join('');
        return `<${tag}${attrs}>${children.join('')}${closed === 0 ? '' : `</${tag}>`}`;
      }),
  ),
})).node;

function problemsOf(root: DocumentFragment): string[] {
  const problems: string[] = [];
  const walk = (node: Node) => {
    if (node.nodeType === Node.ELEMENT_NODE) {
      const el = node as Element;
      const name = el.localName;
      const allowed = el.namespaceURI === SVG_NS ? SVG_ELEMENTS.has(name) : ALLOWED_TAGS.has(name);
      if (!allowed) problems.push(`element <${name}> (${el.namespaceURI})`);
      for (const attr of Array.from(el.attributes)) {
        if (attr.name.toLowerCase().startsWith('on')) problems.push(`attribute ${attr.name} on <${name}>`);
        const squeezed = attr.value.replace(/[\u0000-\u0020]/g, '').toLowerCase();
        if (squeezed.startsWith('javascript:') || squeezed.includes('url(javascript:')) {
          problems.push(`${attr.name}="${attr.value}" on <${name}>`);
        }
      }
    }
    if ((node as Element).localName === 'template') walk((node as HTMLTemplateElement).content);
    node.childNodes.forEach(walk);
  };
  walk(root);
  return problems;
}

describe('sanitizeMarkup on generated hostile markup', () => {
  it('lets no script, handler, javascript: URL or unknown element through', () => {
    fc.assert(
      fc.property(fc.array(markup, { minLength: 1, maxLength: 3 }), (parts) => {
        const html = parts.join('');
        const fragment = sanitizeMarkup(html, { asset, report: () => {} });
        expect(problemsOf(fragment), html).toEqual([]);
        // Sanitizing the sanitized markup again changes nothing: the output is a fixed point.
        // Asset references are the exception: a plugin's `kv-asset:` becomes korvel's own asset
        // URL, which plugin markup may not name itself, so a second pass drops it on purpose.
        const host = document.createElement('div');
        host.appendChild(fragment);
        const once = host.innerHTML;
        if (once.includes('korvel-asset:')) return;
        const again = document.createElement('div');
        again.appendChild(sanitizeMarkup(once, { asset, report: () => {} }));
        expect(again.innerHTML, html).toBe(once);
      }),
      // A fixed seed keeps every run on the same 400 trees, so only a change can fail it.
      { numRuns: 400, seed: 20261217 },
    );
  });
});
