// Invoker commands and popover targets, only where the web view lacks them: buttons with
// `commandfor` + `command` open and close dialogs and popovers, and `popovertarget` toggles.
import { onKit, registerInitHook } from '../core';

const nativeInvokers = typeof HTMLButtonElement !== 'undefined' && 'commandForElement' in HTMLButtonElement.prototype;
const nativePopovers = typeof HTMLElement !== 'undefined' && 'popover' in HTMLElement.prototype;

function targetOf(button: Element, id: string | null): HTMLElement | null {
  if (!id) return null;
  const root = button.getRootNode() as ParentNode;
  return Array.from(root.querySelectorAll<HTMLElement>('[id]')).find((el) => el.id === id) ?? null;
}

function setPopover(target: HTMLElement, action: 'show' | 'hide' | 'toggle'): void {
  if (nativePopovers) {
    try {
      if (action === 'show') target.showPopover();
      else if (action === 'hide') target.hidePopover();
      else target.togglePopover();
    } catch {
      // Already in the asked state.
    }
    return;
  }
  const open = action === 'toggle' ? target.hidden : action === 'show';
  target.hidden = !open;
  target.toggleAttribute('data-open', open);
}

/** Carries out an invoker command on its target, as the platform would. */
export function runCommand(target: HTMLElement, command: string): void {
  const dialog = target instanceof HTMLDialogElement ? target : null;
  switch (command.toLowerCase()) {
    case 'show-modal':
      if (dialog && !dialog.open) dialog.showModal();
      break;
    case 'close':
      dialog?.close();
      break;
    case 'request-close':
      if (dialog?.open && dialog.dispatchEvent(new Event('cancel', { cancelable: true }))) dialog.close();
      break;
    case 'show-popover':
      setPopover(target, 'show');
      break;
    case 'hide-popover':
      setPopover(target, 'hide');
      break;
    case 'toggle-popover':
      setPopover(target, 'toggle');
      break;
    default:
      break;
  }
}

if (!nativeInvokers) {
  onKit('click', 'button[commandfor]', (button) => {
    const target = targetOf(button, button.getAttribute('commandfor'));
    if (target) runCommand(target, button.getAttribute('command') ?? '');
  });
}

if (!nativePopovers) {
  registerInitHook((root) => {
    for (const el of Array.from(root.querySelectorAll<HTMLElement>('[popover]'))) el.hidden = !el.hasAttribute('data-open');
  });
  onKit('click', '[popovertarget]', (button) => {
    const target = targetOf(button, button.getAttribute('popovertarget'));
    const action = (button.getAttribute('popovertargetaction') ?? 'toggle').toLowerCase();
    if (target) setPopover(target, action === 'show' || action === 'hide' ? action : 'toggle');
  });
}
