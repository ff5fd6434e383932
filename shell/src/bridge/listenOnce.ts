// Subscriptions the shell makes once per page. A boot step that is retried after a failure
// skips the subscriptions it already made, so no event is delivered twice.

/** How a subscription reaches the native side; the page passes the bridge's `listenEvent`. */
export type Listen = <T>(
  event: string,
  handler: (payload: T) => void,
  options?: { target?: 'self' },
) => Promise<unknown>;

export interface OnceSubscriptions {
  /** Subscribes `handler` to `event` unless a subscription under `key` was already made. */
  listenOnce<T>(
    key: string,
    event: string,
    handler: (payload: T) => void,
    options?: { target?: 'self' },
  ): Promise<void>;
}

export function createOnceSubscriptions(listen: Listen): OnceSubscriptions {
  const made = new Set<string>();
  return {
    async listenOnce(key, event, handler, options) {
      if (made.has(key)) return;
      await listen(event, handler, options);
      made.add(key);
    },
  };
}
