// The plugin markup host: the one element that shows a plugin's HTML. It cleans the text with
// the sanitizer into an open shadow root with the kit stylesheet, starts the kit behaviours,
// keeps what the user typed across re-renders (fields), holds renders back while a range
// control is being dragged or a pointer is pressed on the content (holds), reports authoring
// problems to the plugin's log and turns clicks and submits on `data-action` elements into
// `plugin_action` (actions).
import { type MarkupReport, sanitizeRender } from '../../markup/sanitizer';
import { inertDocumentFor } from '../../markup/inert';
import { pluginAssetRule, pluginEmbedRule } from '../../markup/rules';
import { renderKey } from '../../state/keys';
import { beforeKitRemount, beforeKitUpdate, dropKitScope, mountKit, updateKit } from '../../kit/mount';
import { attachKitStylesheet, kitClassNames } from '../../kit/stylesheet';
import { createActions } from './actions';
import { isFormControl, restoreFields, snapshotFields } from './fields';
import { flyoutWidthOf } from './flyoutWidth';
import { createHolds, rangeFrom } from './holds';
import { type HostWarning, hostWarnings } from './lints';
import { type Links, linkTrees, planMorph } from './morph';
import { createRefusals } from './refusals';
import { findings, showingRenders, startOf, takeCheckRequest } from './shownRenders';
import type { HostInputs, HostServices, HostTarget } from './types';

export type { ActionRequest, HostInputs, HostServices, HostTarget } from './types';
export { DEFAULT_FLYOUT_WIDTH } from './flyoutWidth';
export { checkRequested, pluginStarting, unchangedRenderArrived } from './shownRenders';

export interface MarkupHost {
  mount(inputs: HostInputs): void;
  unmount(): void;
  /** The content root currently shown (tests and the capture responder read it). */
  root(): HTMLElement | null;
}

