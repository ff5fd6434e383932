// Page services of the surfaces and the settings window that the boot sequence starts. The
// bar, overlay, notification and settings interfaces build on these; the parts that only
// those interfaces use (geometry reports, captures, managed popups) start out small here.
// Each subscribing service takes the page's once-subscriptions.
import { installUpdate, invokeCommand, openSettings } from '../bridge/commands';
import { hasNativeBridge, nativeInvoke } from '../bridge/native';
import { errorText } from '../diagnostics/log';
import { reportFailure, shellLog } from '../diagnostics/pageLog';
import { kitBehaviours } from '../kit/behaviours';
import { shellStore } from '../state/store';
import { beginStoreCall, finishStoreCall } from '../state/communityUpdates';
import type { Role, UpdateOffer, UpdateStatus } from '../state/types';
import { createCaptureResponder } from './capture/responder';
import type { OnceSubscriptions } from '../bridge/listenOnce';
import { startManagedPopupSync } from './notifications/managed';
import { stageChange } from './notifications/staging';
import { updateCardShown } from './notifications/updateCard';

let kitInstalled = false;

export function installKitBehaviours(doc: Document): void {
  if (kitInstalled) return;
  kitInstalled = true;
  for (const [type, list] of kitBehaviours) {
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
  revision?: number;
  updateChannel?: 'app' | 'store' | null;
  updateStatus?: UpdateStatus;
  updateOffer?: UpdateOffer | null;
  dismissedUpdateVersion?: string | null;
}

const MIRRORS = ['settings', 'notifications'] as const;
let updateRevision = 0;

function updateSnapshot(): UpdateSnapshot {
  const s = shellStore.getState();
  updateRevision += 1;
  return {
    revision: updateRevision,
    updateChannel: s.updateChannel,
    updateStatus: s.updateStatus,
    updateOffer: s.updateOffer,
    dismissedUpdateVersion: s.dismissedUpdateVersion,
  };
}

/** The bar mirrors its update state to the settings and notifications windows. */
function sendUpdateSnapshot(targets: readonly string[] = MIRRORS): void {
  for (const target of targets) {
    nativeInvoke('event.emit_to', { target, event: `app-update-${target}`, payload: updateSnapshot() }).catch(reportFailure);
  }
}

/** Carries out an update action sent from any window (the bar's update coordinator). */
export async function runUpdateAction(payload: unknown): Promise<void> {
  if (typeof payload !== 'object' || payload === null || !('action' in payload)) {
    throw new Error('Invalid application update request.');
  }
  const s = shellStore.getState();
  if (s.updateChannel !== 'app' || s.legalRequired) return;
  const { action, version } = payload as { action: unknown; version?: unknown };
  if (action === 'check') return checkForUpdate();
  if (action === 'details') {
    await openSettings('system/updates');
    return;
  }
  if (action !== 'dismiss' && action !== 'install') throw new Error('Unknown application update action.');
  if (typeof version !== 'string') throw new Error('Application update request needs a version.');
  if (version !== s.updateOffer?.version) return;
  if (action === 'dismiss') {
    shellStore.setState({ dismissedUpdateVersion: version });
    return;
  }
  if (s.updateOffer.installer !== null && s.updateOffer.installer !== undefined) {
    await openSettings('system/updates').catch(reportFailure);
    await runInstall(version);
  }
}

export async function syncUpdateState({ listenOnce }: OnceSubscriptions, role: Role): Promise<void> {
  if (role === 'overlay') return;
  if (role === 'bar') {
    await listenOnce('update:snapshot', 'app-update-snapshot', () => sendUpdateSnapshot());
    await listenOnce('update:action', 'app-update-action', (payload: unknown) => {
      runUpdateAction(payload).catch(reportFailure);
    });
    if (!hasNativeBridge()) return;
    shellStore.subscribe((now, before) => {
      const statusOnly =
        now.updateChannel === before.updateChannel &&
        now.updateOffer === before.updateOffer &&
        now.dismissedUpdateVersion === before.dismissedUpdateVersion;
      if (statusOnly && now.updateStatus === before.updateStatus) return;
      // A download's progress steps concern only the settings window.
      const progress = statusOnly && now.updateStatus.state === 'downloading' && before.updateStatus.state === 'downloading';
      sendUpdateSnapshot(progress ? ['settings'] : MIRRORS);
    });
    sendUpdateSnapshot();
    return;
  }
  let lastRevision = -1;
  await listenOnce(`update:${role}`, `app-update-${role}`, (snapshot: UpdateSnapshot) => {
    if (!snapshot || typeof snapshot !== 'object' || typeof snapshot.revision !== 'number') return;
    if (snapshot.revision <= lastRevision) return;
    const revision = snapshot.revision;
    lastRevision = revision;
    void (async () => {
      // The notifications window stays concealed while a shown update card changes.
      if (role === 'notifications' && updateCardShown(shellStore.getState())) {
        await stageChange().catch(reportFailure);
        if (lastRevision !== revision) return;
      }
      const { updateChannel, updateStatus, updateOffer, dismissedUpdateVersion } = snapshot;
      shellStore.setState({ updateChannel, updateStatus, updateOffer, dismissedUpdateVersion } as never);
    })();
  });
  if (hasNativeBridge()) {
    await nativeInvoke('event.emit_to', { target: 'bar', event: 'app-update-snapshot' }).catch(reportFailure);
  }
}

const FIRST_CHECK_MS = 60_000;
const CHECK_EVERY_MS = 6 * 60 * 60 * 1000;

/** A check, a download or an installation is running. */
export function updateBusy(status: UpdateStatus): boolean {
  return status.state === 'checking' || status.state === 'downloading' || status.state === 'installing';
}

function mayRun(): boolean {
  const s = shellStore.getState();
  return s.updateChannel === 'app' && !updateBusy(s.updateStatus);
}

async function checkForUpdate(): Promise<void> {
  if (!mayRun()) return;
  shellStore.setState({ updateStatus: { state: 'checking' } });
  try {
    const offer = await invokeCommand<UpdateOffer | null, 'check_update'>('check_update');
    shellStore.setState(
      offer
        ? { updateOffer: offer, updateStatus: { state: 'available', ...offer } }
        : { updateOffer: null, updateStatus: { state: 'current' } },
    );
  } catch (error) {
    // The status carries the failure to the About page and the card.
    shellStore.setState({ updateStatus: { state: 'failed', phase: 'check', message: errorText(error) } });
  }
}

/** Downloads and installs `version`; on success korvel restarts and no answer comes. */
async function runInstall(version: string): Promise<void> {
  if (!mayRun()) return;
  shellStore.setState({ updateStatus: { state: 'downloading', version, received: 0, total: null } });
  try {
    await installUpdate(version);
  } catch (error) {
    // The status carries the failure to the About page and the card.
    shellStore.setState({ updateStatus: { state: 'failed', phase: 'install', message: errorText(error) } });
  }
}

interface UpdateProgress {
  received?: number;
  total?: number | null;
  finished?: boolean;
}

/** Follows the download of a running installation; other states ignore progress. */
export function applyUpdateProgress(progress: UpdateProgress): void {
  const status = shellStore.getState().updateStatus;
  if (status.state !== 'downloading' || !progress || typeof progress !== 'object') return;
  const { version } = status;
  if (progress.finished === true) {
    shellStore.setState({ updateStatus: { state: 'installing', version } });
    return;
  }
  const received = typeof progress.received === 'number' ? progress.received : status.received;
  const total = typeof progress.total === 'number' ? progress.total : null;
  shellStore.setState({ updateStatus: { state: 'downloading', version, received, total } });
}

export async function startUpdateChecks({ listenOnce }: OnceSubscriptions): Promise<void> {
  try {
    shellStore.setState({ updateChannel: null });
    const system = await invokeCommand<{ updateChannel?: string }, 'get_system_settings'>('get_system_settings');
    const channel = system?.updateChannel;
    if (channel !== 'app' && channel !== 'store') throw new Error('Unknown application update channel; restart korvel.');
    shellStore.setState({ updateChannel: channel });
    if (channel !== 'app') return;
    await listenOnce('update:progress', 'update-progress', applyUpdateProgress);
    scheduleUpdateChecks();
  } catch (error) {
    shellLog('error', 'Application updates could not start; restart korvel.', { fields: { cause: errorText(error) } });
  }
}

/** The first update check 60 s from now, then one every six hours. */
export function scheduleUpdateChecks(): void {
  setTimeout(() => {
    void checkForUpdate();
    setInterval(() => void checkForUpdate(), CHECK_EVERY_MS);
  }, FIRST_CHECK_MS);
}

export { listenFileDrops, pinDroppedPaths } from './fileDrops';

export async function onStoreChanged(
  { listenOnce }: OnceSubscriptions,
  handler: (payload: unknown) => void,
): Promise<void> {
  if (!hasNativeBridge()) return;
  await listenOnce('store:changed', 'store-changed', handler);
}

export async function refreshStoreOverview(): Promise<void> {
  const ticket = beginStoreCall();
  try {
    finishStoreCall(ticket, await invokeCommand('store_overview'));
  } catch (error) {
    reportFailure(error);
  }
}

/** Managed popups of the notifications page start after the first state load. */
export function startManagedPopups(): void {
  if (!hasNativeBridge()) return;
  startManagedPopupSync().catch(reportFailure);
}
