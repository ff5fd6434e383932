// Menu bars of dropdowns, in-markup context menus and the command palette.
import { eventOrigin, onKit, registerInitHook } from '../core';
import { nextId } from './shared';

export const CONTEXT_MARGIN_PX = 8;

function enabledItems(menu: Element): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')).filter(
    (i) => !i.hasAttribute('disabled') && i.getAttribute('aria-disabled') !== 'true',
  );
}

function moveFocus(items: HTMLElement[], current: Element | null, step: number, wrap = true): void {
  if (items.length === 0) return;
  const at = current ? items.indexOf(current as HTMLElement) : -1;
  let next = at < 0 ? (step > 0 ? 0 : items.length - 1) : at + step;
  next = wrap ? (next + items.length) % items.length : Math.min(items.length - 1, Math.max(0, next));
  items[next].focus();
}

// Menu bars
function dropdownState(dropdown: Element, isOpen: boolean): void {
  dropdown.classList.toggle('is-open', isOpen);
  dropdown.querySelector('[data-kv-dropdown-toggle]')?.setAttribute('aria-expanded', String(isOpen));
}

function barDropdowns(bar: Element): Element[] {
  return Array.from(bar.querySelectorAll('[data-kv-dropdown]'));
}

onKit('pointerover', '[data-kv-menubar] [data-kv-dropdown-toggle]', (toggle) => {
  const bar = toggle.closest('[data-kv-menubar]');
  const own = toggle.closest('[data-kv-dropdown]');
  if (!bar || !own || !barDropdowns(bar).some((d) => d.classList.contains('is-open') && d !== own)) return;
  for (const d of barDropdowns(bar)) dropdownState(d, d === own);
});

onKit<KeyboardEvent>('keydown', '[data-kv-menubar]', (bar, event) => {
  const target = eventOrigin(event) as HTMLElement | null;
  if (!target) return;
  const dropdowns = barDropdowns(bar);
  const own = target.closest('[data-kv-dropdown]');
  const at = own ? dropdowns.indexOf(own) : -1;
  if (at < 0) return;
  const inMenu = !target.hasAttribute('data-kv-dropdown-toggle');
  const menu = own?.querySelector('[role="menu"], .kv-dropdown__menu');
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    event.preventDefault();
    const next = dropdowns[(at + (event.key === 'ArrowRight' ? 1 : -1) + dropdowns.length) % dropdowns.length];
    const wasOpen = own?.classList.contains('is-open') ?? false;
    for (const d of dropdowns) dropdownState(d, wasOpen && d === next);
    if (inMenu) {
      dropdownState(next, true);
      enabledItems(next)[0]?.focus();
    } else {
      next.querySelector<HTMLElement>('[data-kv-dropdown-toggle]')?.focus();
    }
  } else if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && menu) {
    event.preventDefault();
    if (!inMenu) {
      for (const d of dropdowns) dropdownState(d, d === own);
      const items = enabledItems(menu);
      (event.key === 'ArrowDown' ? items[0] : items.at(-1))?.focus();
    } else {
      moveFocus(enabledItems(menu), target, event.key === 'ArrowDown' ? 1 : -1);
    }
  } else if (event.key === 'Escape' && inMenu && own) {
    dropdownState(own, false);
    own.querySelector<HTMLElement>('[data-kv-dropdown-toggle]')?.focus();
  }
});

// In-markup context menus
interface OpenContext {
  area: HTMLElement;
  menu: HTMLElement;
  returnTo: HTMLElement | null;
}

let openContext: OpenContext | null = null;

/** The menu's position relative to its area, clamped to the window with an 8 px margin. */
export function contextPosition(
  pointer: { x: number; y: number },
  area: { left: number; top: number },
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
): { x: number; y: number } {
  const x = Math.min(Math.max(pointer.x, CONTEXT_MARGIN_PX), viewport.width - CONTEXT_MARGIN_PX - menu.width);
  const y = Math.min(Math.max(pointer.y, CONTEXT_MARGIN_PX), viewport.height - CONTEXT_MARGIN_PX - menu.height);
  return { x: Math.max(CONTEXT_MARGIN_PX, x) - area.left, y: Math.max(CONTEXT_MARGIN_PX, y) - area.top };
}

function closeContext(restore: boolean): void {
  if (!openContext) return;
  const { menu, area, returnTo } = openContext;
  menu.classList.remove('is-open');
  openContext = null;
  // The focus goes back only to where it was inside the area when the menu opened.
  if (restore && returnTo && area.contains(returnTo)) returnTo.focus();
}

