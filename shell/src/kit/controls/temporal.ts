// Temporal inputs: a date, time or datetime-local input with `data-kv-temporal` becomes the
// hidden source behind a date button with a calendar, a time button with an hour and minute
// panel, a clear button and an error line.
import { dateLocale } from '../../i18n';
import { shellStore } from '../../state/store';
import { onKit, registerInitHook } from '../core';
import { parseIsoDate } from './dates';
import { fire, kitText, nextId } from './shared';

const two = (n: number) => String(n).padStart(2, '0');

export function splitTemporal(type: string, value: string): { date: string; time: string } {
  if (type === 'date') return { date: value, time: '' };
  if (type === 'time') return { date: '', time: value.slice(0, 5) };
  const [date = '', time = ''] = value.split('T');
  return { date, time: time.slice(0, 5) };
}

export function joinTemporal(type: string, date: string, time: string): string {
  if (type === 'date') return date;
  if (type === 'time') return time;
  return date && time ? `${date}T${time}` : '';
}

function nowTime(): string {
  const now = new Date();
  return `${two(now.getHours())}:${two(now.getMinutes())}`;
}

function todayIso(): string {
  const now = new Date();
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

interface Temporal {
  source: HTMLInputElement;
  wrapper: HTMLElement;
  proxy: HTMLInputElement | null;
  dateText: HTMLElement | null;
  timeText: HTMLElement | null;
  panel: HTMLElement | null;
  hour: HTMLInputElement | null;
  minute: HTMLInputElement | null;
  error: HTMLElement;
}

const temporals = new WeakMap<Element, Temporal>();

function sync(t: Temporal): void {
  const { date, time } = splitTemporal(t.source.type, t.source.value);
  const lang = dateLocale(shellStore.getState().language || 'en');
  const parsed = parseIsoDate(date);
  if (t.dateText) t.dateText.textContent = parsed ? new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeZone: 'UTC' }).format(parsed) : kitText('chooseDate');
  if (t.timeText) t.timeText.textContent = time || kitText('chooseTime');
  if (t.proxy) t.proxy.value = parsed ? date : '';
  t.wrapper.toggleAttribute('data-empty', t.source.value === '');
}

function setValue(t: Temporal, value: string): void {
  t.source.value = value;
  t.error.textContent = '';
  sync(t);
  fire(t.source, 'input', 'change');
}

function button(doc: Document, cls: string, icon: string, label?: string): { button: HTMLButtonElement; text: HTMLElement } {
  const el = doc.createElement('button');
  el.type = 'button';
  el.className = cls;
  const glyph = doc.createElement('span');
  glyph.setAttribute('data-lucide', icon);
  const text = doc.createElement('span');
  el.append(glyph, text);
  if (label) el.setAttribute('aria-label', label);
  return { button: el, text };
}

function numberInput(doc: Document, max: number, label: string): HTMLInputElement {
  const input = doc.createElement('input');
  input.type = 'number';
  input.min = '0';
  input.max = String(max);
  input.step = '1';
  input.required = true;
  input.className = 'kv-temporal-unit';
  input.setAttribute('aria-label', label);
  return input;
}

