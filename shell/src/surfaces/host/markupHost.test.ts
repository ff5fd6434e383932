import { afterEach, describe, expect, it, vi } from 'vitest';
import '../../kit/controls';
import { installKitBehaviours } from '../services';
import { type ActionRequest, createMarkupHost, type HostInputs, type MarkupHost } from './markupHost';
import { type HostWarning, unknownKitClasses } from './lints';

interface Harness {
  host: MarkupHost;
  element: HTMLElement;
  actions: ActionRequest[];
  urls: string[];
  warnings: HostWarning[];
  widths: string[];
  covers: [string, number | null][];
  timers: { run: () => void; ms: number; live: boolean }[];
  shadow(): ShadowRoot;
  mount(html: string, extra?: Partial<HostInputs>): void;
}

let made: Harness[] = [];

function harness(base: Partial<HostInputs> = {}): Harness {
  installKitBehaviours(document);
  const element = document.createElement('div');
  document.body.appendChild(element);
  const h: Harness = {
    element,
    actions: [],
    urls: [],
    warnings: [],
    widths: [],
    covers: [],
    timers: [],
    shadow: () => element.shadowRoot!,
    mount: (html, extra = {}) => h.host.mount({ pluginId: 'demo', tileId: 'main', target: 'tile', ...base, html, ...extra }),
    host: null as unknown as MarkupHost,
  };
  h.host = createMarkupHost(element, {
    action: (r) => h.actions.push(r),
    openUrl: (u) => h.urls.push(u),
    warn: (_p, w) => h.warnings.push(w),
    dataRoot: () => '/data',
    embedRoot: () => '',
    flyoutWidth: (w) => h.widths.push(w),
    coverHeight: (key, height) => h.covers.push([key, height]),
    setTimer: (run, ms) => {
      const timer = { run, ms, live: true };
      h.timers.push(timer);
      return timer;
    },
    clearTimer: (t) => {
      (t as { live: boolean }).live = false;
    },
  });
  made.push(h);
  return h;
}

function fire(timers: Harness['timers']): void {
  for (const t of timers.splice(0)) if (t.live) t.run();
}

const q = (h: Harness, selector: string) => h.shadow().querySelector(selector) as HTMLElement;

afterEach(() => {
  for (const h of made) h.host.unmount();
  made = [];
  document.body.replaceChildren();
});

