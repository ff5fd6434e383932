// The page's side of the desktop shell's bridge. The native shell injects
// `window.__KORVEL_INTERNALS__` into the top frame of each of its windows; a page without
// it runs as the browser preview.

export type Unlisten = () => void;

export interface NativeInternals {
  /** The label of the window that hosts the page. */
  label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The callback receives {event, payload}; `target: 'self'` keeps only events addressed to this window. */
  listen(
    event: string,
    callback: (message: { event: string; payload: unknown }) => void,
    options?: { target?: 'self' },
  ): Unlisten | Promise<Unlisten>;
  /** Turns a local file path into a URL of the shell's asset protocol, when offered. */
  assetUrl?(path: string): string;
}

declare global {
  interface Window {
    __KORVEL_INTERNALS__?: NativeInternals;
  }
}

export function nativeBridge(): NativeInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__KORVEL_INTERNALS__;
}

export function hasNativeBridge(): boolean {
  const bridge = nativeBridge();
  return typeof bridge === 'object' && bridge !== null && typeof bridge.invoke === 'function';
}

function requireBridge(): NativeInternals {
  const bridge = nativeBridge();
  if (!bridge) throw new Error('the native bridge is not available in this page');
  return bridge;
}

/** The window label as the shell gives it (only meaningful with the bridge). */
export function windowLabel(): string {
  return String(requireBridge().label);
}

/** Leaves out keys whose value is undefined: a missing optional argument is absent. */
export function compactArgs(args?: Record<string, unknown>): Record<string, unknown> | undefined {
  if (args === undefined) return undefined;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

export function nativeInvoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return requireBridge().invoke(command, compactArgs(args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a native event; resolves with the function that removes the subscription. */
export async function nativeListen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  options?: { target?: 'self' },
): Promise<Unlisten> {
  const unlisten = await requireBridge().listen(
    event,
    (message) => handler((message ? message.payload : undefined) as T),
    options,
  );
  return typeof unlisten === 'function' ? unlisten : () => {};
}

/**
 * URL under which the shell serves a local file inside its asset scope: the host, a slash,
 * then the absolute path with each name percent-encoded (so the path keeps its own leading
 * slash: `korvel-asset://localhost//home/u/a%20b.woff2`).
 */
export function assetUrl(path: string): string {
  const bridge = nativeBridge();
  if (bridge && typeof bridge.assetUrl === 'function') return bridge.assetUrl(path);
  return `korvel-asset://localhost/${path.split('/').map(encodeURIComponent).join('/')}`;
}
