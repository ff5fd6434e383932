// Custom selects: every `select` without `data-kv-native` becomes a trigger button with a
// listbox in the top layer; the `select` stays as the hidden source of the form value.
import { onKit, registerInitHook } from '../core';
import { fire, isPrintableKey, nextId } from './shared';

export const TYPEAHEAD_MS = 500;
export const LIST_MARGIN_PX = 4;

interface SelectState {
  source: HTMLSelectElement;
  shell: HTMLElement;
  trigger: HTMLButtonElement;
  list: HTMLElement;
  active: number;
  typed: string;
  typedAt: number;
}

const states = new WeakMap<Element, SelectState>();
let open: SelectState | null = null;

function options(state: SelectState): HTMLElement[] {
  return Array.from(state.list.querySelectorAll<HTMLElement>('.kv-select-option'));
}

function sourceOption(state: SelectState, option: HTMLElement): HTMLOptionElement | undefined {
  return state.source.options[Number(option.getAttribute('data-index'))];
}

function enabled(state: SelectState, option: HTMLElement): boolean {
  const source = sourceOption(state, option);
  return !!source && !source.disabled && !(source.parentElement instanceof HTMLOptGroupElement && source.parentElement.disabled);
}

function syncTrigger(state: SelectState): void {
  const chosen = Array.from(state.source.selectedOptions).map((o) => o.text);
  state.trigger.textContent = state.source.multiple ? chosen.join(', ') : (chosen[0] ?? '');
  state.trigger.disabled = state.source.disabled;
  for (const option of options(state)) {
    option.setAttribute('aria-selected', String(!!sourceOption(state, option)?.selected));
  }
}

function setActive(state: SelectState, index: number): void {
  const list = options(state);
  state.active = index;
  list.forEach((o, i) => o.toggleAttribute('data-active', i === index));
  const current = list[index];
  if (current) {
    state.trigger.setAttribute('aria-activedescendant', current.id);
    current.scrollIntoView?.({ block: 'nearest' });
  } else {
    state.trigger.removeAttribute('aria-activedescendant');
  }
}

function buildList(state: SelectState): void {
  const doc = state.source.ownerDocument;
  const { source, list, trigger } = state;
  list.replaceChildren();
  const addOption = (option: HTMLOptionElement, parent: HTMLElement) => {
    if (option.hidden) return;
    const item = doc.createElement('div');
    item.className = 'kv-select-option';
    item.id = `${trigger.id}-option-${option.index}`;
    item.setAttribute('role', 'option');
    item.setAttribute('data-index', String(option.index));
    item.textContent = option.text;
    const disabled = option.disabled || (option.parentElement instanceof HTMLOptGroupElement && option.parentElement.disabled);
    if (disabled) item.setAttribute('aria-disabled', 'true');
    parent.appendChild(item);
  };
  for (const child of Array.from(source.children)) {
    if (child instanceof HTMLOptGroupElement) {
      if (child.hidden) continue;
      const group = doc.createElement('div');
      group.className = 'kv-select-group';
      group.setAttribute('role', 'group');
      if (child.label) {
        group.setAttribute('aria-label', child.label);
        group.setAttribute('data-label', child.label);
      }
      Array.from(child.children).forEach((o) => o instanceof HTMLOptionElement && addOption(o, group));
      list.appendChild(group);
    } else if (child instanceof HTMLOptionElement) {
      addOption(child, list);
    }
  }
}

/** Where the list goes: below unless there is more room above and it does not fit below. */
export function placeList(
  trigger: { top: number; bottom: number; left: number; width: number },
  listHeight: number,
  viewport: { width: number; height: number },
): { top: number; left: number; width: number; maxHeight: number; above: boolean } {
  const below = viewport.height - trigger.bottom - LIST_MARGIN_PX;
  const aboveSpace = trigger.top - LIST_MARGIN_PX;
  const above = aboveSpace > below && listHeight > below;
  const space = above ? aboveSpace : below;
  const maxHeight = Math.min(Math.max(0, space - LIST_MARGIN_PX), listHeight);
  const width = Math.min(trigger.width, viewport.width - 2 * LIST_MARGIN_PX);
  const left = Math.min(Math.max(trigger.left, LIST_MARGIN_PX), viewport.width - LIST_MARGIN_PX - width);
  const top = above ? trigger.top - LIST_MARGIN_PX - maxHeight : trigger.bottom + LIST_MARGIN_PX;
  return { top, left, width, maxHeight, above };
}

function position(state: SelectState): void {
  const view = state.source.ownerDocument.defaultView;
  if (!view) return;
  const rect = state.trigger.getBoundingClientRect();
  const styled = parseFloat(view.getComputedStyle(state.list).maxHeight);
  const content = state.list.scrollHeight;
  const height = Number.isFinite(styled) ? Math.min(content, styled) : content;
  const place = placeList(rect, height, { width: view.innerWidth, height: view.innerHeight });
  Object.assign(state.list.style, {
    top: `${place.top}px`,
    left: `${place.left}px`,
    width: `${place.width}px`,
    maxHeight: `${place.maxHeight}px`,
  });
}