describe('plugin markup host', () => {
  it('mounts sanitized markup in a shadow root under a scoped kv-root', () => {
    const h = harness();
    h.mount('<p class="kv-text-s">Hi</p><script>alert(1)</script>', { tileKey: 'plugin:demo:main', tileScale: 's' });
    const root = q(h, '.kv-root');
    expect(root.getAttribute('data-kv-scope')).toBe('demo/main/tile');
    expect(root.getAttribute('data-target')).toBe('tile');
    expect(root.innerHTML).toBe('<p class="kv-text-s">Hi</p>');
    expect(h.element.getAttribute('data-tile-id')).toBe('plugin:demo:main');
    expect(h.element.getAttribute('data-tile-scale')).toBe('s');
    expect(h.element.getAttribute('data-plugin-tile')).toBe('main');
  });

  it('turns clicks on data-action elements into actions, with data-value or all fields', () => {
    const h = harness();
    h.mount(
      '<input data-field="city" value="Oslo"><input type="checkbox" data-field="metric" checked>' +
        '<button data-action="save">Save</button><button data-action="pick" data-value="3"><span id="in">x</span></button>' +
        '<label data-action="nope"><input id="box" type="checkbox"></label><a href="https://example.org/x" id="link">l</a>',
      { popupInstanceId: 'p1' },
    );
    q(h, '[data-action="save"]').click();
    q(h, '#in').click();
    q(h, '#box').click();
    const link = q(h, '#link');
    const click = new MouseEvent('click', { bubbles: true, composed: true, cancelable: true });
    link.dispatchEvent(click);
    expect(h.actions).toEqual([
      { pluginId: 'demo', tileId: 'main', action: 'save', value: { city: 'Oslo', metric: 'true' }, popupInstanceId: 'p1' },
      { pluginId: 'demo', tileId: 'main', action: 'pick', value: '3', popupInstanceId: 'p1' },
    ]);
    expect(h.urls).toEqual(['https://example.org/x']);
    expect(click.defaultPrevented).toBe(true);
  });

  it('sends a form submit as the submitter action and never navigates', () => {
    const h = harness();
    h.mount('<form action="https://evil.example/"><input data-field="q" value="v"><button data-action="go">Go</button></form>');
    const form = q(h, 'form') as HTMLFormElement;
    expect(form.hasAttribute('action')).toBe(false);
    const submit = new Event('submit', { bubbles: true, cancelable: true }) as SubmitEvent;
    Object.defineProperty(submit, 'submitter', { value: q(h, 'button') });
    form.dispatchEvent(submit);
    expect(submit.defaultPrevented).toBe(true);
    expect(h.actions).toEqual([{ pluginId: 'demo', tileId: 'main', action: 'go', value: { q: 'v' } }]);
  });

  it('keeps typed text and focus across a re-render unless the new markup sets a value', () => {
    const h = harness();
    h.mount('<input data-field="name"><input data-field="fixed">');
    const name = q(h, '[data-field="name"]') as HTMLInputElement;
    name.value = 'typed';
    (q(h, '[data-field="fixed"]') as HTMLInputElement).value = 'mine';
    name.focus();
    h.mount('<input data-field="name"><input data-field="fixed" value="plugin"><i>again</i>');
    const after = q(h, '[data-field="name"]') as HTMLInputElement;
    expect(after).toBe(name);
    expect(after.value).toBe('typed');
    expect(h.shadow().activeElement).toBe(after);
    expect((q(h, '[data-field="fixed"]') as HTMLInputElement).value).toBe('plugin');
    // A field put in anew (here inside a new label) gets the typed text and the focus back.
    h.mount('<label><input data-field="name"></label><input data-field="fixed" value="plugin">');
    const moved = q(h, '[data-field="name"]') as HTMLInputElement;
    expect(moved).not.toBe(name);
    expect(moved.value).toBe('typed');
    expect(h.shadow().activeElement).toBe(moved);
  });

  it.each([
    ['a single wide outer element', '<div data-kv-flyout-width="wide">x</div>', 'flyout', '42.5rem', 0],
    ['a pixel count', '<div data-kv-flyout-width="500"> x </div>', 'flyout', '500px', 0],
    ['two requests', '<div data-kv-flyout-width="wide"></div><div data-kv-flyout-width="wide"></div>', 'flyout', '21.25rem', 2],
    ['stray text beside it', 'text<div data-kv-flyout-width="wide"></div>', 'flyout', '21.25rem', 1],
    ['a bad value', '<div data-kv-flyout-width="16385"></div>', 'flyout', '21.25rem', 1],
    ['a popup', '<div data-kv-flyout-width="wide"></div>', 'popup', '21.25rem', 1],
  ])('flyout width: %s', (name, html, target, width, removed) => {
    // Each case is its own host key: findings are remembered per key across hosts.
    const h = harness({ tileId: name });
    h.mount(html, { target: target as HostInputs['target'] });
    expect(h.widths).toEqual([width]);
    expect(h.shadow().querySelectorAll('[data-kv-flyout-width]').length).toBe(removed > 0 ? 0 : 1);
    const report = h.warnings.find((w) => w.message.startsWith('markup removed'));
    if (removed === 0) expect(report).toBeUndefined();
    else expect((report!.fields.dropped as { count: number }[])[0].count).toBe(removed);
  });

  it("reports a tile's cover height once its mounting task is done, without an animation frame", async () => {
    // A frame callback after every render keeps the web view's frame clock running.
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    const h = harness();
    h.mount('<p>one</p>', { tileKey: 'plugin:demo:main' });
    h.mount('<p>two</p>', { tileKey: 'plugin:demo:main' });
    expect(h.covers).toEqual([]);
    await Promise.resolve();
    expect(h.covers).toEqual([['plugin:demo:main', q(h, '.kv-root').scrollHeight]]);
    // A host that goes before its height is read leaves only its removal behind.
    const gone = harness();
    gone.mount('<p>brief</p>', { tileKey: 'plugin:demo:gone' });
    gone.host.unmount();
    made = made.filter((m) => m !== gone);
    await Promise.resolve();
    expect(gone.covers).toEqual([['plugin:demo:gone', null]]);
    expect(frames).not.toHaveBeenCalled();
    frames.mockRestore();
  });

  it('reports removed markup once per host key until a render comes without it', () => {
    const h = harness();
    const messages = () => h.warnings.map((w) => w.message);
    h.mount('<p>a</p><script>x</script><script>y</script>');
    h.mount('<p>b</p><script>x</script>');
    expect(messages()).toEqual(['markup removed from "main" (tile): script (2)']);
    h.mount('<p>clean</p>');
    h.mount('<script>z</script>');
    expect(messages()).toHaveLength(2);
  });

  it('names each authoring lint with its findings', () => {
    const h = harness();
    h.mount(
      '<div style="padding: 4px; --kv-chart-value: 3"><button data-action="go"><svg></svg></button><button id="more"><i data-lucide="plus"></i></button>' +
        '<span>demo.title.text</span><code>a.b.c</code><span class="kv-kpi-value">1234567890123</span>' +
        '<span class="kv-nonsense">x</span></div>',
    );
    const byKind = Object.fromEntries(h.warnings.map((w) => [w.fields.kind ?? (w.fields.unknownClasses ? 'classes' : 'removed'), w]));
    expect(byKind.inlineStyle.fields.findings).toEqual(['div[style: padding]']);
    expect(byKind.inlineStyle.message).toContain('margin/padding/gap → spacing is automatic');
    expect(byKind.unnamedControl.fields.findings).toEqual(['button[data-action="go"]', 'button#more']);
    expect(byKind.localeKey.fields.findings).toEqual(['demo.title.text']);
    expect(byKind.kpiValue.fields.findings).toEqual(['"1234567890123" (13 chars)']);
    expect(byKind.classes.fields.unknownClasses).toEqual(['kv-nonsense']);
  });

  it.each<[string, string, string[]]>([
    ['each unknown name once, sorted', '<p class="kv-b kv-a"></p><p class="kv-b kv-a"></p><p class="kv-b"></p>', ['kv-a', 'kv-b']],
    ['names split at any ASCII white space', '<p class="kv-x\tkv-card\nkv-y\fkv-z\r kv-w"></p>', ['kv-w', 'kv-x', 'kv-y', 'kv-z']],
    ['known names, kv-root and other prefixes left out', '<p class="kv-card kv-root my-kv-q"><svg class="kv-s"></svg></p>', ['kv-s']],
  ])('unknown kit classes: %s', (_name, html, expected) => {
    const root = document.createElement('div');
    root.className = 'kv-root kv-top';
    root.innerHTML = html;
    expect(unknownKitClasses(root, new Set(['kv-card']))).toEqual(['kv-top', ...expected].sort());
  });

  describe('press hold', () => {
    const press = (el: Element) => el.dispatchEvent(new Event('pointerdown', { bubbles: true, composed: true }));

    // The web view sends no click when the pressed element is gone by the release.
    it.each([
      ['pointerup', 'content'],
      ['pointerup', 'document'],
      ['pointercancel', 'content'],
      ['lostpointercapture', 'content'],
    ])('keeps the pressed element through a %s on the %s and mounts the latest render after it', (release, where) => {
      const h = harness();
      h.mount('<span>round 1</span>');
      const pressed = q(h, 'span');
      press(pressed);
      h.mount('<span>round 2</span>');
      h.mount('<span>round 3</span>');
      (where === 'document' ? document : pressed).dispatchEvent(new Event(release, { bubbles: true, composed: true }));
      expect(q(h, 'span')).toBe(pressed);
      expect(pressed.isConnected).toBe(true);
      fire(h.timers);
      expect(q(h, 'span').textContent).toBe('round 3');
    });

    it('holds on for a press that follows a release at once, and ends when the window loses focus', () => {
      const h = harness();
      h.mount('<span>round 1</span>');
      const pressed = q(h, 'span');
      press(pressed);
      pressed.dispatchEvent(new Event('pointerup', { bubbles: true, composed: true }));
      press(pressed);
      h.mount('<span>round 2</span>');
      fire(h.timers);
      expect(q(h, 'span')).toBe(pressed);
      window.dispatchEvent(new Event('blur'));
      expect(q(h, 'span').textContent).toBe('round 2');
    });
  });

  describe('range hold', () => {
    const slider = (v: number) => `<input type="range" data-action="vol" data-field="vol" min="0" max="100" value="${v}"><b>${v}</b>`;

    it.each(['pointerup', 'pointercancel', 'lostpointercapture'])('ends on %s and mounts the latest render', (release) => {
      const h = harness();
      h.mount(slider(10));
      const range = q(h, 'input');
      range.dispatchEvent(new Event('pointerdown', { bubbles: true, composed: true }));
      h.mount(slider(20));
      h.mount(slider(30));
      expect(q(h, 'b').textContent).toBe('10');
      q(h, 'input').dispatchEvent(new Event(release, { bubbles: true, composed: true }));
      expect(q(h, 'b').textContent).toBe('30');
    });

    it('sends a change, re-applies the pending value and forgets it after 5 s', () => {
      const h = harness();
      h.mount(slider(10));
      const range = q(h, 'input') as HTMLInputElement;
      range.value = '70';
      range.dispatchEvent(new Event('change', { bubbles: true, composed: true }));
      expect(h.actions).toEqual([{ pluginId: 'demo', tileId: 'main', action: 'vol', value: '70' }]);
      h.mount(slider(12));
      expect((q(h, 'input') as HTMLInputElement).value).toBe('70');
      expect(h.timers.filter((t) => t.live).map((t) => t.ms)).toEqual([5000]);
      fire(h.timers);
      expect((q(h, 'input') as HTMLInputElement).value).toBe('12');
      h.mount(slider(14));
      expect((q(h, 'input') as HTMLInputElement).value).toBe('14');
    });
  });
});
