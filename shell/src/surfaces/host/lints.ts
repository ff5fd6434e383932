// What a markup host tells a plugin's author: removed markup, kit classes without a rule and
// four authoring lints, each kind de-duplicated per host key so that a tile re-rendering every
// second reports a problem once, until the plugin starts again. Pure functions over a
// sanitized root, plus the memory.
import type { MarkupReport } from '../../markup/sanitizer';
import { renderKey } from '../../state/keys';

export const FINDINGS_REMEMBERED = 32;
export const KPI_VALUE_MAX = 12;

export type LintKind = 'inlineStyle' | 'unnamedControl' | 'localeKey' | 'kpiValue';

export interface HostWarning {
  message: string;
  fields: Record<string, unknown>;
}

const SPACING = /^(margin|padding)(-(top|right|bottom|left|inline|block)(-(start|end))?)?$|^(row-|column-)?gap$/;
const DISPLAY_LAYOUT = new Set(['flex', 'grid', 'inline-flex', 'inline-grid']);

const ADVICE: Record<string, string> = {
  spacing: 'margin/padding/gap → spacing is automatic, use kv-stack, kv-inline, kv-tight or kv-flush',
  'font-size': 'font-size → kv-text-xs/-s/-m/-l/-xl/-hero',
  'text-align': 'text-align → kv-center',
  display: 'display:flex/grid → kv-inline, kv-stack or kv-grid with --kv-grid-cols',
  width: 'width/min-width on the tile → the tile hugs its content (kv-mono, data-marquee, data-rotator; see ui_kit tileSizing)',
};
const ADVICE_ORDER = ['spacing', 'font-size', 'text-align', 'display', 'width'];

function declarations(style: string): [string, string][] {
  const out: [string, string][] = [];
  for (const part of style.split(';')) {
    const at = part.indexOf(':');
    if (at < 0) continue;
    const name = part.slice(0, at).trim().toLowerCase();
    const value = part.slice(at + 1).trim().toLowerCase();
    if (name) out.push([name, value]);
  }
  return out;
}

function inlineStyleFindings(root: Element, target: string): { findings: string[]; advice: Set<string> } {
  const findings: string[] = [];
  const advice = new Set<string>();
  for (const element of root.querySelectorAll('[style]')) {
    if (element.namespaceURI !== 'http://www.w3.org/1999/xhtml') continue;
    const tag = element.localName;
    for (const [name, value] of declarations(element.getAttribute('style') ?? '')) {
      let group: string | null = null;
      if (SPACING.test(name)) group = 'spacing';
      else if (name === 'font-size' || name === 'text-align') group = name;
      else if (name === 'display' && DISPLAY_LAYOUT.has(value.replace(/\s*!important$/, ''))) group = 'display';
      else if (
        target === 'tile' &&
        (name === 'width' || name === 'min-width') &&
        (element.classList.contains('kv-tile') || element.parentElement === root)
      ) {
        group = 'width';
      }
      if (group === null) continue;
      advice.add(group);
      findings.push(`${tag}[style: ${name}]`);
    }
  }
  return { findings, advice };
}

function hasName(element: Element): boolean {
  if ((element.textContent ?? '').trim() !== '') return true;
  for (const attribute of ['title', 'aria-label', 'aria-labelledby']) {
    if ((element.getAttribute(attribute) ?? '').trim() !== '') return true;
  }
  return [...element.querySelectorAll('img')].some((img) => (img.getAttribute('alt') ?? '').trim() !== '');
}

function unnamedControlFindings(root: Element): string[] {
  const findings: string[] = [];
  for (const element of root.querySelectorAll('button, [data-action]')) {
    if (hasName(element)) continue;
    if (!element.querySelector('[data-lucide], [data-kv-icon], svg, img')) continue;
    const action = element.getAttribute('data-action');
    const id = element.getAttribute('id');
    if (action !== null) findings.push(`${element.localName}[data-action="${action}"]`);
    else if (id) findings.push(`${element.localName}#${id}`);
    else findings.push(element.localName);
  }
  return findings;
}

const LITERAL_PARENTS = new Set(['code', 'kbd', 'pre', 'samp', 'var', 'a']);
const DOTTED_KEY = /^[a-z][A-Za-z0-9_]*(\.[A-Za-z0-9_]*[A-Za-z][A-Za-z0-9_]*)+$/;

function localeKeyFindings(root: Element, pluginId: string, tileId: string): string[] {
  const findings: string[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = (node.nodeValue ?? '').trim();
    if (!DOTTED_KEY.test(text)) continue;
    let literal = false;
    for (let p = node.parentElement; p && p !== root; p = p.parentElement) {
      if (LITERAL_PARENTS.has(p.localName)) literal = true;
    }
    if (literal) continue;
    const first = text.split('.')[0];
    if (text.split('.').length >= 3 || first === pluginId || first === tileId) findings.push(text);
  }
  return findings;
}

function kpiFindings(root: Element): string[] {
  const findings: string[] = [];
  for (const element of root.querySelectorAll('.kv-kpi-value')) {
    const text = (element.textContent ?? '').trim();
    if (text.length > KPI_VALUE_MAX) findings.push(`"${text}" (${text.length} chars)`);
  }
  return findings;
}

