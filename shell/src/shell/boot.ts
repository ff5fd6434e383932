// Every window boots in a fixed order that ends with `surface_ready`. A step that fails is
// reported and tried again after a growing pause; when it keeps failing, the page shows the
// failure and offers to try again instead of sitting in a window nobody can use. What a page
// keeps across its boot steps and their retries is one ShellPage, made once by the entry.
import { invokeNamed, listenEvent, listenOverlayOpen } from '../bridge/commands';
import { hasNativeBridge, nativeInvoke, windowLabel } from '../bridge/native';
import { errorMessage } from '../diagnostics/log';
import { reportFailure } from '../diagnostics/pageLog';
import { shellStore } from '../state/store';
import type { PageRole, Role, SurfaceContext } from '../state/types';
import { createOnceSubscriptions, type OnceSubscriptions } from '../bridge/listenOnce';
import {
  listenCaptureRequests,
  listenFileDrops,
  onStoreChanged,
  refreshStoreOverview,
  resendBarGeometry,
  startBarGeometryReporter,
  startUpdateChecks,
  syncUpdateState,
} from '../surfaces/services';
import { createWebFonts, type WebFonts } from '../theme/fonts';
import { setPageFonts } from '../theme/pageFonts';
import { createThemeEngine, type ThemeEngine } from '../theme/tokens';
import { markFirstStateLoaded, setBootProblem } from './bootStatus';
import { createPageEvents, type PageEvents } from './pageEvents';

const ROLES: readonly Role[] = ['bar', 'overlay', 'settings', 'notifications'];

export function resolveRole(): PageRole {
  if (!hasNativeBridge()) return 'browser';
  const label = windowLabel();
  if ((ROLES as readonly string[]).includes(label)) return label as Role;
  throw new Error(`unknown korvel surface label: ${label}`);
}

interface SurfaceContextSync {
  subscribe(role: Role): Promise<void>;
}

function createSurfaceContextSync({ listenOnce }: OnceSubscriptions): SurfaceContextSync {
  // An open-settings event wins over the flag of a context answer that was asked for earlier.
  let settingsOpenSeen = false;

  function applySurfaceContext(context: SurfaceContext, role: Role): void {
    if (role === 'bar' && !settingsOpenSeen) shellStore.getState().setSettingsOpen(Boolean(context.settingsOpen));
    const root = document.documentElement;
    root.dataset.kvSurface = context.role;
    root.style.setProperty('--kv-work-area-width', `${context.workAreaWidth}px`);
    root.style.setProperty('--kv-work-area-height', `${context.workAreaHeight}px`);
  }

  async function subscribe(role: Role): Promise<void> {
    if (role === 'bar') {
      await listenOnce('surface:settings-open', 'settings-open-changed', (open: boolean) => {
        settingsOpenSeen = true;
        shellStore.getState().setSettingsOpen(Boolean(open));
      });
    }
    if (role === 'settings') {
      await listenOnce('surface:settings-group', 'surface-settings', (p: { group: string }) =>
        shellStore.getState().setSettingsGroup(p.group),
      );
    }
    await listenOnce('surface:context-changed', 'surface-context-changed', () => {
      nativeInvoke<SurfaceContext>('get_surface_context').then((context) => {
        applySurfaceContext(context, role);
        if (role === 'bar') resendBarGeometry();
      }, reportFailure);
    });
    const context = await nativeInvoke<SurfaceContext>('get_surface_context');
    applySurfaceContext(context, role);
  }

  return { subscribe };
}

export interface ShellPage {
  readonly fonts: WebFonts;
  readonly theme: ThemeEngine;
  readonly subscriptions: OnceSubscriptions;
  readonly events: PageEvents;
  readonly surfaceContext: SurfaceContextSync;
  /** Pauses between attempts of a failing boot step; after the last the page shows the failure. */
  readonly retryDelaysMs: readonly number[];
  /** Removes the page's document and window listeners; only tests, which make many pages, call it. */
  close(): void;
}

export function createShellPage(options: { retryDelaysMs?: readonly number[] } = {}): ShellPage {
  const fonts = createWebFonts(invokeNamed, reportFailure);
  setPageFonts(fonts);
  const theme = createThemeEngine(fonts);
  const subscriptions = createOnceSubscriptions(listenEvent);
  const events = createPageEvents(subscriptions, theme);
  return {
    fonts,
    theme,
    subscriptions,
    events,
    surfaceContext: createSurfaceContextSync(subscriptions),
    retryDelaysMs: options.retryDelaysMs ?? [500, 1000, 2000, 4000, 8000],
    close: () => events.close(),
  };
}

export function reportSurfaceReady(): Promise<unknown> {
  return nativeInvoke('surface_ready', { devicePixelRatio: window.devicePixelRatio });
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function persistently(retryDelaysMs: readonly number[], step: () => Promise<unknown>): Promise<void> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      await step();
      setBootProblem(null);
      return;
    } catch (error) {
      reportFailure(error);
      if (attempt < retryDelaysMs.length) {
        await sleep(retryDelaysMs[attempt]);
        continue;
      }
      // Out of automatic attempts: show the failure and wait for the person to retry.
      await new Promise<void>((resolve) =>
        setBootProblem({ message: errorMessage(error), retry: () => resolve() }),
      );
      attempt = -1;
    }
  }
}

export async function bootSurface(page: ShellPage, role: Role, mounted: Promise<void>): Promise<void> {
  const isBar = role === 'bar';
  const { subscriptions } = page;
  const step = (run: () => Promise<unknown>) => persistently(page.retryDelaysMs, run);
  await step(() => page.surfaceContext.subscribe(role));
  if (isBar) startBarGeometryReporter();
  await step(() => page.events.subscribe(role));
  markFirstStateLoaded();
  await step(() => listenCaptureRequests(subscriptions, role));
  // The update channel's question is answered while the later steps run: nothing after it
  // waits for the channel, so its round trip and the store overview's share one wait.
  let updateChecks: Promise<void> = Promise.resolve();
  try {
    await syncUpdateState(subscriptions, role);
    if (isBar) updateChecks = startUpdateChecks(subscriptions).catch(reportFailure);
  } catch (error) {
    reportFailure(error);
  }
  if (isBar) await step(() => listenOverlayOpen(subscriptions));
  if (isBar || role === 'settings') {
    await step(() => listenFileDrops(subscriptions, role));
    await step(() =>
      onStoreChanged(subscriptions, () => {
        void refreshStoreOverview();
      }),
    );
    await refreshStoreOverview();
  }
  await updateChecks;
  await mounted;
  await step(() => reportSurfaceReady());
}
