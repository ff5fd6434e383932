// The census of the kit stylesheet: the classes it defines, the tokens it reads, and what
// stops moving under reduced motion.
import { describe, expect, it } from 'vitest';
import componentTokenTable from '../../../resources/themes/component-tokens.txt?raw';
import baseTheme from '../theme/default-theme.json';
import { KIT_CLASSES } from './classes';
import { attachKitStylesheet, kitClassNames, kitStylesheet, stylesheetClassNames } from './stylesheet';

interface Rule {
  /** The at-rule preludes around the rule, outermost first. */
  context: string[];
  selectors: string[];
  body: string;
}

/** A small reader of the sheet's structure: enough to find rules, their media and bodies. */
function readRules(text: string): Rule[] {
  const plain = text.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules: Rule[] = [];
  const stack: string[] = [];
  let start = 0;
  for (let i = 0; i < plain.length; i += 1) {
    const ch = plain[i];
    if (ch === '{') {
      const prelude = plain.slice(start, i).trim();
      if (prelude.startsWith('@')) {
        stack.push(prelude);
        start = i + 1;
        continue;
      }
      const end = plain.indexOf('}', i);
      const selectors = prelude.split(/,(?![^(]*\))/).map((s) => s.trim().replace(/\s+/g, ' '));
      rules.push({ context: [...stack], selectors, body: plain.slice(i + 1, end) });
      i = end;
      start = i + 1;
    } else if (ch === '}') {
      stack.pop();
      start = i + 1;
    } else if (ch === ';' && plain.slice(start, i).trim().startsWith('@')) {
      start = i + 1;
    }
  }
  return rules;
}

const FAMILIES = (
  'accordion alert avatar badge btn card chart chat check chip close code collapsible combobox command compare ' +
  'container context control copy countdown datepicker daterange display divider drawer dropdown dualrange empty ' +
  'field grain grid hover-card indicator input kbd lightbox masonry menu menubar mesh modal multiselect number otp ' +
  'pane popover progress prose quote radio range rating ratio scroll select spinner spoiler spotlight stat stepper ' +
  'switch table textarea tile timeline toast toggle tree'
).split(' ');
const SCALES = /^--kv-(leading|weight|opacity|tracking)-[a-z0-9-]+$/;
const OTHERS = new Set([
  // stacking levels of the shell stylesheet
  ...'behind raised control control-active bar plugin-menu plugin-context flyout-catcher flyout panel plugin-toast drag-marker context-menu tooltip'
    .split(' ')
    .map((z) => `--kv-z-${z}`),
  // written by the kit runtime and the shell
  '--kv-range-fill', '--kv-range-pct', '--kv-dualrange-from', '--kv-dualrange-to', '--kv-compare-pos',
  '--kv-context-x', '--kv-context-y', '--kv-work-area-width', '--kv-work-area-height', '--kv-tile-content-h',
  // registered angles, the stack gap and the scrollbar width the token list names on its own
  '--kv-laser-angle', '--kv-draw', '--kv-gap', '--kv-scrollbar-size',
]);
const BASE = new Set(Object.keys(baseTheme).filter((k) => k.startsWith('--kv-')));

function tokenKind(name: string): string | null {
  if (BASE.has(name)) return 'base';
  if (OTHERS.has(name) || SCALES.test(name)) return 'fixed';
  // A family's token is `--kv-<family>-<property>`, or the family name alone (`--kv-ratio`).
  if (FAMILIES.some((family) => name === `--kv-${family}` || name.startsWith(`--kv-${family}-`))) return 'component';
  return null;
}

