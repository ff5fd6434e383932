// Multi-selects and comboboxes: checkbox panels summarised as pills, and inputs bound to a
// datalist turned into a listbox of matching options.
import { eventOrigin, onKit, registerInitHook } from '../core';
import { fire, kitText, nextId } from './shared';

// Multi-selects
function panelBoxes(widget: Element): HTMLInputElement[] {
  return Array.from(widget.querySelectorAll<HTMLInputElement>('.kv-multiselect__panel input[type="checkbox"]'));
}

function boxLabel(box: HTMLInputElement): string {
  return (box.closest('label')?.textContent ?? box.value).trim();
}

function setMultiselect(widget: Element, isOpen: boolean): void {
  widget.classList.toggle('is-open', isOpen);
  widget.querySelector('.kv-multiselect__toggle')?.setAttribute('aria-expanded', String(isOpen));
}

function syncMultiselect(widget: Element): void {
  const toggle = widget.querySelector<HTMLElement>('.kv-multiselect__toggle');
  if (!toggle) return;
  for (const pill of Array.from(widget.querySelectorAll('.kv-multiselect__pill'))) pill.remove();
  const doc = widget.ownerDocument;
  const checked = panelBoxes(widget).filter((b) => b.checked);
  for (const box of checked) {
    const pill = doc.createElement('span');
    pill.className = 'kv-chip kv-multiselect__pill';
    pill.append(doc.createTextNode(boxLabel(box)));
    const remove = doc.createElement('button');
    remove.type = 'button';
    remove.className = 'kv-multiselect__remove';
    remove.setAttribute('aria-label', kitText('remove', { value: boxLabel(box) }));
    remove.textContent = '×';
    remove.addEventListener('click', (event) => {
      event.stopPropagation();
      box.checked = false;
      fire(box, 'change');
      toggle.focus();
    });
    pill.appendChild(remove);
    toggle.before(pill);
  }
  const base = toggle.getAttribute('data-kv-label') ?? toggle.getAttribute('aria-label') ?? (toggle.textContent ?? '').trim();
  toggle.setAttribute('data-kv-label', base);
  toggle.setAttribute('aria-label', checked.length > 0 ? `${base}, ${kitText('selectedCount', { count: checked.length })}` : base);
  const placeholder = widget.querySelector<HTMLElement>('.kv-multiselect__placeholder');
  if (placeholder) placeholder.hidden = checked.length > 0;
}

registerInitHook((root) => {
  for (const widget of Array.from(root.querySelectorAll('[data-kv-multiselect]'))) {
    widget.classList.add('kv-multiselect');
    setMultiselect(widget, false);
    syncMultiselect(widget);
    // Pressing in the panel must not take the focus out of the widget, which closes it.
    widget.querySelector('.kv-multiselect__panel')?.addEventListener('mousedown', (event) => event.preventDefault());
    // `change` does not leave a shadow root, so the page's delegation never sees it.
    widget.addEventListener('change', (event) => {
      if ((event.target as Element | null)?.closest('.kv-multiselect__panel')) syncMultiselect(widget);
    });
    widget.addEventListener('focusout', (event) => {
      const to = (event as FocusEvent).relatedTarget;
      if (!(to instanceof Node && widget.contains(to))) setMultiselect(widget, false);
    });
  }
});

onKit('click', '[data-kv-multiselect]', (widget, event) => {
  const target = eventOrigin(event);
  if (!target || target.closest('.kv-multiselect__panel') || target.closest('.kv-multiselect__remove')) return;
  const opening = !widget.classList.contains('is-open');
  const root = widget.closest('.kv-root') ?? widget.getRootNode();
  for (const other of Array.from((root as ParentNode).querySelectorAll('[data-kv-multiselect].is-open'))) {
    if (other !== widget) setMultiselect(other, false);
  }
  setMultiselect(widget, opening);
});


onKit<KeyboardEvent>('keydown', '[data-kv-multiselect]', (widget, event) => {
  if (event.key !== 'Escape' || !widget.classList.contains('is-open')) return;
  setMultiselect(widget, false);
  widget.querySelector<HTMLElement>('.kv-multiselect__toggle')?.focus();
});

// Comboboxes
interface Combo {
  input: HTMLInputElement;
  list: HTMLElement;
  values: string[];
  active: number;
}

const combos = new WeakMap<Element, Combo>();

function comboOptions(combo: Combo): HTMLElement[] {
  return Array.from(combo.list.querySelectorAll<HTMLElement>('.kv-combobox__option'));
}

function setComboOpen(combo: Combo, isOpen: boolean): void {
  combo.list.classList.toggle('is-open', isOpen);
  combo.list.hidden = !isOpen;
  combo.input.setAttribute('aria-expanded', String(isOpen));
  if (!isOpen) {
    combo.active = -1;
    combo.input.removeAttribute('aria-activedescendant');
  }
}

