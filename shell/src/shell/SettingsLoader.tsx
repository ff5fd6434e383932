// The settings pages, a module loaded on demand: the settings window and the browser
// preview's settings dialog show them.
import { viewLoader } from './viewLoader';

const settings = viewLoader<{ preview?: boolean }>(() =>
  import('../components/settings/SettingsPanel').then((m) => m.SettingsPanel),
);

/** Starts loading the settings pages' module now, so that it is there when the panel mounts. */
export const preloadSettingsPanel = settings.preload;

/** The settings panel once its module is there; `children` mount together with it. */
export const SettingsLoader = settings.View;
