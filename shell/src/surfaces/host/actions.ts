// Clicks and submits on a plugin's `data-action` elements become its actions; links open in
// the browser; other controls keep their clicks to themselves.
import { KIT_INTERACTIVE_SELECTORS } from '../../kit/mount';
import { isField, readFields } from './fields';
import { isActionRange } from './holds';
import type { ActionRequest, HostInputs, HostServices } from './types';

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

const isSubmitControl = (e: Element) =>
  (e.localName === 'button' && !['button', 'reset'].includes((e.getAttribute('type') ?? 'submit').toLowerCase())) ||
  (e.localName === 'input' && (e.getAttribute('type') ?? '').toLowerCase() === 'submit');

export interface Actions {
  send(action: string, value: unknown): void;
  onClick(event: MouseEvent): void;
  onAuxClick(event: MouseEvent): void;
  onSubmit(event: SubmitEvent): void;
}

export function createActions(options: {
  /** The host element; a click's path is read up to it. */
  element: HTMLElement;
  services: HostServices;
  inputs(): HostInputs | null;
  current(): HTMLElement | null;
  /** Whether the controls accept their values; shows the refusals when not. */
  accept(controls: Iterable<Element>): boolean;
}): Actions {
  const { element, services, inputs, current, accept } = options;

  function send(action: string, value: unknown): void {
    const shown = inputs();
    if (!shown) return;
    const request: ActionRequest = { pluginId: shown.pluginId, tileId: shown.tileId, action };
    if (value !== undefined) request.value = value;
    if (shown.popupInstanceId) request.popupInstanceId = shown.popupInstanceId;
    services.action(request);
  }

  function allFields(): Record<string, string> | undefined {
    const shown = current();
    if (!shown) return undefined;
    const values = readFields(shown);
    return values.size === 0 ? undefined : Object.fromEntries(values);
  }

  return {
    send,
    onClick(event) {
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
        if (actionElement.closest('form') !== null && isSubmitControl(actionElement)) return;
        const dataValue = actionElement.getAttribute('data-value');
        const shown = current();
        // An action that carries the fields carries only values the fields accept.
        if (dataValue === null && shown && !accept([...shown.querySelectorAll('input, select, textarea')].filter(isField))) return;
        send(actionElement.getAttribute('data-action')!, dataValue ?? allFields());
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
    },
    onAuxClick(event) {
      for (const node of event.composedPath()) {
        if (node === element) break;
        if (node instanceof Element && node.localName === 'a') event.preventDefault();
      }
    },
    onSubmit(event) {
      event.preventDefault();
      event.stopPropagation();
      const form = event.target instanceof HTMLFormElement ? event.target : null;
      const isActionSubmitter = (e: Element | null | undefined): e is Element =>
        !!e && e.hasAttribute('data-action') && isSubmitControl(e);
      let submitter: Element | null = event.submitter && isActionSubmitter(event.submitter) ? event.submitter : null;
      submitter ??= form ? ([...form.querySelectorAll('button, input')].find(isActionSubmitter) ?? null) : null;
      if (!submitter) return;
      // A web view that does not check the form itself submits it with refused values.
      if (form && !form.noValidate && !accept(form.elements)) return;
      send(submitter.getAttribute('data-action')!, submitter.getAttribute('data-value') ?? allFields());
    },
  };
}
