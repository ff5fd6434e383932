// Donuts, sparklines and progress bars, and their animation across renders: before a host
// replaces its content, the drawn offset of each remembered donut and the width of each
// remembered bar are read; the new one starts there and moves to its own value.
import { inertDocumentFor } from '../markup/inert';
import { SVG_NS } from '../markup/sanitizer';
import { type Stop, afterTwoFrames, forgetScope, forgetUnseen, memoryKeys, scopeOf } from './core';
import { within } from './parts';

/** The fill arc's dash offset on a circle of length 100, or null when nothing is drawn. */
export function donutOffset(valueText: string | null, maxText: string | null): number | null {
  if (valueText === null || valueText.trim() === '') return null;
  const value = Number(valueText);
  const max = maxText === null || maxText.trim() === '' ? 100 : Number(maxText);
  if (!Number.isFinite(value) || !Number.isFinite(max) || max <= 0) return null;
  const fraction = Math.min(1, Math.max(0, value / max));
  return 100 - fraction * 100;
}

/** The polyline points of a sparkline, or null with fewer than two points or a non-number. */
export function sparklinePoints(text: string | null): string | null {
  if (text === null) return null;
  const parts = text.split(',');
  const n = parts.length;
  if (n < 2) return null;
  const values: number[] = [];
  let min = Infinity;
  let max = -Infinity;
  for (const part of parts) {
    const trimmed = part.trim();
    const value = Number(trimmed);
    if (trimmed === '' || !Number.isFinite(value)) return null;
    values.push(value);
    if (value < min) min = value;
    if (value > max) max = value;
  }
  const range = max - min || 1;
  let points = '';
  for (let i = 0; i < n; i += 1) {
    points += `${i === 0 ? '' : ' '}${round((i / (n - 1)) * 100)},${round(30 - ((values[i] - min) / range) * 28)}`;
  }
  return points;
}

const round = (n: number) => Math.round(n * 1000) / 1000;

function svgElement(doc: Document, tag: string, attrs: Record<string, string>): SVGElement {
  const el = doc.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

const donutMemory = new Map<string, number>();
const barMemory = new Map<string, string>();
const pending = new Map<string, Stop>();
/** When each donut last changed its offset: only one still moving needs its style read. */
const switchedAt = new Map<string, number>();
const MOVING_MS = 1000;

/** What the kit drew into one root, so that a re-mount finds it without searching the tree. */
interface DrawnCharts {
  donuts: { el: Element; key: string | undefined; svg: SVGElement; fill: SVGElement }[];
  bars: Map<HTMLElement, string>;
  /** With the points each was drawn with: reading them back from the line costs more. */
  sparklines: { el: Element; svg: SVGElement; points: string }[];
}

const drawnCharts = new WeakMap<Element, DrawnCharts>();

/**
 * The drawings of the root being replaced, taken over by the next root that is drawn: moving
 * a finished drawing into the new content costs far less than building a new one, and the
 * old content is thrown away right after.
 */
let spare: { doc: Document; donuts: Spares; sparklines: Spares } | null = null;

/** Drawings to take over in their old order, so that an unchanged chart gets its own back. */
interface Spares {
  list: SVGElement[];
  next: number;
}

function donuts(root: Element): Element[] {
  return Array.from(root.querySelectorAll('[data-chart="donut"]'));
}

function bars(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>('.kv-progress > [style]')).filter((b) => b.style.width !== '');
}

function rememberDonut(key: string, fill: Element): void {
  // A style read costs a style pass over the whole old tree, so it is made only while the
  // transition may still run; otherwise the attribute is what is drawn.
  const moving = performance.now() - (switchedAt.get(key) ?? -Infinity) < MOVING_MS;
  const view = fill.ownerDocument.defaultView;
  const styled = moving ? view?.getComputedStyle(fill).strokeDashoffset : '';
  const drawn = parseFloat(styled || fill.getAttribute('stroke-dashoffset') || '');
  if (Number.isFinite(drawn)) donutMemory.set(key, drawn);
}

