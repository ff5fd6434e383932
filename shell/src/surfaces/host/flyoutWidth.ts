// The width a flyout's content asks for with `data-kv-flyout-width` on its single outer element.
import type { MarkupReport } from '../../markup/sanitizer';
import type { HostTarget } from './types';

export const DEFAULT_FLYOUT_WIDTH = '21.25rem';
export const WIDE_FLYOUT_WIDTH = '42.5rem';

const FLYOUT_WIDTH_ADVICE =
  'Use data-kv-flyout-width="wide" or a whole CSS-pixel count from 1 to 16384 on the single outer element of ' +
  'flyout/hover HTML. Invalid or ambiguous requests use the default width.';

/** The width a flyout's content asks for; removes and reports every unusable request. */
export function flyoutWidthOf(root: Element, target: HostTarget, report: (r: MarkupReport) => void): string {
  const requests = [...root.querySelectorAll('[data-kv-flyout-width]')];
  if (requests.length === 0) return DEFAULT_FLYOUT_WIDTH;
  if (target === 'flyout' && requests.length === 1) {
    const only = requests[0];
    const alone =
      only.parentElement === root &&
      root.children.length === 1 &&
      [...root.childNodes].every((n) => n === only || n.nodeType !== 3 || (n.nodeValue ?? '').trim() === '');
    const value = only.getAttribute('data-kv-flyout-width') ?? '';
    if (alone && value === 'wide') return WIDE_FLYOUT_WIDTH;
    if (alone && /^[0-9]+$/.test(value) && Number(value) >= 1 && Number(value) <= 16384) return `${Number(value)}px`;
  }
  for (const element of requests) {
    element.removeAttribute('data-kv-flyout-width');
    report({ what: `${element.localName}[data-kv-flyout-width]`, reason: FLYOUT_WIDTH_ADVICE });
  }
  return DEFAULT_FLYOUT_WIDTH;
}
