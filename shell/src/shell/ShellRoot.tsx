// The root component: what each role mounts, the mount signal the boot waits for, the
// appearance-token subscription on the page's theme engine, and the remount on every applied
// language table. The browser preview sits above the shell: the page entry hands its root in.
import { Suspense, useEffect, useRef, useSyncExternalStore, type ComponentType, type ReactNode } from 'react';
import { translate } from '../i18n';
import { shellStore, useShell } from '../state/store';
import type { PageRole, TokenMap } from '../state/types';
import { BarView } from '../surfaces/bar/BarView';
import { NotificationStack } from '../surfaces/notifications/NotificationStack';
import {
  ContextMenuView,
  FlyoutHost,
  OverlayEmptyWatcher,
  TooltipTracker,
  TooltipView,
} from '../surfaces/overlay/OverlayViews';
import type { ThemeEngine } from '../theme/tokens';
import { bootProblem, firstStateLoaded, subscribeBootProblem, subscribeFirstStateLoaded } from './bootStatus';
import { SettingsLoader } from './SettingsLoader';

export function MountSignal({ onMounted }: { onMounted: () => void }) {
  useEffect(() => {
    onMounted();
  }, [onMounted]);
  return null;
}

function BootProblemView() {
  const problem = useSyncExternalStore(subscribeBootProblem, bootProblem);
  if (!problem) return null;
  return (
    <div className="boot-problem surface-flyout" role="alert">
      <span className="boot-problem-text">{problem.message}</span>
      <button type="button" className="boot-problem-retry" onClick={problem.retry}>
        {translate('settings.plugins.retry')}
      </button>
    </div>
  );
}

/** The browser preview's root, which the page entry hands to ShellRoot. */
export type PreviewRoot = ComponentType<{ theme: ThemeEngine }>;

function content(role: PageRole, theme: ThemeEngine, onMounted: () => void, Preview?: PreviewRoot): ReactNode {
  switch (role) {
    case 'bar':
      return (
        <>
          <BarView />
          <ContextMenuView surface="bar" />
          <TooltipTracker inline={false} />
        </>
      );
    case 'overlay':
      return (
        <>
          <FlyoutHost ready={onMounted} />
          <ContextMenuView surface="overlay" />
          <TooltipView />
          <TooltipTracker inline />
          <OverlayEmptyWatcher />
        </>
      );
    case 'notifications':
      return <NotificationStack />;
    case 'settings':
      // The mount signal comes with the panel, not before its module has loaded.
      return (
        <SettingsLoader>
          <MountSignal onMounted={onMounted} />
        </SettingsLoader>
      );
    case 'browser':
      return Preview ? <Preview theme={theme} /> : null;
  }
}

/** Counts the language tables this root has shown: each new table is a new tree of texts. */
function useLocaleGeneration(): number {
  const locale = useShell((s) => s.locale);
  const seen = useRef({ locale, generation: 0 });
  if (seen.current.locale !== locale) seen.current = { locale, generation: seen.current.generation + 1 };
  return seen.current.generation;
}

export function ShellRoot({
  role = 'browser',
  theme,
  onMounted,
  preview,
}: {
  role?: PageRole;
  theme: ThemeEngine;
  onMounted: () => void;
  preview?: PreviewRoot;
}) {
  const localeGeneration = useLocaleGeneration();
  useEffect(() => {
    let last: TokenMap = shellStore.getState().appearance.tokens;
    theme.applyAppearanceTokens(last);
    return shellStore.subscribe((state) => {
      if (state.appearance.tokens !== last) {
        last = state.appearance.tokens;
        theme.applyAppearanceTokens(last);
      }
    });
  }, [theme]);
  // A window's content waits for its first state (the browser preview has none to wait for).
  const loaded = useSyncExternalStore(subscribeFirstStateLoaded, firstStateLoaded) || role === 'browser';
  const key = role === 'overlay' ? 'overlay' : `locale-${localeGeneration}`;
  return (
    <>
      <BootProblemView />
      {loaded && (
        <Suspense key={key} fallback={null}>
          {content(role, theme, onMounted, preview)}
          {role !== 'overlay' && role !== 'settings' && <MountSignal onMounted={onMounted} />}
        </Suspense>
      )}
    </>
  );
}
