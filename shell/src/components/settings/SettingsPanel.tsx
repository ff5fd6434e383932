// The settings window's panel: the frame (a header that drags the window, the close button,
// resize edges and the keyboard resize control), the group navigation with its badges, the
// sidebar footer, the compact selector for narrow windows, and the content region. While
// the terms of use wait for acceptance the panel shows nothing but the legal page.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { PanelBottom, Puzzle, Rocket, ScrollText, Settings2, X, MoveDiagonal2 } from 'lucide-react';
import { closeSurface } from '../../bridge/commands';
import { hasNativeBridge } from '../../bridge/native';
import { reportFailure } from '../../diagnostics/pageLog';
import { fill, translate } from '../../i18n';
import { shellStore, useShell } from '../../state/store';
import { Block, LanguageSelect, Page, useOfferedLanguages } from './blocks';
import {
  SETTINGS_GROUPS,
  badgeCount,
  findPage,
  groupOf,
  pagesOf,
  pluginDetailId,
  pluginDetailPage,
  resolveSettingsPage,
  type BadgeSources,
  type SettingsGroup,
} from './navigation';
import { AboutPage } from './pages/AboutPage';
import { AppearancePage } from './pages/AppearancePage';
import { BehaviorPage, LayoutPage } from './pages/BarPages';
import { ColorsPage } from './pages/ColorsPage';
import { LegalPage } from './pages/LegalPage';
import { PluginDetailPage } from './pages/PluginDetailPage';
import { PluginsPage } from './pages/PluginsPage';
import { ShortcutsPage } from './pages/ShortcutsPage';
import { SystemPage } from './pages/SystemPage';
import { ThemesPage } from './pages/ThemesPage';
import { StorePage } from './store/StorePage';
import {
  RESIZE_DIRECTIONS,
  keyboardResize,
  readAppVersion,
  setWindowSize,
  startResizeDrag,
  startWindowDrag,
} from './windowOps';

const GROUP_ICONS: Record<SettingsGroup, typeof PanelBottom> = {
  bar: PanelBottom,
  shortcuts: Rocket,
  plugins: Puzzle,
  system: Settings2,
};

const openPage = (page: string) => shellStore.getState().setSettingsGroup(page);
const close = () => {
  closeSurface().catch(reportFailure);
};

interface InstalledPlugin {
  id: string;
  name: string;
  deactivated: boolean;
}

function useInstalledPlugins(): InstalledPlugin[] {
  const schemas = useShell((s) => s.pluginSchemas);
  const deactivated = useShell((s) => s.pluginsDeactivated);
  return Object.entries(schemas)
    .map(([id, entry]) => ({ id, name: entry.name || id, deactivated: deactivated.includes(id) }))
    .sort((a, b) => a.name.localeCompare(b.name));
}

function useBadgeSources(): BadgeSources {
  const updateVisible = useShell((s) => s.updateChannel === 'app' && s.updateOffer !== null);
  const communityUpdates = useShell((s) => s.communityUpdates);
  return { updateVisible, communityUpdates };
}

function UpdateDot({ entry, sources }: { entry: string; sources: BadgeSources }) {
  const count = badgeCount(entry, sources);
  if (count <= 0) return null;
  const system = entry === 'system' || entry.startsWith('system/');
  const label = system ? translate('settings.update.badge') : fill(translate('settings.store.badge'), { count });
  return <span className="settings-update-dot" role="img" aria-label={label} title={label} />;
}

function pageLabel(page: string, plugins: readonly InstalledPlugin[]): string {
  const detail = pluginDetailId(page);
  if (detail !== null) return plugins.find((p) => p.id === detail)?.name ?? detail;
  const known = findPage(page);
  return known ? translate(known.labelKey) : page;
}

