// The documents agents and plugin authors read about the kit (the UI-kit contract, the class
// census, the plugin guide and its template) against what the kit ships: every class they
// name has a rule, every snippet survives the sanitizer as written, the hooks they list are
// the hooks the kit runs, and every icon they use is bundled.
import { describe, expect, it } from 'vitest';
import contract from '../../../resources/ui-kit/contract.json';
import census from '../../../resources/ui-kit/kit-classes.json';
import guideText from '../../../resources/plugin-guide/guide.json?raw';
import templateViews from '../../../resources/plugin-guide/template/views.py?raw';
import { type MarkupReport, ALLOWED_TAGS, GLOBAL_ATTRIBUTES, INPUT_TYPES, SVG_ATTRIBUTES, SVG_ELEMENTS, sanitizeMarkup } from '../markup/sanitizer';
import { KIT_CLASSES } from './classes';
import { KIT_ICON_NAMES } from './iconNames';
import { kitStylesheet, stylesheetClassNames } from './stylesheet';

interface ClassRecord {
  name: string;
  purpose: string;
  example: string;
  category: string;
}

const coreClasses = contract.classes as ClassRecord[];
const censusClasses = census.classes as ClassRecord[];
const stylesheetClasses = stylesheetClassNames(kitStylesheet());

/** Every piece of markup the contract and the census hand out, labelled. */
function markupPieces(): [string, string][] {
  const pieces: [string, string][] = [];
  for (const [name, html] of Object.entries(contract.snippets)) pieces.push([`snippet ${name}`, html]);
  for (const layout of contract.coverLayouts.layouts) pieces.push([`cover ${layout.id}`, layout.markup]);
  for (const hook of contract.behaviour.hooks) pieces.push([`hook ${hook.hook}`, hook.example]);
  for (const record of [...coreClasses, ...censusClasses]) pieces.push([`class ${record.name}`, record.example]);
  for (const [name, html] of Object.entries(contract.media.examples)) pieces.push([`media ${name}`, html]);
  for (const [name, entry] of Object.entries(contract.conventions)) pieces.push([`convention ${name}`, entry.example]);
  for (const [name, entry] of Object.entries(contract.charts)) pieces.push([`chart ${name}`, entry.example]);
  return pieces;
}

/** The markup as the page itself would serialise it, before any vetting. */
function asParsed(html: string): string {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.innerHTML;
}

function sanitized(html: string): { html: string; reports: MarkupReport[] } {
  const reports: MarkupReport[] = [];
  const host = document.createElement('div');
  host.appendChild(sanitizeMarkup(html, { report: (r) => reports.push(r) }));
  return { html: host.innerHTML, reports };
}

/** kv-* class names in class attributes of markup text (single or double quoted). */
function classAttributeNames(text: string): string[] {
  const names: string[] = [];
  for (const match of text.matchAll(/class=(?:"([^"]*)"|'([^']*)')/g)) {
    for (const word of (match[1] ?? match[2]).split(/\s+/)) if (word.startsWith('kv-')) names.push(word);
  }
  return names;
}

/** Names of data-lucide icons in markup text. */
function iconNames(text: string): string[] {
  return [...text.matchAll(/data-lucide=(?:"([^"]*)"|'([^']*)'|\\"([^"\\]*)\\")/g)].map((m) => m[1] ?? m[2] ?? m[3]);
}

describe('UI-kit documents', () => {
  it('every snippet, cover, hook example and class example passes the sanitizer unchanged', () => {
    const changed: string[] = [];
    for (const [label, html] of markupPieces()) {
      const out = sanitized(html);
      if (out.html !== asParsed(html) || out.reports.length > 0) {
        changed.push(`${label}: ${out.reports.map((r) => `${r.what}: ${r.reason}`).join('; ') || out.html}`);
      }
    }
    expect(changed).toEqual([]);
  });

  it('every class the documents name has a rule in the kit stylesheet', () => {
    const named = new Set<string>([
      ...coreClasses.map((c) => c.name),
      ...censusClasses.map((c) => c.name),
      ...markupPieces().flatMap(([, html]) => classAttributeNames(html)),
      ...classAttributeNames(templateViews),
      // Class names written in the guide's and the contract's prose.
      ...[...`${guideText}\n${JSON.stringify(contract)}`.matchAll(/(?<![\w-])kv-[a-z0-9_-]*[a-z0-9]/g)].map((m) => m[0]),
    ]);
    // kv-asset: is the scheme of data-folder files, not a class.
    const missing = [...named].filter((n) => !stylesheetClasses.has(n) && n !== 'kv-asset');
    expect(missing).toEqual([]);
  });

  it('the core vocabulary and the census together are exactly the kit classes, each once', () => {
    const names = [...coreClasses, ...censusClasses].map((c) => c.name);
    expect(new Set(names).size).toBe(names.length);
    expect([...names].sort()).toEqual([...KIT_CLASSES].sort());
    const categories = new Set(['actions', 'forms', 'data', 'content', 'layout', 'overlays', 'feedback', 'disclosure']);
    expect([...coreClasses, ...censusClasses].filter((c) => !categories.has(c.category))).toEqual([]);
  });

  it('the behaviour hooks listed are the hooks the kit runs', () => {
    const sources = import.meta.glob(['./**/*.ts', '!./**/*.test.ts', '!./gallery/**', '!./testing.ts'], {
      query: '?raw',
      import: 'default',
      eager: true,
    }) as Record<string, string>;
    const listed = contract.behaviour.hooks.map((h) => h.hook);
    // Attributes the kit writes for itself rather than reads from plugin markup.
    const internal = new Set(['data-kv-kit', 'data-kv-scope', 'data-kv-status', 'data-kv-label', 'data-kv-icon', 'data-kv-tooltip']);
    const implemented = new Set<string>();
    for (const text of Object.values(sources)) {
      for (const match of text.matchAll(/data-kv-[a-z]+(?:-[a-z]+)*/g)) implemented.add(match[0]);
    }
    // A hook's own parts (data-kv-number-up, data-kv-dropdown-toggle) belong to the hook.
    const hooks = [...implemented].filter((a) => !internal.has(a) && !listed.some((h) => a.startsWith(`${h}-`)));
    expect([...hooks].sort()).toEqual([...listed].sort());
  });

  it('names only bundled icons', () => {
    expect(contract.icons).toEqual([...KIT_ICON_NAMES]);
    const used = [...markupPieces().flatMap(([, html]) => iconNames(html)), ...iconNames(templateViews), ...iconNames(guideText)];
    // views.py builds its action buttons' icons from arguments; those are named where it calls action().
    const fromCalls = [...templateViews.matchAll(/action\([^)]*"([a-z0-9-]+)"\)/g)].map((m) => m[1]);
    expect([...used, ...fromCalls].filter((name) => !name.startsWith('{') && !KIT_ICON_NAMES.includes(name))).toEqual([]);
  });

  it('describes the sanitizer as it is', () => {
    const s = contract.sanitizer;
    expect(new Set(s.allowedTags)).toEqual(new Set(ALLOWED_TAGS));
    expect(s.allowedAttrs).toEqual([...GLOBAL_ATTRIBUTES]);
    expect(s.inputTypes).toEqual([...INPUT_TYPES]);
    expect(new Set(s.svgTags)).toEqual(new Set(SVG_ELEMENTS));
    expect(new Set(s.svgAttrs)).toEqual(new Set(SVG_ATTRIBUTES));
  });
});
