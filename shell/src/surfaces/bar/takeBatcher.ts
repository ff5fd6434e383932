// `take_plugin_ui` with one call in flight and at most one more queued behind it: signals
// that arrive while a call runs collapse into a single follow-up call.
export function createTakeBatcher<T>(take: () => Promise<T>, onResult: (result: T) => void, onError: (e: unknown) => void) {
  let running = false;
  let queued = false;
  const run = async (): Promise<void> => {
    running = true;
    try {
      onResult(await take());
    } catch (error) {
      onError(error);
    } finally {
      running = false;
    }
    if (queued) {
      queued = false;
      void run();
    }
  };
  return () => {
    if (running) queued = true;
    else void run();
  };
}
