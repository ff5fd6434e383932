// The plugin markup host: the one element that shows a plugin's HTML. It cleans the text with
// the sanitizer into an open shadow root with the kit stylesheet, starts the kit behaviours,
// keeps what the user typed across re-renders, holds renders back while a range control is
// being dragged or a pointer is pressed on the content, reports authoring problems to the
// plugin's log and turns clicks and submits on `data-action` elements into `plugin_action`.
import { type MarkupReport, sanitizeRender } from '../../markup/sanitizer';
import { inertDocumentFor } from '../../markup/inert';
import { pluginAssetRule, pluginEmbedRule } from '../../markup/rules';
import { renderKey } from '../../state/keys';
import { beforeKitRemount, beforeKitUpdate, dropKitScope, KIT_INTERACTIVE_SELECTORS, mountKit, updateKit } from '../../kit/mount';
import { attachKitStylesheet, kitClassNames } from '../../kit/stylesheet';
import { runInitHooks } from '../../kit/core';
import { translate } from '../../i18n';
import { FindingMemory, hostWarnings, type HostWarning } from './lints';
import { type Links, linkTrees, planMorph } from './morph';

export type HostTarget = 'tile' | 'flyout' | 'popup';

export const DEFAULT_FLYOUT_WIDTH = '21.25rem';
export const WIDE_FLYOUT_WIDTH = '42.5rem';
export const RANGE_HOLD_MS = 5000;

const FLYOUT_WIDTH_ADVICE =
  'Use data-kv-flyout-width="wide" or a whole CSS-pixel count from 1 to 16384 on the single outer element of ' +
  'flyout/hover HTML. Invalid or ambiguous requests use the default width.';

const HOLD_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);
const INTERACTIVE = [
  '[popovertarget]',
  '[commandfor]',
  'summary',
  'select',
  'option',
  'textarea',
  'label',
  'input',
  ...KIT_INTERACTIVE_SELECTORS,
].join(', ');

export interface HostInputs {
  pluginId: string;
  tileId: string;
  html: string;
  target?: HostTarget;
  tileKey?: string;
  tileScale?: string;
  allowEmbeds?: boolean;
  memoryScope?: string;
  popupInstanceId?: string;
  /** Extra custom properties on the root (a tile's accent). */
  style?: Record<string, string>;
}

export interface ActionRequest {
  pluginId: string;
  tileId: string;
  action: string;
  value?: unknown;
  popupInstanceId?: string;
}

/** What a host needs from its page; the bar, overlay and notifications pass the real commands. */
export interface HostServices {
  action(request: ActionRequest): void;
  openUrl(url: string): void;
  /** Writes a finding to the plugin's log; a promise it returns settles once it is written. */
  warn(pluginId: string, warning: HostWarning): unknown;
  /** Confirms that a tile render a tool waits for is checked and its findings written. */
  checked?(pluginId: string, tileId: string, generation: number): void;
  dataRoot(): string;
  embedRoot(): string;
  /** Receives the width the content asks for (flyout host only). */
  flyoutWidth?(width: string): void;
  /** A tile's cover height, null when the tile host goes. */
  coverHeight?(tileKey: string, height: number | null): void;
  /** False in the diagnostic mode without clocks. */
  clocks?(): boolean;
  /** True in the diagnostic mode that keeps a host's first text. */
  keepFirstText?(): boolean;
  now?(): number;
  setTimer?(run: () => void, ms: number): unknown;
  clearTimer?(timer: unknown): void;
}

interface FieldState {
  values: Map<string, string>;
  focused: { field: string; radioValue?: string } | null;
}

interface PendingRange {
  identity: string;
  value: string;
  timer: unknown;
}

const memory = new FindingMemory();

// Each start of a plugin reports its own findings: the start forgets what its hosts reported,
// and a host whose next render brings the markup it already shows checks that markup again.
const startCount = new Map<string, number>();
const shownRenders = new Map<string, Set<() => void>>();
// The tile renders a tool waits for the check of (render key → the render's number): the
// host that shows one confirms it once its findings are written.
const checkRequests = new Map<string, number>();