function openSelect(state: SelectState, activeAt: 'selected' | 'first' | 'last' = 'selected'): void {
  if (open && open !== state) closeSelect(open, false);
  const list = options(state);
  const usable = list.map((o, i) => (enabled(state, o) ? i : -1)).filter((i) => i >= 0);
  let index = list.findIndex((o) => sourceOption(state, o)?.selected && enabled(state, o));
  if (activeAt === 'first' || index < 0) index = usable[0] ?? -1;
  if (activeAt === 'last') index = usable.at(-1) ?? -1;
  state.list.hidden = false;
  try {
    state.list.showPopover?.();
    state.list.setAttribute('data-top-layer', '');
  } catch {
    // A list that cannot enter the top layer stays fixed above the page.
  }
  state.shell.setAttribute('data-open', '');
  state.trigger.setAttribute('aria-expanded', 'true');
  open = state;
  position(state);
  setActive(state, index);
}

function closeSelect(state: SelectState, refocus: boolean): void {
  try {
    if (state.list.hasAttribute('data-top-layer')) state.list.hidePopover?.();
  } catch {
    // already hidden
  }
  state.list.removeAttribute('data-top-layer');
  state.list.hidden = true;
  state.shell.removeAttribute('data-open');
  state.trigger.setAttribute('aria-expanded', 'false');
  state.trigger.removeAttribute('aria-activedescendant');
  if (open === state) open = null;
  if (refocus) state.trigger.focus();
}

function choose(state: SelectState, index: number): void {
  const item = options(state)[index];
  if (!item || !enabled(state, item)) return;
  const option = sourceOption(state, item);
  if (!option) return;
  if (state.source.multiple) option.selected = !option.selected;
  else option.selected = true;
  syncTrigger(state);
  fire(state.source, 'input', 'change');
  if (!state.source.multiple) closeSelect(state, true);
}

function move(state: SelectState, step: 1 | -1): void {
  const list = options(state);
  const usable = list.map((o, i) => (enabled(state, o) ? i : -1)).filter((i) => i >= 0);
  if (usable.length === 0) return;
  const at = usable.indexOf(state.active);
  const next = at < 0 ? (step > 0 ? 0 : usable.length - 1) : (at + step + usable.length) % usable.length;
  setActive(state, usable[next]);
}

/** Typeahead: keys within 500 ms form a prefix; one letter repeated cycles through its options. */
function typeahead(state: SelectState, key: string, now: number): number {
  if (now - state.typedAt > TYPEAHEAD_MS) state.typed = '';
  state.typedAt = now;
  state.typed += key.toLowerCase();
  const typed = state.typed;
  const needle = [...typed].every((c) => c === typed[0]) ? typed[0] : typed;
  const list = options(state);
  const from = state.active < 0 ? list.findIndex((o) => sourceOption(state, o)?.selected) : state.active;
  for (let step = 1; step <= list.length; step += 1) {
    const i = (from + step + list.length) % list.length;
    if (enabled(state, list[i]) && (list[i].textContent ?? '').trim().toLowerCase().startsWith(needle)) return i;
  }
  return -1;
}