function GroupNavigation({ page, plugins }: { page: string; plugins: readonly InstalledPlugin[] }) {
  const current = groupOf(page);
  const sources = useBadgeSources();
  return (
    <nav className="settings-nav" aria-label={translate('settings.groups')}>
      {SETTINGS_GROUPS.map((group) => {
        const Icon = GROUP_ICONS[group];
        const pages = pagesOf(group);
        return (
          <div key={group} className="settings-nav-group">
            <button
              type="button"
              className="settings-nav-item"
              aria-current={group === current ? 'true' : undefined}
              onClick={() => openPage(pages[0].id)}
            >
              <Icon aria-hidden="true" size={16} />
              <span className="settings-nav-label">{translate(`settings.group.${group}`)}</span>
              <UpdateDot entry={group} sources={sources} />
            </button>
            {group === current && pages.length > 1 && (
              <ul className="settings-subnav" aria-label={translate('settings.subsections')}>
                {pages.map((p) => (
                  <li key={p.id}>
                    <button
                      type="button"
                      className="settings-subnav-item"
                      aria-current={p.id === page ? 'page' : undefined}
                      onClick={() => openPage(p.id)}
                    >
                      <span className="settings-nav-label">{translate(p.labelKey)}</span>
                      <UpdateDot entry={p.id} sources={sources} />
                    </button>
                  </li>
                ))}
              </ul>
            )}
            {group === 'plugins' && current === 'plugins' && plugins.length > 0 && (
              <div className="settings-subnav-plugins">
                <h4 className="settings-subnav-heading">{translate('settings.plugins.installed')}</h4>
                <ul className="settings-subnav">
                  {plugins.map((plugin) => {
                    const id = pluginDetailPage(plugin.id);
                    return (
                      <li key={plugin.id}>
                        <button
                          type="button"
                          className="settings-subnav-item"
                          aria-current={id === page ? 'page' : undefined}
                          data-deactivated={plugin.deactivated ? '' : undefined}
                          title={plugin.deactivated ? translate('settings.plugins.status.deactivated') : undefined}
                          onClick={() => openPage(id)}
                        >
                          <span className="settings-nav-label">{plugin.name}</span>
                          {plugin.deactivated && (
                            <span className="kv-sr-only">{translate('settings.plugins.status.deactivated')}</span>
                          )}
                          <UpdateDot entry={id} sources={sources} />
                        </button>
                      </li>
                    );
                  })}
                </ul>
              </div>
            )}
          </div>
        );
      })}
    </nav>
  );
}

function CompactNavigation({ page, plugins }: { page: string; plugins: readonly InstalledPlugin[] }) {
  return (
    <select
      className="settings-compact-nav"
      aria-label={translate('settings.groups')}
      value={page}
      onChange={(event) => openPage(event.target.value)}
    >
      {SETTINGS_GROUPS.map((group) => (
        <optgroup key={group} label={translate(`settings.group.${group}`)}>
          {pagesOf(group).map((p) => (
            <option key={p.id} value={p.id}>
              {translate(p.labelKey)}
            </option>
          ))}
          {group === 'plugins' &&
            plugins.map((plugin) => (
              <option key={plugin.id} value={pluginDetailPage(plugin.id)}>
                {plugin.name}
              </option>
            ))}
        </optgroup>
      ))}
    </select>
  );
}

function SidebarFooter({ native }: { native: boolean }) {
  const [version, setVersion] = useState('dev');
  const languages = useOfferedLanguages();
  const language = useShell((s) => s.language);
  const updateVisible = useBadgeSources().updateVisible;
  useEffect(() => {
    let live = true;
    if (native) {
      readAppVersion().then((v) => {
        if (live && typeof v === 'string' && v !== '') setVersion(v);
      }, reportFailure);
    }
    return () => {
      live = false;
    };
  }, [native]);
  const tooltip = translate(updateVisible ? 'settings.update.badge' : 'settings.page.about');
  return (
    <footer className="settings-sidebar-footer">
      <span className="settings-info-logo" role="img" aria-label={translate('settings.info.logoLabel')}>
        <span aria-hidden="true">korvel</span>
      </span>
      <button
        type="button"
        className="settings-version-chip"
        title={tooltip}
        data-update={updateVisible ? '' : undefined}
        onClick={() => openPage('system/about')}
      >
        {version === 'dev' ? 'dev' : `v${version}`}
        {updateVisible && <span className="settings-update-dot" aria-hidden="true" />}
      </button>
      <LanguageSelect offered={languages} current={language} />
    </footer>
  );
}

function PageContent({ page, plugins }: { page: string; plugins: readonly InstalledPlugin[] }) {
  if (page === 'system/legal') {
    return (
      <Page title={translate('settings.page.legal')}>
        <Block title={translate('settings.group.legal')}>
          <LegalPage />
        </Block>
      </Page>
    );
  }
  if (page === 'system/about') {
    return (
      <Page title={translate('settings.page.about')}>
        <AboutPage />
      </Page>
    );
  }
  if (page === 'system/general') return <SystemPage section="general" />;
  if (page === 'system/audio') return <SystemPage section="audio" />;
  if (page === 'system/advanced') return <SystemPage section="advanced" />;
  if (page === 'bar/layout') return <LayoutPage />;
  if (page === 'bar/behavior') return <BehaviorPage />;
  if (page === 'bar/themes') return <ThemesPage />;
  if (page === 'bar/colors') return <ColorsPage />;
  if (page === 'bar/appearance') return <AppearancePage />;
  if (page === 'shortcuts') return <ShortcutsPage />;
  if (page === 'plugins') return <PluginsPage />;
  const detail = pluginDetailId(page);
  if (detail !== null) return <PluginDetailPage pluginId={detail} />;
  const storeKind = findPage(page)?.kind;
  if (storeKind) return <StorePage key={storeKind} kind={storeKind} />;
  // The other pages arrive with their own groups; until then each shows its title.
  return <Page title={pageLabel(page, plugins)} />;
}

