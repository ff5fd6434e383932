// How page code reaches native commands: invokeCommand (with the preview fixture when there
// is no bridge), the serial overlay chain for the measure-and-place protocol, and the
// wrappers that give window commands their argument shapes and preview fall-backs. The
// measures of the overlay protocol are in surfaces/measures.ts. The bridge does not load the
// preview fixture itself: the page entry hands it over at boot (providePreviewFixture).
import { hasNativeBridge, nativeInvoke, nativeListen, type Unlisten } from './native';
import { shellStore } from '../state/store';
import type { OnceSubscriptions } from './listenOnce';
import type { CommandArguments, CommandName } from './commandTypes';

type Args = Record<string, unknown> | undefined;
/** The shell's own operations a page may call beside the page commands ("app.version"). */
export type ShellOperation = `${string}.${string}`;
/** What a page may call: a page command of the native table or a shell operation. */
export type Callable = CommandName | ShellOperation;
/**
 * The arguments a call of `C` takes: the record the native table declares for a page command
 * (left out when every member is optional), anything for a shell operation.
 */
export type ArgumentsOf<C extends Callable> = C extends CommandName
  ? Record<never, never> extends CommandArguments[C]
    ? [args?: CommandArguments[C]]
    : [args: CommandArguments[C]]
  : [args?: Record<string, unknown>];
export type FixtureModule = { fixtureCall(command: Callable, args: Args): unknown };

let fixtureLoader: (() => Promise<FixtureModule>) | undefined;
let fixture: Promise<FixtureModule> | undefined;

/**
 * Hands over the browser preview's stand-in for the native side, which answers the commands
 * of a page without the native bridge. `load` runs at the first such command (and again
 * after a failed load), so the fixture's module stays out of the page until it is needed.
 */
export function providePreviewFixture(load: () => Promise<FixtureModule>): void {
  fixtureLoader = load;
  fixture = undefined;
}

function loadFixture(command: string): Promise<FixtureModule> {
  const load = fixtureLoader;
  if (!load) return Promise.reject(new Error(`no browser-dev fixture on this page for command "${command}"`));
  fixture ??= load().catch((error) => {
    fixture = undefined;
    throw error;
  });
  return fixture;
}

/**
 * Calls a command that must work in the browser preview too. The arguments are checked
 * against the command's record in the native table (commandTypes.ts); a caller naming the
 * answer's type names the command's too: `invokeCommand<Answer, 'get_ui_state'>('get_ui_state')`.
 */
export function invokeCommand<T = unknown, C extends Callable = CommandName>(
  command: C,
  ...[args]: ArgumentsOf<C>
): Promise<T> {
  const given = args as Args;
  if (hasNativeBridge()) return nativeInvoke<T>(command, given);
  return loadFixture(command).then((m) => m.fixtureCall(command, given) as T);
}

/**
 * Calls a command whose name the caller holds as data (a table of calls, a loader handed in):
 * its arguments are checked where that table is written, not here.
 */
export function invokeNamed<T = unknown>(command: string, args?: Args): Promise<T> {
  if (hasNativeBridge()) return nativeInvoke<T>(command, args);
  return loadFixture(command).then((m) => m.fixtureCall(command as Callable, args) as T);
}

/**
 * A popup instance id as the native side sends and takes it: a number, which the page's popup
 * queue carries under the type of text.
 */
export function wireInstanceId(id: string): number {
  return id as unknown as number;
}

export function listenEvent<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  options?: { target?: 'self' },
): Promise<Unlisten> {
  return nativeListen<T>(event, handler, options);
}

let overlayTail: Promise<unknown> = Promise.resolve();

/**
 * Overlay-protocol commands leave a page strictly one after another, in call order. Their
 * arguments are checked against the native table as invokeCommand's are.
 */
export function overlayCommand<T = unknown, C extends CommandName = CommandName>(
  command: C,
  ...[args]: ArgumentsOf<C>
): Promise<T> {
  if (!hasNativeBridge()) return Promise.resolve(undefined as T);
  const given = args as Args;
  const call = overlayTail.then(() => nativeInvoke<T>(command, given));
  overlayTail = call.then(
    () => undefined,
    () => undefined,
  );
  return call;
}

