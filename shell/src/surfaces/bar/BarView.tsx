// The bar: one or two rows with the shortcut zone and the plugin zone, the divider, the
// settings button, or only the legal gate while the terms wait. Plugin tiles show their
// markup in a plugin markup host; clicks reach the plugin as the action "tile".
import { Layers, ScrollText, Settings, TriangleAlert } from 'lucide-react';
import { type ReactNode, useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  closeFlyout,
  invokeCommand,
  onOverlayPointer,
  openFlyout,
  openSettings,
  toggleSettings,
} from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { fill, translate } from '../../i18n';
import { pluginAccentStyle } from '../../theme/accent';
import { vetIconSvg, vetPngIcon } from '../../markup/sanitizer';
import { clampDividerRatio, clampMaxWidth, clampPeekDelay, shortcutLabel } from '../../state/clamps';
import { renderKey } from '../../state/keys';
import { shellStore, useShell } from '../../state/store';
import type { TileDescriptor } from '../../state/types';
import { PluginMarkupHost, sendPluginAction } from '../host/PluginMarkupHost';
import { clampIconSize, clampLabelSize, clampMargin, rem, rowHeight, tallestCover, visibleTiles } from './barLayout';
import { createAutoHideTracker, effectiveRevealed, HOTZONE_FALLBACK_PX, hotZoneRects, pointIn, type ZoneRect } from './autohide';
import { onBarPointer } from './pointer';
import { launchShortcut } from '../shortcutLaunch';
import { reportRenderCommit } from './renderTiming';
import { magnifyReserve, useZone } from './zoneEffects';

/** Plain text of markup, for places that show a render without its markup. */
export function plainText(html: string): string {
  if (typeof DOMParser === 'undefined') return '';
  return (new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '').trim();
}

const store = () => shellStore.getState();

function TileIcon({ tile }: { tile: TileDescriptor }) {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.replaceChildren();
    const ignore = () => {};
    const svg = tile.tile.iconSvg ? vetIconSvg(tile.tile.iconSvg, ignore) : null;
    if (svg) el.appendChild(svg);
    else if (tile.tile.usePluginIcon && tile.iconDataUrl) {
      const img = vetPngIcon(tile.iconDataUrl, ignore);
      if (img) el.appendChild(img);
    }
  }, [tile.tile.iconSvg, tile.tile.usePluginIcon, tile.iconDataUrl]);
  return <span ref={ref} className="plugin-tile-icon" aria-hidden="true" />;
}

