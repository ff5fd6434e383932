// The memory probe: a diagnostic mode fixed when korvel starts, in which a page counts its
// plugin UI traffic and DOM work, may switch off single stages of plugin rendering, and logs
// a sample every 31 s. While it is off every function returns at once.
import { useRef } from 'react';
import { shellLog } from './pageLog';
import type { MemoryProbeMode } from '../state/types';

export const PROBE_SAMPLE_MS = 31000;
export const PROBE_NO_STATE_AFTER_MS = 30000;

const COUNTER_NAMES = [
  'liveBatches',
  'liveEvents',
  'liveHtmlUnits',
  'snapshotEvents',
  'snapshotHtmlUnits',
  'domCommits',
  'committedHtmlUnits',
  'suppressedStateUpdates',
  'suppressedDomUpdates',
  'clockStarts',
  'clockStops',
  'clockEnhancerStarts',
  'clockEnhancerStops',
  'hostMounts',
  'hostCleanups',
] as const;
type Counters = Record<(typeof COUNTER_NAMES)[number], number>;

const zeroCounters = (): Counters =>
  Object.fromEntries(COUNTER_NAMES.map((n) => [n, 0])) as Counters;

interface ProbeState {
  mode: MemoryProbeMode | null;
  role: string;
  start: number;
  session: number;
  instances: number;
  activeHosts: number;
  activeClockEnhancers: number;
  timer: ReturnType<typeof setInterval> | undefined;
  lastSample: number;
  counters: Counters;
}

const probe: ProbeState = {
  mode: null,
  role: '',
  start: 0,
  session: 0,
  instances: 0,
  activeHosts: 0,
  activeClockEnhancers: 0,
  timer: undefined,
  lastSample: 0,
  counters: zeroCounters(),
};

const monotonic = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

export interface DomCounts {
  domElements: number;
  domInputs: number;
  domForms: number;
  domShadowRoots: number;
}

export function domCounts(root: Document | ShadowRoot): DomCounts {
  const counts: DomCounts = {
    domElements: 0,
    domInputs: 0,
    domForms: 0,
    domShadowRoots: typeof ShadowRoot !== 'undefined' && root instanceof ShadowRoot ? 1 : 0,
  };
  for (const element of Array.from(root.querySelectorAll('*'))) {
    counts.domElements += 1;
    if (element.localName === 'input') counts.domInputs += 1;
    if (element.localName === 'form') counts.domForms += 1;
    if (element.shadowRoot) {
      const inner = domCounts(element.shadowRoot);
      counts.domElements += inner.domElements;
      counts.domInputs += inner.domInputs;
      counts.domForms += inner.domForms;
      counts.domShadowRoots += inner.domShadowRoots;
    }
  }
  return counts;
}

function takeSample(): void {
  const t = monotonic();
  shellLog('info', 'memory probe shell sample', {
    fields: {
      role: probe.role,
      mode: probe.mode,
      session: probe.session,
      elapsedMs: Math.round(t - probe.lastSample),
      ...probe.counters,
      activeHosts: probe.activeHosts,
      activeClockEnhancers: probe.activeClockEnhancers,
      ...(typeof document !== 'undefined' ? domCounts(document) : {}),
      visibility: typeof document !== 'undefined' ? document.visibilityState : 'hidden',
    },
  });
  probe.counters = zeroCounters();
  probe.lastSample = t;
}

export function startMemoryProbe(mode: MemoryProbeMode | null | undefined, role: string): void {
  if (probe.timer !== undefined) clearInterval(probe.timer);
  probe.timer = undefined;
  probe.mode = mode ?? null;
  probe.role = role;
  probe.session += 1;
  probe.activeHosts = 0;
  probe.activeClockEnhancers = 0;
  probe.counters = zeroCounters();
  if (probe.mode === null) return;
  probe.start = monotonic();
  probe.lastSample = probe.start;
  probe.timer = setInterval(takeSample, PROBE_SAMPLE_MS);
}

export function isMemoryProbeMode(mode: MemoryProbeMode): boolean {
  return probe.mode === mode;
}

export function probeCounters(): Readonly<Counters> {
  return probe.counters;
}