const inParts = (el: Element, only: readonly Element[] | undefined) => !only || only.some((part) => part.contains(el));

/**
 * Reads the drawn state of the remembered charts of a root that is about to be replaced, or,
 * given parts of a root that a render replaces, of the charts in those parts.
 */
export function captureCharts(root: Element, only?: readonly Element[]): void {
  const drawn = drawnCharts.get(root);
  if (!drawn || only) {
    if (only && only.length === 0) return;
    const scope = scopeOf(root);
    for (const [el, key] of memoryKeys(scope, 'donut:', donuts(root))) {
      const fill = el.querySelector('.kv-donut-fill');
      if (fill && inParts(el, only)) rememberDonut(key, fill);
    }
    for (const [el, key] of memoryKeys(scope, 'bar:', bars(root))) {
      const width = (el as HTMLElement).style.width;
      if (width && inParts(el, only)) barMemory.set(key, width);
    }
    if (!drawn) return;
  }
  const reusable = {
    doc: root.ownerDocument,
    donuts: { list: [] as SVGElement[], next: 0 },
    sparklines: { list: [] as SVGElement[], next: 0 },
  };
  for (const { el, key, svg, fill } of drawn.donuts) {
    if (svg.parentNode !== el || !inParts(el, only)) continue;
    if (key !== undefined && !only) rememberDonut(key, fill);
    reusable.donuts.list.push(svg);
  }
  if (!only) {
    for (const [bar, key] of drawn.bars) {
      const width = bar.style.width;
      if (width) barMemory.set(key, width);
    }
  }
  for (const { el, svg } of drawn.sparklines) if (svg.parentNode === el && inParts(el, only)) reusable.sparklines.list.push(svg);
  spare = reusable;
}

/** A drawing left by the replaced root, once that root is out of the page. */
function takeSpare(spares: Spares | undefined): SVGElement | undefined {
  while (spares && spares.next < spares.list.length) {
    const svg = spares.list[spares.next];
    spares.next += 1;
    if (!svg.isConnected) return svg;
  }
  return undefined;
}

