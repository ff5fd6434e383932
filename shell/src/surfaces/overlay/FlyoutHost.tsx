// The flyout host of the overlay window: shows the flyout the native side stages, measures
// it, draws it where it is placed, turns a click on a peek into a pin, and closes on Escape
// after the closing animation. Generations from the native side keep it in step with the bar.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { closeFlyout, invokeCommand, listenEvent, pinFlyout, setOverlayPointer } from '../../bridge/commands';
import type { Unlisten } from '../../bridge/native';
import { measureFlyout } from '../measures';
import { reportFailure } from '../../diagnostics/pageLog';
import { suppressLiveState } from '../../diagnostics/probe';
import { translate } from '../../i18n';
import { pluginAccentStyle } from '../../theme/accent';
import { useShell } from '../../state/store';
import type { PluginUiItem } from '../../state/types';
import { createTakeBatcher } from '../bar/takeBatcher';
import { PluginMarkupHost } from '../host/PluginMarkupHost';
import { DEFAULT_FLYOUT_WIDTH, unchangedRenderArrived } from '../host/markupHost';

export const CLOSE_ANIMATION_MS = 160;

export interface FlyoutState {
  generation: number;
  tileId: string;
  mode: 'peek' | 'pinned' | null;
  preserveContent: boolean;
}

interface Content {
  hover: string | null;
  flyout: string | null;
}

interface Placement {
  generation: number;
  direction: 'up' | 'down';
  pointerX: number;
  x: number;
  y: number;
}

/** What a flyout of this mode shows: a peek prefers the hover text, a pinned one the flyout. */
export function shownText(mode: 'peek' | 'pinned', content: Content): { kind: 'hover' | 'flyout'; text: string } | null {
  const order: ('hover' | 'flyout')[] = mode === 'peek' ? ['hover', 'flyout'] : ['flyout', 'hover'];
  for (const kind of order) {
    const text = content[kind];
    if (text !== null && text !== undefined) return { kind, text };
  }
  return null;
}

/** Whether pinning a peek must replace what it shows. */
export function pinReplaces(content: Content): boolean {
  const peek = shownText('peek', content);
  const pinned = shownText('pinned', content);
  if (!pinned) return false;
  return peek?.text !== pinned.text || /<iframe/i.test(pinned.text);
}

/** Accepts a `surface-flyout` for the current state, or says to ignore it. */
export function acceptsDelivery(current: FlyoutState | null, next: { generation: number; tileId: string }): boolean {
  if (!current) return true;
  if (next.generation < current.generation) return false;
  if (next.generation === current.generation && (current.mode === null || current.tileId !== next.tileId)) return false;
  return true;
}

function cssPx(name: string, fallback: number): number {
  const text = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  const match = /^(-?[0-9.]+)(px|rem)$/.exec(text);
  if (!match) return fallback;
  return Number(match[1]) * (match[2] === 'rem' ? 16 : 1);
}