function rectOf(element: Element) {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** A trigger tile's click, hover and close timers (the bar half of the flyout protocol). */
function useFlyoutTrigger(key: string, hasFlyout: boolean, hasHover: boolean) {
  const ref = useRef<HTMLDivElement>(null);
  const timers = useRef<{ open?: ReturnType<typeof setTimeout>; close?: ReturnType<typeof setTimeout> }>({});
  const inFlyout = useRef(false);
  const cancel = () => {
    clearTimeout(timers.current.open);
    clearTimeout(timers.current.close);
    timers.current = {};
  };
  const hoverEnd = () => {
    const s = store();
    if (timers.current.open === undefined && !(s.openFlyout === key && s.flyoutMode === 'peek')) return;
    if (inFlyout.current) return;
    cancel();
    timers.current.close = setTimeout(() => {
      timers.current.close = undefined;
      const now = store();
      if (now.openFlyout === key && now.flyoutMode === 'peek') {
        now.closePeek(key);
        closeFlyout().catch(reportFailure);
      }
    }, 160);
  };
  const hoverStart = () => {
    const s = store();
    if (s.reordering || document.documentElement.hasAttribute('data-kv-pointer-outside')) return;
    clearTimeout(timers.current.close);
    timers.current.close = undefined;
    if (!s.effects.hoverPeek.enabled && !hasHover) return;
    if (!hasFlyout && !hasHover) return;
    if (s.flyoutMode === 'pinned' || (s.openFlyout === key && s.flyoutMode === 'peek')) return;
    clearTimeout(timers.current.open);
    timers.current.open = setTimeout(() => {
      timers.current.open = undefined;
      if (!ref.current) return;
      const rect = rectOf(ref.current);
      inFlyout.current = false;
      store().peekFlyout(key, rect, hasHover);
      if (store().openFlyout === key && store().flyoutMode === 'peek') {
        openFlyout(key, 'peek', rect).catch((error) => {
          store().closePeek(key);
          reportFailure(error);
        });
      }
    }, clampPeekDelay(s.effects.hoverPeek.delayMs));
  };
  const click = () => {
    cancel();
    if (!ref.current || !hasFlyout) return;
    const rect = rectOf(ref.current);
    const before = store();
    const wasPinned = before.openFlyout === key && before.flyoutMode === 'pinned';
    before.toggleFlyout(key, rect);
    const after = store();
    if (wasPinned) closeFlyout().catch(reportFailure);
    else if (after.openFlyout === key && after.flyoutMode === 'pinned') {
      openFlyout(key, 'pinned', rect).catch((error) => {
        store().closeFlyout();
        reportFailure(error);
      });
    }
  };
  useEffect(() => {
    if (!hasFlyout && !hasHover) return;
    const offSample = onBarPointer((x, y) => {
      const el = ref.current;
      if (!el) return;
      const r = el.getBoundingClientRect();
      const inside = Number.isFinite(x) && Number.isFinite(y) && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
      if (inside && timers.current.open === undefined) hoverStart();
      else if (!inside) hoverEnd();
    });
    const offOverlay = onOverlayPointer((inside) => {
      if (store().openFlyout !== key) return;
      inFlyout.current = inside;
      if (inside) {
        clearTimeout(timers.current.close);
        timers.current.close = undefined;
      } else if (store().flyoutMode === 'peek') hoverEnd();
    });
    return () => {
      offSample();
      offOverlay();
      cancel();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, hasFlyout, hasHover]);
  const reordering = useShell((s) => s.reordering);
  useEffect(() => {
    if (reordering) cancel();
  }, [reordering]);
  return { ref, click, hoverStart, hoverEnd };
}

/**
 * Closes the tile's hover card or flyout when the tile leaves the bar (hidden, its plugin
 * switched off or removed) or can no longer show one (its plugin failed), so that nothing of
 * it stays on the screen.
 */
function useCloseWhenGone(key: string, canShow: boolean) {
  useEffect(() => {
    if (!canShow) closeFlyoutOf(key);
  }, [key, canShow]);
  useEffect(() => () => closeFlyoutOf(key), [key]);
}

function closeFlyoutOf(key: string) {
  const s = store();
  if (s.openFlyout !== key) return;
  s.closeFlyout();
  closeFlyout().catch(reportFailure);
}

function PluginTile({ tile }: { tile: TileDescriptor }) {
  const tileRender = renderKey(tile.pluginId, tile.tile.id, 'tile');
  const hoverRender = renderKey(tile.pluginId, tile.tile.id, 'hover');
  const html = useShell((s) => s.pluginUi[tileRender]);
  // Runs after the markup host's own layout effect has mounted the new markup.
  useLayoutEffect(() => reportRenderCommit(tileRender), [tileRender, html]);
  const status = useShell((s) => s.pluginStatus[tile.pluginId]);
  const failed = status?.status === 'failed';
  // A failed plugin's last hover card and flyout no longer tell the truth: its tile shows the
  // failure in their place.
  const hasHover = useShell((s) => s.pluginUi[hoverRender] !== undefined) && !failed;
  const chromeDefault = useShell((s) => s.appearance.tileChrome);
  const accentMode = useShell((s) => s.appearance.pluginAccent);
  const peekOn = useShell((s) => s.effects.hoverPeek.enabled);
  const open = useShell((s) => s.openFlyout === tile.id);
  const hasFlyout = tile.tile.hasFlyout === true && !failed;
  const trigger = useFlyoutTrigger(tile.id, hasFlyout, hasHover);
  useCloseWhenGone(tile.id, hasFlyout || hasHover);
  const chrome = tile.tile.tile ?? chromeDefault;
  const accent = pluginAccentStyle(accentMode, tile.accent);
  let content: ReactNode;
  let tooltip: string | undefined;
  if (failed) {
    tooltip = status.error ? `${translate('plugin.failed')}: ${status.error}` : translate('plugin.failed');
    content = (
      <>
        <TriangleAlert className="plugin-tile-failed" aria-hidden="true" size={16} />
        <span className="plugin-tile-name">{tile.meta.name}</span>
      </>
    );
  } else if (html === undefined) {
    tooltip = translate(status?.status === 'starting' && status.error ? 'plugin.waitingRuntime' : 'plugin.loading');
    content = (
      <>
        <span className="plugin-tile-pulse" aria-hidden="true" />
        <span className="plugin-tile-name">{tile.meta.name}</span>
      </>
    );
  } else if (html !== '') {
    content = (
      <PluginMarkupHost
        pluginId={tile.pluginId}
        tileId={tile.tile.id}
        html={html}
        target="tile"
        tileKey={tile.id}
        tileScale={tile.tile.tileScale ?? 'm'}
        style={accent}
      />
    );
  }
  const onClick = () => {
    sendPluginAction({ pluginId: tile.pluginId, tileId: tile.tile.id, action: 'tile' });
    trigger.click();
  };
  return (
    <div className="plugin-tile-slot" data-hover-flyout={hasHover || (peekOn && hasFlyout) ? '' : undefined}>
      {/* Not a button: the plugin's own controls and texts inside stay reachable, which a
          button would hide from assistive technology as presentational content. */}
      <div
        ref={trigger.ref}
        tabIndex={0}
        className={`plugin-tile surface-tile${open ? ' is-active' : ''}`}
        data-tile-chrome={chrome}
        data-tile-id={tile.id}
        aria-label={tile.meta.name}
        aria-expanded={hasFlyout ? open : undefined}
        data-kv-tooltip={tooltip}
        style={accent as React.CSSProperties | undefined}
        onClick={onClick}
        onPointerEnter={trigger.hoverStart}
        onPointerLeave={trigger.hoverEnd}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
          e.preventDefault();
          onClick();
        }}
      >
        <TileIcon tile={tile} />
        {content}
      </div>
    </div>
  );
}