/** The bar took a tile render whose check a tool waits for. */
export function checkRequested(pluginId: string, tileId: string, generation: number): void {
  checkRequests.set(renderKey(pluginId, tileId, 'tile'), generation);
}

/** A plugin is starting: what its hosts reported is forgotten, and each reports again. */
export function pluginStarting(pluginId: string): void {
  memory.forgetPlugin(pluginId);
  startCount.set(pluginId, (startCount.get(pluginId) ?? 0) + 1);
}

/**
 * A render arrived whose markup is the one its hosts already show (nothing re-mounts them):
 * those hosts that have not checked their markup since the plugin's latest start do so now.
 */
export function unchangedRenderArrived(pluginId: string, tileId: string, target: string): void {
  for (const recheck of shownRenders.get(renderKey(pluginId, tileId, target)) ?? []) recheck();
}

function isField(element: Element): element is HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement {
  const tag = element.localName;
  return (tag === 'input' || tag === 'select' || tag === 'textarea') && (element.getAttribute('data-field') ?? '') !== '';
}

type FormControl = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

function isFormControl(element: Element): element is FormControl {
  return element.localName === 'input' || element.localName === 'select' || element.localName === 'textarea';
}

/** What names a control to the user: its label, its accessible name, else its field name. */
function controlName(control: FormControl): string {
  const label = control.labels?.[0]?.textContent?.trim();
  return label || control.getAttribute('aria-label')?.trim() || control.getAttribute('data-field') || control.name || '';
}

function fieldValue(field: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement): string | null {
  if (field instanceof HTMLInputElement && field.type === 'checkbox') return field.checked ? 'true' : 'false';
  if (field instanceof HTMLInputElement && field.type === 'radio') return field.checked ? field.value : null;
  return field.value;
}

/** Field name → value of every field in a root, as actions and re-renders see them. */
export function readFields(root: ParentNode): Map<string, string> {
  const values = new Map<string, string>();
  for (const element of root.querySelectorAll('input, select, textarea')) {
    if (!isField(element)) continue;
    const value = fieldValue(element);
    if (value !== null) values.set(element.getAttribute('data-field')!, value);
  }
  return values;
}

function hasExplicitDefault(field: Element, root: ParentNode): boolean {
  if (field instanceof HTMLSelectElement) return [...field.options].some((o) => o.hasAttribute('selected'));
  if (field instanceof HTMLTextAreaElement) return (field.textContent ?? '') !== '';
  if (field instanceof HTMLInputElement) {
    if (field.type === 'checkbox') return field.hasAttribute('checked');
    if (field.type === 'radio') {
      const name = field.getAttribute('data-field');
      return [...root.querySelectorAll('input[type="radio"]')].some(
        (r) => r.getAttribute('data-field') === name && r.hasAttribute('checked'),
      );
    }
    return field.hasAttribute('value');
  }
  return false;
}

/** Puts a field back to what its markup sets, as a newly made field shows it. */
function showDefault(field: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement): void {
  if (field instanceof HTMLSelectElement) {
    for (const option of field.options) if (option.selected !== option.defaultSelected) option.selected = option.defaultSelected;
  } else if (field instanceof HTMLInputElement && (field.type === 'checkbox' || field.type === 'radio')) {
    if (field.checked !== field.defaultChecked) field.checked = field.defaultChecked;
  } else if (field.value !== field.defaultValue) field.value = field.defaultValue;
}

function rangeIdentity(control: Element, root: ParentNode): string {
  const action = control.getAttribute('data-action') ?? '';
  const field = control.getAttribute('data-field') ?? '';
  const same = [...root.querySelectorAll('input[type="range"][data-action]')].filter(
    (c) => (c.getAttribute('data-action') ?? '') === action && (c.getAttribute('data-field') ?? '') === field,
  );
  return `${action}\u0000${field}\u0000${same.indexOf(control)}`;
}

