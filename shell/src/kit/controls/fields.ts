// Number steppers, password reveal, ranges, dual ranges, compare sliders, table filters and
// dropdowns.
import { onKit, registerInitHook } from '../core';
import { fire, kitText, rootOf } from './shared';

// Number steppers
function stepperInput(el: Element): HTMLInputElement | null {
  return el.closest('[data-kv-number]')?.querySelector('input') ?? null;
}

function syncStepper(widget: Element): void {
  const input = widget.querySelector('input');
  if (!input) return;
  const value = Number(input.value);
  const blocked = input.disabled || input.readOnly;
  const down = widget.querySelector<HTMLButtonElement>('[data-kv-number-down]');
  const up = widget.querySelector<HTMLButtonElement>('[data-kv-number-up]');
  if (down) down.disabled = blocked || (input.min !== '' && value <= Number(input.min));
  if (up) up.disabled = blocked || (input.max !== '' && value >= Number(input.max));
}

registerInitHook((root) => root.querySelectorAll('[data-kv-number]').forEach(syncStepper));

onKit('click', '[data-kv-number-up], [data-kv-number-down]', (button) => {
  const input = stepperInput(button);
  if (!input || input.disabled || input.readOnly) return;
  try {
    if (button.hasAttribute('data-kv-number-up')) input.stepUp();
    else input.stepDown();
  } catch {
    return;
  }
  fire(input, 'input', 'change');
  const widget = button.closest('[data-kv-number]');
  if (widget) syncStepper(widget);
});

onKit('input', '[data-kv-number] input', (input) => {
  const widget = input.closest('[data-kv-number]');
  if (widget) syncStepper(widget);
});

// Password reveal
onKit('click', '[data-kv-password-toggle]', (toggle) => {
  const input = toggle.closest('.kv-password')?.querySelector('input');
  if (!input) return;
  const reveal = input.type === 'password';
  input.type = reveal ? 'text' : 'password';
  toggle.setAttribute('aria-pressed', String(reveal));
});

// Ranges
function fraction(input: HTMLInputElement): number {
  const min = input.min === '' ? 0 : Number(input.min);
  const max = input.max === '' ? 100 : Number(input.max);
  const span = max - min;
  return span > 0 ? Math.min(1, Math.max(0, (Number(input.value) - min) / span)) : 0;
}

function syncRange(widget: Element): void {
  const input = widget.querySelector<HTMLInputElement>('input[type="range"]');
  if (!input || !(widget instanceof HTMLElement)) return;
  const f = fraction(input);
  widget.style.setProperty('--kv-range-fill', `${f * 100}%`);
  widget.style.setProperty('--kv-range-pct', String(f));
  const bubble = widget.querySelector('.kv-range-wrap__bubble');
  if (bubble) bubble.textContent = `${input.value}${widget.getAttribute('data-kv-range-unit') ?? ''}`;
}

function syncDualRange(widget: Element, moved?: HTMLInputElement): void {
  const [low, high] = Array.from(widget.querySelectorAll<HTMLInputElement>('input[type="range"]'));
  if (!low || !high || !(widget instanceof HTMLElement)) return;
  if (Number(low.value) > Number(high.value)) {
    if (moved === high) high.value = low.value;
    else low.value = high.value;
  }
  const from = fraction(low);
  widget.style.setProperty('--kv-dualrange-from', String(from));
  widget.style.setProperty('--kv-dualrange-to', String(fraction(high)));
  low.classList.toggle('is-on-top', from > 0.5);
  const unit = widget.getAttribute('data-kv-dualrange-unit') ?? '';
  const labels = widget.querySelectorAll('.kv-dualrange__value');
  if (labels[0]) labels[0].textContent = `${low.value}${unit}`;
  if (labels[1]) labels[1].textContent = `${high.value}${unit}`;
}

function syncCompare(widget: Element): void {
  const input = widget.querySelector<HTMLInputElement>('input[type="range"]');
  if (input && widget instanceof HTMLElement) widget.style.setProperty('--kv-compare-pos', `${fraction(input) * 100}%`);
}

