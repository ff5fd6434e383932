// Carousels, rotators and marquees: the moving display widgets, each stoppable per root.
import { type Stop, prefersReducedMotion } from './core';

export const MIN_INTERVAL_MS = 1500;
export const ROTATOR_DEFAULT_MS = 4000;
export const ROTATOR_TRANSITION_MS = 400;
export const DRAG_THRESHOLD_PX = 4;
export const MARQUEE_SPEED_PX_S = 30;
export const MARQUEE_MIN_S = 3;

/** The carousel's auto-advance period, or null when it does not advance. */
export function carouselPeriod(intervalText: string | null, slides: number): number | null {
  if (intervalText === null || slides < 2) return null;
  const interval = Number(intervalText);
  if (!Number.isFinite(interval)) return null;
  return Math.max(MIN_INTERVAL_MS, interval);
}

export function rotatorPeriod(intervalText: string | null): number {
  const interval = intervalText === null || intervalText.trim() === '' ? ROTATOR_DEFAULT_MS : Number(intervalText);
  return Number.isFinite(interval) ? Math.max(MIN_INTERVAL_MS, interval) : ROTATOR_DEFAULT_MS;
}

export function marqueeDuration(overflow: number): number {
  return Math.max(MARQUEE_MIN_S, overflow / MARQUEE_SPEED_PX_S);
}

function listen(target: EventTarget, type: string, run: (event: Event) => void, stops: Stop[], capture = false): void {
  target.addEventListener(type, run, capture);
  stops.push(() => target.removeEventListener(type, run, capture));
}

function startCarousel(el: HTMLElement): Stop {
  const stops: Stop[] = [];
  el.classList.add('kv-carousel');
  if (!el.hasAttribute('tabindex')) el.tabIndex = 0;
  const slides = () => Array.from(el.children) as HTMLElement[];
  const behavior = (): ScrollBehavior => (prefersReducedMotion() ? 'auto' : 'smooth');
  const current = () => {
    const list = slides();
    let best = 0;
    list.forEach((s, i) => {
      if (Math.abs(s.offsetLeft - el.scrollLeft) < Math.abs(list[best].offsetLeft - el.scrollLeft)) best = i;
    });
    return best;
  };
  const go = (index: number) => {
    const list = slides();
    if (list.length === 0) return;
    const target = list[((index % list.length) + list.length) % list.length];
    el.scrollTo?.({ left: target.offsetLeft, behavior: behavior() });
  };
  let hovered = false;
  let focused = false;
  let dragging = false;
  let start: { x: number; left: number } | null = null;
  listen(el, 'pointerenter', () => (hovered = true), stops);
  listen(el, 'pointerleave', () => (hovered = false), stops);
  listen(el, 'focusin', () => (focused = true), stops);
  listen(el, 'focusout', () => (focused = false), stops);
  listen(el, 'keydown', (e) => {
    const key = (e as KeyboardEvent).key;
    if (key !== 'ArrowLeft' && key !== 'ArrowRight') return;
    e.preventDefault();
    go(current() + (key === 'ArrowRight' ? 1 : -1));
  }, stops);
  listen(el, 'pointerdown', (e) => {
    start = { x: (e as PointerEvent).clientX, left: el.scrollLeft };
  }, stops);
  listen(el, 'pointermove', (e) => {
    if (!start) return;
    const dx = (e as PointerEvent).clientX - start.x;
    if (!dragging && Math.abs(dx) > DRAG_THRESHOLD_PX) {
      dragging = true;
      el.setAttribute('data-dragging', '');
    }
    if (dragging) el.scrollLeft = start.left - dx;
  }, stops);
  const release = () => {
    start = null;
    if (!dragging) return;
    dragging = false;
    el.removeAttribute('data-dragging');
    go(current());
    const swallow = (click: Event) => {
      click.preventDefault();
      click.stopPropagation();
    };
    el.addEventListener('click', swallow, { capture: true, once: true });
    setTimeout(() => el.removeEventListener('click', swallow, true), 0);
  };
  listen(el, 'pointerup', release, stops);
  listen(el, 'pointercancel', release, stops);
  const period = carouselPeriod(el.getAttribute('data-carousel-interval'), slides().length);
  if (period !== null) {
    const timer = setInterval(() => {
      if (hovered || focused || dragging || prefersReducedMotion()) return;
      go(current() + 1);
    }, period);
    stops.push(() => clearInterval(timer));
  }
  return () => stops.forEach((s) => s());
}

