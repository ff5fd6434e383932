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
