// The entry module of every window and of the browser preview.
// First, so that React's scheduler finds it when it loads.
import './shell/immediate';
import { createRoot } from 'react-dom/client';
import './styles/shell.css';
import { providePreviewFixture } from './bridge/commands';
import { hasNativeBridge } from './bridge/native';
import { installErrorHooks, reportFailure } from './diagnostics/pageLog';
import { bootSurface, createShellPage, resolveRole } from './shell/boot';
import { checkWebviewFeatures } from './shell/features';
import { ShellRoot } from './shell/ShellRoot';
import { viewLoader } from './shell/viewLoader';
import { preloadViewsOf } from './shell/windowViews';
import './kit';
import { installKitBehaviours } from './surfaces/services';
import { defaultThemeTokens, type ThemeEngine } from './theme/tokens';

// Web views without module preload links get the preloads fetched by hand, once per link.
function preloadModules(): void {
  const link = document.createElement('link');
  if (link.relList?.supports?.('modulepreload')) return;
  const done = new WeakSet<Element>();
  const fetchLink = (el: HTMLLinkElement) => {
    if (done.has(el) || el.rel !== 'modulepreload') return;
    done.add(el);
    const credentials =
      el.crossOrigin === 'use-credentials' ? 'include' : el.crossOrigin === 'anonymous' ? 'omit' : 'same-origin';
    fetch(el.href, {
      integrity: el.integrity || undefined,
      referrerPolicy: (el.referrerPolicy || undefined) as ReferrerPolicy | undefined,
      credentials,
    }).catch(() => {});
  };
  document.querySelectorAll<HTMLLinkElement>('link[rel="modulepreload"]').forEach(fetchLink);
  new MutationObserver((records) => {
    for (const record of records) {
      record.addedNodes.forEach((node) => {
        if (node instanceof HTMLLinkElement) fetchLink(node);
      });
    }
  }).observe(document, { childList: true, subtree: true });
}

// Without the native bridge (the browser preview) the fixture answers the page's commands; its
// module loads at the first such command.
providePreviewFixture(() => import('./preview/fixture'));
preloadModules();
const page = createShellPage();
page.theme.applyThemeTokens(defaultThemeTokens);
installKitBehaviours(document);
const role = resolveRole();
// A window mounts only once its first state is loaded; the module of a view loaded on demand
// (the settings pages, the overlay's views, the notification stack) loads meanwhile.
preloadViewsOf(role);
// The browser preview's root, a module of its own like the other windows' views.
const preview = viewLoader<{ theme: ThemeEngine }>(() => import('./preview/PreviewShell').then((m) => m.PreviewShell));
if (role === 'browser') preview.preload();
const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('missing #root element in index.html');

let settleMounted: () => void = () => {};
const mounted = new Promise<void>((resolve) => {
  settleMounted = resolve;
});
createRoot(rootElement).render(<ShellRoot role={role} theme={page.theme} onMounted={settleMounted} preview={preview.View} />);

if (hasNativeBridge() && role !== 'browser') {
  installErrorHooks(window);
  checkWebviewFeatures();
  bootSurface(page, role, mounted).catch(reportFailure);
}
