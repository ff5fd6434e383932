// The zones' pointer effects: hover magnification of shortcut icons (at most once per frame,
// a cosine falloff over the neighbours) and horizontal overflow with its scroll fades, the
// wheel scrolling sideways and a scroll forgetting the open flyout.
import { type RefCallback, useCallback, useRef } from 'react';
import { shellStore } from '../../state/store';
import { bindReorder } from './reorder';
import { clampNeighbours, magnifyFactor } from './barLayout';
import { magnifyScale } from '../../state/clamps';
import { onBarPointer } from './pointer';

const store = () => shellStore.getState();

function clearMagnify(zone: HTMLElement): void {
  for (const tile of zone.querySelectorAll<HTMLElement>('.shortcut-tile')) tile.style.removeProperty('--magnify');
}

/** Magnifies the shortcut tiles under the pointer; `reserve` is the zone's enlargement. */
export function bindMagnify(zone: HTMLElement, reserve: () => number): () => void {
  const abort = new AbortController();
  let frame: number | null = null;
  let x = 0;
  let y = 0;
  const apply = () => {
    frame = null;
    const s = store();
    const scale = magnifyScale(s.effects);
    if (scale <= 1 || s.reordering || document.documentElement.hasAttribute('data-kv-pointer-outside')) return;
    const r = zone.getBoundingClientRect();
    const m = reserve();
    if (x < r.left + m || x > r.right - m || y < r.top + m || y > r.bottom - m) return clearMagnify(zone);
    const neighbours = clampNeighbours(s.effects.hoverMagnify.neighbors);
    for (const tile of zone.querySelectorAll<HTMLElement>('.shortcut-tile')) {
      const t = tile.getBoundingClientRect();
      const factor = magnifyFactor(Math.abs(x - (t.left + t.width / 2)), t.width, scale, neighbours);
      tile.style.setProperty('--magnify', factor.toFixed(3));
    }
  };
  const track = (px: number, py: number) => {
    x = px;
    y = py;
    frame ??= requestAnimationFrame(apply);
  };
  zone.addEventListener('pointermove', (e) => track(e.clientX, e.clientY), { signal: abort.signal, passive: true });
  zone.addEventListener('pointerleave', () => clearMagnify(zone), { signal: abort.signal });
  zone.addEventListener('click', () => clearMagnify(zone), { signal: abort.signal });
  document.addEventListener('mouseleave', () => clearMagnify(zone), { signal: abort.signal });
  const off = onBarPointer((px, py) => {
    if (Number.isFinite(px) && Number.isFinite(py)) track(px, py);
    else clearMagnify(zone);
  });
  return () => {
    off();
    abort.abort();
    if (frame !== null) cancelAnimationFrame(frame);
  };
}

/** Marks an overflowing zone and its scrolled-off sides; the wheel scrolls it sideways. */
export function bindOverflow(zone: HTMLElement): () => void {
  const abort = new AbortController();
  const update = () => {
    const padEnd = parseFloat(getComputedStyle(zone).paddingInlineEnd) || 0;
    const left = zone.getBoundingClientRect().left - zone.scrollLeft;
    let end = 0;
    for (const child of zone.children) end = Math.max(end, child.getBoundingClientRect().right - left);
    end += padEnd;
    const width = zone.clientWidth;
    zone.toggleAttribute('data-zone-overflowing', end - width > 1);
    zone.toggleAttribute('data-fade-left', zone.scrollLeft > 1);
    zone.toggleAttribute('data-fade-right', end - zone.scrollLeft - width > 1);
  };
  zone.addEventListener(
    'wheel',
    (event) => {
      if (!zone.hasAttribute('data-zone-overflowing')) return;
      const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
      zone.scrollLeft += delta;
      event.preventDefault();
    },
    { signal: abort.signal, passive: false },
  );
  zone.addEventListener(
    'scroll',
    () => {
      update();
      if (store().openFlyout !== null) store().closeFlyout();
    },
    { signal: abort.signal, passive: true },
  );
  const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
  resize?.observe(zone);
  for (const child of zone.children) resize?.observe(child);
  const mutations = new MutationObserver(() => {
    for (const child of zone.children) resize?.observe(child);
    update();
  });
  mutations.observe(zone, { childList: true });
  const rootStyle = new MutationObserver(update);
  rootStyle.observe(document.documentElement, { attributes: true, attributeFilter: ['style'] });
  update();
  return () => {
    abort.abort();
    resize?.disconnect();
    mutations.disconnect();
    rootStyle.disconnect();
  };
}

/** The magnification reserve of the shortcut zone in px: the first tile's growth. */
export function magnifyReserve(zone: HTMLElement | null): number {
  const s = store();
  const scale = magnifyScale(s.effects);
  if (scale <= 1) return 0;
  const first = zone?.querySelector('.shortcut-tile');
  let h = first ? first.getBoundingClientRect().height : 0;
  if (!(h > 0)) {
    const icon = Math.min(64, Math.max(16, Math.round(s.shortcuts.iconSize || 24)));
    const label = Math.min(16, Math.max(9, Math.round(s.shortcuts.labelSize || 12)));
    h = icon + (s.shortcuts.labels === 'below' ? 4 + label : 0) + (s.appearance.tileChrome === 'card' ? 20 : 0);
  }
  return Math.ceil(h * (scale - 1));
}

/** Binds a zone's reordering, overflow and (for shortcuts) magnification to its element. */
export function useZone(kind: 'plugins' | 'shortcuts'): RefCallback<HTMLElement> {
  const detach = useRef<(() => void) | null>(null);
  return useCallback(
    (zone: HTMLElement | null) => {
      detach.current?.();
      detach.current = null;
      if (!zone) return;
      const stops = [bindReorder(zone, kind), bindOverflow(zone)];
      if (kind === 'shortcuts') stops.push(bindMagnify(zone, () => magnifyReserve(zone)));
      detach.current = () => stops.forEach((stop) => stop());
    },
    [kind],
  );
}
