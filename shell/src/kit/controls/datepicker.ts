// Date pickers and date ranges: a calendar built once in the widget, weeks from Monday, six
// rows; a range keeps its first choice pending and writes the earlier date first.
import { dateLocale } from '../../i18n';
import { shellStore } from '../../state/store';
import { onKit, registerInitHook } from '../core';
import { addDays, addMonths, calendarDays, isoDate, orderRange, parseIsoDate } from './dates';
import { fire, kitText } from './shared';

interface Picker {
  widget: Element;
  inputs: HTMLInputElement[];
  calendar: HTMLElement;
  title: HTMLElement;
  grid: HTMLElement;
  month: Date;
  active: Date;
  pending: string | null;
  opener: HTMLElement | null;
  range: boolean;
}

const pickers = new WeakMap<Element, Picker>();

function today(): Date {
  const now = new Date();
  return new Date(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate()));
}

function language(): string {
  return dateLocale(shellStore.getState().language || 'en');
}

function render(p: Picker): void {
  const doc = p.widget.ownerDocument;
  const lang = language();
  p.title.textContent = new Intl.DateTimeFormat(lang, { month: 'long', year: 'numeric', timeZone: 'UTC' }).format(p.month);
  const values = p.inputs.map((i) => (parseIsoDate(i.value) ? i.value : ''));
  const [from, to] = p.range ? (p.pending ? [p.pending, ''] : values) : [values[0], ''];
  const complete = p.range && !p.pending && from !== '' && to !== '';
  const now = isoDate(today());
  const fullDate = new Intl.DateTimeFormat(lang, { dateStyle: 'full', timeZone: 'UTC' });
  const weeks = p.grid.children;
  const days = calendarDays(p.month.getUTCFullYear(), p.month.getUTCMonth());
  days.forEach((day, i) => {
    const week = weeks[Math.floor(i / 7)];
    let button = week.children[i % 7] as HTMLButtonElement | undefined;
    if (!button) {
      button = doc.createElement('button');
      button.type = 'button';
      week.appendChild(button);
    }
    const iso = isoDate(day);
    button.className = 'kv-datepicker__day';
    button.setAttribute('data-date', iso);
    button.textContent = String(day.getUTCDate());
    button.setAttribute('aria-label', fullDate.format(day));
    if (day.getUTCMonth() !== p.month.getUTCMonth()) button.classList.add('kv-datepicker__day--outside');
    if (complete && iso > from && iso < to) button.classList.add('is-in-range');
    if ((complete || p.pending) && iso === from) button.classList.add('is-range-start');
    if (complete && iso === to) button.classList.add('is-range-end');
    button.setAttribute('aria-selected', String(iso === from || (p.range && iso === to && to !== '')));
    if (iso === now) button.setAttribute('aria-current', 'date');
    else button.removeAttribute('aria-current');
    button.tabIndex = iso === isoDate(p.active) ? 0 : -1;
  });
}

function build(widget: Element, range: boolean): void {
  if (pickers.has(widget)) return;
  const inputs = Array.from(widget.querySelectorAll('input')).slice(0, range ? 2 : 1);
  if (inputs.length < (range ? 2 : 1)) return;
  const doc = widget.ownerDocument;
  const make = (tag: string, cls: string) => {
    const el = doc.createElement(tag);
    el.className = cls;
    return el;
  };
  const calendar = make('div', 'kv-datepicker kv-datepicker--anchored');
  calendar.setAttribute('role', 'dialog');
  calendar.setAttribute('aria-label', kitText(range ? 'chooseDateRange' : 'chooseDate'));
  calendar.hidden = true;
  const header = make('div', 'kv-datepicker__header');
  const prev = make('button', 'kv-datepicker__nav kv-datepicker__nav--prev') as HTMLButtonElement;
  prev.type = 'button';
  prev.setAttribute('aria-label', kitText('previousMonth'));
  const next = make('button', 'kv-datepicker__nav kv-datepicker__nav--next') as HTMLButtonElement;
  next.type = 'button';
  next.setAttribute('aria-label', kitText('nextMonth'));
  const title = make('div', 'kv-datepicker__title');
  title.setAttribute('aria-live', 'polite');
  header.append(prev, title, next);
  const weekdays = make('div', 'kv-datepicker__weekdays');
  const short = new Intl.DateTimeFormat(language(), { weekday: 'short', timeZone: 'UTC' });
  for (let i = 0; i < 7; i += 1) {
    const cell = make('div', 'kv-datepicker__weekday');
    cell.textContent = short.format(new Date(Date.UTC(2024, 0, 1 + i))); // 2024-01-01 is a Monday
    weekdays.appendChild(cell);
  }
  const grid = make('div', 'kv-datepicker__grid');
  for (let w = 0; w < 6; w += 1) grid.appendChild(make('div', 'kv-datepicker__week'));
  calendar.append(header, weekdays, grid);
  widget.appendChild(calendar);
  const picker: Picker = { widget, inputs, calendar, title, grid, month: today(), active: today(), pending: null, opener: null, range };
  pickers.set(widget, picker);
  prev.addEventListener('click', () => shiftMonth(picker, -1));
  next.addEventListener('click', () => shiftMonth(picker, 1));
  widget.addEventListener('focusout', (event) => {
    const to = (event as FocusEvent).relatedTarget;
    if (!calendar.hidden && !(to instanceof Node && widget.contains(to))) close(picker, false);
  });
}

