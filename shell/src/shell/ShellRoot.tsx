// The root component: what each role mounts, the mount signal the boot waits for, the
// appearance-token subscription on the page's theme engine, and the remount on every applied
// language table. The browser preview sits above the shell: the page entry hands its root in.
import { Suspense, useEffect, useRef, useSyncExternalStore, type ComponentType, type ReactNode } from 'react';
import { translate } from '../i18n';
import { shellStore, useShell } from '../state/store';
import type { PageRole, TokenMap } from '../state/types';
import { BarView } from '../surfaces/bar/BarView';
import { ContextMenuTrigger } from '../surfaces/overlay/ContextMenu';
import { TooltipTracker } from '../surfaces/overlay/Tooltips';
import type { ThemeEngine } from '../theme/tokens';
import { bootProblem, firstStateLoaded, subscribeBootProblem, subscribeFirstStateLoaded } from './bootStatus';
import { SettingsLoader } from './SettingsLoader';
import { NotificationsLoader, OverlayLoader } from './windowViews';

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

/** The browser preview's root, which the page entry hands to ShellRoot; its children mount with it. */
export type PreviewRoot = ComponentType<{ theme: ThemeEngine; children?: ReactNode }>;

// Every view but the bar's is a module loaded on demand; its mount signal comes with it, not
// before its module has loaded (the overlay's flyout host gives its own).
function content(role: PageRole, theme: ThemeEngine, onMounted: () => void, Preview?: PreviewRoot): ReactNode {
  const signal = <MountSignal onMounted={onMounted} />;
  switch (role) {
    case 'bar':
      return (
        <>
          <BarView />
          <ContextMenuTrigger />
          <TooltipTracker inline={false} />
          {signal}
        </>
      );
    case 'overlay':
      return <OverlayLoader ready={onMounted} />;
    case 'notifications':
      return <NotificationsLoader>{signal}</NotificationsLoader>;
    case 'settings':
      return <SettingsLoader>{signal}</SettingsLoader>;
    case 'browser':
      return Preview ? <Preview theme={theme}>{signal}</Preview> : signal;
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
        </Suspense>
      )}
    </>
  );
}
