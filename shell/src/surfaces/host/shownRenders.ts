// Which hosts show which render, and which start of each plugin they last checked their markup
// for. Each start of a plugin reports its own findings: the start forgets what its hosts
// reported, and a host whose next render brings the markup it already shows checks that
// markup again.
import { renderKey } from '../../state/keys';
import { FindingMemory } from './lints';

/** What the hosts have reported, so that each finding is told once per start. */
export const findings = new FindingMemory();

const startCount = new Map<string, number>();
const shownRenders = new Map<string, Set<() => void>>();
// The tile renders a tool waits for the check of (render key → the render's number): the
// host that shows one confirms it once its findings are written.
const checkRequests = new Map<string, number>();

/** The bar took a tile render whose check a tool waits for. */
export function checkRequested(pluginId: string, tileId: string, generation: number): void {
  checkRequests.set(renderKey(pluginId, tileId, 'tile'), generation);
}

/** The number of the tile render a tool waits for the check of, taken off the list. */
export function takeCheckRequest(pluginId: string, tileId: string): number | undefined {
  const key = renderKey(pluginId, tileId, 'tile');
  const generation = checkRequests.get(key);
  checkRequests.delete(key);
  return generation;
}

/** A plugin is starting: what its hosts reported is forgotten, and each reports again. */
export function pluginStarting(pluginId: string): void {
  findings.forgetPlugin(pluginId);
  startCount.set(pluginId, (startCount.get(pluginId) ?? 0) + 1);
}

/** How many times the plugin has started; a host notes it when it checks its markup. */
export function startOf(pluginId: string): number {
  return startCount.get(pluginId) ?? 0;
}

/**
 * A render arrived whose markup is the one its hosts already show (nothing re-mounts them):
 * those hosts that have not checked their markup since the plugin's latest start do so now.
 */
export function unchangedRenderArrived(pluginId: string, tileId: string, target: string): void {
  for (const recheck of shownRenders.get(renderKey(pluginId, tileId, target)) ?? []) recheck();
}

/**
 * One host's place in the list: `listAs(key)` lists its `recheck` under the render it shows
 * now, `listAs(null)` takes it off.
 */
export function showingRenders(recheck: () => void): (key: string | null) => void {
  let listedAs: string | null = null;
  return (key) => {
    if (key === listedAs) return;
    if (listedAs !== null) {
      const set = shownRenders.get(listedAs);
      set?.delete(recheck);
      if (set?.size === 0) shownRenders.delete(listedAs);
    }
    listedAs = key;
    if (key === null) return;
    const set = shownRenders.get(key) ?? new Set();
    set.add(recheck);
    shownRenders.set(key, set);
  };
}
