// Tag inputs: Enter or a comma turns the typed text into a chip unless it is empty or already
// there in any letter case; the chips joined with "," are the value of a hidden field.
import { eventOrigin, onKit, registerInitHook } from '../core';
import { fire, kitText } from './shared';

function chips(widget: Element): HTMLElement[] {
  return Array.from(widget.querySelectorAll<HTMLElement>(':scope > .kv-chip'));
}

function chipValue(chip: Element): string {
  return chip.getAttribute('data-value') ?? (chip.firstChild?.textContent ?? '').trim();
}

function hiddenField(widget: Element): HTMLInputElement {
  const name = widget.getAttribute('data-kv-taginput') ?? '';
  let field = widget.querySelector<HTMLInputElement>(':scope > input[type="hidden"]');
  if (!field) {
    field = widget.ownerDocument.createElement('input');
    field.type = 'hidden';
    if (name) {
      field.name = name;
      field.setAttribute('data-field', name);
    }
    widget.appendChild(field);
  }
  return field;
}

function sync(widget: Element): void {
  const field = hiddenField(widget);
  const value = chips(widget).map(chipValue).join(',');
  if (field.value !== value) {
    field.value = value;
    fire(field, 'change');
  }
}

function makeChip(widget: Element, value: string): HTMLElement {
  const doc = widget.ownerDocument;
  const chip = doc.createElement('span');
  chip.className = 'kv-chip';
  chip.setAttribute('data-value', value);
  chip.append(doc.createTextNode(value));
  const close = doc.createElement('button');
  close.type = 'button';
  close.className = 'kv-chip__close';
  close.setAttribute('aria-label', kitText('remove', { value }));
  close.textContent = '×';
  chip.appendChild(close);
  return chip;
}

/** Adds a tag unless it is empty or present in any case; returns whether it was added. */
export function addTag(widget: Element, text: string): boolean {
  const value = text.trim();
  if (value === '') return false;
  const lower = value.toLowerCase();
  if (chips(widget).some((c) => chipValue(c).toLowerCase() === lower)) return false;
  const input = widget.querySelector('.kv-taginput__input');
  const chip = makeChip(widget, value);
  if (input) input.before(chip);
  else widget.appendChild(chip);
  sync(widget);
  return true;
}

registerInitHook((root) => {
  for (const widget of Array.from(root.querySelectorAll('[data-kv-taginput]'))) {
    widget.classList.add('kv-taginput');
    hiddenField(widget);
    sync(widget);
  }
});

onKit<KeyboardEvent>('keydown', '.kv-taginput__input', (input, event) => {
  const widget = input.closest('[data-kv-taginput]');
  if (!widget || !(input instanceof HTMLInputElement)) return;
  if (event.key === 'Enter' || event.key === ',') {
    event.preventDefault();
    if (addTag(widget, input.value) || input.value.trim() === '') input.value = '';
  } else if (event.key === 'Backspace' && input.value === '') {
    chips(widget).at(-1)?.remove();
    sync(widget);
  }
});

onKit('input', '.kv-taginput__input', (input) => {
  const widget = input.closest('[data-kv-taginput]');
  if (!widget || !(input instanceof HTMLInputElement) || !input.value.includes(',')) return;
  const parts = input.value.split(',');
  const rest = parts.pop() ?? '';
  for (const part of parts) addTag(widget, part);
  input.value = rest;
});

onKit('click', '.kv-chip__close', (button) => {
  const widget = button.closest('[data-kv-taginput]');
  if (!widget) return;
  button.closest('.kv-chip')?.remove();
  sync(widget);
  widget.querySelector<HTMLElement>('.kv-taginput__input')?.focus();
});

onKit('click', '[data-kv-taginput]', (widget, event) => {
  const target = eventOrigin(event);
  if (target && !target.closest('.kv-chip')) widget.querySelector<HTMLElement>('.kv-taginput__input')?.focus();
});
