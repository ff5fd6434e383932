// Tabs, data badges and tooltips from titles.
import type { Stop } from './core';
import { within } from './parts';

function selectTab(container: Element, name: string): void {
  for (const tab of Array.from(container.querySelectorAll('[data-tab]'))) {
    if (tab.closest('[data-tabs]') !== container) continue;
    const on = tab.getAttribute('data-tab') === name;
    tab.classList.toggle('kv-active', on);
    tab.setAttribute('aria-selected', String(on));
  }
  for (const panel of Array.from(container.querySelectorAll<HTMLElement>('[data-tab-panel]'))) {
    if (panel.closest('[data-tabs]') !== container) continue;
    panel.hidden = panel.getAttribute('data-tab-panel') !== name;
  }
}

export function startTabs(root: Element): Stop {
  const stops: Stop[] = [];
  for (const container of Array.from(root.querySelectorAll('[data-tabs]'))) {
    const tabs = Array.from(container.querySelectorAll('[data-tab]')).filter((t) => t.closest('[data-tabs]') === container);
    if (tabs.length === 0) continue;
    const first = tabs.find((t) => t.classList.contains('kv-active')) ?? tabs[0];
    selectTab(container, first.getAttribute('data-tab') ?? '');
    const onClick = (event: Event) => {
      const tab = (event.target as Element | null)?.closest('[data-tab]');
      if (tab && tab.closest('[data-tabs]') === container) selectTab(container, tab.getAttribute('data-tab') ?? '');
    };
    container.addEventListener('click', onClick);
    stops.push(() => container.removeEventListener('click', onClick));
  }
  return () => stops.forEach((s) => s());
}

export function drawBadges(root: Element, only?: readonly Element[]): void {
  for (const el of within(root, '[data-badge]', only)) {
    const text = el.getAttribute('data-badge') ?? '';
    const badge = el.ownerDocument.createElement('span');
    badge.className = text === '' ? 'kv-data-badge kv-data-badge-dot' : 'kv-data-badge';
    badge.textContent = text;
    el.appendChild(badge);
    el.classList.add('kv-badge-anchor');
  }
}

let descriptionCounter = 0;

function hasAccessibleName(el: Element, root: Element): boolean {
  if ((el.getAttribute('aria-label') ?? '').trim() !== '' || el.hasAttribute('aria-labelledby')) return true;
  if ((el.textContent ?? '').trim() !== '') return true;
  if (el.matches('img[alt]:not([alt=""])') || el.querySelector('img[alt]:not([alt=""])')) return true;
  if (el.matches('input, select, textarea')) {
    if (el.closest('label')) return true;
    const id = el.id;
    if (id && Array.from(root.querySelectorAll('label[for]')).some((l) => l.getAttribute('for') === id)) return true;
  }
  return false;
}

/** Titles become the shell's themed tooltips and stay available to assistive technology. */
export function convertTitles(root: Element, only?: readonly Element[]): void {
  // The descriptions join the root in one insertion at the end, not one each.
  const descriptions = root.ownerDocument.createDocumentFragment();
  for (const el of within(root, '[title]', only)) {
    if (el.localName === 'iframe') continue;
    const text = el.getAttribute('title') ?? '';
    el.removeAttribute('title');
    if (text.trim() === '') continue;
    el.setAttribute('data-kv-tooltip', text);
    if (!hasAccessibleName(el, root)) {
      el.setAttribute('aria-label', text);
      continue;
    }
    descriptionCounter += 1;
    const description = el.ownerDocument.createElement('span');
    description.className = 'kv-sr-only';
    description.id = `kv-tooltip-description-${descriptionCounter}`;
    description.textContent = text;
    descriptions.appendChild(description);
    const described = (el.getAttribute('aria-describedby') ?? '').split(/\s+/).filter(Boolean);
    el.setAttribute('aria-describedby', [...described, description.id].join(' '));
  }
  root.appendChild(descriptions);
}

/** Removes the description the title conversion added to the root for an element. */
export function dropTitleDescription(root: Element, el: Element): void {
  for (const id of (el.getAttribute('aria-describedby') ?? '').split(/\s+/)) {
    if (!id.startsWith('kv-tooltip-description-')) continue;
    root.querySelector(`span[id="${id}"]`)?.remove();
  }
}
