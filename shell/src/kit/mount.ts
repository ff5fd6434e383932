// The kit runtime's mount sequence for one markup root, the animation memory around a
// re-mount, and what the markup host needs to know about the kit's interactive elements.
import { drawCharts, captureCharts, forgetCharts, redrawCharts } from './charts';
import { startClocks } from './clock';
import { type Stop, runInitHooks } from './core';
import { startCountdowns } from './countdown';
import { drawIcons } from './icons';
import { startCarousels, startMarquees, startRotators } from './motion';
import { forgetTweens, startTweens } from './tween';
import { convertTitles, drawBadges, dropTitleDescription, startTabs } from './widgets';

/** Elements whose clicks belong to the kit; the host sends no action for them. */
export const KIT_INTERACTIVE_SELECTORS: readonly string[] = [
  '[data-kv-copy]', '[data-kv-copy-text]', '[data-kv-number-up]', '[data-kv-number-down]', '[data-kv-password-toggle]',
  '[data-kv-dropdown-toggle]', '[data-kv-context]', '[data-kv-multiselect]', '[data-kv-taginput]', '[data-kv-otp]',
  '[data-kv-combobox]', '.kv-temporal', '[data-kv-datepicker]', '[data-kv-daterange]', '[data-kv-datepicker-toggle]',
  '[data-kv-lightbox] a', 'th[data-kv-sort]', '[role="menuitem"]', '.kv-command__item', '.kv-lightbox__nav',
  '.kv-lightbox__close', '.kv-select-trigger', '.kv-select-option',
];

export interface KitMountOptions {
  /** False in the diagnostic mode that keeps kit clocks from starting. */
  clocks?: boolean;
}

/** Call before a host replaces a root of the same scope: remembers the drawn chart state. */
export function beforeKitRemount(previousRoot: Element): void {
  captureCharts(previousRoot);
}

/** Gives a newly mounted root its behaviours; the returned function stops them. */
export function mountKit(root: Element, options: KitMountOptions = {}): Stop {
  runInitHooks(root);
  startCountdowns(root);
  startTweens(root);
  drawIcons(root);
  drawCharts(root);
  convertTitles(root);
  const stops: Stop[] = [startMarquees(root)];
  drawBadges(root);
  if (options.clocks !== false) stops.push(startClocks(root));
  stops.push(startCarousels(root), startRotators(root), startTabs(root));
  return () => stops.forEach((stop) => stop());
}

const KIT_OTHER_REDRAWN_SELECTOR = ['[data-kv-tween]', '[data-lucide]', '[data-badge]', '.kv-progress'].join(', ');

/**
 * Elements whose content and attributes the kit draws or rewrites: a render that changes one
 * puts it in anew, and the kit draws that one again.
 */
export const KIT_REDRAWN_SELECTOR = `[data-chart], ${KIT_OTHER_REDRAWN_SELECTOR}`;

/**
 * Whether a render's change to an element of KIT_REDRAWN_SELECTOR can be made to the mounted
 * element itself, the kit then moving its drawing to the new data: a donut or a sparkline
 * that stays one, with nothing else of the kit on it. A donut's move then starts from the arc
 * on screen, and the engine keeps the boxes of the element and its drawing.
 */
export function kitRedrawsInPlace(shown: Element, fresh: Element): boolean {
  const chart = shown.getAttribute('data-chart');
  if ((chart !== 'donut' && chart !== 'sparkline') || fresh.getAttribute('data-chart') !== chart) return false;
  if (shown.matches(KIT_OTHER_REDRAWN_SELECTOR) || fresh.matches(KIT_OTHER_REDRAWN_SELECTOR)) return false;
  // A sparkline's drawing takes the place of its children, so only a childless one stays.
  return chart === 'donut' || (!shown.hasChildNodes() && !fresh.hasChildNodes());
}

/**
 * Elements whose behaviours hold state over the whole root (tabs, clocks, moving content,
 * the controls the init hooks build): a render that changes one, or anything inside one,
 * mounts the root anew.
 */
export const KIT_WHOLE_ROOT_SELECTOR = [
  '[data-tabs]', '[data-tab]', '[data-tab-panel]', '[data-clock]', '[data-clock-text]', '[data-kv-countdown]',
  '[data-carousel]', '[data-rotator]', '[data-marquee]', 'select', 'datalist', 'option', '[popover]', 'dialog',
  '[data-kv-number]', '[data-kv-combobox]', '[data-kv-compare]', '[data-kv-datepicker]', '[data-kv-daterange]',
  '[data-kv-dualrange]', '[data-kv-multiselect]', '[data-kv-range]', '[data-kv-taginput]', '[data-kv-filter]',
  '[data-kv-temporal]', '.kv-temporal',
].join(', ');

/** The attributes the title conversion reads or writes. */
export const KIT_TITLE_ATTRIBUTES: readonly string[] = ['title', 'data-kv-tooltip', 'aria-label', 'aria-describedby'];

/**
 * Call before a render takes parts out of a root that stays mounted: remembers their drawn
 * charts and takes away their title descriptions.
 */
export function beforeKitUpdate(root: Element, removed: readonly Element[], retitled: readonly Element[]): void {
  captureCharts(root, removed);
  for (const part of removed) {
    if (part.hasAttribute('aria-describedby')) dropTitleDescription(root, part);
    for (const el of part.querySelectorAll('[aria-describedby]')) dropTitleDescription(root, el);
  }
  for (const el of retitled) dropTitleDescription(root, el);
}

/** What a render changed in a root that stayed mounted. */
export interface KitChanges {
  /** Parts put in (their behaviours start). */
  added: readonly Element[];
  /** Parts taken out. */
  removed: readonly Element[];
  /** Elements that stayed and whose title changed. */
  retitled: readonly Element[];
  /** Charts that stayed and whose data changed: their drawings move to it. */
  redrawn: readonly Element[];
}

/**
 * Gives the parts a render put into a root that stayed mounted their behaviours (those of
 * KIT_REDRAWN_SELECTOR and titles; a change to anything else mounts the root anew), moves
 * the drawings of the charts that stayed to their new data, and converts the changed titles
 * of elements that stayed. A render that put nothing in and took nothing out leaves the
 * behaviours' memory as it is, so they are not run over the whole root for it.
 */
export function updateKit(root: Element, { added, removed, retitled, redrawn }: KitChanges): void {
  if (added.length > 0 || removed.length > 0) {
    startTweens(root, undefined, added);
    drawIcons(root, added);
    drawCharts(root, added);
  }
  redrawCharts(root, redrawn);
  if (added.length > 0 || retitled.length > 0) convertTitles(root, [...added, ...retitled]);
  if (added.length > 0) drawBadges(root, added);
}

/** Forgets the chart and animated-number memory of a scope whose host has gone. */
export function dropKitScope(scope: string): void {
  forgetCharts(scope);
  forgetTweens(scope);
}