function ShortcutIcon({ icons, label }: { icons: string[]; label: string }) {
  const [failed, setFailed] = useState(0);
  const url = icons[failed];
  if (url === undefined) return <span className="shortcut-icon shortcut-initial">{label.charAt(0).toUpperCase()}</span>;
  return <img className="shortcut-icon" src={url} alt="" onError={() => setFailed((n) => n + 1)} />;
}

function ShortcutZone() {
  const shortcuts = useShell((s) => s.shortcuts);
  const align = useShell((s) => s.appearance.shortcutAlign);
  const position = useShell((s) => s.layout.position);
  const dropActive = useShell((s) => s.dropActive);
  const zone = useZone('shortcuts');
  const magnify = useShell((s) => s.effects.hoverMagnify);
  const [reserve, setReserve] = useState(0);
  useEffect(() => setReserve(magnifyReserve(document.querySelector('[data-shortcut-zone]'))), [magnify, shortcuts]);
  const iconSize = clampIconSize(shortcuts.iconSize);
  const style = {
    '--kv-shortcut-icon-size': rem(iconSize),
    '--kv-shortcut-label-size': rem(clampLabelSize(shortcuts.labelSize)),
    '--kv-magnify-origin': position === 'top' ? 'center top' : 'center bottom',
    ...(reserve > 0
      ? { height: `calc(100% + ${2 * reserve}px)`, marginBlock: `${-reserve}px`, padding: `${reserve}px` }
      : {}),
  } as React.CSSProperties;
  return (
    <div
      ref={zone}
      className="zone zone-shortcuts"
      data-shortcut-zone=""
      data-zone-align={align}
      data-drop-active={dropActive ? '' : undefined}
      data-labels={shortcuts.labels}
      style={style}
    >
      {shortcuts.pinned.length === 0 ? (
        <span className="zone-empty">{translate('shortcuts.empty')}</span>
      ) : (
        shortcuts.pinned.map((pin, index) => {
          const entry = shortcuts.entries[index];
          const id = entry?.id ?? pin.id;
          if (pin.separator) return <span key={id ?? index} className="shortcut-separator" aria-hidden="true" data-shortcut-id={id} />;
          const label = shortcutLabel(pin, entry, translate);
          return (
            <button
              key={id ?? index}
              type="button"
              className="shortcut-tile"
              data-shortcut-id={id}
              data-kv-tooltip={label}
              aria-label={label}
              onClick={() => void launchShortcut(id as string)}
            >
              {/* Keyed by its addresses: a new list (a website icon just stored) starts again at its first. */}
              <ShortcutIcon key={(Array.isArray(pin.icons) ? pin.icons : []).join('\n')} icons={Array.isArray(pin.icons) ? pin.icons : []} label={label} />
              {shortcuts.labels !== 'hidden' && <span className="shortcut-label">{label}</span>}
            </button>
          );
        })
      )}
    </div>
  );
}