export function startCarousels(root: Element): Stop {
  const stops = Array.from(root.querySelectorAll<HTMLElement>('[data-carousel]')).map(startCarousel);
  return () => stops.forEach((s) => s());
}

function startRotator(el: HTMLElement): Stop {
  el.classList.add('kv-rotator');
  const children = Array.from(el.children) as HTMLElement[];
  if (children.length < 2) return () => {};
  let index = Math.max(0, children.findIndex((c) => c.classList.contains('kv-rotator-active')));
  children.forEach((c, i) => c.classList.toggle('kv-rotator-active', i === index));
  let hovered = false;
  const enter = () => (hovered = true);
  const leave = () => (hovered = false);
  el.addEventListener('pointerenter', enter);
  el.addEventListener('pointerleave', leave);
  const clears: ReturnType<typeof setTimeout>[] = [];
  const timer = setInterval(() => {
    if (hovered) return;
    const leaving = children[index];
    index = (index + 1) % children.length;
    leaving.classList.remove('kv-rotator-active');
    children[index].classList.add('kv-rotator-active');
    if (prefersReducedMotion()) return;
    leaving.classList.add('kv-rotator-leaving');
    clears.push(setTimeout(() => leaving.classList.remove('kv-rotator-leaving'), ROTATOR_TRANSITION_MS));
  }, rotatorPeriod(el.getAttribute('data-rotator-interval')));
  return () => {
    clearInterval(timer);
    clears.forEach(clearTimeout);
    el.removeEventListener('pointerenter', enter);
    el.removeEventListener('pointerleave', leave);
  };
}

export function startRotators(root: Element): Stop {
  const stops = Array.from(root.querySelectorAll<HTMLElement>('[data-rotator]')).map(startRotator);
  return () => stops.forEach((s) => s());
}

function measureMarquee(el: HTMLElement, content: HTMLElement): void {
  const overflow = content.scrollWidth - el.clientWidth;
  if (overflow > 1) {
    el.setAttribute('data-marquee-overflow', '');
    el.style.setProperty('--marquee-distance', `${overflow}px`);
    el.style.setProperty('--marquee-duration', `${marqueeDuration(overflow)}s`);
  } else {
    el.removeAttribute('data-marquee-overflow');
    el.style.removeProperty('--marquee-distance');
    el.style.removeProperty('--marquee-duration');
  }
}

function startMarquee(el: HTMLElement): Stop {
  el.classList.add('kv-marquee');
  let content = el.querySelector<HTMLElement>(':scope > .kv-marquee-content');
  if (!content) {
    content = el.ownerDocument.createElement('span');
    content.className = 'kv-marquee-content';
    content.append(...Array.from(el.childNodes));
    el.appendChild(content);
  }
  const box = content;
  const measure = () => measureMarquee(el, box);
  const stops: Stop[] = [];
  const details = el.closest('details');
  const hidden = details && !details.open && !el.closest('summary');
  if (hidden) {
    const onToggle = () => {
      if (details.open) measure();
    };
    details.addEventListener('toggle', onToggle);
    stops.push(() => details.removeEventListener('toggle', onToggle));
  } else {
    measure();
  }
  if (typeof ResizeObserver === 'function') {
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    stops.push(() => observer.disconnect());
  }
  return () => stops.forEach((s) => s());
}

export function startMarquees(root: Element): Stop {
  const stops = Array.from(root.querySelectorAll<HTMLElement>('[data-marquee]')).map(startMarquee);
  return () => stops.forEach((s) => s());
}
