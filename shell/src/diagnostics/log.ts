// The page log: every message goes out through the sender it is made with (the page's one
// sends `ui_log` to the native side), de-duplicated for 30 s per plugin, level and message.
// A failed send is dropped quietly and does not silence the log: the next message is tried
// again, so one lost call never costs the rest of the log.

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface LogOptions {
  deduplicate?: boolean;
  fields?: Record<string, unknown>;
  pluginId?: string;
}

/** One message as the native side takes it. */
export interface LogLine {
  level: LogLevel;
  message: string;
  fields: Record<string, unknown> | null;
  pluginId: string | null;
}

export type LogSender = (line: LogLine) => Promise<unknown>;

export const DEDUP_WINDOW_MS = 30000;
export const DEDUP_PRUNE_THRESHOLD = 512;

export interface ShellLog {
  /** Settles once the line is handed over, dropped as a repeat or lost; never rejects. */
  log(level: LogLevel, message: string, options?: LogOptions): Promise<void>;
  /** The standard end of every call whose failure nobody waits for. */
  reportFailure(value: unknown): void;
  installErrorHooks(target?: Window): void;
}

export function createShellLog(send: LogSender, now: () => number = () => Date.now()): ShellLog {
  const lastSent = new Map<string, number>();

  const log = (level: LogLevel, message: string, options: LogOptions = {}): Promise<void> => {
    if (options.deduplicate !== false) {
      const key = `${options.pluginId ?? ''}|${level}|${message}`;
      const t = now();
      const previous = lastSent.get(key);
      if (previous !== undefined && t - previous < DEDUP_WINDOW_MS) return Promise.resolve();
      lastSent.set(key, t);
      if (lastSent.size > DEDUP_PRUNE_THRESHOLD) {
        for (const [k, sentAt] of lastSent) if (t - sentAt >= DEDUP_WINDOW_MS) lastSent.delete(k);
      }
    }
    let sending: Promise<unknown>;
    try {
      sending = send({ level, message, fields: options.fields ?? null, pluginId: options.pluginId ?? null });
    } catch {
      return Promise.resolve();
    }
    // A lost log line is not reported anywhere: reporting it would log again.
    return Promise.resolve(sending).then(
      () => {},
      () => {},
    );
  };

  const reportFailure = (value: unknown): void => {
    try {
      console.error(value);
      if (typeof window !== 'undefined' && typeof ErrorEvent === 'function') {
        window.dispatchEvent(new ErrorEvent('error', { error: value, message: errorText(value) }));
      }
    } catch {
      // The console or the event may be unavailable; the log line below still goes out.
    }
    void log('error', errorText(value));
  };

  const installErrorHooks = (target: Window = window): void => {
    target.addEventListener('error', (event: ErrorEvent) => {
      const text =
        event.error !== undefined && event.error !== null ? errorText(event.error) : errorText(event.message);
      log('error', text, { fields: { source: event.filename ?? '', line: event.lineno ?? 0 } });
    });
    target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
      log('error', errorText(event.reason), { fields: { kind: 'unhandledrejection' } });
    });
  };

  return { log, reportFailure, installErrorHooks };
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