export function FlyoutHost({ ready }: { ready: () => void }) {
  const [flyout, setFlyout] = useState<FlyoutState | null>(null);
  const [content, setContent] = useState<Content>({ hover: null, flyout: null });
  const [placement, setPlacement] = useState<Placement | null>(null);
  const [closing, setClosing] = useState(false);
  const [settled, setSettled] = useState(true);
  const [width, setWidth] = useState(DEFAULT_FLYOUT_WIDTH);
  const lastMeasure = useRef<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const state = useRef<{ flyout: FlyoutState | null; content: Content }>({ flyout: null, content });
  state.current = { flyout, content };
  const tile = useShell((s) => (flyout ? s.tiles.find((t) => t.id === flyout.tileId) : undefined));
  const accentMode = useShell((s) => s.appearance.pluginAccent);

  const requestPin = useCallback(() => {
    const { flyout: f, content: c } = state.current;
    if (!f || f.mode !== 'peek') return;
    pinFlyout(f.generation, pinReplaces(c)).catch(reportFailure);
  }, []);

  useEffect(() => {
    let gone = false;
    const offs: Unlisten[] = [];
    const take = createTakeBatcher(
      () => invokeCommand<(PluginUiItem & { generation?: number })[], 'take_plugin_ui'>('take_plugin_ui'),
      (items) => {
        const f = state.current.flyout;
        if (!f || suppressLiveState()) return;
        const next = { ...state.current.content };
        let changed = false;
        for (const item of Array.isArray(items) ? items : []) {
          if (item.generation !== f.generation) continue;
          if (`plugin:${item.pluginId}:${item.tileId}` !== f.tileId) continue;
          if (item.target !== 'hover' && item.target !== 'flyout') continue;
          // The host re-mounts only for new markup; the same markup after a start is checked again.
          if (next[item.target] === item.html) unchangedRenderArrived(item.pluginId, item.tileId, 'flyout');
          next[item.target] = item.html;
          changed = true;
        }
        if (changed) setContent(next);
      },
      reportFailure,
    );
    const subscriptions: [string, (payload: never) => void][] = [
      [
        'surface-flyout',
        (p: FlyoutState & { content?: Content | null }) => {
          const current = state.current.flyout;
          if (!acceptsDelivery(current, p)) return;
          const pin = current && current.generation === p.generation && current.mode === 'peek' && p.mode === 'pinned';
          if (p.content && !(pin && p.preserveContent)) {
            setContent({ hover: p.content.hover ?? null, flyout: p.content.flyout ?? null });
          }
          if (pin && !p.preserveContent) {
            setSettled(false);
            requestAnimationFrame(() => setSettled(true));
          }
          lastMeasure.current = pin && p.preserveContent ? lastMeasure.current : null;
          setPlacement((old) => (old && old.generation === p.generation ? old : null));
          clearTimeout(closeTimer.current);
          setClosing(false);
          const next = { generation: p.generation, tileId: p.tileId, mode: p.mode, preserveContent: p.preserveContent };
          // Events that follow at once (the placement) see the new flyout before the render.
          state.current = { ...state.current, flyout: next };
          setFlyout(next);
        },
      ],
      [
        'overlay-placement',
        (p: Placement) => {
          if (state.current.flyout?.generation === p.generation) setPlacement(p);
        },
      ],
      [
        'flyout-pin-requested',
        (generation: number) => {
          if (state.current.flyout?.generation === generation) requestPin();
        },
      ],
      [
        // The native side names the flyout a new render belongs to: {generation}.
        'plugin-ui-overlay',
        (p: { generation?: number } | null) => {
          if (state.current.flyout?.generation === p?.generation) take();
        },
      ],
      [
        'flyout-closed',
        (p: { generation: number }) => {
          const current = state.current.flyout;
          if (current && p.generation < current.generation) return;
          const closed = { generation: p.generation, tileId: current?.tileId ?? '', mode: null, preserveContent: false };
          state.current = { ...state.current, flyout: closed };
          setFlyout(closed);
          setContent({ hover: null, flyout: null });
          setPlacement(null);
        },
      ],
    ];
    (async () => {
      for (const [event, handler] of subscriptions) {
        const off = await listenEvent(event, handler as (payload: unknown) => void);
        if (gone) off();
        else offs.push(off);
      }
      if (!gone) ready();
    })().catch(reportFailure);
    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, [ready, requestPin]);

  const shown = flyout?.mode ? shownText(flyout.mode, content) : null;

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !flyout?.mode) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      const record = {
        generation: flyout.generation,
        width: Math.ceil(r.width),
        height: Math.ceil(r.height),
        inset: cssPx('--kv-space-m', 16),
        gap: cssPx('--kv-space-m', 8) + cssPx('--kv-bar-pad-y', 6),
        pointerReserve: 0,
      };
      const text = JSON.stringify(record);
      if (text === lastMeasure.current) return;
      lastMeasure.current = text;
      measureFlyout(record).catch(reportFailure);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  });

  useEffect(() => {
    if (!flyout?.mode) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setClosing(true);
      const generation = flyout.generation;
      closeTimer.current = setTimeout(() => closeFlyout(generation).catch(reportFailure), CLOSE_ANIMATION_MS);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [flyout]);

  // A native listener: clicks from inside the markup's shadow root reach it on every engine.
  useEffect(() => {
    const el = box.current;
    if (!el || flyout?.mode !== 'peek') return;
    const onClick = (event: MouseEvent) => {
      event.stopPropagation();
      event.preventDefault();
      requestPin();
    };
    el.addEventListener('click', onClick, { capture: true });
    return () => el.removeEventListener('click', onClick, { capture: true });
  }, [flyout?.mode, flyout?.generation, requestPin]);

  if (!flyout?.mode) return null;
  const peek = flyout.mode === 'peek';
  const placed = placement !== null && placement.generation === flyout.generation;
  const [pluginId, tileId] = (() => {
    const m = /^plugin:([^:]+):(.+)$/.exec(flyout.tileId);
    return m ? [m[1], m[2]] : ['', ''];
  })();
  const accent = pluginAccentStyle(accentMode, tile?.accent);
  return (
    <div
      ref={box}
      className="flyout-box"
      data-input-region=""
      style={{
        position: 'absolute',
        left: `${placement?.x ?? 0}px`,
        top: `${placement?.y ?? 0}px`,
        width: shown ? width : DEFAULT_FLYOUT_WIDTH,
        maxWidth: 'calc(var(--kv-work-area-width) - 2 * var(--kv-space-m))',
        visibility: placed ? undefined : 'hidden',
        transformOrigin: `${placement?.pointerX ?? 0}px ${placement?.direction === 'down' ? 'top' : 'bottom'}`,
      }}
      onPointerEnter={() => setOverlayPointer(true).catch(reportFailure)}
      onPointerLeave={() => setOverlayPointer(false).catch(reportFailure)}
      onMouseDown={(e) => {
        if (peek) e.preventDefault();
      }}
      onClick={(e) => e.stopPropagation()}
    >
      <div
        className="surface-flyout"
        data-capture="flyout"
        data-closing={closing ? '' : undefined}
        data-direction={placement?.direction}
        style={{ animation: closing ? `flyoutOut ${CLOSE_ANIMATION_MS}ms var(--kv-ease-out) forwards` : undefined }}
      >
        <div className="flyout-content" data-settled={settled ? '' : undefined} data-kv-suppress-click={peek ? '' : undefined}>
          {shown && tile ? (
            <PluginMarkupHost
              pluginId={pluginId}
              tileId={tileId}
              html={shown.text}
              target="flyout"
              memoryScope={shown.kind}
              allowEmbeds={!peek && /<iframe/i.test(shown.text)}
              style={accent}
              onFlyoutWidth={setWidth}
            />
          ) : (
            <p className="flyout-empty">{translate('plugin.noContent')}</p>
          )}
        </div>
      </div>
    </div>
  );
}
