// The page log: every message goes to the native side with `ui_log`, de-duplicated for 30 s
// per plugin, level and message. A failed send is dropped quietly and does not silence the
// page: the next message is tried again, so one lost call never costs the rest of the log.
import { invokeCommand } from '../bridge/commands';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface LogOptions {
  deduplicate?: boolean;
  fields?: Record<string, unknown>;
  pluginId?: string;
}

export const DEDUP_WINDOW_MS = 30000;
export const DEDUP_PRUNE_THRESHOLD = 512;

const lastSent = new Map<string, number>();
let now: () => number = () => Date.now();

/** Replaces the clock; for tests. */
export function setLogClock(clock: () => number): void {
  now = clock;
}

/** Forgets the de-duplication table; for tests. */
export function resetShellLog(): void {
  lastSent.clear();
}

export function shellLog(level: LogLevel, message: string, options: LogOptions = {}): void {
  if (options.deduplicate !== false) {
    const key = `${options.pluginId ?? ''}|${level}|${message}`;
    const t = now();
    const previous = lastSent.get(key);
    if (previous !== undefined && t - previous < DEDUP_WINDOW_MS) return;
    lastSent.set(key, t);
    if (lastSent.size > DEDUP_PRUNE_THRESHOLD) {
      for (const [k, sentAt] of lastSent) if (t - sentAt >= DEDUP_WINDOW_MS) lastSent.delete(k);
    }
  }
  let sending: Promise<unknown>;
  try {
    sending = invokeCommand('ui_log', {
      level,
      message,
      fields: options.fields ?? null,
      pluginId: options.pluginId ?? null,
    });
  } catch {
    return;
  }
  // A lost log line is not reported anywhere: reporting it would log again.
  sending.catch(() => {});
}

function defaultText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return '[unprintable thrown value]';
  }
}

export function errorText(value: unknown): string {
  try {
    if (value instanceof Error) return value.stack || `${value.name}: ${value.message}`;
    if (typeof value === 'string') return value;
    const json = JSON.stringify(value);
    return json === undefined ? defaultText(value) : json;
  } catch {
    return defaultText(value);
  }
}

export function errorMessage(value: unknown): string {
  return value instanceof Error ? value.message : errorText(value);
}

/** The standard end of every call whose failure nobody waits for. */
export function reportFailure(value: unknown): void {
  try {
    console.error(value);
    if (typeof window !== 'undefined' && typeof ErrorEvent === 'function') {
      window.dispatchEvent(new ErrorEvent('error', { error: value, message: errorText(value) }));
    }
  } catch {
    // The console or the event may be unavailable; the log line below still goes out.
  }
  shellLog('error', errorText(value));
}

export function installErrorHooks(target: Window = window): void {
  target.addEventListener('error', (event: ErrorEvent) => {
    const text = event.error !== undefined && event.error !== null ? errorText(event.error) : errorText(event.message);
    shellLog('error', text, { fields: { source: event.filename ?? '', line: event.lineno ?? 0 } });
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    shellLog('error', errorText(event.reason), { fields: { kind: 'unhandledrejection' } });
  });
}
