// The UI kit: importing it registers the controls' handlers with the page's delegation, so it
// is imported before the page installs its kit listeners.
import './controls';

export { KIT_CLASSES, KIT_CLASS_FAMILIES } from './classes';
export { KIT_ICON_NAMES } from './iconNames';
export { KIT_INTERACTIVE_SELECTORS, beforeKitRemount, dropKitScope, mountKit } from './mount';
export { attachKitStylesheet, kitClassNames, kitStylesheet } from './stylesheet';
