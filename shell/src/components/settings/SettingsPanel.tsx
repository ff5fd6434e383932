// The settings window's panel, loaded on demand. Its pages arrive group by group; the panel
// already carries the window chrome, the group navigation and the close paths.
import { useEffect } from 'react';
import { X } from 'lucide-react';
import { closeSurface } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/log';
import { translate } from '../../i18n';
import { shellStore, useShell } from '../../state/store';

const GROUPS = ['bar', 'design', 'shortcuts', 'plugins', 'system', 'legal'] as const;

export function SettingsPanel({ preview = false }: { preview?: boolean }) {
  const group = useShell((s) => s.settingsGroup);
  const size = useShell((s) => s.settingsWindow);
  const top = group.split('/')[0];
  const close = () => closeSurface().catch(reportFailure);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const style = preview
    ? {
        width: `min(${size.width}px, calc(100vw - 8px))`,
        height: `min(${size.height}px, calc(100vh - 8px))`,
      }
    : undefined;
  return (
    <section
      className="settings-panel surface-flyout"
      data-preview={preview ? '' : undefined}
      role={preview ? 'dialog' : undefined}
      aria-label={translate('settings.title')}
      style={style}
    >
      <header className="settings-header">
        <span className="settings-brand-mark" aria-hidden="true" />
        <h1 className="settings-title">{translate('settings.title')}</h1>
        <button type="button" className="settings-close" aria-label={translate('settings.close')} onClick={close}>
          <X aria-hidden="true" size={16} />
        </button>
      </header>
      <div className="settings-workspace">
        <nav className="settings-nav" aria-label={translate('settings.groups')}>
          {GROUPS.map((g) => (
            <button
              key={g}
              type="button"
              className="settings-nav-item"
              aria-current={g === top ? 'page' : undefined}
              onClick={() => shellStore.getState().setSettingsGroup(g)}
            >
              {translate(`settings.group.${g}`)}
            </button>
          ))}
        </nav>
        <div className="settings-content" data-group={group}>
          <h2 className="settings-group-title">{translate(`settings.group.${top}`)}</h2>
        </div>
      </div>
    </section>
  );
}
