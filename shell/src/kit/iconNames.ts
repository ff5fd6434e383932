// The line icons plugin markup can name with `data-lucide`. Their shapes are taken from the
// icon set's own data when the frontend is built (scripts/kit-icons.mjs), and only these are
// bundled.
import names from './icon-names.json';

export const KIT_ICON_NAMES: readonly string[] = names;

/** Drawn for a name the kit does not know. */
export const FALLBACK_ICON = 'circle-question-mark';
