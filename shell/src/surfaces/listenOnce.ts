// Subscriptions the shell makes once per page. A boot step that is retried after a failure
// skips the subscriptions it already made, so no event is delivered twice.
import { listenEvent } from '../bridge/commands';

const made = new Set<string>();

export async function listenOnce<T>(
  key: string,
  event: string,
  handler: (payload: T) => void,
  options?: { target?: 'self' },
): Promise<void> {
  if (made.has(key)) return;
  await listenEvent<T>(event, handler, options);
  made.add(key);
}

/** Forgets every subscription; for tests, which boot many pages in one module. */
export function resetListenOnce(): void {
  made.clear();
}
