// The views of the windows other than the bar, each a module loaded on demand, so that the
// bar's page never loads them: the overlay's views, the notification stack and the browser
// preview, beside the settings pages.
import type { PageRole } from '../state/types';
import type { ThemeEngine } from '../theme/tokens';
import { preloadSettingsPanel } from './SettingsLoader';
import { viewLoader } from './viewLoader';

const overlay = viewLoader<{ ready: () => void }>(() =>
  import('../surfaces/overlay/OverlayViews').then((m) => m.OverlayWindow),
);
const notifications = viewLoader<object>(() =>
  import('../surfaces/notifications/NotificationStack').then((m) => m.NotificationStack),
);
const preview = viewLoader<{ theme: ThemeEngine }>(() => import('../preview/PreviewShell').then((m) => m.PreviewShell));

export const OverlayLoader = overlay.View;
export const NotificationsLoader = notifications.View;
export const PreviewLoader = preview.View;

/** Starts loading the module of the view this window shows, if it is one loaded on demand. */
export function preloadViewsOf(role: PageRole): void {
  if (role === 'settings') preloadSettingsPanel();
  else if (role === 'overlay') overlay.preload();
  else if (role === 'notifications') notifications.preload();
  else if (role === 'browser') preview.preload();
}
