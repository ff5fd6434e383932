// What the three design pages share: the theme list (read on mount and whenever the theme
// or the layout changes) and the miniature of a theme's bar.
import { useEffect, useState, type CSSProperties } from 'react';
import { invokeCommand } from '../../../bridge/commands';
import { reportFailure } from '../../../diagnostics/pageLog';
import { translate } from '../../../i18n';
import { useShell } from '../../../state/store';
import type { LayoutConfig } from '../../../state/types';
import type { ColorRole, ThemeInfo } from '../model/design';
import { useRequestCounter } from '../pageHooks';

/** The theme list, its replacement, and whether a list has arrived yet. */
export function useThemeList(): [ThemeInfo[], (themes: ThemeInfo[]) => void, boolean] {
  const [themes, setThemes] = useState<ThemeInfo[]>([]);
  const [loaded, setLoaded] = useState(false);
  const theme = useShell((s) => s.theme);
  const layout = useShell((s) => s.layout);
  const counter = useRequestCounter();
  useEffect(() => {
    const ticket = counter.next();
    invokeCommand<ThemeInfo[], 'list_themes'>('list_themes').then((list) => {
      if (counter.isLatest(ticket) && Array.isArray(list)) {
        setThemes(list);
        setLoaded(true);
      }
    }, reportFailure);
  }, [theme, layout, counter]);
  useEffect(
    () => () => {
      counter.next();
    },
    [counter],
  );
  const replace = (list: ThemeInfo[]) => {
    counter.next();
    if (Array.isArray(list)) {
      setThemes(list);
      setLoaded(true);
    }
  };
  return [themes, replace, loaded];
}

const DEFAULT_LAYOUT: LayoutConfig = {
  monitor: null,
  position: 'bottom',
  variant: 'split',
  dividerRatio: 0.5,
  primaryZone: 'plugins',
  width: 'auto',
  margin: 10,
  maxWidth: 0,
  behavior: 'reserve',
  yieldToFullscreen: true,
};

function Zone({ kind, toggle = false }: { kind: 'shortcuts' | 'plugins'; toggle?: boolean }) {
  return (
    <span className="settings-mini-zone" data-zone={kind}>
      {kind === 'shortcuts' ? (
        <>
          <span className="settings-mini-icon" />
          <span className="settings-mini-icon" />
          <span className="settings-mini-icon" />
        </>
      ) : (
        <>
          <span className="settings-mini-tile">09:41</span>
          <span className="settings-mini-tile">21°</span>
        </>
      )}
      {toggle && <span className="settings-mini-toggle">⇄</span>}
    </span>
  );
}

/** The order of the two rows of a "rows" bar. */
export function rowsOrder(layout: Pick<LayoutConfig, 'primaryZone' | 'position'>): ['plugins' | 'shortcuts', 'plugins' | 'shortcuts'] {
  const pluginsFirst =
    (layout.primaryZone === 'plugins' && layout.position === 'top') ||
    (layout.primaryZone === 'shortcuts' && layout.position === 'bottom');
  return pluginsFirst ? ['plugins', 'shortcuts'] : ['shortcuts', 'plugins'];
}

/** The bar's width in the miniature, in percent of its desktop. */
export function miniatureWidth(layout: Pick<LayoutConfig, 'width' | 'maxWidth'>): number {
  if (layout.width === 'auto') return 82;
  return Math.min(layout.maxWidth || 1440, 1440) / 14.4;
}

export function ThemeMiniature({ theme }: { theme: ThemeInfo }) {
  const layout: LayoutConfig = { ...DEFAULT_LAYOUT, ...(theme.preview?.layout ?? {}) };
  const appearance = theme.preview?.appearance ?? {};
  const style: Record<string, string> = { ...(appearance.tokens ?? {}) };
  style['--settings-mini-width'] = `${miniatureWidth(layout)}%`;
  style['--settings-mini-margin'] = `${Math.round(layout.margin * 0.3 * 10) / 10}px`;
  style['--settings-mini-split'] = `${layout.dividerRatio * 100}%`;
  let bars: ('shortcuts' | 'plugins' | 'split' | 'solo')[];
  if (layout.variant === 'rows') bars = rowsOrder(layout);
  else bars = [layout.variant === 'solo' ? 'solo' : 'split'];
  const widthText =
    layout.width === 'full' && layout.maxWidth > 0
      ? `${layout.maxWidth}px`
      : translate(`settings.themes.preview.width.${layout.width}`);
  return (
    <div className="settings-mini">
      <div
        className="settings-mini-desktop"
        style={style as CSSProperties}
        data-position={layout.position}
        data-bar-chrome={appearance.barChrome ?? 'card'}
        data-tile-chrome={appearance.tileChrome ?? 'card'}
        aria-hidden="true"
      >
        <span className="settings-mini-window" />
        <span className="settings-mini-bars">
          {bars.map((bar, i) => (
            <span key={i} className="settings-mini-bar">
              {bar === 'split' && (
                <>
                  <Zone kind="shortcuts" />
                  <Zone kind="plugins" />
                </>
              )}
              {bar === 'solo' && <Zone kind={layout.primaryZone} toggle />}
              {(bar === 'shortcuts' || bar === 'plugins') && <Zone kind={bar} />}
            </span>
          ))}
        </span>
        {layout.behavior === 'autohide' && <span className="settings-mini-edge" />}
      </div>
      <span className="settings-mini-facts">
        {translate(`settings.pos.${layout.position}`)} · {widthText} · {translate(`settings.variant.${layout.variant}`)} ·{' '}
        <span title={translate(`settings.themes.preview.${layout.behavior}`)}>
          {translate(`settings.behavior.${layout.behavior}`)}
        </span>
      </span>
    </div>
  );
}

const SWATCH_LABELS: Record<ColorRole, string> = {
  accent: 'settings.colors.accent',
  accent2: 'settings.colors.accent2',
  surface: 'settings.colors.surface',
  text: 'settings.colors.text',
};

/** The four colours of a theme, each labelled with its role and value. */
export function ThemeSwatches({ colors }: { colors: ThemeInfo['colors'] | undefined }) {
  return (
    <span className="settings-swatches">
      {(Object.keys(SWATCH_LABELS) as ColorRole[]).map((role) => {
        const color = colors?.[role] ?? '';
        const label = `${translate(SWATCH_LABELS[role])}: ${color}`;
        return (
          <span
            key={role}
            className="settings-color"
            role="img"
            aria-label={label}
            title={label}
            style={{ background: color || undefined }}
          />
        );
      })}
    </span>
  );
}