export interface Trigger {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface RectLike {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A trigger rectangle in whole CSS pixels, halves toward positive infinity. */
export function toTrigger(rect: RectLike): Trigger {
  return {
    x: Math.round(rect.left),
    y: Math.round(rect.top),
    w: Math.round(rect.width),
    h: Math.round(rect.height),
  };
}

export function toAnchor(point: { x: number; y: number }): { x: number; y: number } {
  return { x: Math.round(point.x), y: Math.round(point.y) };
}

export const openFlyout = (tileId: string, mode: 'peek' | 'pinned', trigger: RectLike) =>
  overlayCommand('open_flyout', { tileId, mode, trigger: toTrigger(trigger) });
export const closeFlyout = (generation?: number) => overlayCommand('close_flyout', { generation });
export const finalizeOverlayClear = () => overlayCommand('finalize_overlay_clear');
export const pinFlyout = (generation: number, replaceContent: boolean) =>
  overlayCommand('pin_flyout', { generation, replaceContent });
export const setOverlayPointer = (inside: boolean) => overlayCommand('set_overlay_pointer', { inside });
export const openContextMenu = (items: unknown[], anchor: { x: number; y: number }, keepFlyout: boolean) =>
  overlayCommand('open_context_menu', { items, anchor: toAnchor(anchor), keepFlyout });
export const closeContextMenu = (generation?: number) =>
  overlayCommand('close_context_menu', { generation });
export const openTooltip = (text: string, trigger: RectLike) =>
  overlayCommand('open_tooltip', { text, trigger: toTrigger(trigger) });
export const closeTooltip = (generation?: number) => overlayCommand('close_tooltip', { generation });

export function setBarRevealed(revealed: boolean, durationMs: number, visibleHeight: number): Promise<unknown> {
  if (!hasNativeBridge()) return Promise.resolve(null);
  return nativeInvoke('set_bar_revealed', {
    revealed,
    durationMs: Math.max(0, Math.round(durationMs)),
    visibleHeight: Math.max(1, Math.ceil(visibleHeight)),
  });
}

function previewEvent(name: string, detail?: unknown): Promise<null> {
  window.dispatchEvent(new CustomEvent(name, { detail }));
  return Promise.resolve(null);
}

export const PREVIEW_SETTINGS_EVENT = 'korvel-preview-settings';
export const PREVIEW_SETTINGS_CLOSE_EVENT = 'korvel-preview-settings-close';

export function openSettings(group = 'bar'): Promise<unknown> {
  if (!hasNativeBridge()) return previewEvent(PREVIEW_SETTINGS_EVENT, { group });
  return nativeInvoke('open_settings', { group });
}
export function toggleSettings(): Promise<unknown> {
  if (!hasNativeBridge()) return previewEvent(PREVIEW_SETTINGS_EVENT, { group: 'bar' });
  return nativeInvoke('toggle_settings');
}
export function closeSettings(): Promise<unknown> {
  if (!hasNativeBridge()) return previewEvent(PREVIEW_SETTINGS_CLOSE_EVENT);
  return nativeInvoke('close_settings');
}
export function closeSurface(): Promise<unknown> {
  if (!hasNativeBridge()) return previewEvent(PREVIEW_SETTINGS_CLOSE_EVENT);
  return nativeInvoke('close_surface');
}
export function showNotice(key: string, ttlMs = 3000): Promise<unknown> {
  if (!hasNativeBridge()) {
    shellStore.getState().flashNotice(key, ttlMs);
    return Promise.resolve(null);
  }
  return nativeInvoke('show_notice', { key, ttlMs });
}
export type UpdateAction = { action: 'dismiss' | 'install'; version: string } | { action: 'details' | 'check' };

let localUpdateActions: ((action: UpdateAction) => Promise<void>) | null = null;
/** Where update actions go on a page without the native bridge (the browser preview). */
export function runUpdateActionsHere(handler: (action: UpdateAction) => Promise<void>): void {
  localUpdateActions = handler;
}
/** Hands an update action to the bar's update coordinator, which owns the update state. */
export function sendUpdateAction(action: UpdateAction): Promise<unknown> {
  if (!hasNativeBridge()) return localUpdateActions ? localUpdateActions(action) : Promise.resolve(null);
  return nativeInvoke('event.emit_to', { target: 'bar', event: 'app-update-action', payload: action });
}
/** Downloads and installs the offered release; korvel restarts, so success never answers. */
export function installUpdate(expectedVersion: string): Promise<unknown> {
  return invokeCommand('install_update', { expectedVersion });
}
export function stageNotificationUpdate(): Promise<unknown> {
  if (!hasNativeBridge()) return Promise.resolve(null);
  return nativeInvoke('stage_notification_update');
}

type PointerListener = (inside: boolean) => void;
const overlayPointerListeners = new Set<PointerListener>();

export function onOverlayPointer(listener: PointerListener): () => void {
  const entry: PointerListener = (inside) => listener(inside);
  overlayPointerListeners.add(entry);
  return () => overlayPointerListeners.delete(entry);
}

/** Keeps the bar's flyout state in step with the overlay window. */
export async function listenOverlayOpen({ listenOnce }: OnceSubscriptions): Promise<void> {
  await listenOnce<{ tileId: string }>('overlay:flyout-pinned', 'flyout-pinned', ({ tileId }) => {
    if (shellStore.getState().openFlyout === tileId) shellStore.getState().pinFlyout();
  });
  await listenOnce<{ tileId: string }>('overlay:flyout-closed', 'flyout-closed', ({ tileId }) => {
    if (shellStore.getState().openFlyout === tileId) shellStore.getState().closeFlyout();
  });
  await listenOnce<boolean>('overlay:overlay-pointer', 'overlay-pointer', (inside) => {
    for (const listener of [...overlayPointerListeners]) listener(inside);
  });
}
