// Every window boots in a fixed order that ends with `surface_ready`. A step that fails is
// reported and tried again after a growing pause; when it keeps failing, the page shows the
// failure and offers to try again instead of sitting in a window nobody can use.
import { listenOverlayOpen } from '../bridge/commands';
import { hasNativeBridge, nativeInvoke, windowLabel } from '../bridge/native';
import { errorMessage } from '../diagnostics/log';
import { reportFailure } from '../diagnostics/pageLog';
import { shellStore } from '../state/store';
import type { PageRole, Role, SurfaceContext } from '../state/types';
import { listenOnce } from '../surfaces/listenOnce';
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
import { setBootProblem } from './bootStatus';
import { subscribePageEvents } from './pageEvents';

const ROLES: readonly Role[] = ['bar', 'overlay', 'settings', 'notifications'];

export function resolveRole(): PageRole {
  if (!hasNativeBridge()) return 'browser';
  const label = windowLabel();
  if ((ROLES as readonly string[]).includes(label)) return label as Role;
  throw new Error(`unknown korvel surface label: ${label}`);
}

let settingsOpenSeen = false;

export function applySurfaceContext(context: SurfaceContext, role: Role): void {
  if (role === 'bar' && !settingsOpenSeen) shellStore.getState().setSettingsOpen(Boolean(context.settingsOpen));
  const root = document.documentElement;
  root.dataset.kvSurface = context.role;
  root.style.setProperty('--kv-work-area-width', `${context.workAreaWidth}px`);
  root.style.setProperty('--kv-work-area-height', `${context.workAreaHeight}px`);
}

export async function subscribeSurfaceContext(role: Role): Promise<void> {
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

export function reportSurfaceReady(): Promise<unknown> {
  return nativeInvoke('surface_ready', { devicePixelRatio: window.devicePixelRatio });
}

/** Pauses between attempts of a failing boot step; after the last the page shows the failure. */
let retryDelaysMs: readonly number[] = [500, 1000, 2000, 4000, 8000];

export function setBootRetryDelays(delays: readonly number[]): void {
  retryDelaysMs = delays;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function persistently(step: () => Promise<unknown>): Promise<void> {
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

export async function bootSurface(role: Role, mounted: Promise<void>): Promise<void> {
  const isBar = role === 'bar';
  await persistently(() => subscribeSurfaceContext(role));
  if (isBar) startBarGeometryReporter();
  await persistently(() => subscribePageEvents(role));
  await persistently(() => listenCaptureRequests(role));
  try {
    await syncUpdateState(role);
    if (isBar) await startUpdateChecks();
  } catch (error) {
    reportFailure(error);
  }
  if (isBar) await persistently(() => listenOverlayOpen());
  if (isBar || role === 'settings') {
    await persistently(() => listenFileDrops(role));
    await persistently(() =>
      onStoreChanged(() => {
        void refreshStoreOverview();
      }),
    );
    await refreshStoreOverview();
  }
  await mounted;
  await persistently(() => reportSurfaceReady());
}

/** Forgets what the surface context remembered; for tests. */
export function resetBootState(): void {
  settingsOpenSeen = false;
}