export function suppressLiveState(): boolean {
  if (probe.mode !== 'no-state' || monotonic() - probe.start < PROBE_NO_STATE_AFTER_MS) return false;
  probe.counters.suppressedStateUpdates += 1;
  return true;
}

export function countLiveBatch(): void {
  if (probe.mode !== null) probe.counters.liveBatches += 1;
}

export function countPluginUi(htmlUnits: number, source: 'live' | 'snapshot'): void {
  if (probe.mode === null) return;
  if (source === 'live') {
    probe.counters.liveEvents += 1;
    probe.counters.liveHtmlUnits += htmlUnits;
  } else {
    probe.counters.snapshotEvents += 1;
    probe.counters.snapshotHtmlUnits += htmlUnits;
  }
}

export function countDomCommit(htmlUnits: number): void {
  if (probe.mode === null) return;
  probe.counters.domCommits += 1;
  probe.counters.committedHtmlUnits += htmlUnits;
}

export interface HostDescription {
  pluginId: string;
  tileId: string;
  target: string;
  scope?: string;
  generation?: number;
  htmlUnits: number;
}

export interface HostHandle {
  mounted(root: ShadowRoot | Document, clockEnhancerRunning: boolean): void;
  cleanup(): void;
}

export function trackPluginHost(description: HostDescription): HostHandle | undefined {
  if (probe.mode === null) return undefined;
  probe.instances += 1;
  const instanceId = probe.instances;
  const session = probe.session;
  const created = monotonic();
  let mounted = false;
  let cleanedUp = false;
  let counts: DomCounts = { domElements: 0, domInputs: 0, domForms: 0, domShadowRoots: 0 };
  let clockElements = 0;
  let clockEnhancer = 0;

  const log = (phase: 'mounted' | 'cleanup') => {
    const t = monotonic();
    shellLog('info', `memory probe host ${phase}`, {
      deduplicate: false,
      fields: {
        role: probe.role,
        mode: probe.mode,
        session,
        pluginId: description.pluginId,
        tileId: description.tileId,
        target: description.target,
        htmlUnits: description.htmlUnits,
        scope: description.scope ?? null,
        generation: description.generation ?? null,
        instanceId,
        sinceStartMs: Math.round(t - probe.start),
        durationMs: Math.round(t - created),
        ...counts,
        clockElements,
        clockEnhancers: clockEnhancer,
        activeHosts: probe.activeHosts,
        activeClockEnhancers: probe.activeClockEnhancers,
      },
    });
  };

  return {
    mounted(root, clockEnhancerRunning) {
      if (mounted || cleanedUp || session !== probe.session) return;
      counts = domCounts(root);
      clockEnhancer = clockEnhancerRunning ? 1 : 0;
      clockElements = clockEnhancerRunning
        ? root.querySelectorAll('[data-clock], [data-clock-text]').length
        : 0;
      mounted = true;
      probe.activeHosts += 1;
      probe.activeClockEnhancers += clockEnhancer;
      probe.counters.hostMounts += 1;
      probe.counters.clockStarts += clockElements;
      probe.counters.clockEnhancerStarts += clockEnhancer;
      log('mounted');
    },
    cleanup() {
      if (cleanedUp) return;
      cleanedUp = true;
      if (!mounted || session !== probe.session) return;
      probe.activeHosts -= 1;
      probe.activeClockEnhancers -= clockEnhancer;
      probe.counters.hostCleanups += 1;
      probe.counters.clockStops += clockElements;
      probe.counters.clockEnhancerStops += clockEnhancer;
      log('cleanup');
    },
  };
}

/** The HTML a plugin host renders: in `no-dom` mode the first HTML it was given. */
export function useProbeHtml(html: string): string {
  const kept = useRef<string | null>(null);
  const first = useRef(true);
  const lastSeen = useRef(html);
  if (first.current) {
    first.current = false;
    if (probe.mode === 'no-dom') kept.current = html;
  }
  if (kept.current !== null) {
    if (html !== lastSeen.current && html !== kept.current) probe.counters.suppressedDomUpdates += 1;
    lastSeen.current = html;
    return kept.current;
  }
  return html;
}
