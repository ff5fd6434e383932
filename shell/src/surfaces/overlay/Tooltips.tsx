// Tooltips for elements carrying `data-kv-tooltip`: the tracker follows the pointer and the
// focus, shows a tooltip after 400 ms (at once while one is already showing) and checks the
// element every 250 ms. On the bar it asks the native side to draw the tooltip in the
// overlay; inside the overlay it draws it in place. The overlay also draws the bar's.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { closeTooltip, listenEvent, openTooltip } from '../../bridge/commands';
import { hasNativeBridge } from '../../bridge/native';
import { measureTooltip } from '../measures';
import { reportFailure } from '../../diagnostics/pageLog';
import { isAnchorVisible } from '../../state/clamps';
import { onBarPointer } from '../bar/pointer';

export const TOOLTIP_DELAY_MS = 400;
export const TOOLTIP_TRACK_MS = 250;
const EDGE = 8;
const GAP = 8;

export interface ShownTooltip {
  text: string;
  rect: { left: number; top: number; width: number; height: number };
}

/** The tooltip element of a composed path: none under a peek trigger, else the innermost. */
export function tooltipElement(path: readonly EventTarget[]): Element | null {
  let found: Element | null = null;
  for (const node of path) {
    if (!(node instanceof Element)) continue;
    if (node.hasAttribute('data-hover-flyout')) return null;
    if (found === null && node.hasAttribute('data-kv-tooltip')) found = node;
  }
  return found;
}

function usable(element: Element): ShownTooltip | null {
  if (!element.isConnected) return null;
  const text = (element.getAttribute('data-kv-tooltip') ?? '').trim();
  if (text === '') return null;
  const r = element.getBoundingClientRect();
  const rect = { left: r.left, top: r.top, width: r.width, height: r.height };
  const view = element.ownerDocument.defaultView;
  if (!view || !isAnchorVisible(rect, view.innerWidth, view.innerHeight)) return null;
  return { text, rect };
}

/** Where an in-place tooltip of w × h goes for its target in a window of W × H. */
export function tooltipPosition(target: ShownTooltip['rect'], w: number, h: number, W: number, H: number) {
  const centre = target.left + target.width / 2;
  const left = W - w - EDGE < EDGE ? EDGE : Math.min(Math.max(centre - w / 2, EDGE), W - w - EDGE);
  const above = target.top - GAP - h;
  if (above >= EDGE) return { left, top: above, side: 'top' as const };
  const below = target.top + target.height + GAP;
  const top = H - h - EDGE < EDGE ? EDGE : Math.min(Math.max(below, EDGE), H - h - EDGE);
  return { left, top, side: 'bottom' as const };
}

export interface TrackerOptions {
  show(tooltip: ShownTooltip): void;
  hide(): void;
  /** The bar's pointer-inside flag; the overlay is always inside. */
  pointerInside(): boolean;
}

/** Follows the pointer and the focus in a document; the returned function stops it. */
export function trackTooltips(doc: Document, options: TrackerOptions): () => void {
  const abort = new AbortController();
  const signal = abort.signal;
  const view = doc.defaultView!;
  let pointerSource: Element | null = null;
  let focusSource: Element | null = null;
  let activeElement: Element | null = null;
  let shown: ShownTooltip | null = null;
  let delay: ReturnType<typeof setTimeout> | undefined;
  let tracking: ReturnType<typeof setInterval> | undefined;

  const hide = () => {
    clearTimeout(delay);
    delay = undefined;
    clearInterval(tracking);
    tracking = undefined;
    if (shown) {
      shown = null;
      options.hide();
    }
  };
  const reset = () => {
    pointerSource = null;
    focusSource = null;
    activeElement = null;
    hide();
  };
  const display = (element: Element) => {
    const tip = usable(element);
    if (!tip) return reset();
    shown = tip;
    options.show(tip);
    clearInterval(tracking);
    tracking = setInterval(() => {
      if (!activeElement || !shown) return;
      const now = usable(activeElement);
      if (!now) return reset();
      const r = now.rect;
      const was = shown.rect;
      if (now.text !== shown.text || r.left !== was.left || r.top !== was.top || r.width !== was.width || r.height !== was.height) {
        shown = now;
        options.show(now);
      }
    }, TOOLTIP_TRACK_MS);
  };
  const update = () => {
    const next = pointerSource ?? focusSource;
    if (next === activeElement) return;
    activeElement = next;
    clearTimeout(delay);
    delay = undefined;
    if (!next) return hide();
    if ((next.getAttribute('data-kv-tooltip') ?? '').trim() === '') return reset();
    if (shown) return display(next);
    delay = setTimeout(() => {
      delay = undefined;
      if (activeElement === next) display(next);
    }, TOOLTIP_DELAY_MS);
  };
  const onPointer = (event: PointerEvent) => {
    if (!options.pointerInside()) return;
    const element = tooltipElement(event.composedPath());
    if (element) {
      pointerSource = element;
    } else if (pointerSource) {
      const r = pointerSource.getBoundingClientRect();
      const inside = event.clientX >= r.left && event.clientX <= r.right && event.clientY >= r.top && event.clientY <= r.bottom;
      if (!inside || event.composedPath().some((n) => n instanceof Element && n.hasAttribute('data-hover-flyout'))) pointerSource = null;
    }
    update();
  };
  doc.addEventListener('pointerover', onPointer, { signal, passive: true });
  doc.addEventListener('pointermove', onPointer, { signal, passive: true });
  doc.documentElement.addEventListener(
    'pointerleave',
    () =>
      setTimeout(() => {
        pointerSource = null;
        update();
      }, 0),
    { signal },
  );
  doc.addEventListener(
    'focusin',
    (event) => {
      focusSource = tooltipElement(event.composedPath());
      update();
    },
    { signal },
  );
  doc.addEventListener(
    'focusout',
    (event) => {
      const to = event.relatedTarget;
      if (focusSource && !(to instanceof Node && focusSource.contains(to))) focusSource = null;
      update();
    },
    { signal },
  );
  doc.addEventListener('pointerdown', reset, { signal, capture: true });
  doc.addEventListener(
    'keydown',
    (event) => {
      if (event.key === 'Escape') reset();
    },
    { signal, capture: true },
  );
  view.addEventListener('blur', reset, { signal });
  view.addEventListener('resize', reset, { signal });
  const offSamples = onBarPointer((x, y) => {
    if (!pointerSource) return;
    const r = pointerSource.getBoundingClientRect();
    if (!(Number.isFinite(x) && Number.isFinite(y)) || x < r.left || x > r.right || y < r.top || y > r.bottom) {
      pointerSource = null;
      update();
    }
  });
  return () => {
    offSamples();
    abort.abort();
    hide();
  };
}

