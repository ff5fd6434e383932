// A `setImmediate` for the page, installed before React loads. React's scheduler runs its work
// in a task of its own: through `setImmediate` where the page has one, otherwise through a
// MessageChannel. In the web engine korvel runs, a message channel's messages travel through
// the engine's network process: each one cost about 0.2 ms and a wake-up of that process, on
// every state update of every page. A message the window posts to itself stays in the page's
// own event loop (about 0.01 ms) and is a task like the channel's, so the scheduler still
// yields to painting and input between its slices.

type Callback = (...args: unknown[]) => void;
type Target = Pick<Window, 'addEventListener' | 'postMessage'>;

/** Installs `setImmediate` and `clearImmediate` on `target` when it has none; returns whether it did. */
export function installImmediate(target: Target = window): boolean {
  const scope = target as unknown as Record<string, unknown>;
  if (typeof scope.setImmediate === 'function') return false;
  const tag = `korvel-immediate:${Math.random().toString(36).slice(2)}`;
  const queue = new Map<number, () => void>();
  let next = 1;
  target.addEventListener('message', (event) => {
    if (event.source !== target || event.data !== tag) return;
    event.stopImmediatePropagation();
    // One message per call; each runs the oldest waiting call, so the calls run in order and
    // a cleared one leaves one message with nothing to do.
    const first = queue.keys().next();
    if (first.done) return;
    const run = queue.get(first.value)!;
    queue.delete(first.value);
    run();
  });
  scope.setImmediate = (callback: Callback, ...args: unknown[]): number => {
    const id = next++;
    queue.set(id, () => callback(...args));
    target.postMessage(tag, '*');
    return id;
  };
  scope.clearImmediate = (id: number): void => {
    queue.delete(id);
  };
  return true;
}

if (typeof window !== 'undefined') installImmediate();
