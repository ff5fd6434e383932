// The bar: the shortcut zone, the plugin zone and the settings button. Plugin markup is
// shown as plain text until the sanitising markup host takes over the tiles.
import { Settings } from 'lucide-react';
import { invokeCommand, openSettings, toggleSettings } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { translate } from '../../i18n';
import { shortcutLabel } from '../../state/clamps';
import { useShell } from '../../state/store';
import { orderedTiles, type TileDescriptor } from './tiles';

export function plainText(html: string): string {
  if (typeof DOMParser === 'undefined') return '';
  return (new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '').trim();
}

function PluginTile({ tile }: { tile: TileDescriptor }) {
  const html = useShell((s) => s.pluginUi[`${tile.pluginId}/${tile.tile.id}/tile`]);
  const status = useShell((s) => s.pluginStatus[tile.pluginId]?.status);
  const runtime = useShell((s) => s.runtimeStatus?.state);
  const chrome = useShell((s) => s.appearance.tileChrome);
  let body: string;
  if (status === 'failed') body = translate('plugin.failed');
  else if (html !== undefined) body = plainText(html);
  else if (runtime !== undefined && runtime !== 'ready') body = translate('plugin.waitingRuntime');
  else body = translate('plugin.loading');
  return (
    <div className="plugin-tile surface-tile" data-tile-chrome={chrome} data-tile-key={tile.id} title={tile.meta.name}>
      <span className="plugin-tile-name">{tile.meta.name}</span>
      <span className="plugin-tile-body">{body}</span>
    </div>
  );
}

function ShortcutZone() {
  const shortcuts = useShell((s) => s.shortcuts);
  const align = useShell((s) => s.appearance.shortcutAlign);
  return (
    <div className="zone zone-shortcuts" data-shortcut-zone="" data-zone-align={align}>
      {shortcuts.pinned.length === 0 ? (
        <span className="zone-empty">{translate('shortcuts.empty')}</span>
      ) : (
        shortcuts.pinned.map((pin, index) => {
          const entry = shortcuts.entries[index];
          if (pin.separator) return <span key={pin.id ?? index} className="shortcut-separator" />;
          const label = shortcutLabel(pin, entry, translate);
          const icon = Array.isArray(pin.icons) ? pin.icons[0] : undefined;
          return (
            <button
              key={pin.id ?? index}
              type="button"
              className="shortcut-tile"
              data-kv-tooltip={label}
              aria-label={label}
              onClick={() => invokeCommand('launch_shortcut', { id: entry?.id ?? pin.id }).catch(reportFailure)}
            >
              {icon ? (
                <img className="shortcut-icon" src={icon} alt="" />
              ) : (
                <span className="shortcut-icon shortcut-initial">{label.charAt(0).toUpperCase()}</span>
              )}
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
  const all = orderedTiles(tiles, order);
  const shown = all.filter((t) => !hidden.includes(t.id));
  return (
    <div className="zone zone-plugins" data-plugin-zone="" data-zone-align={align}>
      {all.length > 0 && shown.length === 0 && <span className="zone-empty">{translate('plugins.empty')}</span>}
      {shown.map((tile) => (
        <PluginTile key={tile.id} tile={tile} />
      ))}
    </div>
  );
}

export function BarView() {
  const layout = useShell((s) => s.layout);
  const chrome = useShell((s) => s.appearance.barChrome);
  const legalRequired = useShell((s) => s.legalRequired);
  const zones =
    layout.primaryZone === 'shortcuts'
      ? [<ShortcutZone key="s" />, <PluginZone key="p" />]
      : [<PluginZone key="p" />, <ShortcutZone key="s" />];
  return (
    <div className="bar-shell" data-bar-position={layout.position}>
      <nav className="surface-bar bar" data-bar-chrome={chrome} data-kv-bar="" aria-label="korvel">
        {legalRequired ? (
          <button type="button" className="bar-legal" onClick={() => openSettings('legal').catch(reportFailure)}>
            {translate('bar.legal.accept')}
          </button>
        ) : (
          <>
            {zones[0]}
            <span className="zone-divider" role="separator" aria-label={translate('bar.divider')} />
            {zones[1]}
          </>
        )}
        <button
          type="button"
          className="bar-settings-button surface-tile"
          aria-label={translate('menu.bar.settings')}
          data-kv-tooltip={translate('menu.bar.settings')}
          onClick={() => toggleSettings().catch(reportFailure)}
        >
          <Settings aria-hidden="true" size={18} strokeWidth={1.75} />
        </button>
      </nav>
    </div>
  );
}
