// The views of the overlay and the notification windows, each a module loaded on demand
// like the settings pages, so that the bar's page never loads them. (The browser preview's
// root is loaded on demand by the page entry, which sits above the shell.)
import type { PageRole } from '../state/types';
import { preloadSettingsPanel } from './SettingsLoader';
import { viewLoader } from './viewLoader';

const overlay = viewLoader<{ ready: () => void }>(() =>
  import('../surfaces/overlay/OverlayViews').then((m) => m.OverlayWindow),
);
const notifications = viewLoader<object>(() =>
  import('../surfaces/notifications/NotificationStack').then((m) => m.NotificationStack),
);

export const OverlayLoader = overlay.View;
export const NotificationsLoader = notifications.View;

/** Starts loading the module of the view this window shows, if it is one loaded on demand. */
export function preloadViewsOf(role: PageRole): void {
  if (role === 'settings') preloadSettingsPanel();
  else if (role === 'overlay') overlay.preload();
  else if (role === 'notifications') notifications.preload();
}
