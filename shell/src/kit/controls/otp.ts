// One-time codes: one input per character; typing moves on, pasting several characters
// spreads them over the inputs from the first.
import { onKit } from '../core';

function slots(el: Element): HTMLInputElement[] {
  const widget = el.closest('[data-kv-otp]');
  return widget ? Array.from(widget.querySelectorAll('input')) : [];
}

/** Spreads characters over the inputs; marks all invalid when there are more than inputs. */
export function spreadCode(inputs: HTMLInputElement[], text: string): void {
  const chars = [...text.replace(/\s+/g, '')];
  inputs.forEach((input, i) => {
    input.value = chars[i] ?? '';
  });
  const tooMany = chars.length > inputs.length;
  for (const input of inputs) {
    if (tooMany) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }
  const free = inputs.find((input) => input.value === '');
  (free ?? inputs.at(-1))?.focus();
}

onKit('focusin', '[data-kv-otp] input', (input) => (input as HTMLInputElement).select());

onKit('input', '[data-kv-otp] input', (el) => {
  const input = el as HTMLInputElement;
  const inputs = slots(input);
  const text = input.value.replace(/\s+/g, '');
  if ([...text].length > 1) {
    spreadCode(inputs, text);
  } else if (text.length === 1) {
    inputs[inputs.indexOf(input) + 1]?.focus();
  }
});

onKit<ClipboardEvent>('paste', '[data-kv-otp] input', (el, event) => {
  const text = event.clipboardData?.getData('text') ?? '';
  if (text === '') return;
  event.preventDefault();
  spreadCode(slots(el), text);
});

onKit<KeyboardEvent>('keydown', '[data-kv-otp] input', (el, event) => {
  const input = el as HTMLInputElement;
  const inputs = slots(input);
  const at = inputs.indexOf(input);
  if (event.key === 'Backspace' && input.value === '' && at > 0) {
    event.preventDefault();
    inputs[at - 1].value = '';
    inputs[at - 1].focus();
  } else if (event.key === 'ArrowLeft' && at > 0) {
    event.preventDefault();
    inputs[at - 1].focus();
  } else if (event.key === 'ArrowRight' && at < inputs.length - 1) {
    event.preventDefault();
    inputs[at + 1].focus();
  }
});