function setComboActive(combo: Combo, index: number): void {
  const options = comboOptions(combo);
  combo.active = index;
  options.forEach((o, i) => {
    o.classList.toggle('is-active', i === index);
    o.setAttribute('aria-selected', String(i === index));
  });
  if (options[index]) combo.input.setAttribute('aria-activedescendant', options[index].id);
}

/** Lists the options containing the typed text (all when empty); opens when there are any. */
export function filterCombo(widget: Element): number {
  const combo = combos.get(widget);
  if (!combo) return 0;
  const query = combo.input.value.trim().toLowerCase();
  const doc = widget.ownerDocument;
  const matches = combo.values.filter((v) => query === '' || v.toLowerCase().includes(query));
  combo.list.replaceChildren(
    ...matches.map((value, i) => {
      const option = doc.createElement('div');
      option.className = 'kv-combobox__option';
      option.id = `${combo.list.id}-${i}`;
      option.setAttribute('role', 'option');
      option.setAttribute('data-value', value);
      option.textContent = value;
      return option;
    }),
  );
  setComboOpen(combo, matches.length > 0);
  return matches.length;
}

function takeOption(combo: Combo, option: Element): void {
  combo.input.value = option.getAttribute('data-value') ?? '';
  fire(combo.input, 'input', 'change');
  setComboOpen(combo, false);
  combo.input.focus();
}

registerInitHook((root) => {
  for (const widget of Array.from(root.querySelectorAll('[data-kv-combobox]'))) {
    if (combos.has(widget)) continue;
    const input = widget.querySelector<HTMLInputElement>('input[list]');
    const listId = input?.getAttribute('list') ?? '';
    const datalist = Array.from((widget.getRootNode() as ParentNode).querySelectorAll('datalist')).find((d) => d.id === listId);
    if (!input || !datalist) continue;
    const values = Array.from(datalist.querySelectorAll('option'), (o) => o.value || (o.textContent ?? '')).filter((v) => v !== '');
    const list = widget.ownerDocument.createElement('div');
    list.className = 'kv-combobox__list';
    list.id = nextId('kv-combobox-list-');
    list.setAttribute('role', 'listbox');
    list.hidden = true;
    input.removeAttribute('list');
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-controls', list.id);
    input.setAttribute('aria-expanded', 'false');
    input.setAttribute('autocomplete', 'off');
    widget.classList.add('kv-combobox');
    input.after(list);
    const combo: Combo = { input, list, values, active: -1 };
    combos.set(widget, combo);
    list.addEventListener('pointerdown', (event) => event.preventDefault());
    list.addEventListener('mousedown', (event) => event.preventDefault());
    widget.addEventListener('focusout', (event) => {
      const to = (event as FocusEvent).relatedTarget;
      if (!(to instanceof Node && widget.contains(to))) setComboOpen(combo, false);
    });
  }
});

onKit('input', '[data-kv-combobox] input[role="combobox"]', (input) => {
  const widget = input.closest('[data-kv-combobox]');
  if (widget) filterCombo(widget);
});

onKit<KeyboardEvent>('keydown', '[data-kv-combobox] input[role="combobox"]', (input, event) => {
  const widget = input.closest('[data-kv-combobox]');
  const combo = widget ? combos.get(widget) : undefined;
  if (!widget || !combo) return;
  const isOpen = !combo.list.hidden;
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    if (!isOpen && filterCombo(widget) === 0) return;
    const count = comboOptions(combo).length;
    const step = event.key === 'ArrowDown' ? 1 : -1;
    setComboActive(combo, combo.active < 0 ? (step > 0 ? 0 : count - 1) : (combo.active + step + count) % count);
  } else if (event.key === 'Enter' && isOpen && combo.active >= 0) {
    event.preventDefault();
    takeOption(combo, comboOptions(combo)[combo.active]);
  } else if (event.key === 'Escape' && isOpen) {
    event.preventDefault();
    setComboOpen(combo, false);
  }
});

onKit('click', '.kv-combobox__option', (option) => {
  const widget = option.closest('[data-kv-combobox]');
  const combo = widget ? combos.get(widget) : undefined;
  if (combo) takeOption(combo, option);
});

onKit('pointerdown', '*', (target) => {
  const root = target.getRootNode() as ParentNode;
  for (const widget of Array.from(root.querySelectorAll?.('[data-kv-combobox]') ?? [])) {
    const combo = combos.get(widget);
    if (combo && !combo.list.hidden && !widget.contains(target)) setComboOpen(combo, false);
  }
});