/** Every `kv-` class in the root that the kit stylesheet has no rule for, sorted. */
export function unknownKitClasses(root: Element, known: ReadonlySet<string>): string[] {
  const found = new Set<string>();
  // Most elements repeat a class text already looked at; each text is split once.
  const texts = new Set<string>();
  for (const element of [root, ...root.querySelectorAll('[class]')]) {
    const text = element.getAttribute('class') ?? '';
    if (texts.has(text)) continue;
    texts.add(text);
    if (!text.includes('kv-')) continue;
    for (const name of text.split(/[\t\n\f\r ]+/)) if (name.startsWith('kv-') && !known.has(name)) found.add(name);
  }
  found.delete('kv-root');
  return [...found].sort();
}

/**
 * Remembers what was already reported per host key and kind: a finding is reported once,
 * at most 32 per kind and key are kept, and a mount without findings of a kind forgets them.
 */
export class FindingMemory {
  private readonly seen = new Map<string, string[]>();

  /** Forgets every finding of one plugin's hosts: its next start reports them again. */
  forgetPlugin(pluginId: string): void {
    const prefix = `${pluginId}/`;
    for (const slot of [...this.seen.keys()]) if (slot.startsWith(prefix)) this.seen.delete(slot);
  }

  /** The findings not reported before; records them. */
  fresh(key: string, kind: string, findings: readonly string[]): string[] {
    const slot = `${key}\u0000${kind}`;
    if (findings.length === 0) {
      this.seen.delete(slot);
      return [];
    }
    const known = this.seen.get(slot) ?? [];
    const fresh = [...new Set(findings)].filter((f) => !known.includes(f));
    const next = [...known, ...fresh];
    this.seen.set(slot, next.slice(Math.max(0, next.length - FINDINGS_REMEMBERED)));
    return fresh;
  }
}

export interface LintInput {
  root: Element;
  pluginId: string;
  tileId: string;
  target: string;
  reports: readonly MarkupReport[];
  knownClasses: ReadonlySet<string>;
}

/** The warnings of one mount that were not reported for this host key before. */
export function hostWarnings(input: LintInput, memory: FindingMemory): HostWarning[] {
  const { root, pluginId, tileId, target } = input;
  const key = renderKey(pluginId, tileId, target);
  const where = `"${tileId}" (${target})`;
  const base = { tileId, target };
  const warnings: HostWarning[] = [];

  const groups = new Map<string, { what: string; reason: string; count: number }>();
  for (const r of input.reports) {
    const id = `${r.what}\u0000${r.reason}`;
    const g = groups.get(id);
    if (g) g.count += 1;
    else groups.set(id, { what: r.what, reason: r.reason, count: 1 });
  }
  const dropped = [...groups.values()].sort((a, b) =>
    a.what === b.what ? (a.reason < b.reason ? -1 : a.reason > b.reason ? 1 : 0) : a.what < b.what ? -1 : 1,
  );
  const freshDropped = new Set(memory.fresh(key, 'removed', dropped.map((d) => `${d.what}\u0000${d.reason}`)));
  const newDropped = dropped.filter((d) => freshDropped.has(`${d.what}\u0000${d.reason}`));
  if (newDropped.length > 0) {
    const list = newDropped.map((d) => (d.count > 1 ? `${d.what} (${d.count})` : d.what)).join(', ');
    warnings.push({ message: `markup removed from ${where}: ${list}`, fields: { ...base, dropped: newDropped } });
  }

  const unknown = memory.fresh(key, 'unknownClasses', unknownKitClasses(root, input.knownClasses));
  if (unknown.length > 0) {
    warnings.push({
      message:
        `unknown kv-* classes in ${where}: ${unknown.join(', ')}. These classes have no matching rule in the ` +
        'loaded UI kit; use ui_kit to choose supported classes or remove the kv- prefix.',
      fields: { ...base, unknownClasses: unknown },
    });
  }

  const style = inlineStyleFindings(root, target);
  const lints: [LintKind, string[], (list: string) => string][] = [
    [
      'inlineStyle',
      style.findings,
      (list) =>
        `inline style in ${where}: ${list} — ` +
        ADVICE_ORDER.filter((a) => style.advice.has(a))
          .map((a) => ADVICE[a])
          .join('; ') +
        '. style= is fine for a data value (a progress width, --kv-chart-value, --kv-grid-cols).',
    ],
    [
      'unnamedControl',
      unnamedControlFindings(root),
      (list) =>
        `unnamed icon-only controls in ${where}: ${list} — add title="…" AND aria-label="…" with the same ` +
        'text; the shell turns title into its themed tooltip, so without one the control has no name and no tooltip.',
    ],
    [
      'localeKey',
      localeKeyFindings(root, pluginId, tileId),
      (list) =>
        `raw locale keys rendered as text in ${where}: ${list} — t() ran before initialize or the key is ` +
        'missing: render from @app.on_ready and add the key to locales/en.json (wrap literal dotted text in ' +
        '<code> to silence this).',
    ],
    [
      'kpiValue',
      kpiFindings(root),
      (list) =>
        `long KPI values in ${where}: ${list} — kv-kpi-value sits in a 2-column grid at the xl type step; ` +
        'round or drop units, or use one kv-stat instead.',
    ],
  ];
  for (const [kind, findings, message] of lints) {
    const fresh = memory.fresh(key, kind, findings);
    if (fresh.length > 0) warnings.push({ message: message(fresh.join(', ')), fields: { ...base, kind, findings: fresh } });
  }
  return warnings;
}
