// The notifications window: the stack of plugin popups, each in a markup host with its own
// lifetime that pauses under the pointer or the focus, the application-update card after
// them, and the short shell notice. The page
// measures both boxes after every change so the native side can place and present the window,
// and asks for the window to be closed once nothing is left.
import { Download, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactNode } from 'react';
import {
  closeSurface,
  invokeCommand,
  listenEvent,
  sendUpdateAction,
  type UpdateAction,
  wireInstanceId,
} from '../../bridge/commands';
import { hasNativeBridge } from '../../bridge/native';
import { setNotificationMeasure } from '../measures';
import { reportFailure } from '../../diagnostics/pageLog';
import { fill, translate } from '../../i18n';
import { pluginAccentStyle } from '../../theme/accent';
import { popupStackEdge } from '../../state/clamps';
import type { PopupQueueEntry } from '../../state/popupQueue';
import { shellStore, useShell } from '../../state/store';
import { PluginMarkupHost } from '../host/PluginMarkupHost';
import { closingInstances, onStaged, stageChange } from './staging';
import { updateCardDescription, updateCardShown } from './updateCard';

export type CloseReason = 'dismissed' | 'expired';
const store = () => shellStore.getState();

/** Closes a card once: stages the change, reports a managed popup, then drops the entry. */
export async function closePopup(entry: PopupQueueEntry, reason: CloseReason): Promise<void> {
  if (entry.instanceId) closingInstances.add(entry.instanceId);
  try {
    await stageChange();
    if (entry.instanceId) await invokeCommand('popup_event_report', { instanceId: wireInstanceId(entry.instanceId), state: reason });
    store().dismissPopup(entry.id);
  } catch (error) {
    reportFailure(error);
  } finally {
    if (entry.instanceId) closingInstances.delete(entry.instanceId);
  }
}

/**
 * A popup's remaining lifetime as a pausable timer: it runs while `running` is true and
 * calls `expire` when the time is used up. The clock is injectable for tests.
 */
export function createLifetime(remainingMs: number, expire: () => void, now: () => number = () => Date.now()) {
  let left = remainingMs;
  let since = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    resume() {
      if (timer !== undefined) return;
      since = now();
      timer = setTimeout(expire, Math.max(0, left));
    },
    pause() {
      if (timer === undefined) return;
      clearTimeout(timer);
      timer = undefined;
      left = Math.max(0, left - (now() - since));
    },
    remaining: () => (timer === undefined ? left : Math.max(0, left - (now() - since))),
    stop() {
      clearTimeout(timer);
      timer = undefined;
    },
  };
}

function PopupCard({ entry }: { entry: PopupQueueEntry }) {
  const accentMode = useShell((s) => s.appearance.pluginAccent);
  const accent = useShell((s) => s.tiles.find((t) => t.pluginId === entry.pluginId && t.tile.id === entry.tileId)?.accent);
  const closing = useRef(false);
  const lifetime = useRef<ReturnType<typeof createLifetime> | null>(null);
  const hovered = useRef(false);
  const focused = useRef(false);
  const close = (reason: CloseReason) => {
    if (closing.current) return;
    closing.current = true;
    void closePopup(entry, reason).finally(() => {
      closing.current = false;
    });
  };
  useEffect(() => {
    if (entry.ttlMs === null) return;
    const life = createLifetime(Math.max(0, entry.shownAtMs + entry.ttlMs - Date.now()), () => close('expired'));
    lifetime.current = life;
    if (!hovered.current && !focused.current) life.resume();
    return () => life.stop();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry.id, entry.ttlMs, entry.shownAtMs]);
  const sync = () => {
    if (hovered.current || focused.current) lifetime.current?.pause();
    else lifetime.current?.resume();
  };
  return (
    <NotificationCard
      onClose={() => close('dismissed')}
      onPointerEnter={() => {
        hovered.current = true;
        sync();
      }}
      onPointerLeave={() => {
        hovered.current = false;
        sync();
      }}
      onFocus={() => {
        focused.current = true;
        sync();
      }}
      onBlur={(e) => {
        if (e.currentTarget.contains(e.relatedTarget as Node)) return;
        focused.current = false;
        sync();
      }}
    >
      <PluginMarkupHost
        className="notification-body plugin-markup-host"
        pluginId={entry.pluginId}
        tileId={entry.tileId}
        html={entry.html}
        target="popup"
        memoryScope={String(entry.id)}
        popupInstanceId={entry.instanceId}
        style={pluginAccentStyle(accentMode, accent)}
      />
    </NotificationCard>
  );
}

type NotificationCardProps = Omit<HTMLAttributes<HTMLDivElement>, 'className' | 'onClick'> & {
  className?: string;
  onClose: () => void;
  children: ReactNode;
};

/** The frame every card of the stack shares: its input region, its capture name, a polite
 * status for screen readers, and a close button in the corner. */
function NotificationCard({ className, onClose, children, ...rest }: NotificationCardProps) {
  const label = translate('popup.dismiss');
  return (
    <div
      {...rest}
      className={`${className === undefined ? '' : `${className} `}notification-card kv-root surface-flyout`}
      data-input-region=""
      data-capture="popup"
      role="status"
      aria-live="polite"
      onClick={(e) => e.stopPropagation()}
    >
      <button type="button" className="kv-btn kv-btn-ghost kv-btn-icon notification-close" aria-label={label} title={label} onClick={onClose}>
        <X aria-hidden="true" size={14} />
      </button>
      {children}
    </div>
  );
}

function sendAction(action: UpdateAction): void {
  sendUpdateAction(action).catch(reportFailure);
}

