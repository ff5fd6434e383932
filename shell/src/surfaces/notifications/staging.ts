// The notifications page's staged changes: the native side conceals the window for a change
// of what it shows, and only the next measure presents it again, so every stage is followed
// by one; and the managed popups the page is closing itself, which are reported with their
// own state rather than as dropped.
import { stageNotificationUpdate } from '../../bridge/commands';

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

/** Stages a change of what the window shows; the stack measures again after it. Make the
 * change in the same task as the return, so that the measure sees it. */
export async function stageChange(): Promise<void> {
  await stageNotificationUpdate();
  notifyStaged();
}