function prepare(source: HTMLSelectElement): void {
  if (states.has(source) || source.closest('.kv-select-shell')) return;
  if (source.hasAttribute('data-kv-native')) {
    source.classList.add('kv-select', 'kv-select-native');
    return;
  }
  const doc = source.ownerDocument;
  const shell = doc.createElement('div');
  shell.className = 'kv-select kv-select-shell';
  const trigger = doc.createElement('button');
  trigger.type = 'button';
  trigger.className = 'kv-select-trigger';
  trigger.id = nextId('kv-select-trigger-');
  trigger.setAttribute('role', 'combobox');
  trigger.setAttribute('aria-haspopup', 'listbox');
  trigger.setAttribute('aria-expanded', 'false');
  const list = doc.createElement('div');
  list.className = 'kv-select-list';
  list.id = `${trigger.id}-list`;
  list.setAttribute('role', 'listbox');
  list.setAttribute('popover', 'manual');
  list.hidden = true;
  if (source.multiple) list.setAttribute('aria-multiselectable', 'true');
  trigger.setAttribute('aria-controls', list.id);
  for (const attr of Array.from(source.attributes)) {
    if (attr.name.startsWith('aria-') && attr.name !== 'aria-hidden') {
      trigger.setAttribute(attr.name, attr.value);
      source.removeAttribute(attr.name);
    }
  }
  if (source.hasAttribute('title')) {
    trigger.setAttribute('title', source.getAttribute('title') ?? '');
    source.removeAttribute('title');
  }
  // The source keeps `required` so the form still validates it; the trigger says so.
  if (source.required) trigger.setAttribute('aria-required', 'true');
  const root = source.getRootNode() as ParentNode;
  if (source.id) {
    for (const label of Array.from(root.querySelectorAll('label[for]'))) {
      if (label.getAttribute('for') === source.id) label.setAttribute('for', trigger.id);
    }
  }
  source.closest('label')?.setAttribute('for', trigger.id);
  source.before(shell);
  source.classList.add('kv-select-source');
  source.tabIndex = -1;
  source.setAttribute('aria-hidden', 'true');
  shell.append(trigger, list, source);
  // Pressing an option must not take the focus off the trigger, or the list would close first.
  list.addEventListener('mousedown', (event) => event.preventDefault());
  list.addEventListener('pointerdown', (event) => event.preventDefault());
  // Inside a label, a click on the list would otherwise click the trigger again.
  list.addEventListener('click', (event) => event.preventDefault());
  const state: SelectState = { source, shell, trigger, list, active: -1, typed: '', typedAt: -Infinity };
  states.set(source, state);
  states.set(trigger, state);
  states.set(shell, state);
  buildList(state);
  syncTrigger(state);
  source.addEventListener('invalid', () => {
    trigger.setAttribute('data-kv-native-invalid', '');
    trigger.setAttribute('aria-invalid', 'true');
    trigger.focus();
  });
  const clearInvalid = () => {
    if (source.checkValidity()) {
      trigger.removeAttribute('data-kv-native-invalid');
      trigger.removeAttribute('aria-invalid');
    }
  };
  source.addEventListener('change', clearInvalid);
  source.form?.addEventListener('reset', () => {
    trigger.removeAttribute('data-kv-native-invalid');
    trigger.removeAttribute('aria-invalid');
    setTimeout(() => syncTrigger(state), 0);
  });
  shell.addEventListener('focusout', (event) => {
    const next = (event as FocusEvent).relatedTarget;
    if (open === state && !(next instanceof Node && shell.contains(next))) closeSelect(state, false);
  });
}

registerInitHook((root) => {
  for (const source of Array.from(root.querySelectorAll('select'))) prepare(source);
});

onKit('click', '.kv-select-trigger', (trigger) => {
  const state = states.get(trigger);
  if (!state || state.trigger.disabled) return;
  if (open === state) closeSelect(state, false);
  else openSelect(state);
});

onKit('click', '.kv-select-option', (item) => {
  const state = states.get(item.closest('.kv-select-shell') ?? item);
  if (!state) return;
  choose(state, options(state).indexOf(item as HTMLElement));
});

onKit<KeyboardEvent>('keydown', '.kv-select-trigger', (trigger, event) => {
  const state = states.get(trigger);
  if (!state || state.trigger.disabled) return;
  const isOpen = open === state;
  const key = event.key;
  if (!isOpen) {
    if (['Enter', ' ', 'ArrowDown', 'ArrowUp', 'Home', 'End'].includes(key)) {
      event.preventDefault();
      openSelect(state, key === 'Home' ? 'first' : key === 'End' ? 'last' : 'selected');
    } else if (isPrintableKey(event)) {
      event.preventDefault();
      const found = typeahead(state, key, event.timeStamp || Date.now());
      if (found >= 0) {
        state.active = found;
        choose(state, found);
      }
    }
    return;
  }
  if (key === 'ArrowDown' || key === 'ArrowUp') {
    event.preventDefault();
    move(state, key === 'ArrowDown' ? 1 : -1);
  } else if (key === 'Home' || key === 'End') {
    event.preventDefault();
    const usable = options(state).map((o, i) => (enabled(state, o) ? i : -1)).filter((i) => i >= 0);
    setActive(state, (key === 'Home' ? usable[0] : usable.at(-1)) ?? -1);
  } else if (key === 'Enter' || key === ' ') {
    event.preventDefault();
    choose(state, state.active);
  } else if (key === 'Escape') {
    event.preventDefault();
    closeSelect(state, true);
  } else if (key === 'Tab') {
    closeSelect(state, false);
  } else if (isPrintableKey(event)) {
    event.preventDefault();
    const found = typeahead(state, key, event.timeStamp || Date.now());
    if (found >= 0) setActive(state, found);
  }
});

onKit('pointerdown', '*', (target) => {
  if (open && !open.shell.contains(target)) closeSelect(open, false);
});

if (typeof document !== 'undefined') {
  document.addEventListener(
    'scroll',
    (event) => {
      const origin = event.composedPath()[0];
      if (open && !(origin instanceof Node && open.list.contains(origin))) closeSelect(open, false);
    },
    true,
  );
}

/** The custom select around a source `select`, for the gallery and tests. */
export function customSelectOf(source: HTMLSelectElement): { trigger: HTMLButtonElement; list: HTMLElement } | null {
  const state = states.get(source);
  return state ? { trigger: state.trigger, list: state.list } : null;
}
