// The bar's tooltip in the overlay window, drawn where the native side placed it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { listenEvent } from '../../bridge/commands';
import { hasNativeBridge } from '../../bridge/native';
import { measureTooltip } from '../measures';
import { reportFailure } from '../../diagnostics/pageLog';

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
