// The bar page's reports to the native side: the parts of the window that take the pointer
// (`set_input_shape`), the window size it needs and where its dock sits (`set_bar_geometry`),
// and whether the bar should be shown or slid off its edge (`set_bar_revealed`). Reports are
// coalesced to one per microtask and sent only when they changed; a failed report is retried
// once after a second. A capture freezes the input shape while it unfolds the page.
import { hasNativeBridge, nativeInvoke } from '../bridge/native';
import { reportFailure } from '../diagnostics/pageLog';
import { shellStore } from '../state/store';
import { onCaptureHold } from './capture/responder';

export interface BarGeometry {
  position: 'top' | 'bottom';
  rect: { x: number; y: number; w: number; h: number };
  surface: { width: number; height: number };
}

interface LayoutLike {
  position?: string;
  width?: string;
  behavior?: string;
}

const RETRY_MS = 1000;

type Box = { left: number; top: number; right: number; bottom: number };

function boxOf(el: Element): Box | null {
  const r = el.getBoundingClientRect();
  if (!(r.width > 0) || !(r.height > 0)) return null;
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

function unite(a: Box | null, b: Box | null): Box | null {
  if (!a) return b;
  if (!b) return a;
  return {
    left: Math.min(a.left, b.left),
    top: Math.min(a.top, b.top),
    right: Math.max(a.right, b.right),
    bottom: Math.max(a.bottom, b.bottom),
  };
}

function cssPixels(doc: Document, name: string): number | null {
  const text = getComputedStyle(doc.documentElement).getPropertyValue(name).trim();
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? Math.max(1, Math.floor(value)) : null;
}

/** The geometry the bar page reports now, or null while its dock has no size. */
export function measureBarGeometry(doc: Document, layout: LayoutLike): BarGeometry | null {
  const dock = doc.querySelector('[data-bar-dock]');
  const dockBox = dock ? boxOf(dock) : null;
  if (!dock || !dockBox) return null;
  let united: Box | null = dockBox;
  for (const zone of doc.querySelectorAll('[data-shortcut-zone]')) united = unite(united, boxOf(zone));
  const view = doc.defaultView;
  const workWidth = cssPixels(doc, '--kv-work-area-width') ?? Math.max(1, Math.floor(view?.innerWidth ?? 1));
  const workHeight = cssPixels(doc, '--kv-work-area-height') ?? Math.max(1, Math.floor(view?.innerHeight ?? 1));
  const position = layout.position === 'top' ? 'top' : 'bottom';
  const u = united as Box;
  const width = layout.width === 'full' ? workWidth : Math.min(workWidth, Math.ceil(u.right - u.left));
  const rawHeight = position === 'top' ? u.bottom : (view?.innerHeight ?? u.bottom) - u.top;
  const height = Math.min(workHeight, Math.max(1, Math.ceil(rawHeight)));
  let rows: Box | null = null;
  for (const row of dock.querySelectorAll('[data-bar-root]')) {
    if (row.hasAttribute('data-bar-hidden')) continue;
    rows = unite(rows, boxOf(row));
  }
  const band = rows ?? dockBox;
  const x = Math.floor(band.left);
  const y = Math.floor(band.top);
  return {
    position,
    rect: { x, y, w: Math.ceil(band.right - x), h: Math.ceil(band.bottom - y) },
    surface: { width: Math.max(1, width), height },
  };
}

export interface ShapeRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The window parts that take the pointer: every input region, one pixel larger all round;
 * the whole window on top while a reorder drag runs, so the drag keeps the pointer. */
export function measureInputShape(doc: Document, layout: LayoutLike, reordering: boolean): ShapeRect[] {
  const autohide = layout.behavior === 'autohide';
  const rects: ShapeRect[] = [];
  for (const el of doc.querySelectorAll('[data-input-region]')) {
    // Under auto-hide the dock and the hot zones stand for the rows.
    if (autohide && el.hasAttribute('data-bar-root')) continue;
    let box = boxOf(el);
    if (el.hasAttribute('data-bar-dock')) {
      const rows = Array.from(el.querySelectorAll('[data-bar-root]'));
      if (rows.some((row) => row.hasAttribute('data-bar-hidden'))) {
        let visible: Box | null = null;
        for (const row of rows) if (!row.hasAttribute('data-bar-hidden')) visible = unite(visible, boxOf(row));
        box = visible ?? box;
      }
    }
    if (!box) continue;
    const x = Math.floor(box.left);
    const y = Math.floor(box.top);
    rects.push({ x: x - 1, y: y - 1, w: Math.ceil(box.right - box.left) + 2, h: Math.ceil(box.bottom - box.top) + 2 });
  }
  if (reordering) {
    const view = doc.defaultView;
    rects.push({ x: 0, y: 0, w: Math.ceil(view?.innerWidth ?? 0), h: Math.ceil(view?.innerHeight ?? 0) });
  }
  return rects;
}

let started = false;
let scheduled = false;
let lastSent: string | null = null;
let lastShape: string | null = null;
let shapeSuspended = false;
let retry: ReturnType<typeof setTimeout> | null = null;

function retryOnce(): void {
  if (retry !== null) return;
  retry = setTimeout(() => {
    retry = null;
    scheduleBarGeometry();
  }, RETRY_MS);
}

function reportShape(layout: LayoutLike): void {
  // Until the dock is laid out there is nothing to shape, and an empty shape would let every
  // click pass through the bar.
  const dock = document.querySelector('[data-bar-dock]');
  if (shapeSuspended || !dock || !boxOf(dock)) return;
  const rects = measureInputShape(document, layout, shellStore.getState().reordering);
  const text = JSON.stringify(rects);
  if (text === lastShape) return;
  lastShape = text;
  nativeInvoke('set_input_shape', { rects }).catch((error: unknown) => {
    if (lastShape === text) lastShape = null;
    reportFailure(error);
    retryOnce();
  });
}

/** Holds the input shape at its last report (a capture is unfolding the page). */
export function suspendInputShape(): void {
  shapeSuspended = true;
}

/** Lets the input shape follow the page again, starting with a fresh report. */
export function resumeInputShape(): void {
  if (!shapeSuspended) return;
  shapeSuspended = false;
  scheduleBarGeometry();
}

function layoutNow(): LayoutLike {
  const state = shellStore.getState() as unknown as { layout?: LayoutLike };
  return state.layout ?? {};
}

function report(): void {
  scheduled = false;
  const layout = layoutNow();
  reportShape(layout);
  const geometry = measureBarGeometry(document, layout);
  if (!geometry) return;
  const text = JSON.stringify({ ...geometry, behavior: layout.behavior ?? null });
  if (text === lastSent) return;
  lastSent = text;
  nativeInvoke('set_bar_geometry', { ...geometry }).catch((error: unknown) => {
    if (lastSent === text) lastSent = null;
    reportFailure(error);
    retryOnce();
  });
}

/** Schedules one report in the next microtask. */
export function scheduleBarGeometry(): void {
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(report);
}

/** Forgets the last report and sends the geometry again (after the work area changed). */
export function resendBarGeometry(): void {
  lastSent = null;
  scheduleBarGeometry();
}

/** Starts watching the bar page's layout; once per page. */
export function startBarGeometryReporter(): void {
  if (started || !hasNativeBridge()) return;
  started = true;
  const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(() => scheduleBarGeometry()) : null;
  const observed = new WeakSet<Element>();
  const observeRegions = () => {
    if (!resize) return;
    for (const el of document.querySelectorAll('[data-bar-dock], [data-shortcut-zone], [data-input-region]')) {
      if (observed.has(el)) continue;
      observed.add(el);
      resize.observe(el);
    }
  };
  observeRegions();
  new MutationObserver(() => {
    observeRegions();
    scheduleBarGeometry();
    void forwardRevealDecision();
  }).observe(document.body, { attributes: true, childList: true, subtree: true });
  void forwardRevealDecision();
  window.addEventListener('resize', () => scheduleBarGeometry());
  shellStore.subscribe(() => scheduleBarGeometry());
  onCaptureHold((holding) => (holding ? suspendInputShape() : resumeInputShape()));
  scheduleBarGeometry();
}

// --- auto-hide ---------------------------------------------------------------------------

const VISIBLE_HEIGHT = 8;
const FALLBACK_DURATION_MS = 180;
let lastReveal: boolean | null = null;

/** The root's --kv-dur-normal in milliseconds; 0 when the user prefers reduced motion. */
export function revealDurationMs(doc: Document): number {
  const view = doc.defaultView;
  if (view?.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return 0;
  const text = getComputedStyle(doc.documentElement).getPropertyValue('--kv-dur-normal').trim();
  let value = Number.parseFloat(text);
  if (text.endsWith('s') && !text.endsWith('ms')) value *= 1000;
  if (!Number.isFinite(value) || value < 0) value = FALLBACK_DURATION_MS;
  return Math.max(0, Math.round(value));
}

/** Sends the bar's reveal decision when it changed (and the first time). */
export function reportBarRevealed(revealed: boolean): Promise<unknown> {
  if (!hasNativeBridge() || lastReveal === revealed) return Promise.resolve(null);
  lastReveal = revealed;
  return nativeInvoke('set_bar_revealed', {
    revealed,
    durationMs: revealDurationMs(document),
    visibleHeight: VISIBLE_HEIGHT,
  }).catch((error: unknown) => {
    lastReveal = null;
    reportFailure(error);
  });
}

/** The bar interface shows its auto-hide decision in `data-autohide`; the native side
 * slides the window to match. Without that attribute the bar stays revealed. */
export function forwardRevealDecision(doc: Document = document): Promise<unknown> {
  const shell = doc.querySelector('[data-autohide]');
  // A bar without auto-hide has nothing to tell until it once had it: the window starts
  // revealed.
  if (!shell && lastReveal === null) return Promise.resolve(null);
  return reportBarRevealed(shell?.getAttribute('data-autohide') !== 'hidden');
}

/** Test seam: forgets what was sent. */
export function resetBarReports(): void {
  lastSent = null;
  lastShape = null;
  shapeSuspended = false;
  lastReveal = null;
  scheduled = false;
  if (retry !== null) clearTimeout(retry);
  retry = null;
}
