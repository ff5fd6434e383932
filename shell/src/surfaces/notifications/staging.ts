// The notifications page's staged changes: whoever stages an update tells the stack, which
// then measures again; and the managed popups the page is closing itself, which are reported
// with their own state rather than as dropped.
type Listener = () => void;
const listeners = new Set<Listener>();

export const closingInstances = new Set<string>();

export function onStaged(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function notifyStaged(): void {
  for (const listener of [...listeners]) listener();
}