function isActionRange(element: Element | null): element is HTMLInputElement {
  return element instanceof HTMLInputElement && element.type === 'range' && element.hasAttribute('data-action');
}

/** The width a flyout's content asks for; removes and reports every unusable request. */
export function flyoutWidthOf(root: Element, target: HostTarget, report: (r: MarkupReport) => void): string {
  const requests = [...root.querySelectorAll('[data-kv-flyout-width]')];
  if (requests.length === 0) return DEFAULT_FLYOUT_WIDTH;
  if (target === 'flyout' && requests.length === 1) {
    const only = requests[0];
    const alone =
      only.parentElement === root &&
      root.children.length === 1 &&
      [...root.childNodes].every((n) => n === only || n.nodeType !== 3 || (n.nodeValue ?? '').trim() === '');
    const value = only.getAttribute('data-kv-flyout-width') ?? '';
    if (alone && value === 'wide') return WIDE_FLYOUT_WIDTH;
    if (alone && /^[0-9]+$/.test(value) && Number(value) >= 1 && Number(value) <= 16384) return `${Number(value)}px`;
  }
  for (const element of requests) {
    element.removeAttribute('data-kv-flyout-width');
    report({ what: `${element.localName}[data-kv-flyout-width]`, reason: FLYOUT_WIDTH_ADVICE });
  }
  return DEFAULT_FLYOUT_WIDTH;
}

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
  // Which start of the plugin the shown markup was last checked for, and where this host is
  // listed as showing a render.
  let checkedStart = 0;
  let listedAs: string | null = null;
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
    if (!inputs || (inputs.target ?? 'flyout') !== 'tile' || checkedHtml !== inputs.html) return;
    const key = renderKey(inputs.pluginId, inputs.tileId, 'tile');
    const generation = checkRequests.get(key);
    if (generation === undefined || !services.checked) return;
    checkRequests.delete(key);
    const { pluginId, tileId } = inputs;
    void reported.then(() => services.checked?.(pluginId, tileId, generation));
  };
  const recheck = () => {
    if (!inputs) return;
    if ((startCount.get(inputs.pluginId) ?? 0) === checkedStart) {
      confirmAsked();
      return;
    }
    if (holding() && shownHtml !== null) return;
    render(inputs);
  };
  const listAs = (key: string | null) => {
    if (key === listedAs) return;
    if (listedAs !== null) {
      const set = shownRenders.get(listedAs);
      set?.delete(recheck);
      if (set?.size === 0) shownRenders.delete(listedAs);
    }
    listedAs = key;
    if (key === null) return;
    const set = shownRenders.get(key) ?? new Set();
    set.add(recheck);
    shownRenders.set(key, set);
  };
  // A range hold: while a pointer or key is down on an action range, renders wait.
  let pointerHold = false;
  let keyHold = false;
  // A press hold: while a pointer is pressed anywhere else in the content, renders wait too,
  // until the release's click has gone out. The web view sends no click at all when the
  // pressed element was replaced before the release, so a tile that re-renders often would
  // lose clicks.
  let pressHold = false;
  let pressRelease: unknown = null;
  let pendingRange: PendingRange | null = null;
  let hoveredRange: Element | null = null;
  const listeners = new AbortController();

  const holding = () => pointerHold || keyHold || pressHold;

  // Mounts the latest render once nothing holds it back any more.
  function resume(): void {
    if (!holding() && inputs) render(inputs);
  }

  // The click follows the release within the same input event, so the held render is
  // mounted in a task of its own after it.
  function releasePress(): void {
    if (!pressHold || pressRelease !== null) return;
    pressRelease = setTimer(() => {
      pressRelease = null;
      pressHold = false;
      resume();
    }, 0);
  }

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

  function endHold(): void {
    if (!holding()) return;
    pointerHold = false;
    keyHold = false;
    pressHold = false;
    if (pressRelease !== null) clearTimer(pressRelease);
    pressRelease = null;
    if (inputs) render(inputs);
  }

  function forgetPending(resetControl: boolean): void {
    if (!pendingRange) return;
    const { identity } = pendingRange;
    clearTimer(pendingRange.timer);
    pendingRange = null;
    if (!resetControl || !current) return;
    for (const control of current.querySelectorAll('input[type="range"][data-action]')) {
      if (rangeIdentity(control, current) === identity) {
        const input = control as HTMLInputElement;
        input.value = input.getAttribute('value') ?? input.defaultValue;
      }
    }
    runInitHooks(current);
  }

  function armPendingTimer(): unknown {
    return setTimer(() => {
      if (!pendingRange) return;
      if (holding()) pendingRange.timer = armPendingTimer();
      else forgetPending(true);
    }, RANGE_HOLD_MS);
  }

  function snapshotFields(): FieldState {
    if (!current || !shadow) return { values: new Map(), focused: null };
    const values = readFields(current);
    let focused: FieldState['focused'] = null;
    const active = shadow.activeElement;
    if (active) {
      const field = isField(active)
        ? active
        : (active.closest('.kv-select, .kv-temporal')?.querySelector('[data-field]') ?? null);
      if (field && isField(field)) {
        focused = { field: field.getAttribute('data-field')! };
        if (field instanceof HTMLInputElement && field.type === 'radio') focused.radioValue = field.value;
      }
    }
    return { values, focused };
  }

  // Fields that stayed mounted through a render keep their live state; values are set only
  // where they differ, so that a kept field's caret stays where the user left it.
  function restoreFields(root: HTMLElement, state: FieldState, kept: boolean): void {
    for (const element of root.querySelectorAll('input, select, textarea')) {
      if (!isField(element)) continue;
      const name = element.getAttribute('data-field')!;
      // Markup that sets a value shows it, as a newly made field does.
      if (hasExplicitDefault(element, root)) {
        if (kept) showDefault(element);
        continue;
      }
      const value = state.values.get(name);
      if (value === undefined) continue;
      if (element instanceof HTMLInputElement && element.type === 'checkbox') element.checked = value === 'true';
      else if (element instanceof HTMLInputElement && element.type === 'radio') element.checked = element.value === value;
      else if (element instanceof HTMLSelectElement) {
        if (element.value !== value && [...element.options].some((o) => o.value === value)) element.value = value;
      } else if (element.value !== value) element.value = value;
    }
    if (!state.focused) return;
    const candidates = [...root.querySelectorAll('input, select, textarea')].filter(
      (e) => isField(e) && e.getAttribute('data-field') === state.focused!.field,
    ) as (HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement)[];
    const target =
      state.focused.radioValue !== undefined
        ? candidates.find((c) => (c as HTMLInputElement).value === state.focused!.radioValue)
        : candidates[0];
    if (!target || shadow?.activeElement === target) return;
    target.focus();
    if (target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && /^(text|search|url|tel|password)$/.test(target.type))) {
      const end = target.value.length;
      try {
        target.setSelectionRange(end, end);
      } catch {
        // Inputs without a caret do not take a selection.
      }
    }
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
    let html = holding() && shownHtml !== null ? shownHtml : next.html;
    if (services.keepFirstText?.()) {
      firstHtml ??= html;
      html = firstHtml;
    }
    checkedHtml = html;
    shadow ??= element.attachShadow({ mode: 'open' });
    const fields = snapshotFields();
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
    memory.fresh(refusalKey, 'refused', []);
    root.appendChild(sanitized.fragment);
    const width = flyoutWidthOf(root, target, (r) => reports.push(r));
    services.flyoutWidth?.(width);
    checkedStart = startCount.get(next.pluginId) ?? 0;
    for (const warning of hostWarnings(
      { root, pluginId: next.pluginId, tileId: next.tileId, target, reports, knownClasses: kitClassNames() },
      memory,
    )) {
      warn(next.pluginId, warning);
    }

    // A held range value or a hovered range moved into the new content need the whole
    // content mounted anew; so does a change the kit cannot take in place.
    const plan =
      current && shownTree && shownLinks && scope === nextScope && !pendingRange && !hoveredRange
        ? planMorph(shownTree, root, current, shownLinks)
        : null;
    if (plan && current) {
      beforeKitUpdate(current, plan.removed, plan.retitled);
      const { added, redrawn, links } = plan.apply();
      restoreFields(current, fields, true);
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

    if (pendingRange) {
      for (const control of root.querySelectorAll('input[type="range"][data-action]')) {
        if (rangeIdentity(control, root) !== pendingRange.identity) continue;
        const input = control as HTMLInputElement;
        if (input.value === pendingRange.value) forgetPending(false);
        else input.value = pendingRange.value;
        break;
      }
    }
    if (hoveredRange && current && hoveredRange.isConnected) {
      const control = isActionRange(hoveredRange) ? hoveredRange : hoveredRange.querySelector('input[type="range"][data-action]');
      const kept = hoveredRange.closest('[data-kv-range]') ?? hoveredRange;
      if (control) {
        const identity = rangeIdentity(control, current);
        for (const fresh of root.querySelectorAll('input[type="range"][data-action]')) {
          if (rangeIdentity(fresh, root) !== identity) continue;
          (fresh.closest('[data-kv-range]') ?? fresh).replaceWith(kept);
          // The kept control is not the one the shown tree describes.
          shownTree = null;
          break;
        }
      }
    }

    stopKit();
    if (current && scope === nextScope) beforeKitRemount(current);
    if (scope !== null && scope !== nextScope) dropKitScope(scope);
    const refusedFields = new Set([...refused].map((c) => c.getAttribute('data-field')).filter((f) => f));
    shadow.replaceChildren(root);
    attachKitStylesheet(shadow);
    restoreFields(root, fields, false);
    // The new controls hold what was typed into the old ones, refusals included.
    if (refused.size > 0) {
      refused.clear();
      for (const control of root.querySelectorAll('input, select, textarea')) {
        if (isField(control) && refusedFields.has(control.getAttribute('data-field')) && !control.validity.valid) {
          control.setAttribute('aria-invalid', 'true');
          refused.add(control);
        }
      }
      showRefusals();
    }
    stopKit = mountKit(root, { clocks: services.clocks?.() ?? true });
    current = root;
    scope = nextScope;
    finish(next, target, html);
  }

  // A refusal is told once per host key and bound until a render is mounted again.
  function refuse(next: HostInputs, target: HostTarget, key: string, bound: string, report: MarkupReport): void {
    if (memory.fresh(key, 'refused', [bound]).length === 0) return;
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

  // The note the kit shows under the content while fields refuse what they hold (a number off
  // its step, a required field left empty): the web view may draw no message of its own, and
  // a refused value must never vanish without a word. It lives beside the markup, never in
  // it, so a new render of the plugin leaves it alone.
  let refusalNote: HTMLElement | null = null;
  const refused = new Set<FormControl>();

  function showRefusals(): void {
    for (const control of [...refused]) {
      if (control.isConnected && !control.validity.valid) continue;
      control.removeAttribute('aria-invalid');
      refused.delete(control);
    }
    if (refused.size === 0) {
      refusalNote?.remove();
      refusalNote = null;
      return;
    }
    if (!refusalNote) {
      refusalNote = doc.createElement('p');
      refusalNote.className = 'kv-field__error';
      refusalNote.setAttribute('role', 'alert');
      refusalNote.setAttribute('data-kv-refusal', '');
    }
    refusalNote.textContent = [...refused]
      .map((control) => {
        const message = control.validationMessage || translate('kit.valueRefused');
        const name = controlName(control);
        return name ? `${name}: ${message}` : message;
      })
      .join(' ');
    if (shadow && refusalNote.parentNode !== shadow) shadow.append(refusalNote);
  }

  function markRefused(control: FormControl): void {
    control.setAttribute('aria-invalid', 'true');
    refused.add(control);
    showRefusals();
  }

  /**
   * True when every control given accepts its value; otherwise the refusals are shown (the
   * kit's note, and the browser's own message on the first) and the caller sends nothing.
   */
  function controlsAccept(controls: Iterable<Element>): boolean {
    const refusing = [...controls].filter((c): c is FormControl => isFormControl(c) && c.willValidate && !c.validity.valid);
    if (refusing.length === 0) return true;
    for (const control of refusing) markRefused(control);
    refusing[0].focus();
    refusing[0].reportValidity();
    return false;
  }

  function sendAction(action: string, value: unknown): void {
    if (!inputs) return;
    const request: ActionRequest = { pluginId: inputs.pluginId, tileId: inputs.tileId, action };
    if (value !== undefined) request.value = value;
    if (inputs.popupInstanceId) request.popupInstanceId = inputs.popupInstanceId;
    services.action(request);
  }

  function allFields(): Record<string, string> | undefined {
    if (!current) return undefined;
    const values = readFields(current);
    return values.size === 0 ? undefined : Object.fromEntries(values);
  }

  function onClick(event: MouseEvent): void {
    const path = event.composedPath();
    const within: Element[] = [];
    for (const node of path) {
      if (node === element) break;
      if (node instanceof Element) within.push(node);
    }
    for (const node of within) if (node.localName === 'a') event.preventDefault();
    const at = within.findIndex((e) => e.hasAttribute('data-action'));
    if (at >= 0) {
      const between = within.slice(0, at);
      if (between.some((e) => e.matches(INTERACTIVE))) return;
      const actionElement = within[at];
      event.stopPropagation();
      if (isActionRange(actionElement)) return;
      const isSubmit =
        actionElement.closest('form') !== null &&
        ((actionElement.localName === 'button' && !['button', 'reset'].includes((actionElement.getAttribute('type') ?? 'submit').toLowerCase())) ||
          (actionElement.localName === 'input' && (actionElement.getAttribute('type') ?? '').toLowerCase() === 'submit'));
      if (isSubmit) return;
      const dataValue = actionElement.getAttribute('data-value');
      // An action that carries the fields carries only values the fields accept.
      if (dataValue === null && current && !controlsAccept([...current.querySelectorAll('input, select, textarea')].filter(isField))) return;
      sendAction(actionElement.getAttribute('data-action')!, dataValue ?? allFields());
      return;
    }
    if (within.some((e) => e.matches(INTERACTIVE))) {
      event.stopPropagation();
      return;
    }
    const link = within.find((e) => e.localName === 'a' && e.hasAttribute('href'));
    if (link) {
      event.stopPropagation();
      services.openUrl(link.getAttribute('href')!);
    }
  }

  function onAuxClick(event: MouseEvent): void {
    for (const node of event.composedPath()) {
      if (node === element) break;
      if (node instanceof Element && node.localName === 'a') event.preventDefault();
    }
  }

  function onSubmit(event: SubmitEvent): void {
    event.preventDefault();
    event.stopPropagation();
    const form = event.target instanceof HTMLFormElement ? event.target : null;
    const isActionSubmitter = (e: Element | null | undefined) =>
      !!e &&
      e.hasAttribute('data-action') &&
      ((e.localName === 'button' && !['button', 'reset'].includes((e.getAttribute('type') ?? 'submit').toLowerCase())) ||
        (e.localName === 'input' && (e.getAttribute('type') ?? '').toLowerCase() === 'submit'));
    let submitter: Element | null = event.submitter && isActionSubmitter(event.submitter) ? event.submitter : null;
    submitter ??= form ? ([...form.querySelectorAll('button, input')].find(isActionSubmitter) ?? null) : null;
    if (!submitter) return;
    // A web view that does not check the form itself submits it with refused values.
    if (form && !form.noValidate && !controlsAccept(form.elements)) return;
    sendAction(submitter.getAttribute('data-action')!, submitter.getAttribute('data-value') ?? allFields());
  }

  function rangeFrom(event: Event): HTMLInputElement | null {
    const first = event.composedPath()[0];
    return first instanceof Element && isActionRange(first) ? first : null;
  }

  function onChange(event: Event): void {
    const control = rangeFrom(event);
    if (!control || !current) return;
    event.stopPropagation();
    if (pendingRange) clearTimer(pendingRange.timer);
    pendingRange = { identity: rangeIdentity(control, current), value: control.value, timer: null };
    pendingRange.timer = armPendingTimer();
    sendAction(control.getAttribute('data-action')!, control.value);
  }

  function bind(target: ShadowRoot): void {
    const signal = listeners.signal;
    element.addEventListener('click', onClick, { signal });
    element.addEventListener('auxclick', onAuxClick, { signal });
    target.addEventListener('submit', onSubmit as EventListener, { capture: true, signal });
    target.addEventListener('change', onChange, { signal });
    // The browser's own check of a submitted form names each refused control; editing one
    // takes its refusal back once it accepts its value.
    target.addEventListener(
      'invalid',
      (event) => {
        if (event.target instanceof Element && isFormControl(event.target)) markRefused(event.target);
      },
      { capture: true, signal },
    );
    for (const type of ['input', 'change']) {
      target.addEventListener(
        type,
        () => {
          if (refused.size > 0) showRefusals();
        },
        { signal },
      );
    }
    target.addEventListener(
      'pointerdown',
      (event) => {
        if (rangeFrom(event)) {
          pointerHold = true;
          return;
        }
        if (pressRelease !== null) clearTimer(pressRelease);
        pressRelease = null;
        pressHold = true;
      },
      { signal },
    );
    target.addEventListener(
      'keydown',
      (event) => {
        if (rangeFrom(event) && HOLD_KEYS.has((event as KeyboardEvent).key)) keyHold = true;
      },
      { signal },
    );
    target.addEventListener(
      'keyup',
      () => {
        if (!keyHold) return;
        keyHold = false;
        resume();
      },
      { signal },
    );
    // The bar window rarely holds focus, so a release can arrive as a cancel or a lost
    // capture instead of a pointer up; each of them ends the hold, or the tile would freeze.
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      target.addEventListener(
        type,
        () => {
          releasePress();
          if (!pointerHold) return;
          pointerHold = false;
          resume();
        },
        { signal },
      );
    }
    doc.addEventListener(
      'pointerup',
      () => {
        releasePress();
        if (!pointerHold) return;
        pointerHold = false;
        resume();
      },
      { signal },
    );
    doc.defaultView?.addEventListener('blur', endHold, { signal });
    target.addEventListener(
      'pointerover',
      (event) => {
        const first = event.composedPath()[0];
        if (!(first instanceof Element)) return;
        const range = first.closest('[data-kv-range]') ?? (isActionRange(first) ? first : null);
        hoveredRange = range && (isActionRange(range) || range.querySelector('input[type="range"][data-action]')) ? range : null;
      },
      { signal },
    );
    target.addEventListener(
      'pointerout',
      (event) => {
        const to = (event as PointerEvent).relatedTarget;
        if (hoveredRange && !(to instanceof Node && hoveredRange.contains(to))) hoveredRange = null;
      },
      { signal },
    );
  }

  return {
    mount(next) {
      const first = shadow === null;
      inputs = next;
      listAs(renderKey(next.pluginId, next.tileId, next.target ?? 'flyout'));
      if (holding() && shownHtml !== null) return;
      render(next);
      if (first && shadow) bind(shadow);
    },
    unmount() {
      if (pressRelease !== null) clearTimer(pressRelease);
      pressRelease = null;
      pressHold = false;
      listeners.abort();
      stopKit();
      stopKit = () => {};
      forgetPending(false);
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
