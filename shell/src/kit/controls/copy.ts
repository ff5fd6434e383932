// Copy buttons: `data-kv-copy-text` copies its literal, `data-kv-copy` the value or text of
// the element its selector names in the same root. An unfocused web view window refuses the
// asynchronous clipboard, so a refusal falls back to the copy command on a hidden text area.
import { shellLog } from '../../diagnostics/pageLog';
import { errorText } from '../../diagnostics/log';
import { onKit } from '../core';
import { announce, kitText, pluginOf, rootOf } from './shared';

export const COPY_FEEDBACK_MS = 1500;

/** What a copy button copies, or null (with the warning already logged) for nothing. */
export function copySource(button: Element): string | null {
  const pluginId = pluginOf(button);
  const literal = button.getAttribute('data-kv-copy-text');
  if (literal !== null) return literal;
  const selector = (button.getAttribute('data-kv-copy') ?? '').trim();
  if (selector === '') {
    shellLog('warn', 'data-kv-copy has no selector and no data-kv-copy-text', { pluginId });
    return null;
  }
  let target: Element | null;
  try {
    target = rootOf(button).querySelector(selector);
  } catch {
    shellLog('warn', 'data-kv-copy selector is not valid CSS', { pluginId, fields: { selector } });
    return null;
  }
  if (!target) {
    shellLog('warn', 'data-kv-copy selector matches nothing in this tile', { pluginId, fields: { selector } });
    return null;
  }
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) {
    return target.value;
  }
  return (target.textContent ?? '').trim();
}

function copyByCommand(text: string, doc: Document): boolean {
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:0;left:0;opacity:0;pointer-events:none';
  doc.body.appendChild(area);
  try {
    area.select();
    return typeof doc.execCommand === 'function' && doc.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

const feedback = new WeakMap<Element, ReturnType<typeof setTimeout>>();

function copied(button: Element): void {
  clearTimeout(feedback.get(button));
  button.classList.add('is-copied');
  feedback.set(
    button,
    setTimeout(() => button.classList.remove('is-copied'), COPY_FEEDBACK_MS),
  );
  announce(kitText('copied'), button.ownerDocument);
}

/** Copies a text as the button would; resolves whether it reached the clipboard. */
export async function copyText(button: Element, text: string): Promise<boolean> {
  const doc = button.ownerDocument;
  const pluginId = pluginOf(button);
  const clipboard = doc.defaultView?.navigator.clipboard;
  if (clipboard && typeof clipboard.writeText === 'function') {
    try {
      await clipboard.writeText(text);
      copied(button);
      return true;
    } catch (error) {
      if (copyByCommand(text, doc)) {
        shellLog('info', 'clipboard: the async API was refused, execCommand worked', { pluginId, fields: { error: errorText(error) } });
        copied(button);
        return true;
      }
      shellLog('warn', 'clipboard write was refused by the webview', { pluginId, fields: { error: errorText(error) } });
      announce(kitText('copyFailed'), doc);
      return false;
    }
  }
  if (copyByCommand(text, doc)) {
    copied(button);
    return true;
  }
  shellLog('warn', 'clipboard write failed and no Clipboard API is available', { pluginId });
  announce(kitText('copyFailed'), doc);
  return false;
}

onKit('click', '[data-kv-copy], [data-kv-copy-text]', (button) => {
  const text = copySource(button);
  if (text !== null) void copyText(button, text);
});