export function createMarkupHost(element: HTMLElement, services: HostServices): MarkupHost {
  const doc = element.ownerDocument;
  const setTimer = services.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = services.clearTimer ?? ((t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>));
  let shadow: ShadowRoot | null = null;
  let current: HTMLElement | null = null;
  let scope: string | null = null;
  let inputs: HostInputs | null = null;
  let shownHtml: string | null = null;
  let firstHtml: string | null = null;
  let stopKit: () => void = () => {};
  // The shown render's tree as the sanitizer left it, and which mounted node each of its
  // nodes stands for: the next render is compared with it and changes only what differs.
  let shownTree: HTMLElement | null = null;
  let shownLinks: Links | null = null;
  let coverKey: string | null = null;
  // Which start of the plugin the shown markup was last checked for.
  let checkedStart = 0;
  const listeners = new AbortController();

  const holds = createHolds({
    doc,
    setTimer,
    clearTimer,
    current: () => current,
    resume: () => {
      if (!holds.holding() && inputs) render(inputs);
    },
  });
  const refusals = createRefusals(doc, () => shadow);
  const actions = createActions({
    element,
    services,
    inputs: () => inputs,
    current: () => current,
    accept: (controls) => refusals.accept(controls),
  });
  // The markup last checked, and the writes of every finding reported so far.
  let checkedHtml: string | null = null;
  let reported: Promise<unknown> = Promise.resolve();
  let sending: unknown[] | null = null;
  const warn = (pluginId: string, warning: HostWarning) => {
    const sent = services.warn(pluginId, warning);
    sending?.push(sent);
  };
  // Confirms the shown tile render when a tool waits for its check, once what was found in
  // it, in this render or an earlier one, is written.
  const confirmAsked = () => {
    if (!inputs || (inputs.target ?? 'flyout') !== 'tile' || checkedHtml !== inputs.html || !services.checked) return;
    const { pluginId, tileId } = inputs;
    const generation = takeCheckRequest(pluginId, tileId);
    if (generation === undefined) return;
    void reported.then(() => services.checked?.(pluginId, tileId, generation));
  };
  const listAs = showingRenders(() => {
    if (!inputs) return;
    if (startOf(inputs.pluginId) === checkedStart) {
      confirmAsked();
      return;
    }
    if (holds.holding() && shownHtml !== null) return;
    render(inputs);
  });

  // The cover height is read once the mounting task's own work is done, in a microtask:
  // reading it at once would lay the page out again for every host that mounts in the same
  // task, and the bar's geometry report reads the layout in that same checkpoint anyway. Not
  // in an animation frame: a frame callback after every render puts the web view on its
  // display's frame clock, which then ticks on for frames after each render.
  let coverQueued = false;
  function scheduleCover(): void {
    if (coverQueued) return;
    coverQueued = true;
    queueMicrotask(() => {
      coverQueued = false;
      if (current && coverKey && services.coverHeight) services.coverHeight(coverKey, current.scrollHeight);
    });
  }

  function render(next: HostInputs): void {
    const sent: unknown[] = [];
    sending = sent;
    try {
      mountRender(next);
    } finally {
      sending = null;
      reported = Promise.allSettled([reported, ...sent]);
    }
    confirmAsked();
  }

  function mountRender(next: HostInputs): void {
    const target = next.target ?? 'flyout';
    let html = holds.holding() && shownHtml !== null ? shownHtml : next.html;
    if (services.keepFirstText?.()) {
      firstHtml ??= html;
      html = firstHtml;
    }
    checkedHtml = html;
    shadow ??= element.attachShadow({ mode: 'open' });
    const fields = snapshotFields(current, shadow);
    const nextScope = `${renderKey(next.pluginId, next.tileId, target)}${next.memoryScope ? `/${next.memoryScope}` : ''}`;

    const root = doc.createElement('div');
    root.className = 'kv-root';
    // A group of its own, so that screen readers reach the markup's texts: the web view
    // leaves out plain text below a focusable, labelled tile when no element holds it.
    root.setAttribute('role', 'group');
    root.setAttribute('data-target', target);
    root.setAttribute('data-kv-scope', nextScope);
    for (const [name, value] of Object.entries(next.style ?? {})) root.style.setProperty(name, value);
    const reports: MarkupReport[] = [];
    const sanitized = sanitizeRender(html, {
      asset: pluginAssetRule(services.dataRoot(), next.pluginId),
      embed: next.allowEmbeds ? pluginEmbedRule(services.embedRoot()) : null,
      report: (r) => reports.push(r),
      doc,
    });
    const refusalKey = renderKey(next.pluginId, next.tileId, target);
    if ('refused' in sanitized) {
      // Past the bounds nothing of the render is mounted: what is shown stays.
      refuse(next, target, refusalKey, sanitized.bound, sanitized.refused);
      return;
    }
    findings.fresh(refusalKey, 'refused', []);
    root.appendChild(sanitized.fragment);
    const width = flyoutWidthOf(root, target, (r) => reports.push(r));
    services.flyoutWidth?.(width);
    checkedStart = startOf(next.pluginId);
    for (const warning of hostWarnings(
      { root, pluginId: next.pluginId, tileId: next.tileId, target, reports, knownClasses: kitClassNames() },
      findings,
    )) {
      warn(next.pluginId, warning);
    }

    // A held range value or a hovered range moved into the new content need the whole
    // content mounted anew; so does a change the kit cannot take in place.
    const plan =
      current && shownTree && shownLinks && scope === nextScope && !holds.carrying()
        ? planMorph(shownTree, root, current, shownLinks)
        : null;
    if (plan && current) {
      beforeKitUpdate(current, plan.removed, plan.retitled);
      const { added, redrawn, links } = plan.apply();
      restoreFields(current, fields, true, shadow);
      updateKit(current, { added, removed: plan.removed, retitled: plan.retitled, redrawn });
      shownTree = root;
      shownLinks = links;
      finish(next, target, html);
      return;
    }
    // The shown tree is only compared with, never shown: it stays in the inert document.
    const tree = inertDocumentFor(doc).importNode(root, true);
    shownLinks = linkTrees(tree, root);
    shownTree = tree;

    // The kept control is not the one the shown tree describes.
    if (holds.carryInto(root)) shownTree = null;

    stopKit();
    if (current && scope === nextScope) beforeKitRemount(current);
    if (scope !== null && scope !== nextScope) dropKitScope(scope);
    shadow.replaceChildren(root);
    attachKitStylesheet(shadow);
    restoreFields(root, fields, false, shadow);
    refusals.carryInto(root);
    stopKit = mountKit(root, { clocks: services.clocks?.() ?? true });
    current = root;
    scope = nextScope;
    finish(next, target, html);
  }

  // A refusal is told once per host key and bound until a render is mounted again.
  function refuse(next: HostInputs, target: HostTarget, key: string, bound: string, report: MarkupReport): void {
    if (findings.fresh(key, 'refused', [bound]).length === 0) return;
    warn(next.pluginId, {
      message: `markup refused for "${next.tileId}" (${target}): ${report.reason}`,
      fields: { tileId: next.tileId, target, refused: [report] },
    });
  }

  function finish(next: HostInputs, target: HostTarget, html: string): void {
    shownHtml = html;
    element.setAttribute('data-plugin-id', next.pluginId);
    element.setAttribute('data-plugin-tile', next.tileId);
    if (next.tileKey) element.setAttribute('data-tile-id', next.tileKey);
    else element.removeAttribute('data-tile-id');
    element.setAttribute('data-tile-scale', next.tileScale ?? 'm');
    if (target === 'tile' && next.tileKey && services.coverHeight) {
      coverKey = next.tileKey;
      scheduleCover();
    }
  }

  function onChange(event: Event): void {
    const control = rangeFrom(event);
    if (!control || !current) return;
    event.stopPropagation();
    holds.rangeChanged(control);
    actions.send(control.getAttribute('data-action')!, control.value);
  }

  function bind(target: ShadowRoot): void {
    const signal = listeners.signal;
    element.addEventListener('click', actions.onClick, { signal });
    element.addEventListener('auxclick', actions.onAuxClick, { signal });
    target.addEventListener('submit', actions.onSubmit as EventListener, { capture: true, signal });
    target.addEventListener('change', onChange, { signal });
    // The browser's own check of a submitted form names each refused control; editing one
    // takes its refusal back once it accepts its value.
    target.addEventListener(
      'invalid',
      (event) => {
        if (event.target instanceof Element && isFormControl(event.target)) refusals.mark(event.target);
      },
      { capture: true, signal },
    );
    for (const type of ['input', 'change']) {
      target.addEventListener(
        type,
        () => {
          if (refusals.any()) refusals.show();
        },
        { signal },
      );
    }
    holds.listen(target, signal);
  }

  return {
    mount(next) {
      const first = shadow === null;
      inputs = next;
      listAs(renderKey(next.pluginId, next.tileId, next.target ?? 'flyout'));
      if (holds.holding() && shownHtml !== null) return;
      render(next);
      if (first && shadow) bind(shadow);
    },
    unmount() {
      holds.stop();
      listeners.abort();
      stopKit();
      stopKit = () => {};
      if (scope !== null) dropKitScope(scope);
      shownTree = null;
      shownLinks = null;
      if (coverKey && services.coverHeight) services.coverHeight(coverKey, null);
      coverKey = null;
      scope = null;
      inputs = null;
      listAs(null);
    },
    root: () => current,
  };
}