function PluginZone() {
  const tiles = useShell((s) => s.tiles);
  const order = useShell((s) => s.pluginOrder);
  const hidden = useShell((s) => s.pluginsHidden);
  const align = useShell((s) => s.appearance.pluginAlign);
  const position = useShell((s) => s.layout.position);
  const zone = useZone('plugins');
  const shown = visibleTiles(tiles, order, hidden);
  return (
    <div
      ref={zone}
      className="zone zone-plugins"
      data-plugin-zone=""
      data-zone-align={align}
      style={{ '--kv-magnify-origin': position === 'top' ? 'center top' : 'center bottom' } as React.CSSProperties}
    >
      {shown.length === 0 && <span className="zone-empty">{translate('plugins.empty')}</span>}
      {shown.map((tile) => (
        <PluginTile key={tile.id} tile={tile} />
      ))}
    </div>
  );
}

function Divider() {
  const width = useShell((s) => s.layout.width);
  const ref = useRef<HTMLSpanElement>(null);
  const drag = useRef<{ frame?: number; last?: number; timer?: ReturnType<typeof setTimeout>; pending?: number; x: number } | null>(null);
  const write = (value: number) =>
    invokeCommand('update_config', { path: 'layout.dividerRatio', value }).catch(reportFailure);
  const flush = () => {
    const d = drag.current;
    if (d?.timer !== undefined && d.pending !== undefined) {
      clearTimeout(d.timer);
      void write(d.pending);
    }
  };
  const active = useRef(false);
  useEffect(() => flush, []);
  if (width === 'auto') return <span className="zone-divider" role="separator" aria-label={translate('bar.divider')} data-fixed="" />;
  const update = () => {
    const d = drag.current;
    const row = ref.current?.closest('[data-bar-root]');
    if (!d || !row) return;
    d.frame = undefined;
    const r = row.getBoundingClientRect();
    if (r.width <= 0) return;
    const ratio = clampDividerRatio((d.x - r.left) / r.width);
    if (ratio === d.last) return;
    d.last = ratio;
    store().setDividerRatio(ratio);
    clearTimeout(d.timer);
    d.pending = ratio;
    d.timer = setTimeout(() => {
      d.timer = undefined;
      d.pending = undefined;
      void write(ratio);
    }, 300);
  };
  const end = () => {
    const d = drag.current;
    if (!d) return;
    if (d.frame !== undefined) {
      cancelAnimationFrame(d.frame);
      update();
    }
    drag.current = { ...d, frame: undefined, x: d.x };
    active.current = false;
  };
  return (
    <span
      ref={ref}
      className="zone-divider"
      role="separator"
      aria-label={translate('bar.divider')}
      onPointerDown={(e) => {
        (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
        active.current = true;
        drag.current = { ...(drag.current ?? {}), x: e.clientX };
      }}
      onPointerMove={(e) => {
        if (!active.current) return;
        if (e.buttons === 0) return end();
        drag.current!.x = e.clientX;
        drag.current!.frame ??= requestAnimationFrame(update);
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
      onDoubleClick={() => {
        clearTimeout(drag.current?.timer);
        store().setDividerRatio(0.5);
        void write(0.5);
      }}
    />
  );
}

function SettingsButton() {
  const offer = useShell((s) => s.updateChannel === 'app' && s.updateOffer !== null && s.updateStatus.state !== 'handedOff');
  const community = useShell((s) => s.communityUpdates.length);
  const chrome = useShell((s) => s.appearance.tileChrome);
  const base = translate('menu.bar.settings');
  const badge = offer
    ? translate('settings.update.badge')
    : community > 0
      ? fill(translate('settings.store.badge'), { count: community })
      : null;
  const label = badge ? `${base} · ${badge}` : base;
  return (
    <button
      type="button"
      className="bar-settings-button surface-tile"
      data-tile-chrome={chrome}
      aria-haspopup="dialog"
      aria-label={label}
      data-kv-tooltip={label}
      onClick={() => toggleSettings().catch(reportFailure)}
    >
      <Settings aria-hidden="true" size={18} strokeWidth={1.75} />
      {badge && <span className="bar-settings-badge" aria-label={badge} />}
    </button>
  );
}

function SoloToggle() {
  const open = useShell((s) => s.overlayOpen);
  const primary = useShell((s) => s.layout.primaryZone);
  const label = translate(primary === 'plugins' ? 'bar.overlay.showShortcuts' : 'bar.overlay.showPlugins');
  return (
    <button
      type="button"
      className={`bar-solo-toggle surface-tile${open ? ' is-active' : ''}`}
      aria-label={label}
      data-kv-tooltip={label}
      aria-expanded={open}
      onClick={() => store().setOverlayOpen(!store().overlayOpen)}
    >
      <Layers aria-hidden="true" size={18} strokeWidth={1.75} />
    </button>
  );
}

function Row({ children, fitted, hidden, capture, onAuxClick }: {
  children: ReactNode;
  fitted?: boolean;
  hidden?: boolean;
  capture?: string;
  onAuxClick?: (e: React.MouseEvent) => void;
}) {
  const chrome = useShell((s) => s.appearance.barChrome);
  const autohide = useShell((s) => s.layout.behavior === 'autohide');
  return (
    <nav
      className="surface-bar bar"
      aria-label="korvel"
      data-bar-root=""
      data-kv-bar=""
      data-bar-chrome={chrome}
      data-fitted={fitted ? '' : undefined}
      data-input-region={hidden || autohide ? undefined : ''}
      data-bar-hidden={hidden ? '' : undefined}
      data-capture={capture}
      inert={hidden ? true : undefined}
      aria-hidden={hidden ? true : undefined}
      onAuxClick={onAuxClick}
    >
      {children}
    </nav>
  );
}

function hotZoneSize(): number {
  const text = getComputedStyle(document.documentElement).getPropertyValue('--kv-autohide-hotzone-size').trim();
  const value = Number.parseFloat(text);
  return text.endsWith('px') && Number.isFinite(value) && value > 0 ? value : HOTZONE_FALLBACK_PX;
}

const zoneStyle = (r: ZoneRect): React.CSSProperties => ({
  position: 'fixed',
  left: `${r.x}px`,
  top: `${r.y}px`,
  width: `${r.w}px`,
  height: `${r.h}px`,
});

/**
 * Auto-hide on the page: the tracker follows the pointer (page events while the pointer is
 * inside, and the native samples), the store's keep-shown reasons override it, and the hot
 * zones are laid out against the dock. Returns the decision and the zones to draw.
 */
function useAutoHide(enabled: boolean, position: 'top' | 'bottom', margin: number, dock: React.RefObject<HTMLDivElement | null>) {
  const [trackerRevealed, setTrackerRevealed] = useState(true);
  const [zones, setZones] = useState<{ activation: ZoneRect; edge: ZoneRect } | null>(null);
  const keep = useShell((s) =>
    effectiveRevealed(
      {
        behavior: s.layout.behavior,
        openFlyout: s.openFlyout,
        variant: s.layout.variant,
        overlayOpen: s.overlayOpen,
        settingsOpen: s.settingsOpen,
        reordering: s.reordering,
        fileDrag: s.fileDrag,
      },
      false,
    ),
  );
  useLayoutEffect(() => {
    if (!enabled) {
      setZones(null);
      return;
    }
    const measure = () => {
      const el = dock.current;
      if (!el) return;
      const r = el.getBoundingClientRect();
      const next = hotZoneRects(position, { width: window.innerWidth, height: window.innerHeight }, r, margin, hotZoneSize());
      setZones((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
    };
    measure();
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    if (dock.current) resize?.observe(dock.current);
    window.addEventListener('resize', measure);
    return () => {
      resize?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [enabled, position, margin, dock]);
  useEffect(() => {
    if (!enabled) {
      setTrackerRevealed(true);
      return;
    }
    const isIn = (x: number, y: number) =>
      pointIn(
        x,
        y,
        Array.from(document.querySelectorAll('[data-autohide-hotzone], [data-autohide-gap], [data-bar-dock]'), (el) =>
          el.getBoundingClientRect(),
        ),
      );
    const tracker = createAutoHideTracker(isIn, setTrackerRevealed);
    setTrackerRevealed(tracker.revealed);
    const fromPage = (e: MouseEvent) => {
      if (document.documentElement.hasAttribute('data-kv-pointer-outside')) return;
      tracker.point(e.clientX, e.clientY);
    };
    const left = () => tracker.point(null, null);
    const offSample = onBarPointer((x, y) => tracker.point(x, y));
    document.addEventListener('mousemove', fromPage, { passive: true });
    document.addEventListener('mouseover', fromPage, { passive: true });
    document.documentElement.addEventListener('mouseleave', left);
    return () => {
      offSample();
      document.removeEventListener('mousemove', fromPage);
      document.removeEventListener('mouseover', fromPage);
      document.documentElement.removeEventListener('mouseleave', left);
      tracker.dispose();
    };
  }, [enabled]);
  return { revealed: !enabled || keep || trackerRevealed, zones };
}

export function BarView() {

  const layout = useShell((s) => s.layout);
  const legalRequired = useShell((s) => s.legalRequired);
  const overlayOpen = useShell((s) => s.overlayOpen);
  const shortcuts = useShell((s) => s.shortcuts);
  const tileChrome = useShell((s) => s.appearance.tileChrome);
  const covers = useShell((s) => s.coverHeights);
  const margin = clampMargin(layout.margin);
  const autohide = layout.behavior === 'autohide';
  const dockRef = useRef<HTMLDivElement>(null);
  const hide = useAutoHide(autohide, layout.position === 'top' ? 'top' : 'bottom', margin, dockRef);
  const compact = legalRequired || layout.width === 'auto';
  const ratio = clampDividerRatio(layout.dividerRatio);
  const maxWidth = clampMaxWidth(layout.maxWidth);
  const available = `calc(var(--kv-work-area-width, 100vw) - ${2 * margin}px)`;
  const dockStyle: React.CSSProperties = {
    width: compact ? 'max-content' : '100%',
    maxWidth: !compact && maxWidth > 0 ? `min(${maxWidth}px, ${available})` : available,
    marginInline: 'auto',
    [layout.position === 'top' ? 'marginTop' : 'marginBottom']: `${margin}px`,
  };
  const height = rowHeight({
    iconSize: shortcuts.iconSize,
    labelSize: shortcuts.labelSize,
    labels: shortcuts.labels,
    tileChrome,
    cover: tallestCover(covers),
  });
  const primary = layout.primaryZone === 'shortcuts' ? 'shortcuts' : 'plugins';
  const zone = (which: 'shortcuts' | 'plugins') => (which === 'shortcuts' ? <ShortcutZone key="s" /> : <PluginZone key="p" />);
  const secondary = primary === 'shortcuts' ? 'plugins' : 'shortcuts';
  let rows: ReactNode;
  if (legalRequired) {
    rows = (
      <Row fitted>
        <button type="button" className="bar-legal" data-legal-gate="" onClick={() => openSettings('legal').catch(reportFailure)}>
          <ScrollText aria-hidden="true" size={16} />
          {translate('bar.legal.accept')}
        </button>
      </Row>
    );
  } else if (layout.variant === 'rows') {
    const first = layout.position === 'top' ? primary : secondary;
    const second = first === primary ? secondary : primary;
    rows = (
      <>
        <Row>{zone(first)}</Row>
        <Row>
          {zone(second)}
          <SettingsButton />
        </Row>
      </>
    );
  } else if (layout.variant === 'solo') {
    const visible = (
      <Row key="v" fitted={compact && !overlayOpen} onAuxClick={(e) => e.button === 1 && store().setOverlayOpen(!store().overlayOpen)}>
        <div className="bar-solo-grid" data-align={primary === 'plugins' ? 'plugins' : 'shortcuts'} data-auto={compact ? '' : undefined}>
          <SoloToggle />
          {zone(primary)}
          <SettingsButton />
        </div>
      </Row>
    );
    const extra = (
      <Row key="o" hidden={!overlayOpen} capture={overlayOpen ? 'overlay' : undefined}>
        {zone(secondary)}
      </Row>
    );
    rows = layout.position === 'top' ? [visible, extra] : [extra, visible];
  } else {
    const share = `${(ratio * 100).toFixed(2)}%`;
    rows = (
      <Row>
        <div className="zone-share" data-zone-share={primary === 'shortcuts' ? 'first' : 'second'} style={compact ? undefined : { flex: `0 0 ${share}` }}>
          <ShortcutZone />
        </div>
        <Divider />
        <PluginZone />
        <SettingsButton />
      </Row>
    );
  }
  return (
    <div
      className="bar-shell"
      data-bar-position={layout.position}
      data-autohide={autohide ? (hide.revealed ? 'revealed' : 'hidden') : undefined}
      style={{ '--kv-bar-row-height': height, ...(autohide ? { '--kv-autohide-edge-gap': `${margin}px` } : {}) } as React.CSSProperties}
    >
      {autohide && hide.zones && (
        <>
          <div data-autohide-hotzone="" data-autohide-region="activation" data-input-region="" aria-hidden="true" style={zoneStyle(hide.zones.activation)} />
          <div data-autohide-gap="" data-autohide-region="edge" data-input-region="" aria-hidden="true" style={zoneStyle(hide.zones.edge)} />
        </>
      )}
      <div
        ref={dockRef}
        className="bar-dock"
        data-bar-dock=""
        data-autohide-surface={autohide ? '' : undefined}
        data-input-region={autohide ? '' : undefined}
        style={dockStyle}
      >
        {rows}
      </div>
    </div>
  );
}