/** Sets an attribute unless it already has that value, as a taken-over drawing often does. */
function setChanged(el: Element, name: string, value: string): void {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

/**
 * A donut moves to its new arc in steps, one per hundredth of the ring (about a pixel on a
 * tile's ring) and at most one per frame of the default 200 ms: the engine repaints a smooth
 * transition every frame whatever the distance, a dozen repaints for a move of a pixel or
 * two, and a stepped one only as each step is reached. The first step is taken at once.
 */
const MAX_DONUT_STEPS = 12;

function donutTiming(from: number, to: number): string {
  return `steps(${Math.min(MAX_DONUT_STEPS, Math.max(1, Math.round(Math.abs(to - from))))}, jump-start)`;
}

function switchLater(key: string, run: () => void): void {
  pending.get(key)?.();
  pending.set(
    key,
    afterTwoFrames(() => {
      pending.delete(key);
      run();
    }),
  );
}

const donutTemplates = new WeakMap<Document, SVGElement>();

/** A new donut drawing (track and fill); built once per document and cloned after that. */
function donutSvg(doc: Document): SVGElement {
  let template = donutTemplates.get(doc);
  if (!template) {
    template = svgElement(doc, 'svg', { viewBox: '0 0 36 36', 'aria-hidden': 'true' });
    const circle = { cx: '18', cy: '18', r: '15.915', fill: 'none', 'stroke-width': '3.2' };
    template.appendChild(svgElement(doc, 'circle', circle));
    template.appendChild(
      svgElement(doc, 'circle', { ...circle, class: 'kv-donut-fill', 'stroke-linecap': 'round', 'stroke-dasharray': '100 100' }),
    );
    donutTemplates.set(doc, template);
  }
  return template.cloneNode(true) as SVGElement;
}

const sparklineTemplates = new WeakMap<Document, SVGElement>();

/**
 * A new sparkline drawing with its points, made in the inert document and moved into `doc`:
 * a line made or given points in the page starts the display's frame clock (see
 * `markup/inert.ts`), which would tick after every sample.
 */
function sparklineSvg(doc: Document, points: string): SVGElement {
  const inert = inertDocumentFor(doc);
  let template = sparklineTemplates.get(inert);
  if (!template) {
    template = svgElement(inert, 'svg', { viewBox: '0 0 100 32', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
    template.appendChild(
      svgElement(inert, 'polyline', {
        fill: 'none',
        stroke: 'currentColor',
        'stroke-width': '2',
        'stroke-linejoin': 'round',
        'vector-effect': 'non-scaling-stroke',
      }),
    );
    sparklineTemplates.set(inert, template);
  }
  const svg = template.cloneNode(true) as SVGElement;
  (svg.firstChild as SVGElement).setAttribute('points', points);
  return doc.adoptNode(svg);
}

/** Gives a drawn sparkline new points: a line made with them takes the old one's place. */
function setSparklinePoints(svg: SVGElement, points: string): void {
  const line = svg.firstChild as SVGElement;
  if (line.getAttribute('points') === points) return;
  const doc = svg.ownerDocument;
  const fresh = inertDocumentFor(doc).importNode(line, false);
  fresh.setAttribute('points', points);
  line.replaceWith(doc.adoptNode(fresh));
}

/**
 * Draws the charts of a newly mounted root; given the parts of a root that a render changed,
 * only the charts in them, while the memory keys still come from the whole root.
 */
export function drawCharts(root: Element, only?: readonly Element[]): void {
  const scope = scopeOf(root);
  const doc = root.ownerDocument;
  const reuse = spare?.doc === doc ? spare : null;
  spare = null;
  const drawn: DrawnCharts = { donuts: [], bars: new Map(), sparklines: [] };
  const before = only ? drawnCharts.get(root) : undefined;
  if (before) {
    // What was drawn before in the parts that stayed is still drawn.
    drawn.donuts = before.donuts.filter((d) => d.el.isConnected && !inParts(d.el, only));
    for (const [bar, key] of before.bars) if (bar.isConnected && !inParts(bar, only)) drawn.bars.set(bar, key);
    drawn.sparklines = before.sparklines.filter((d) => d.el.isConnected && !inParts(d.el, only));
  }
  const donutElements = donuts(root);
  const donutKeys = memoryKeys(scope, 'donut:', donutElements);
  const changedDonuts = only ? new Set(within(root, '[data-chart="donut"]', only)) : null;
  for (const el of donutElements) {
    if (changedDonuts && !changedDonuts.has(el)) continue;
    const offset = donutOffset(el.getAttribute('data-value'), el.getAttribute('data-max'));
    if (offset === null) continue;
    const svg = takeSpare(reuse?.donuts) ?? donutSvg(doc);
    const key = donutKeys.get(el);
    const start = key !== undefined ? donutMemory.get(key) : undefined;
    const fill = svg.lastElementChild as SVGElement;
    setChanged(fill, 'stroke-dashoffset', String(start ?? offset));
    el.prepend(svg);
    drawn.donuts.push({ el, key, svg, fill });
    if (key === undefined) continue;
    if (start !== undefined && start !== offset) {
      switchLater(key, () => {
        // A drawing taken over by a later root belongs to that root's donut now.
        if (svg.parentNode !== el) return;
        fill.style.setProperty('transition-timing-function', donutTiming(start, offset));
        fill.setAttribute('stroke-dashoffset', String(offset));
        switchedAt.set(key, performance.now());
      });
    } else {
      pending.get(key)?.();
    }
    donutMemory.set(key, offset);
  }
  forgetUnseen(donutMemory, scope, donutKeys.values());

  const barKeys = memoryKeys(scope, 'bar:', bars(root));
  for (const [el, key] of barKeys) {
    if (!inParts(el, only)) continue;
    const bar = el as HTMLElement;
    const target = bar.style.width;
    const start = barMemory.get(key);
    if (start !== undefined && start !== target) {
      bar.style.width = start;
      switchLater(key, () => {
        bar.style.width = target;
      });
    }
    barMemory.set(key, target);
    drawn.bars.set(bar, key);
  }
  forgetUnseen(barMemory, scope, barKeys.values());

  for (const el of within(root, '[data-chart="sparkline"]', only)) {
    const points = sparklinePoints(el.getAttribute('data-points'));
    if (points === null) continue;
    const taken = takeSpare(reuse?.sparklines);
    if (taken) setSparklinePoints(taken, points);
    const svg = taken ?? sparklineSvg(doc, points);
    el.replaceChildren(svg);
    drawn.sparklines.push({ el, svg, points });
  }
  drawnCharts.set(root, drawn);
}

/**
 * Moves the drawings of charts that a render changed in place to their new data. A
 * remembered donut's arc moves from where it is on screen (the engine starts the transition
 * from the drawn arc, in the middle of a move too), so it needs no wait for a first frame; one
 * without a memory key jumps, as it would drawn anew; a sparkline gets its new points. A
 * chart without a drawing, or whose new data draws nothing, is drawn again as a chart put in
 * anew would be.
 */
export function redrawCharts(root: Element, changed: readonly Element[]): void {
  if (changed.length === 0) return;
  const drawn = drawnCharts.get(root);
  const anew: Element[] = [];
  for (const el of changed) {
    if (el.getAttribute('data-chart') === 'donut') {
      const donut = drawn?.donuts.find((d) => d.el === el);
      const offset = donutOffset(el.getAttribute('data-value'), el.getAttribute('data-max'));
      if (donut && donut.svg.parentNode === el && offset !== null) moveDonut(el, donut, offset);
      else {
        donut?.svg.remove();
        anew.push(el);
      }
    } else {
      const sparkline = drawn?.sparklines.find((d) => d.el === el);
      const points = sparklinePoints(el.getAttribute('data-points'));
      if (sparkline && sparkline.svg.parentNode === el && points !== null) {
        if (sparkline.points !== points) setSparklinePoints(sparkline.svg, points);
        sparkline.points = points;
      } else {
        sparkline?.svg.remove();
        anew.push(el);
      }
    }
  }
  if (anew.length > 0) drawCharts(root, anew);
}

function moveDonut(el: Element, { key, svg, fill }: DrawnCharts['donuts'][number], offset: number): void {
  const from = parseFloat(fill.getAttribute('stroke-dashoffset') ?? '');
  if (key === undefined) {
    // A donut the kit cannot tell from its siblings across renders does not animate: its
    // new arc is set with the stylesheet's transition held off.
    fill.style.setProperty('transition-property', 'none');
    setChanged(fill, 'stroke-dashoffset', String(offset));
    return;
  }
  const move = () => {
    fill.style.removeProperty('transition-property');
    fill.style.setProperty('transition-timing-function', donutTiming(Number.isFinite(from) ? from : offset, offset));
    fill.setAttribute('stroke-dashoffset', String(offset));
    switchedAt.set(key, performance.now());
  };
  if (pending.has(key)) {
    // A drawing made in the last two frames has not started its first move: it moves here.
    switchLater(key, () => {
      if (svg.parentNode === el) move();
    });
  } else if (from !== offset) {
    move();
  }
  donutMemory.set(key, offset);
}

export function forgetCharts(scope: string): void {
  forgetScope(donutMemory, scope);
  forgetScope(switchedAt, scope);
  forgetScope(barMemory, scope);
  for (const [key, stop] of [...pending]) {
    if (key.startsWith(`${scope}#`)) {
      stop();
      pending.delete(key);
    }
  }
}
