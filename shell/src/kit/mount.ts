// The kit runtime's mount sequence for one markup root, the animation memory around a
// re-mount, and what the markup host needs to know about the kit's interactive elements.
import { drawCharts, captureCharts, forgetCharts } from './charts';
import { startClocks } from './clock';
import { type Stop, runInitHooks } from './core';
import { startCountdowns } from './countdown';
import { drawIcons } from './icons';
import { startCarousels, startMarquees, startRotators } from './motion';
import { forgetTweens, startTweens } from './tween';
import { convertTitles, drawBadges, startTabs } from './widgets';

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

/** Forgets the chart and animated-number memory of a scope whose host has gone. */
export function dropKitScope(scope: string): void {
  forgetCharts(scope);
  forgetTweens(scope);
}