function pointerInsideBar(): boolean {
  return !document.documentElement.hasAttribute('data-kv-pointer-outside');
}

function InPlaceTooltip({ tip }: { tip: ShownTooltip }) {
  const ref = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<ReturnType<typeof tooltipPosition> | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setAt(tooltipPosition(tip.rect, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [tip]);
  return (
    <div
      ref={ref}
      className="overlay-tooltip"
      aria-hidden="true"
      data-side={at?.side}
      style={{ position: 'fixed', left: `${at?.left ?? 0}px`, top: `${at?.top ?? 0}px`, visibility: at ? undefined : 'hidden' }}
    >
      {tip.text}
    </div>
  );
}

/** On the bar: sends every change to the native side. In the overlay: draws in place. */
export function TooltipTracker({ inline }: { inline: boolean }) {
  const [tip, setTip] = useState<ShownTooltip | null>(null);
  useEffect(
    () =>
      trackTooltips(document, {
        pointerInside: inline ? () => true : pointerInsideBar,
        show: (t) => {
          if (inline) setTip(t);
          else openTooltip(t.text, t.rect).catch(reportFailure);
        },
        hide: () => {
          if (inline) setTip(null);
          else closeTooltip().catch(reportFailure);
        },
      }),
    [inline],
  );
  return inline && tip ? <InPlaceTooltip tip={tip} /> : null;
}

interface BarTooltip {
  generation: number;
  text: string;
  placement: { side: string; x: number; y: number } | null;
}

/** The bar's tooltip, drawn in the overlay where the native side placed it. */
export function TooltipView() {
  const [tip, setTip] = useState<BarTooltip | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!hasNativeBridge()) return;
    let gone = false;
    const offs: (() => void)[] = [];
    const keep = (off: () => void) => (gone ? off() : offs.push(off));
    listenEvent<{ generation: number; text: string }>('surface-tooltip', (p) =>
      setTip({ generation: p.generation, text: String(p.text ?? ''), placement: null }),
    ).then(keep, reportFailure);
    listenEvent<{ generation: number; side: string; x: number; y: number }>('tooltip-placement', (p) =>
      setTip((t) => (t && t.generation === p.generation ? { ...t, placement: { side: p.side, x: p.x, y: p.y } } : t)),
    ).then(keep, reportFailure);
    listenEvent('tooltip-closed', () => setTip(null)).then(keep, reportFailure);
    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, []);
  useLayoutEffect(() => {
    if (!tip || tip.placement || !ref.current) return;
    const r = ref.current.getBoundingClientRect();
    void measureTooltip({
      generation: tip.generation,
      width: Math.ceil(r.width),
      height: Math.ceil(r.height),
      inset: 8,
      gap: 8,
    }).catch(reportFailure);
  }, [tip]);
  if (!tip) return null;
  const p = tip.placement;
  return (
    <div
      ref={ref}
      className="overlay-tooltip"
      aria-hidden="true"
      data-side={p?.side}
      style={{ position: 'fixed', left: `${p?.x ?? 0}px`, top: `${p?.y ?? 0}px`, visibility: p ? undefined : 'hidden' }}
    >
      {tip.text}
    </div>
  );
}
