// Clocks: analog faces whose hands the style engine turns, and clock texts refreshed on every
// whole second, both in an IANA time zone or local time.
import { SVG_NS } from '../markup/sanitizer';
import { type Stop, prefersReducedMotion } from './core';

export const FORMATTER_CACHE_LIMIT = 64;
const formatters = new Map<string, Intl.DateTimeFormat>();

/** A date-time formatter; those with a time zone are cached, the cache cleared whole when full. */
export function formatter(lang: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  if (options.timeZone === undefined) return new Intl.DateTimeFormat(lang, options);
  const key = `${lang}|${JSON.stringify(options)}`;
  const cached = formatters.get(key);
  if (cached) return cached;
  if (formatters.size >= FORMATTER_CACHE_LIMIT) formatters.clear();
  const made = new Intl.DateTimeFormat(lang, options);
  formatters.set(key, made);
  return made;
}

export function formatterCacheSize(): number {
  return formatters.size;
}

/** The zone when the platform knows it, else undefined (local time). */
export function validZone(zone: string | null): string | undefined {
  if (!zone) return undefined;
  try {
    formatter('en', { timeZone: zone });
    return zone;
  } catch {
    return undefined;
  }
}

export function clockLanguage(tag: string | null): string {
  const lang = (tag || 'en').replace(/_/g, '-');
  try {
    return Intl.DateTimeFormat.supportedLocalesOf([lang]).length > 0 ? lang : 'en';
  } catch {
    return 'en';
  }
}

interface WallTime {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

export function wallTime(at: Date, zone: string | undefined): WallTime {
  const parts = formatter('en-US', {
    timeZone: zone ?? Intl.DateTimeFormat().resolvedOptions().timeZone,
    hourCycle: 'h23',
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  }).formatToParts(at);
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? 0);
  return { year: get('year'), month: get('month'), day: get('day'), hour: get('hour') % 24, minute: get('minute'), second: get('second') };
}

/** The zone's offset from UTC at a moment, in minutes. */
export function zoneOffsetMinutes(at: Date, zone: string | undefined): number {
  const w = wallTime(at, zone);
  const asUtc = Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second);
  return Math.round((asUtc - Math.floor(at.getTime() / 1000) * 1000) / 60000);
}

/** "UTC+2", "UTC−5", "UTC+5:30", "UTC±0" (with U+2212 for minus). */
export function offsetText(minutes: number): string {
  if (minutes === 0) return 'UTC±0';
  const sign = minutes < 0 ? '\u2212' : '+';
  const abs = Math.abs(minutes);
  const rest = abs % 60;
  return `UTC${sign}${Math.floor(abs / 60)}${rest === 0 ? '' : `:${String(rest).padStart(2, '0')}`}`;
}

/** The ISO 8601 week number of a calendar date. */
export function isoWeek(year: number, month: number, day: number): number {
  const date = new Date(Date.UTC(year, month - 1, day));
  const weekday = date.getUTCDay() || 7;
  date.setUTCDate(date.getUTCDate() + 4 - weekday);
  const yearStart = Date.UTC(date.getUTCFullYear(), 0, 1);
  return Math.ceil(((date.getTime() - yearStart) / 86400000 + 1) / 7);
}

const two = (n: number) => String(n).padStart(2, '0');

export function clockText(
  at: Date,
  format: string | null,
  zoneText: string | null,
  langText: string | null,
  secondsText: string | null,
): string {
  const zone = validZone(zoneText);
  const lang = clockLanguage(langText);
  const w = wallTime(at, zone);
  switch (format) {
    case 'date':
      return formatter(lang, { timeZone: zone ?? localZone(), day: 'numeric', month: 'long' }).format(at);
    case 'weekday':
      return formatter(lang, { timeZone: zone ?? localZone(), weekday: 'long' }).format(at);
    case 'week':
      return String(isoWeek(w.year, w.month, w.day));
    case 'offset':
      return offsetText(zoneOffsetMinutes(at, zone));
    case 'unix':
      return String(Math.floor(at.getTime() / 1000));
    default:
      return secondsText === 'false'
        ? `${two(w.hour)}:${two(w.minute)}`
        : `${two(w.hour)}:${two(w.minute)}:${two(w.second)}`;
  }
}

function localZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

/** Seconds since midnight in the zone, with the fraction of the current second. */
export function secondsSinceMidnight(at: Date, zone: string | undefined): number {
  const w = wallTime(at, zone);
  return w.hour * 3600 + w.minute * 60 + w.second + (at.getTime() % 1000) / 1000;
}

const HANDS: [string, number, number][] = [
  ['kv-clock-hand', 43200, 26],
  ['kv-clock-hand kv-clock-minute', 3600, 36],
  ['kv-clock-hand kv-clock-second', 60, 40],
];

function buildFace(el: Element): SVGElement[] {
  const doc = el.ownerDocument;
  const make = (tag: string, attrs: Record<string, string>) => {
    const node = doc.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
    return node;
  };
  const svg = make('svg', { viewBox: '0 0 100 100', 'aria-hidden': 'true' });
  svg.appendChild(make('circle', { class: 'kv-clock-dial', cx: '50', cy: '50', r: '48' }));
  for (let i = 0; i < 12; i += 1) {
    const tick = make('line', {
      class: i % 3 === 0 ? 'kv-clock-tick is-major' : 'kv-clock-tick',
      x1: '50',
      y1: '5',
      x2: '50',
      y2: i % 3 === 0 ? '13' : '10',
      transform: `rotate(${i * 30} 50 50)`,
    });
    svg.appendChild(tick);
  }
  const hands = HANDS.map(([cls, , length]) => make('line', { class: cls, x1: '50', y1: '54', x2: '50', y2: String(50 - length) }));
  hands.forEach((h) => svg.appendChild(h));
  svg.appendChild(make('circle', { class: 'kv-clock-cap', cx: '50', cy: '50', r: '2.5' }));
  el.classList.add('kv-clock-face');
  el.replaceChildren(svg);
  return hands;
}

function syncHands(hands: SVGElement[], zone: string | undefined, now: () => Date): void {
  const seconds = secondsSinceMidnight(now(), zone);
  hands.forEach((hand, i) => {
    const period = HANDS[i][1];
    hand.style.setProperty('--_delay', `${-(seconds % period)}s`);
  });
}

/** Starts the root's clocks; the returned function stops them. */
export function startClocks(root: Element, now: () => Date = () => new Date()): Stop {
  const stops: Stop[] = [];
  const doc = root.ownerDocument;
  for (const el of Array.from(root.querySelectorAll('[data-clock]'))) {
    const zone = validZone(el.getAttribute('data-clock'));
    const hands = buildFace(el);
    const sync = () => syncHands(hands, zone, now);
    sync();
    const onVisible = () => {
      if (doc.visibilityState === 'visible') sync();
    };
    doc.addEventListener('visibilitychange', onVisible);
    stops.push(() => doc.removeEventListener('visibilitychange', onVisible));
    if (prefersReducedMotion()) stops.push(everySecond(sync, now));
  }
  const texts = Array.from(root.querySelectorAll('[data-clock-text]'));
  if (texts.length > 0) {
    const render = () => {
      const at = now();
      for (const el of texts) {
        el.textContent = clockText(
          at,
          el.getAttribute('data-clock-format'),
          el.getAttribute('data-clock-text'),
          el.getAttribute('data-clock-lang'),
          el.getAttribute('data-clock-seconds'),
        );
      }
    };
    render();
    stops.push(everySecond(render, now));
  }
  return () => stops.forEach((stop) => stop());
}

/** Calls `run` at every whole second until stopped. */
export function everySecond(run: () => void, now: () => Date = () => new Date()): Stop {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    timer = setTimeout(() => {
      run();
      schedule();
    }, 1000 - (now().getTime() % 1000));
  };
  schedule();
  return () => clearTimeout(timer);
}
