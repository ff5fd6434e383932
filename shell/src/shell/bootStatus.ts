// What the page shows when its boot keeps failing, so a window is never left blank and
// silent: the failure text and a way to try again.
type Listener = () => void;

export interface BootProblem {
  message: string;
  retry: () => void;
}

let problem: BootProblem | null = null;
const listeners = new Set<Listener>();

export function bootProblem(): BootProblem | null {
  return problem;
}

export function setBootProblem(next: BootProblem | null): void {
  problem = next;
  for (const listener of [...listeners]) listener();
}

export function subscribeBootProblem(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Whether the page's first state is in the store. A window's content mounts only then, so
// that it mounts once, with the loaded texts and settings, instead of first with the
// built-in values and again for the loaded language table.
let stateLoaded = false;
const loadListeners = new Set<Listener>();

export function firstStateLoaded(): boolean {
  return stateLoaded;
}

export function markFirstStateLoaded(): void {
  if (stateLoaded) return;
  stateLoaded = true;
  for (const listener of [...loadListeners]) listener();
}

export function subscribeFirstStateLoaded(listener: Listener): () => void {
  loadListeners.add(listener);
  return () => loadListeners.delete(listener);
}
