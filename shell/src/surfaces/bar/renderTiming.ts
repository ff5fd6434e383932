// The render timing log: while the native side has it on, each plugin UI item it hands out
// carries the time its line was parsed (`stamp`) and the time the native registry took it in
// (`delivered`). The bar keeps both under the item's key until the tile has committed the
// item's markup to the DOM, then sends them back once with the shell operation app.report_render_commit, and the
// native side logs how long the render took.
import { invokeCommand } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';

const stamps = new Map<string, { stamp: number; delivered?: number }>();

const isStamp = (value: unknown): value is number => typeof value === 'number' && Number.isSafeInteger(value) && value > 0;

/** Keeps the stamps of the item just taken for `key`; an item without a parse stamp clears them. */
export function noteRenderStamp(key: string, stamp: unknown, delivered?: unknown): void {
  if (!isStamp(stamp)) stamps.delete(key);
  else stamps.set(key, isStamp(delivered) ? { stamp, delivered } : { stamp });
}

/** Called once the markup of `key` is in the DOM: reports its stamps, if it has them, once. */
export function reportRenderCommit(key: string): void {
  const noted = stamps.get(key);
  if (noted === undefined) return;
  stamps.delete(key);
  invokeCommand('app.report_render_commit', { key, ...noted }).catch(reportFailure);
}
