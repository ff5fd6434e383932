// The plugin's form fields (`data-field`) as a host reads them for actions and carries them
// across re-renders: their values and which one has the focus.

export type FormControl = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

export interface FieldState {
  values: Map<string, string>;
  focused: { field: string; radioValue?: string } | null;
}

export function isField(element: Element): element is FormControl {
  const tag = element.localName;
  return (tag === 'input' || tag === 'select' || tag === 'textarea') && (element.getAttribute('data-field') ?? '') !== '';
}

export function isFormControl(element: Element): element is FormControl {
  return element.localName === 'input' || element.localName === 'select' || element.localName === 'textarea';
}

/** What names a control to the user: its label, its accessible name, else its field name. */
export function controlName(control: FormControl): string {
  const label = control.labels?.[0]?.textContent?.trim();
  return label || control.getAttribute('aria-label')?.trim() || control.getAttribute('data-field') || control.name || '';
}

function fieldValue(field: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement): string | null {
  if (field instanceof HTMLInputElement && field.type === 'checkbox') return field.checked ? 'true' : 'false';
  if (field instanceof HTMLInputElement && field.type === 'radio') return field.checked ? field.value : null;
  return field.value;
}

/** Field name → value of every field in a root, as actions and re-renders see them. */
export function readFields(root: ParentNode): Map<string, string> {
  const values = new Map<string, string>();
  for (const element of root.querySelectorAll('input, select, textarea')) {
    if (!isField(element)) continue;
    const value = fieldValue(element);
    if (value !== null) values.set(element.getAttribute('data-field')!, value);
  }
  return values;
}

function hasExplicitDefault(field: Element, root: ParentNode): boolean {
  if (field instanceof HTMLSelectElement) return [...field.options].some((o) => o.hasAttribute('selected'));
  if (field instanceof HTMLTextAreaElement) return (field.textContent ?? '') !== '';
  if (field instanceof HTMLInputElement) {
    if (field.type === 'checkbox') return field.hasAttribute('checked');
    if (field.type === 'radio') {
      const name = field.getAttribute('data-field');
      return [...root.querySelectorAll('input[type="radio"]')].some(
        (r) => r.getAttribute('data-field') === name && r.hasAttribute('checked'),
      );
    }
    return field.hasAttribute('value');
  }
  return false;
}

/** Puts a field back to what its markup sets, as a newly made field shows it. */
function showDefault(field: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement): void {
  if (field instanceof HTMLSelectElement) {
    for (const option of field.options) if (option.selected !== option.defaultSelected) option.selected = option.defaultSelected;
  } else if (field instanceof HTMLInputElement && (field.type === 'checkbox' || field.type === 'radio')) {
    if (field.checked !== field.defaultChecked) field.checked = field.defaultChecked;
  } else if (field.value !== field.defaultValue) field.value = field.defaultValue;
}

/** The values of a shown content's fields and the field that holds the focus, if any. */
export function snapshotFields(current: HTMLElement | null, shadow: ShadowRoot | null): FieldState {
  if (!current || !shadow) return { values: new Map(), focused: null };
  const values = readFields(current);
  let focused: FieldState['focused'] = null;
  const active = shadow.activeElement;
  if (active) {
    const field = isField(active)
      ? active
      : (active.closest('.kv-select, .kv-temporal')?.querySelector('[data-field]') ?? null);
    if (field && isField(field)) {
      focused = { field: field.getAttribute('data-field')! };
      if (field instanceof HTMLInputElement && field.type === 'radio') focused.radioValue = field.value;
    }
  }
  return { values, focused };
}

// Fields that stayed mounted through a render keep their live state; values are set only
// where they differ, so that a kept field's caret stays where the user left it.
export function restoreFields(root: HTMLElement, state: FieldState, kept: boolean, shadow: ShadowRoot | null): void {
  for (const element of root.querySelectorAll('input, select, textarea')) {
    if (!isField(element)) continue;
    const name = element.getAttribute('data-field')!;
    // Markup that sets a value shows it, as a newly made field does.
    if (hasExplicitDefault(element, root)) {
      if (kept) showDefault(element);
      continue;
    }
    const value = state.values.get(name);
    if (value === undefined) continue;
    if (element instanceof HTMLInputElement && element.type === 'checkbox') element.checked = value === 'true';
    else if (element instanceof HTMLInputElement && element.type === 'radio') element.checked = element.value === value;
    else if (element instanceof HTMLSelectElement) {
      if (element.value !== value && [...element.options].some((o) => o.value === value)) element.value = value;
    } else if (element.value !== value) element.value = value;
  }
  if (!state.focused) return;
  const candidates = [...root.querySelectorAll('input, select, textarea')].filter(
    (e) => isField(e) && e.getAttribute('data-field') === state.focused!.field,
  ) as (HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement)[];
  const target =
    state.focused.radioValue !== undefined
      ? candidates.find((c) => (c as HTMLInputElement).value === state.focused!.radioValue)
      : candidates[0];
  if (!target || shadow?.activeElement === target) return;
  target.focus();
  if (target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && /^(text|search|url|tel|password)$/.test(target.type))) {
    const end = target.value.length;
    try {
      target.setSelectionRange(end, end);
    } catch {
      // Inputs without a caret do not take a selection.
    }
  }
}
