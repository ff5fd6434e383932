// The browser preview: the bar, the popup stack and the notice, and the settings panel as an
// in-page dialog while the store's `settingsOpen` is true. The themes the fixture activates
// are applied with the page's theme engine.
import { useEffect } from 'react';
import { PREVIEW_SETTINGS_CLOSE_EVENT, PREVIEW_SETTINGS_EVENT, runUpdateActionsHere } from '../bridge/commands';
import { SettingsLoader } from '../shell/SettingsLoader';
import { shellStore, useShell } from '../state/store';
import { BarView } from '../surfaces/bar/BarView';
import { NotificationStack } from '../surfaces/notifications/NotificationStack';
import { runUpdateAction } from '../surfaces/services';
import { ContextMenuTrigger } from '../surfaces/overlay/ContextMenu';
import { TooltipTracker } from '../surfaces/overlay/Tooltips';
import type { ThemeEngine } from '../theme/tokens';
import { followPreviewTheme } from './themeEvent';

export function PreviewShell({ theme }: { theme: ThemeEngine }) {
  const settingsOpen = useShell((s) => s.settingsOpen);
  useEffect(() => followPreviewTheme(theme), [theme]);
  // The page is its own update coordinator: the actions of the About page and the card run here.
  useEffect(() => {
    shellStore.setState({ updateChannel: 'app' });
    runUpdateActionsHere(runUpdateAction);
  }, []);
  useEffect(() => {
    const open = (event: Event) => {
      const group = (event as CustomEvent<{ group?: string } | undefined>).detail?.group;
      if (group) shellStore.getState().setSettingsGroup(group);
      shellStore.getState().setSettingsOpen(true);
    };
    const close = () => shellStore.getState().setSettingsOpen(false);
    window.addEventListener(PREVIEW_SETTINGS_EVENT, open);
    window.addEventListener(PREVIEW_SETTINGS_CLOSE_EVENT, close);
    return () => {
      window.removeEventListener(PREVIEW_SETTINGS_EVENT, open);
      window.removeEventListener(PREVIEW_SETTINGS_CLOSE_EVENT, close);
    };
  }, []);
  return (
    <div className="preview-shell">
      <BarView />
      <ContextMenuTrigger />
      <TooltipTracker inline={false} />
      <NotificationStack />
      {settingsOpen && <SettingsLoader preview />}
    </div>
  );
}