describe('kit stylesheet census', () => {
  it('defines exactly the kit classes', () => {
    const defined = [...stylesheetClassNames(kitStylesheet())].filter((c) => c.startsWith('kv-')).sort();
    const listed = [...new Set(KIT_CLASSES)].sort();
    expect(defined.filter((c) => !listed.includes(c))).toEqual([]);
    expect(listed.filter((c) => !defined.includes(c))).toEqual([]);
  });

  it('reads only base tokens, component tokens of its families and the fixed names', () => {
    const names = new Set(Array.from(kitStylesheet().matchAll(/--kv-[a-z0-9-]+/g), (m) => m[0]));
    const unknown = [...names].filter((n) => tokenKind(n) === null).sort();
    expect(unknown).toEqual([]);
  });

  it('reads no --kv- name that the theme token lists leave out', () => {
    // The themes build step fails on any such name, so this catches it at the kit's own tests.
    const listed = new Set(BASE);
    for (const line of componentTokenTable.split('\n')) {
      if (line.trim() && !line.startsWith('#') && !line.startsWith('@')) listed.add(`--kv-${line.trim().split(/\s+/)[0]}`);
    }
    const names = new Set(Array.from(kitStylesheet().matchAll(/--kv-[a-z0-9-]+/g), (m) => m[0]));
    expect([...names].filter((n) => !listed.has(n)).sort()).toEqual([]);
  });

  it('orders the reset layer before the components and scopes the reset without specificity', () => {
    const first = kitStylesheet().replace(/\/\*[\s\S]*?\*\//g, '').trim().split(';')[0];
    expect(first).toBe('@layer kv.reset, kv.components');
    const reset = readRules(kitStylesheet()).filter((r) => r.context.includes('@layer kv.reset'));
    expect(reset.length).toBeGreaterThan(0);
    for (const rule of reset) for (const s of rule.selectors) expect(s).toMatch(/^:where\(\.kv-root\) :where\(/);
  });

  it('names its animations and stops every one of them under reduced motion', () => {
    const keyframes = Array.from(kitStylesheet().matchAll(/@keyframes ([A-Za-z-]+)/g), (m) => m[1]).sort();
    expect(keyframes).toEqual(
      [
        'kv-chat-typing', 'kv-clock-turn', 'kv-copy-pop', 'kv-eq-bounce', 'kv-icon-swap', 'kv-laser-spin',
        'kv-progress-slide', 'kv-reveal-in', 'kv-shimmer', 'kv-spin', 'kv-stepper-check', 'kvMarquee',
      ].sort(),
    );
    const rules = readRules(kitStylesheet());
    const reduced = rules.filter((r) => r.context.some((c) => c.includes('prefers-reduced-motion: reduce')));
    const stopped = new Set(reduced.filter((r) => /animation:\s*none/.test(r.body)).flatMap((r) => r.selectors));
    const paused = new Set(reduced.filter((r) => /animation-play-state:\s*paused/.test(r.body)).flatMap((r) => r.selectors));
    const animated = rules.filter(
      (r) => !reduced.includes(r) && !r.context.some((c) => c.startsWith('@keyframes')) && keyframes.some((k) => new RegExp(`animation[^;]*\\b${k}\\b`).test(r.body)),
    );
    expect(animated.length).toBeGreaterThan(10);
    const moving = animated.flatMap((r) => r.selectors).filter((s) => !stopped.has(s) && !paused.has(s));
    expect(moving).toEqual([]);
    expect(paused.has('.kv-clock-hand')).toBe(true);
  });

  it('makes donut changes jump under reduced motion', () => {
    const reduced = readRules(kitStylesheet()).filter((r) => r.context.some((c) => c.includes('prefers-reduced-motion')));
    const still = reduced.filter((r) => /transition:\s*none/.test(r.body)).flatMap((r) => r.selectors);
    expect(still).toEqual(expect.arrayContaining(['.kv-donut-fill', '.kv-progress > *']));
  });

  it('caps a tile at its content height and gives cards in it compact padding', () => {
    const rules = readRules(kitStylesheet());
    const tile = rules.find((r) => r.selectors.includes(".kv-root[data-target='tile']"));
    expect(tile?.body).toMatch(/max-block-size:\s*var\(--kv-tile-content-h, 2\.5rem\)/);
    const compact = rules.find((r) => r.selectors.includes(".kv-root[data-target='tile'] :is(.kv-card, .kv-tip, .kv-kpi)"));
    expect(compact?.body).toMatch(/padding:\s*var\(--kv-space-2xs\) var\(--kv-space-s\)/);
  });

  it('puts split panes side by side only in a container of at least 36rem', () => {
    const split = readRules(kitStylesheet()).filter((r) => r.selectors.includes('.kv-split > *'));
    expect(split.map((r) => r.context.join(' '))).toEqual(['', '@container kv-split (min-width: 36rem)']);
  });
});

describe('kit class names', () => {
  it('ignores comments and quoted text when scanning', () => {
    const names = stylesheetClassNames("/* .kv-ghost */ .kv-a:hover, .kv-b > .kv-c::after { content: '.kv-d'; }");
    expect([...names].sort()).toEqual(['kv-a', 'kv-b', 'kv-c']);
    expect(kitClassNames().has('kv-btn--primary')).toBe(true);
    expect(kitClassNames().has('kv-button')).toBe(false);
  });

  it('adopts the shared sheets into each shadow root once', () => {
    const hosts = [document.createElement('div'), document.createElement('div')];
    const roots = hosts.map((h) => h.attachShadow({ mode: 'open' }));
    for (const root of roots) {
      attachKitStylesheet(root);
      attachKitStylesheet(root);
    }
    if ('adoptedStyleSheets' in roots[0] && typeof CSSStyleSheet === 'function') {
      // The kit's rules and the rules of the icons drawn so far.
      expect(roots[0].adoptedStyleSheets).toHaveLength(2);
      roots[0].adoptedStyleSheets.forEach((sheet, i) => expect(roots[1].adoptedStyleSheets[i]).toBe(sheet));
    } else {
      expect(roots[0].querySelectorAll('style[data-kv-kit]')).toHaveLength(1);
    }
  });
});