function shiftMonth(p: Picker, months: number): void {
  p.active = addMonths(p.active, months);
  p.month = new Date(Date.UTC(p.active.getUTCFullYear(), p.active.getUTCMonth(), 1));
  render(p);
}

function openPicker(p: Picker, opener: HTMLElement, focusDay: boolean): void {
  const root = p.widget.closest('.kv-root') ?? p.widget.getRootNode();
  for (const other of Array.from((root as ParentNode).querySelectorAll('[data-kv-datepicker], [data-kv-daterange]'))) {
    const q = pickers.get(other);
    if (q && q !== p) close(q, false);
  }
  const clicked = opener instanceof HTMLInputElement ? parseIsoDate(opener.value) : null;
  const start = clicked ?? parseIsoDate(p.inputs[0].value) ?? today();
  p.active = start;
  p.month = new Date(Date.UTC(start.getUTCFullYear(), start.getUTCMonth(), 1));
  p.opener = opener;
  p.pending = null;
  p.calendar.hidden = false;
  p.widget.setAttribute('data-open', '');
  render(p);
  if (focusDay) focusActive(p);
}

function close(p: Picker, refocus: boolean): void {
  p.calendar.hidden = true;
  p.pending = null;
  p.widget.removeAttribute('data-open');
  if (refocus) p.opener?.focus();
}

function focusActive(p: Picker): void {
  p.calendar.querySelector<HTMLElement>(`[data-date="${isoDate(p.active)}"]`)?.focus();
}

function write(input: HTMLInputElement, value: string): void {
  input.value = value;
  fire(input, 'input', 'change');
}

/** Chooses a day as a click on it would. */
export function chooseDay(widget: Element, iso: string): void {
  const p = pickers.get(widget);
  if (!p || !parseIsoDate(iso)) return;
  if (!p.range) {
    write(p.inputs[0], iso);
    close(p, true);
    return;
  }
  if (p.pending === null) {
    p.pending = iso;
    p.active = parseIsoDate(iso) ?? p.active;
    render(p);
    return;
  }
  const [from, to] = orderRange(p.pending, iso);
  p.pending = null;
  write(p.inputs[0], from);
  write(p.inputs[1], to);
  close(p, true);
}

function pickerOf(el: Element): Picker | undefined {
  const widget = el.closest('[data-kv-datepicker], [data-kv-daterange]');
  return widget ? pickers.get(widget) : undefined;
}

registerInitHook((root) => {
  for (const w of Array.from(root.querySelectorAll('[data-kv-datepicker]'))) build(w, false);
  for (const w of Array.from(root.querySelectorAll('[data-kv-daterange]'))) build(w, true);
});

const OPENERS = '[data-kv-datepicker] input, [data-kv-daterange] input, [data-kv-datepicker-toggle]';

onKit('click', OPENERS, (el) => {
  const p = pickerOf(el);
  if (p && p.calendar.hidden) openPicker(p, el as HTMLElement, false);
});

onKit('click', '.kv-datepicker__day', (day) => {
  const p = pickerOf(day);
  if (p) chooseDay(p.widget, day.getAttribute('data-date') ?? '');
});

onKit<KeyboardEvent>('keydown', OPENERS, (el, event) => {
  const p = pickerOf(el);
  if (!p) return;
  if (event.key === 'ArrowDown') {
    event.preventDefault();
    openPicker(p, el as HTMLElement, true);
  } else if (event.key === 'Escape' && !p.calendar.hidden) {
    close(p, true);
  }
});

onKit<KeyboardEvent>('keydown', '.kv-datepicker__day', (day, event) => {
  const p = pickerOf(day);
  if (!p) return;
  const at = parseIsoDate(day.getAttribute('data-date') ?? '') ?? p.active;
  const weekday = (at.getUTCDay() + 6) % 7;
  const moves: Record<string, () => Date> = {
    ArrowLeft: () => addDays(at, -1),
    ArrowRight: () => addDays(at, 1),
    ArrowUp: () => addDays(at, -7),
    ArrowDown: () => addDays(at, 7),
    Home: () => addDays(at, -weekday),
    End: () => addDays(at, 6 - weekday),
    PageUp: () => addMonths(at, -1),
    PageDown: () => addMonths(at, 1),
  };
  if (event.key === 'Escape') {
    event.preventDefault();
    close(p, true);
    return;
  }
  const target = moves[event.key];
  if (!target) return;
  event.preventDefault();
  p.active = target();
  p.month = new Date(Date.UTC(p.active.getUTCFullYear(), p.active.getUTCMonth(), 1));
  render(p);
  focusActive(p);
});

onKit('pointerdown', '*', (target) => {
  const root = target.getRootNode() as ParentNode;
  for (const w of Array.from(root.querySelectorAll?.('[data-kv-datepicker][data-open], [data-kv-daterange][data-open]') ?? [])) {
    const p = pickers.get(w);
    if (p && !w.contains(target)) close(p, false);
  }
});