function prepare(source: HTMLInputElement): void {
  if (temporals.has(source) || source.closest('.kv-temporal')) return;
  const type = source.type;
  if (type !== 'date' && type !== 'time' && type !== 'datetime-local') return;
  const doc = source.ownerDocument;
  const wrapper = doc.createElement('div');
  wrapper.className = 'kv-temporal';
  source.before(wrapper);
  source.classList.add('kv-temporal-source');
  source.tabIndex = -1;
  source.setAttribute('aria-hidden', 'true');
  const t: Temporal = { source, wrapper, proxy: null, dateText: null, timeText: null, panel: null, hour: null, minute: null, error: doc.createElement('div') };
  const buttons: HTMLButtonElement[] = [];
  if (type !== 'time') {
    const field = doc.createElement('span');
    field.className = 'kv-datepicker-field';
    field.setAttribute('data-kv-datepicker', '');
    const proxy = doc.createElement('input');
    proxy.hidden = true;
    proxy.tabIndex = -1;
    const date = button(doc, 'kv-temporal-date-trigger', 'calendar-days');
    date.button.setAttribute('data-kv-datepicker-toggle', '');
    field.append(proxy, date.button);
    wrapper.appendChild(field);
    proxy.addEventListener('change', () => {
      const current = splitTemporal(type, source.value);
      setValue(t, joinTemporal(type, proxy.value, current.time || (type === 'datetime-local' ? nowTime() : '')));
    });
    Object.assign(t, { proxy, dateText: date.text });
    buttons.push(date.button);
  }
  if (type !== 'date') {
    const time = button(doc, 'kv-temporal-time-trigger', 'clock');
    const panel = doc.createElement('div');
    panel.className = 'kv-temporal-time';
    panel.id = nextId('kv-temporal-time-');
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', kitText('chooseTime'));
    panel.hidden = true;
    const hour = numberInput(doc, 23, kitText('hour'));
    const minute = numberInput(doc, 59, kitText('minute'));
    const apply = doc.createElement('button');
    apply.type = 'button';
    apply.className = 'kv-temporal-apply';
    apply.textContent = kitText('applyTime');
    panel.append(hour, doc.createTextNode(':'), minute, apply);
    time.button.setAttribute('aria-controls', panel.id);
    time.button.setAttribute('aria-expanded', 'false');
    wrapper.append(time.button, panel);
    Object.assign(t, { timeText: time.text, panel, hour, minute });
    buttons.push(time.button);
  }
  const clear = button(doc, 'kv-temporal-clear', 'x', kitText('clearDateTime'));
  wrapper.appendChild(clear.button);
  t.error.className = 'kv-temporal-error';
  wrapper.append(t.error, source);
  const first = buttons[0];
  for (const attr of Array.from(source.attributes)) {
    if ((attr.name.startsWith('aria-') && attr.name !== 'aria-hidden') || attr.name === 'title') {
      first.setAttribute(attr.name, attr.value);
      source.removeAttribute(attr.name);
    }
  }
  source.setAttribute('aria-hidden', 'true');
  if (source.id) {
    first.id = nextId('kv-temporal-');
    for (const label of Array.from((source.getRootNode() as ParentNode).querySelectorAll('label[for]'))) {
      if (label.getAttribute('for') === source.id) label.setAttribute('for', first.id);
    }
  }
  source.addEventListener('invalid', () => {
    t.error.textContent = source.validationMessage;
  });
  source.form?.addEventListener('reset', () => setTimeout(() => sync(t), 0));
  wrapper.addEventListener('focusout', (event) => {
    const to = (event as FocusEvent).relatedTarget;
    if (t.panel && !t.panel.hidden && !(to instanceof Node && wrapper.contains(to))) closePanel(t, false);
  });
  temporals.set(wrapper, t);
  sync(t);
}

function openPanel(t: Temporal): void {
  if (!t.panel || !t.hour || !t.minute) return;
  const time = splitTemporal(t.source.type, t.source.value).time || nowTime();
  const [h, m] = time.split(':');
  t.hour.value = String(Number(h));
  t.minute.value = String(Number(m));
  t.panel.hidden = false;
  t.wrapper.querySelector('.kv-temporal-time-trigger')?.setAttribute('aria-expanded', 'true');
  t.hour.focus();
}

function closePanel(t: Temporal, refocus: boolean): void {
  if (!t.panel) return;
  t.panel.hidden = true;
  const trigger = t.wrapper.querySelector<HTMLElement>('.kv-temporal-time-trigger');
  trigger?.setAttribute('aria-expanded', 'false');
  if (refocus) trigger?.focus();
}

/** Applies the time panel; false when an hour or minute is not valid. */
export function applyTime(wrapper: Element): boolean {
  const t = temporals.get(wrapper);
  if (!t || !t.hour || !t.minute) return false;
  for (const input of [t.hour, t.minute]) {
    if (!input.checkValidity()) {
      input.reportValidity();
      return false;
    }
  }
  const time = `${two(Number(t.hour.value))}:${two(Number(t.minute.value))}`;
  const date = splitTemporal(t.source.type, t.source.value).date || todayIso();
  setValue(t, joinTemporal(t.source.type, date, time));
  closePanel(t, true);
  return true;
}

registerInitHook((root) => {
  for (const source of Array.from(root.querySelectorAll<HTMLInputElement>('input[data-kv-temporal]'))) prepare(source);
});

const wrapperOf = (el: Element) => {
  const wrapper = el.closest('.kv-temporal');
  return wrapper ? temporals.get(wrapper) : undefined;
};

onKit('click', '.kv-temporal-time-trigger', (el) => {
  const t = wrapperOf(el);
  if (!t?.panel) return;
  if (t.panel.hidden) openPanel(t);
  else closePanel(t, false);
});
onKit('click', '.kv-temporal-apply', (el) => {
  const wrapper = el.closest('.kv-temporal');
  if (wrapper) applyTime(wrapper);
});
onKit('click', '.kv-temporal-clear', (el) => {
  const t = wrapperOf(el);
  if (t) setValue(t, '');
});
onKit<KeyboardEvent>('keydown', '.kv-temporal-time', (el, event) => {
  const t = wrapperOf(el);
  if (!t) return;
  if (event.key === 'Enter') {
    event.preventDefault();
    const wrapper = el.closest('.kv-temporal');
    if (wrapper) applyTime(wrapper);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    closePanel(t, true);
  }
});
onKit('pointerdown', '*', (target) => {
  const root = target.getRootNode() as ParentNode;
  for (const wrapper of Array.from(root.querySelectorAll?.('.kv-temporal') ?? [])) {
    const t = temporals.get(wrapper);
    if (t?.panel && !t.panel.hidden && !wrapper.contains(target)) closePanel(t, false);
  }
});