function openContextMenu(area: HTMLElement, at: { x: number; y: number } | null): void {
  const menu = area.querySelector<HTMLElement>('.kv-context-menu');
  if (!menu) return;
  closeContext(false);
  const root = area.getRootNode() as Document | ShadowRoot;
  const returnTo = (root.activeElement as HTMLElement | null) ?? null;
  menu.classList.add('is-open');
  const box = area.getBoundingClientRect();
  const view = area.ownerDocument.defaultView;
  const pointer = at ?? { x: box.left + CONTEXT_MARGIN_PX, y: box.top + CONTEXT_MARGIN_PX };
  const place = contextPosition(pointer, box, { width: menu.offsetWidth, height: menu.offsetHeight }, {
    width: view?.innerWidth ?? 0,
    height: view?.innerHeight ?? 0,
  });
  area.style.setProperty('--kv-context-x', `${place.x}px`);
  area.style.setProperty('--kv-context-y', `${place.y}px`);
  openContext = { area, menu, returnTo };
  enabledItems(menu)[0]?.focus();
}

onKit<MouseEvent>('contextmenu', '*', (target, event) => {
  const area = target.closest<HTMLElement>('[data-kv-context]');
  if (!area) {
    closeContext(false);
    return;
  }
  event.preventDefault();
  // The page's own menus stay closed for a menu the markup brings.
  event.stopPropagation();
  openContextMenu(area, { x: event.clientX, y: event.clientY });
});

onKit<KeyboardEvent>('keydown', '[data-kv-context]', (area, event) => {
  if (!openContext || openContext.area !== area) {
    if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
      event.preventDefault();
      openContextMenu(area as HTMLElement, null);
    }
    return;
  }
  const items = enabledItems(openContext.menu);
  const current = (area.getRootNode() as ShadowRoot).activeElement;
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    moveFocus(items, current, event.key === 'ArrowDown' ? 1 : -1);
  } else if (event.key === 'Home' || event.key === 'End') {
    event.preventDefault();
    (event.key === 'Home' ? items[0] : items.at(-1))?.focus();
  } else if (event.key === 'Escape' || event.key === 'Tab') {
    if (event.key === 'Escape') event.preventDefault();
    closeContext(true);
  }
});

onKit('click', '*', (target) => {
  if (!openContext) return;
  if (!openContext.menu.contains(target) || target.closest('[role="menuitem"]')) closeContext(true);
});

// Command palette
function commandItems(dialog: Element): HTMLElement[] {
  return Array.from(dialog.querySelectorAll<HTMLElement>('.kv-command__item'));
}

function setCommandActive(dialog: Element, item: HTMLElement | undefined): void {
  const input = dialog.querySelector('.kv-command__input');
  for (const each of commandItems(dialog)) {
    const on = each === item;
    each.classList.toggle('is-active', on);
    each.setAttribute('aria-selected', String(on));
  }
  if (item) input?.setAttribute('aria-activedescendant', item.id);
  else input?.removeAttribute('aria-activedescendant');
}

/** Filters the palette by the typed text and makes the first visible item active. */
export function filterCommands(dialog: Element): void {
  const input = dialog.querySelector<HTMLInputElement>('.kv-command__input');
  const query = (input?.value ?? '').trim().toLowerCase();
  const visible: HTMLElement[] = [];
  for (const item of commandItems(dialog)) {
    item.hidden = query !== '' && !(item.textContent ?? '').toLowerCase().includes(query);
    if (!item.hidden) visible.push(item);
  }
  for (const group of Array.from(dialog.querySelectorAll<HTMLElement>('.kv-command__group'))) {
    group.hidden = !commandItems(group).some((i) => !i.hidden);
  }
  const empty = dialog.querySelector<HTMLElement>('.kv-command__empty');
  if (empty) empty.hidden = visible.length > 0;
  setCommandActive(dialog, visible[0]);
}

registerInitHook((root) => {
  for (const dialog of Array.from(root.querySelectorAll('dialog[data-kv-command]'))) {
    for (const item of commandItems(dialog)) {
      if (!item.id) item.id = nextId('kv-command-item-');
      item.setAttribute('role', item.getAttribute('role') ?? 'option');
    }
    filterCommands(dialog);
    dialog.addEventListener('close', () => {
      const input = dialog.querySelector<HTMLInputElement>('.kv-command__input');
      if (input) input.value = '';
      filterCommands(dialog);
    });
  }
});

onKit('input', 'dialog[data-kv-command] .kv-command__input', (input) => {
  const dialog = input.closest('dialog');
  if (dialog) filterCommands(dialog);
});

onKit<KeyboardEvent>('keydown', 'dialog[data-kv-command]', (dialog, event) => {
  const visible = commandItems(dialog).filter((i) => !i.hidden);
  const at = visible.findIndex((i) => i.classList.contains('is-active'));
  const go = (index: number) => {
    event.preventDefault();
    setCommandActive(dialog, visible[Math.min(visible.length - 1, Math.max(0, index))]);
  };
  if (event.key === 'ArrowDown') go(at + 1);
  else if (event.key === 'ArrowUp') go(at - 1);
  else if (event.key === 'Home') go(0);
  else if (event.key === 'End') go(visible.length - 1);
  else if (event.key === 'Enter' && at >= 0) {
    event.preventDefault();
    visible[at].click();
  }
});

onKit('click', 'dialog[data-kv-command] .kv-command__item', (item) => {
  (item.closest('dialog') as HTMLDialogElement | null)?.close();
});