function UpdateCard() {
  const offer = useShell((s) => s.updateOffer);
  const status = useShell((s) => s.updateStatus);
  if (offer === null) return null;
  const description = updateCardDescription({ updateOffer: offer, updateStatus: status });
  const installer = offer.installer !== null && offer.installer !== undefined;
  return (
    <NotificationCard className="app-update-notification" onClose={() => sendAction({ action: 'dismiss', version: offer.version })}>
      <div className="kv-stack kv-tight">
        <h2 className="app-update-title">{fill(translate('settings.update.notification'), { version: offer.version })}</h2>
        {description !== null && <p className="kv-dim">{translate(description)}</p>}
        <div>
          <button
            type="button"
            className="kv-btn kv-btn--primary"
            disabled={status.state === 'checking'}
            onClick={() => sendAction(installer ? { action: 'install', version: offer.version } : { action: 'details' })}
          >
            <Download aria-hidden="true" size={14} />
            {translate(installer ? 'settings.update.now' : 'settings.store.details')}
          </button>
        </div>
      </div>
    </NotificationCard>
  );
}

function cssPixels(name: string, fallback: number): number {
  const text = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  const match = /^(-?[0-9.]+)(px|rem)?$/.exec(text);
  if (!match) return fallback;
  const value = Number(match[1]) * (match[2] === 'rem' ? 16 : 1);
  return Number.isFinite(value) ? value : fallback;
}

function sizeOf(element: HTMLElement | null): { width: number; height: number } | null {
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return { width: Math.ceil(r.width), height: Math.ceil(r.height) };
}

interface Placement {
  popup?: { x: number; y: number } | null;
  notice?: { x: number; y: number } | null;
}

/** The inline style of a box the native side placed at `p` in the window. */
function placedAt(p: { x: number; y: number }) {
  return { position: 'absolute', left: `${p.x}px`, top: `${p.y}px`, right: 'auto', bottom: 'auto' } as const;
}

export function NotificationStack() {
  const queue = useShell((s) => s.popupQueue);
  const position = useShell((s) => s.popups.position);
  const notice = useShell((s) => s.notice);
  const updateCard = useShell(updateCardShown);
  const stack = useRef<HTMLDivElement>(null);
  const noticeBox = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<Placement>({});
  // Every staged change and every notice asks for a measure, even when no size changed: the
  // native side conceals the window while it stages, and only a measure presents it again.
  const [serial, setSerial] = useState(0);
  const shownSomething = useRef(false);
  const edge = popupStackEdge(position);

  useEffect(() => onStaged(() => setSerial((n) => n + 1)), []);
  useEffect(() => {
    if (!hasNativeBridge()) return;
    let gone = false;
    const offs: (() => void)[] = [];
    const keep = (off: () => void) => (gone ? off() : offs.push(off));
    listenEvent('surface-notice', () => setSerial((n) => n + 1)).then(keep, reportFailure);
    listenEvent<Placement>('notification-placement', (p) => {
      setPlacement(p ?? {});
      requestAnimationFrame(() => {
        for (const entry of store().popupQueue.visible) {
          if (entry.instanceId) {
            invokeCommand('popup_event_report', { instanceId: wireInstanceId(entry.instanceId), state: 'shown' }).catch(reportFailure);
          }
        }
      });
    }).then(keep, reportFailure);
    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, []);

  const hasCards = queue.visible.length > 0 || updateCard;
  useLayoutEffect(() => {
    // The browser preview has no window to place.
    if (!hasNativeBridge() || (!hasCards && notice === null)) return;
    void setNotificationMeasure({
      popup: hasCards ? sizeOf(stack.current) : null,
      notice: notice !== null ? sizeOf(noticeBox.current) : null,
      edgeInset: cssPixels('--kv-space-l', 20),
      gap: cssPixels('--kv-space-s', 12),
    }).catch(reportFailure);
  }, [queue, notice, serial, hasCards]);

  useEffect(() => {
    const target = [stack.current, noticeBox.current].filter((e): e is HTMLDivElement => e !== null);
    if (target.length === 0 || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setSerial((n) => n + 1));
    for (const element of target) observer.observe(element);
    return () => observer.disconnect();
  }, [hasCards, notice]);

  // The window stays while a download or installation runs, and closes once that ends with
  // nothing left to show.
  const installing = useShell((s) => s.updateStatus.state === 'downloading' || s.updateStatus.state === 'installing');
  useEffect(() => {
    if (hasCards || notice !== null) {
      shownSomething.current = true;
      return;
    }
    if (!shownSomething.current || installing) return;
    shownSomething.current = false;
    // In the browser preview the stack is part of the one page: there is no window to close.
    if (hasNativeBridge()) closeSurface().catch(reportFailure);
  }, [hasCards, notice, installing]);

  // A placed box drops the stylesheet's offsets from the screen edges: the window is only as
  // large as the boxes, and a bottom offset kept beside `top` would take its height from the
  // window's, shrinking the stack with every measure until it measured empty.
  const at = (p: { x: number; y: number } | null | undefined) =>
    p && hasNativeBridge() ? placedAt(p) : undefined;
  return (
    <>
      {hasCards && (
        <div ref={stack} className="notification-stack" data-edge={edge} data-position={position} style={at(placement.popup)}>
          {queue.visible.map((entry) => (
            <PopupCard key={entry.id} entry={entry} />
          ))}
          {updateCard && <UpdateCard />}
        </div>
      )}
      {notice !== null && (
        <div ref={noticeBox} className="notification-notice surface-flyout" data-shell-toast="" role="status" style={at(placement.notice)}>
          {translate(notice)}
        </div>
      )}
    </>
  );
}