function ResizeEdges() {
  const press = (direction: (typeof RESIZE_DIRECTIONS)[number]) => (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    startResizeDrag(direction).catch(reportFailure);
  };
  return (
    <>
      {RESIZE_DIRECTIONS.map((direction) => (
        <div
          key={direction}
          className="settings-resize-edge"
          data-direction={direction}
          aria-hidden="true"
          onMouseDown={press(direction)}
        />
      ))}
    </>
  );
}

function ResizeControl() {
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const size = keyboardResize(event.key, event.shiftKey, {
      width: window.innerWidth,
      height: window.innerHeight,
    });
    if (!size) return;
    event.preventDefault();
    setWindowSize(size).catch(reportFailure);
  };
  const label = translate('settings.resize');
  return (
    <button type="button" className="settings-resize" aria-label={label} title={label} onKeyDown={onKeyDown}>
      <MoveDiagonal2 aria-hidden="true" size={16} />
    </button>
  );
}

export function SettingsPanel({ preview = false }: { preview?: boolean }) {
  const requested = useShell((s) => s.settingsGroup);
  const legalRequired = useShell((s) => s.legalRequired);
  const size = useShell((s) => s.settingsWindow);
  const plugins = useInstalledPlugins();
  const native = !preview && hasNativeBridge();
  const closeButton = useRef<HTMLButtonElement>(null);
  const page = resolveSettingsPage(requested);

  useEffect(() => {
    closeButton.current?.focus();
    // Escape closes the window unless a handler inside the page already used the key.
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onHeaderMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (!native || event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    startWindowDrag().catch(reportFailure);
  };

  const style = preview
    ? {
        width: `min(${size.width}px, calc(100vw - 8px))`,
        height: `min(${size.height}px, calc(100vh - 8px))`,
      }
    : undefined;
  let navigation: ReactNode;
  let content: ReactNode;
  let label: string;
  if (legalRequired) {
    label = translate('settings.group.legal');
    navigation = (
      <nav className="settings-nav" aria-label={translate('settings.groups')}>
        <button type="button" className="settings-nav-item" aria-current="true">
          <ScrollText aria-hidden="true" size={16} />
          <span className="settings-nav-label">{label}</span>
        </button>
      </nav>
    );
    content = (
      <Page title={label}>
        <LegalPage />
      </Page>
    );
  } else {
    label = pageLabel(page, plugins);
    navigation = (
      <>
        <GroupNavigation page={page} plugins={plugins} />
        <SidebarFooter native={native} />
      </>
    );
    content = <PageContent page={page} plugins={plugins} />;
  }

  return (
    <section
      className="settings-panel surface-flyout"
      data-preview={preview ? '' : undefined}
      data-terms-only={legalRequired ? '' : undefined}
      data-capture="settings"
      role="dialog"
      aria-labelledby="settings-title"
      style={style}
      onClick={(event) => event.stopPropagation()}
    >
      {native && <ResizeEdges />}
      <header className="settings-header" data-drag={native ? '' : undefined} onMouseDown={onHeaderMouseDown}>
        <span className="settings-brand-mark" aria-hidden="true">
          k
        </span>
        <h1 id="settings-title" className="settings-title">
          {translate('settings.title')}
        </h1>
        {native && <ResizeControl />}
        <button
          ref={closeButton}
          type="button"
          className="settings-close"
          aria-label={translate('settings.close')}
          title={translate('settings.close')}
          onClick={close}
        >
          <X aria-hidden="true" size={16} />
        </button>
      </header>
      <div className="settings-workspace">
        <aside className="settings-sidebar">{navigation}</aside>
        <div className="settings-main">
          {!legalRequired && <CompactNavigation page={page} plugins={plugins} />}
          <div key={legalRequired ? 'legal' : page} className="settings-content" role="region" tabIndex={-1} aria-label={label}>
            {content}
          </div>
        </div>
      </div>
    </section>
  );
}
