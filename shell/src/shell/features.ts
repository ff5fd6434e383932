// The check of the web-view features the UI kit relies on; the result only goes to the log.
import { shellLog } from '../diagnostics/pageLog';

const accepts = (property: string, value: string) =>
  typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports(property, value);

function inSandbox(build: (shadow: ShadowRoot) => boolean): boolean {
  const host = document.createElement('div');
  host.style.display = 'none';
  document.body.appendChild(host);
  try {
    return build(host.attachShadow({ mode: 'open' }));
  } finally {
    host.remove();
  }
}

const PROBES: [string, () => boolean][] = [
  ['invokerCommands', () => 'commandForElement' in HTMLButtonElement.prototype],
  ['popover', () => Object.prototype.hasOwnProperty.call(HTMLElement.prototype, 'popover')],
  ['dialog', () => typeof HTMLDialogElement === 'function'],
  ['lightDark', () => accepts('color', 'light-dark(#000, #fff)')],
  ['oklch', () => accepts('color', 'oklch(50% 0.1 200)')],
  ['colorMix', () => accepts('color', 'color-mix(in srgb, red 50%, transparent)')],
  ['containerQueries', () => accepts('container-type', 'inline-size')],
  ['startingStyle', () => CSS.supports('selector(:popover-open)')],
  ['has', () => CSS.supports('selector(:has(a))')],
  ['interpolateSize', () => accepts('interpolate-size', 'allow-keywords')],
  ['fieldSizing', () => accepts('field-sizing', 'content')],
  ['asyncClipboard', () => 'clipboard' in navigator],
  [
    'registeredProperty',
    () => {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync("@property --kv-probe { syntax: '<number>'; inherits: false; initial-value: 1; }");
      return sheet.cssRules.length > 0;
    },
  ],
  [
    'dialogOpensFromInvoker',
    () =>
      inSandbox((shadow) => {
        shadow.innerHTML = '<button commandfor="d" command="show-modal"></button><dialog id="d"></dialog>';
        shadow.querySelector('button')!.click();
        return (shadow.querySelector('dialog') as HTMLDialogElement).open;
      }),
  ],
  [
    'popoverOpensFromTrigger',
    () =>
      inSandbox((shadow) => {
        shadow.innerHTML = '<button popovertarget="p"></button><div id="p" popover></div>';
        shadow.querySelector('button')!.click();
        return shadow.querySelector('#p')!.matches(':popover-open');
      }),
  ],
  [
    'detailsToggles',
    () =>
      inSandbox((shadow) => {
        shadow.innerHTML = '<details><summary>s</summary>x</details>';
        shadow.querySelector('summary')!.click();
        return (shadow.querySelector('details') as HTMLDetailsElement).open;
      }),
  ],
];

const REPORTED_ONLY = new Set(['interpolateSize', 'fieldSizing']);

export function probeWebviewFeatures(): Record<string, boolean> {
  const report: Record<string, boolean> = {};
  for (const [name, probe] of PROBES) {
    try {
      report[name] = probe() === true;
    } catch {
      report[name] = false;
    }
  }
  return report;
}

export function featureMessage(report: Record<string, boolean>): string {
  const missing = PROBES.map(([name]) => name).filter((n) => !report[n] && !REPORTED_ONLY.has(n));
  return missing.length === 0
    ? 'webview supports every feature the kit uses'
    : `webview is MISSING: ${missing.join(', ')}`;
}

export function checkWebviewFeatures(): void {
  const report = probeWebviewFeatures();
  shellLog('info', featureMessage(report), { fields: report });
}
