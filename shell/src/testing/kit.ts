// What the kit's tests share: a markup host as the shell builds one (an open shadow root
// holding one kv-root with its scope), filled through the sanitizer and mounted by the kit.
import { sanitizeMarkup } from '../markup/sanitizer';
import { installKitBehaviours } from '../surfaces/services';
import '../kit/controls';
import { beforeKitRemount, mountKit } from '../kit/mount';

export interface TestHost {
  host: HTMLElement;
  root: HTMLElement;
  stop: () => void;
  /** Renders new markup into the same scope, as a host's re-mount does. */
  render(html: string): HTMLElement;
}

export function mountMarkup(html: string, scope = 'weather/now/tile', pluginId = 'weather'): TestHost {
  installKitBehaviours(document);
  const host = document.createElement('div');
  host.setAttribute('data-plugin-id', pluginId);
  document.body.appendChild(host);
  const shadow = host.attachShadow({ mode: 'open' });
  const make = (markup: string) => {
    const root = document.createElement('div');
    root.className = 'kv-root';
    root.setAttribute('data-target', scope.split('/')[2] ?? 'flyout');
    root.setAttribute('data-kv-scope', scope);
    root.appendChild(sanitizeMarkup(markup));
    return root;
  };
  const state: TestHost = {
    host,
    root: make(html),
    stop: () => {},
    render(markup) {
      beforeKitRemount(state.root);
      state.stop();
      state.root = make(markup);
      shadow.replaceChildren(state.root);
      state.stop = mountKit(state.root);
      return state.root;
    },
  };
  shadow.replaceChildren(state.root);
  state.stop = mountKit(state.root);
  return state;
}