registerInitHook((root) => {
  root.querySelectorAll('[data-kv-range]').forEach(syncRange);
  root.querySelectorAll('[data-kv-dualrange]').forEach((w) => syncDualRange(w));
  root.querySelectorAll('[data-kv-compare]').forEach(syncCompare);
});

onKit('input', '[data-kv-range] input', (input) => {
  const widget = input.closest('[data-kv-range]');
  if (widget) syncRange(widget);
});
onKit('input', '[data-kv-dualrange] input', (input) => {
  const widget = input.closest('[data-kv-dualrange]');
  if (widget) syncDualRange(widget, input as HTMLInputElement);
});
onKit('input', '[data-kv-compare] input', (input) => {
  const widget = input.closest('[data-kv-compare]');
  if (widget) syncCompare(widget);
});

// Table filters
export const FILTER_COUNT_DELAY_MS = 400;
const counterTimers = new WeakMap<Element, ReturnType<typeof setTimeout>>();

function filterTable(input: HTMLInputElement, immediate: boolean): void {
  const selector = input.getAttribute('data-kv-filter') ?? '';
  const root = rootOf(input);
  let table: Element | null = null;
  try {
    table = root.querySelector(selector);
  } catch {
    return;
  }
  if (!(table instanceof HTMLTableElement)) return;
  const query = input.value.trim().toLowerCase();
  const rows = Array.from(table.querySelectorAll<HTMLTableRowElement>(':scope > tbody > tr'));
  let shown = 0;
  for (const row of rows) {
    const match = query === '' || (row.textContent ?? '').toLowerCase().includes(query);
    row.hidden = !match;
    if (match) shown += 1;
  }
  const holder = table.closest('.kv-table-wrap') ?? table.parentElement;
  const empty = holder?.querySelector('.kv-table-filter__empty');
  empty?.classList.toggle('is-visible', query !== '' && shown === 0);
  let counters: Element[] = [];
  try {
    counters = Array.from(root.querySelectorAll(`[data-kv-filter-count]`)).filter(
      (c) => c.getAttribute('data-kv-filter-count') === selector,
    );
  } catch {
    counters = [];
  }
  for (const counter of counters) {
    if (!counter.hasAttribute('role') && !counter.hasAttribute('aria-live')) counter.setAttribute('role', 'status');
    const write = () => {
      counter.textContent = kitText('filterCount', { shown, total: rows.length });
    };
    clearTimeout(counterTimers.get(counter));
    if (immediate) write();
    else counterTimers.set(counter, setTimeout(write, FILTER_COUNT_DELAY_MS));
  }
}

registerInitHook((root) => {
  root.querySelectorAll<HTMLInputElement>('input[data-kv-filter]').forEach((input) => filterTable(input, true));
});
onKit('input', 'input[data-kv-filter]', (input) => filterTable(input as HTMLInputElement, false));

// Dropdowns
function setDropdown(dropdown: Element, isOpen: boolean): void {
  dropdown.classList.toggle('is-open', isOpen);
  dropdown.querySelector('[data-kv-dropdown-toggle]')?.setAttribute('aria-expanded', String(isOpen));
}

function openDropdowns(root: ParentNode): Element[] {
  return Array.from(root.querySelectorAll('[data-kv-dropdown].is-open'));
}

onKit('click', '*', (target) => {
  const toggle = target.closest('[data-kv-dropdown-toggle]');
  const root = rootOf(target);
  const own = toggle?.closest('[data-kv-dropdown]') ?? null;
  for (const dropdown of openDropdowns(root)) if (dropdown !== own) setDropdown(dropdown, false);
  if (own) setDropdown(own, !own.classList.contains('is-open'));
});

onKit<KeyboardEvent>('keydown', '*', (target, event) => {
  if (event.key !== 'Escape') return;
  for (const dropdown of openDropdowns(rootOf(target))) setDropdown(dropdown, false);
});
