// The note the kit shows under the content while fields refuse what they hold (a number off
// its step, a required field left empty): the web view may draw no message of its own, and
// a refused value must never vanish without a word. It lives beside the markup, never in
// it, so a new render of the plugin leaves it alone.
import { translate } from '../../i18n';
import { controlName, type FormControl, isField, isFormControl } from './fields';

export interface Refusals {
  /** Marks a control as refusing its value and shows the note. */
  mark(control: FormControl): void;
  /** Takes back the refusals of controls that accept their value now, and updates the note. */
  show(): void;
  /** Whether any control refuses its value. */
  any(): boolean;
  /**
   * True when every control given accepts its value; otherwise the refusals are shown (the
   * kit's note, and the browser's own message on the first) and the caller sends nothing.
   */
  accept(controls: Iterable<Element>): boolean;
  /** The new controls of a mounted render hold what was typed into the old ones, refusals included. */
  carryInto(root: ParentNode): void;
}

export function createRefusals(doc: Document, shadow: () => ShadowRoot | null): Refusals {
  let note: HTMLElement | null = null;
  const refused = new Set<FormControl>();

  function show(): void {
    for (const control of [...refused]) {
      if (control.isConnected && !control.validity.valid) continue;
      control.removeAttribute('aria-invalid');
      refused.delete(control);
    }
    if (refused.size === 0) {
      note?.remove();
      note = null;
      return;
    }
    if (!note) {
      note = doc.createElement('p');
      note.className = 'kv-field__error';
      note.setAttribute('role', 'alert');
      note.setAttribute('data-kv-refusal', '');
    }
    note.textContent = [...refused]
      .map((control) => {
        const message = control.validationMessage || translate('kit.valueRefused');
        const name = controlName(control);
        return name ? `${name}: ${message}` : message;
      })
      .join(' ');
    const root = shadow();
    if (root && note.parentNode !== root) root.append(note);
  }

  function mark(control: FormControl): void {
    control.setAttribute('aria-invalid', 'true');
    refused.add(control);
    show();
  }

  return {
    mark,
    show,
    any: () => refused.size > 0,
    accept(controls) {
      const refusing = [...controls].filter((c): c is FormControl => isFormControl(c) && c.willValidate && !c.validity.valid);
      if (refusing.length === 0) return true;
      for (const control of refusing) mark(control);
      refusing[0].focus();
      refusing[0].reportValidity();
      return false;
    },
    carryInto(root) {
      if (refused.size === 0) return;
      const names = new Set([...refused].map((c) => c.getAttribute('data-field')).filter((f) => f));
      refused.clear();
      for (const control of root.querySelectorAll('input, select, textarea')) {
        if (isField(control) && names.has(control.getAttribute('data-field')) && !control.validity.valid) {
          control.setAttribute('aria-invalid', 'true');
          refused.add(control);
        }
      }
      show();
    },
  };
}
