// Page services of the surfaces and the settings window that the boot sequence starts. The
// bar, overlay, notification and settings interfaces build on these; the parts that only
// those interfaces use (geometry reports, captures, managed popups) start out small here.
// Each subscribing service takes the page's once-subscriptions.
import { invokeCommand } from '../bridge/commands';
import { hasNativeBridge } from '../bridge/native';
import { errorText } from '../diagnostics/log';
import { reportFailure, shellLog } from '../diagnostics/pageLog';
import { shellStore } from '../state/store';
import type { Role, StoreEntry, UpdateOffer } from '../state/types';
import { createCaptureResponder } from './capture/responder';
import type { OnceSubscriptions } from './listenOnce';
import { startManagedPopupSync } from './notifications/managed';

type Behaviour = { selector: string; run: (element: Element, event: Event) => void };
const behaviours = new Map<string, Behaviour[]>();
let kitInstalled = false;

/** Registers a delegated UI-kit behaviour; the kit's code calls it while it loads. */
export function registerKitBehaviour(type: string, selector: string, run: Behaviour['run']): void {
  const list = behaviours.get(type) ?? [];
  list.push({ selector, run });
  behaviours.set(type, list);
}

export function installKitBehaviours(doc: Document): void {
  if (kitInstalled) return;
  kitInstalled = true;
  for (const [type, list] of behaviours) {
    doc.addEventListener(
      type,
      (event) => {
        const path = event.composedPath();
        const origin = path[0];
        if (!(origin instanceof Element)) return;
        if (
          type === 'click' &&
          path.some((node) => node instanceof Element && node.hasAttribute('data-kv-suppress-click'))
        ) {
          return;
        }
        for (const behaviour of list) {
          const match = origin.closest(behaviour.selector);
          if (match && match.getRootNode() === origin.getRootNode()) behaviour.run(match, event);
        }
      },
      true,
    );
  }
}

export { resendBarGeometry, startBarGeometryReporter } from './barGeometry';

export async function listenCaptureRequests({ listenOnce }: OnceSubscriptions, role: Role): Promise<void> {
  const responder = createCaptureResponder({ isBar: role === 'bar' });
  await listenOnce(
    'capture:bar-capture',
    'bar-capture',
    (p: { id: number; target: string }) => void responder.capture({ id: Number(p?.id), target: String(p?.target) }),
    { target: 'self' },
  );
  await listenOnce(
    'capture:bar-capture-release',
    'bar-capture-release',
    (id: number | null) => responder.release(typeof id === 'number' ? id : null),
    { target: 'self' },
  );
  await listenOnce(
    'capture:bar-ui-command',
    'bar-ui-command',
    (p: { id: number; action: string; tileId?: string; group?: string }) => void responder.uiCommand(p),
    { target: 'self' },
  );
}

interface UpdateSnapshot {
  updateChannel?: 'app' | 'store' | null;
  updateStatus?: unknown;
  updateOffer?: UpdateOffer | null;
  dismissedUpdateVersion?: string | null;
}

export async function syncUpdateState({ listenOnce }: OnceSubscriptions, role: Role): Promise<void> {
  if (role === 'overlay') return;
  if (role === 'bar') {
    await listenOnce('update:snapshot', 'app-update-snapshot', () => {});
    await listenOnce('update:action', 'app-update-action', () => {});
    return;
  }
  await listenOnce(`update:${role}`, `app-update-${role}`, (snapshot: UpdateSnapshot) => {
    if (snapshot && typeof snapshot === 'object') shellStore.setState(snapshot as never);
  });
}

const FIRST_CHECK_MS = 60_000;
const CHECK_EVERY_MS = 6 * 60 * 60 * 1000;

async function checkForUpdate(): Promise<void> {
  shellStore.setState({ updateStatus: { state: 'checking' } });
  try {
    const offer = await invokeCommand<UpdateOffer | null>('check_update');
    shellStore.setState(
      offer
        ? { updateOffer: offer, updateStatus: { state: 'available', ...offer } }
        : { updateOffer: null, updateStatus: { state: 'current' } },
    );
  } catch (error) {
    shellStore.setState({ updateStatus: { state: 'failed', phase: 'check', message: errorText(error) } });
    reportFailure(error);
  }
}

export async function startUpdateChecks({ listenOnce }: OnceSubscriptions): Promise<void> {
  try {
    const system = await invokeCommand<{ updateChannel?: string }>('get_system_settings');
    const channel = system?.updateChannel;
    if (channel !== 'app' && channel !== 'store') throw new Error(`unknown update channel ${String(channel)}`);
    shellStore.setState({ updateChannel: channel });
    if (channel !== 'app') return;
    await listenOnce('update:progress', 'update-progress', () => {});
    // The native side of check_update is not built yet; until it is, the bar schedules no
    // checks, which would only fail every six hours. It then calls scheduleUpdateChecks here.
  } catch (error) {
    shellLog('error', `Application updates could not start; restart korvel. ${errorText(error)}`);
  }
}

/** The first update check 60 s from now, then one every six hours. */
export function scheduleUpdateChecks(): void {
  setTimeout(() => {
    void checkForUpdate();
    setInterval(() => void checkForUpdate(), CHECK_EVERY_MS);
  }, FIRST_CHECK_MS);
}

interface DropPayload {
  paths?: string[];
  position?: { x: number; y: number } | null;
}

/** Files dropped on the bar's shortcut zone are pinned; a theme file on settings is offered. */
export async function listenFileDrops({ listenOnce }: OnceSubscriptions, role: Role): Promise<void> {
  await listenOnce(`drop:${role}`, 'drag-drop', (payload: DropPayload) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths : [];
    if (role === 'settings') {
      const theme = paths.find((p) => p.toLowerCase().endsWith('.json'));
      if (theme) shellStore.getState().setThemeImportPath(theme);
      return;
    }
    const zone = document.querySelector('[data-shortcut-zone]');
    const at = payload?.position;
    if (zone && at) {
      const r = zone.getBoundingClientRect();
      if (at.x < r.left || at.x > r.right || at.y < r.top || at.y > r.bottom) return;
    }
    void (async () => {
      for (const path of paths) {
        try {
          await invokeCommand('pin_shortcut', { path });
        } catch (error) {
          reportFailure(error);
        }
      }
    })();
  });
}

export async function onStoreChanged(
  { listenOnce }: OnceSubscriptions,
  handler: (payload: unknown) => void,
): Promise<void> {
  if (!hasNativeBridge()) return;
  await listenOnce('store:changed', 'store-changed', handler);
}

let storeCall = 0;

export async function refreshStoreOverview(): Promise<void> {
  storeCall += 1;
  const mine = storeCall;
  try {
    const overview = await invokeCommand<{ entries?: StoreEntry[] }>('store_overview');
    if (mine !== storeCall) return;
    const entries = Array.isArray(overview?.entries) ? overview.entries : [];
    shellStore.getState().setCommunityUpdates(entries.filter((e) => e.update !== null && e.update !== undefined));
  } catch (error) {
    reportFailure(error);
  }
}

/** Managed popups of the notifications page start after the first state load. */
export function startManagedPopups(): void {
  if (!hasNativeBridge()) return;
  startManagedPopupSync().catch(reportFailure);
}
