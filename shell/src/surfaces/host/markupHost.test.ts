import { afterEach, describe, expect, it, vi } from 'vitest';
import '../../kit/controls';
import { installKitBehaviours } from '../services';
import {
  type ActionRequest,
  checkRequested,
  createMarkupHost,
  type HostInputs,
  type HostServices,
  type MarkupHost,
  pluginStarting,
  unchangedRenderArrived,
} from './markupHost';
import { type HostWarning, unknownKitClasses } from './lints';
import { sparklinePoints } from '../../kit/charts';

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

function harness(base: Partial<HostInputs> = {}, services: Partial<HostServices> = {}): Harness {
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
    ...services,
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
  it('keeps the previous render past the bounds and says so once per bound', () => {
    const h = harness();
    h.mount('<p>before</p>');
    const big = `<div>${'<span>1</span>'.repeat(6000)}</div>`;
    h.mount(big);
    h.mount(big.replace('<span>1</span>', '<span>2</span>'));
    expect(q(h, '.kv-root').innerHTML).toBe('<p>before</p>');
    const refused = h.warnings.filter((w) => w.message.startsWith('markup refused for "main" (tile): '));
    expect(refused).toHaveLength(1);
    expect(refused[0].message).toContain('at most 5000 elements; this one holds 6001.');
    expect(refused[0].fields).toMatchObject({ tileId: 'main', target: 'tile', refused: [{ what: 'render' }] });
    // The other bound is told on its own; after a render that is shown, each is told again.
    h.mount(`${'<div>'.repeat(70)}x${'</div>'.repeat(70)}`);
    h.mount('<p>after</p>');
    h.mount(big);
    expect(q(h, '.kv-root').innerHTML).toBe('<p>after</p>');
    expect(h.warnings.filter((w) => w.message.startsWith('markup refused')).map((w) => w.message.match(/at most \d+ \w+/)?.[0])).toEqual([
      'at most 5000 elements',
      'at most 64 deep',
      'at most 5000 elements',
    ]);
  });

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

  // A value its field refuses (0.002 against a step of 0.5) is never sent and never dropped
  // without a word: the kit names the field and the browser's reason, until it is mended.
  it.each([
    ['a form submitted by its Save button', 'form'],
    ['an action that carries the fields', 'button'],
  ])('shows a refused value instead of sending it: %s', (_how, kind) => {
    const h = harness();
    const fields = '<label>Interval <input type="number" step="0.5" data-field="interval" value="1"></label>';
    h.mount(kind === 'form' ? `<form>${fields}<button data-action="save">Save</button></form>` : `${fields}<button data-action="save">Save</button>`);
    const input = q(h, 'input') as HTMLInputElement;
    input.value = '0.002';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const save = () => {
      if (kind === 'button') return q(h, 'button').click();
      const submit = new Event('submit', { bubbles: true, cancelable: true }) as SubmitEvent;
      Object.defineProperty(submit, 'submitter', { value: q(h, 'button') });
      q(h, 'form').dispatchEvent(submit);
    };
    save();
    expect(h.actions).toEqual([]);
    const note = () => h.shadow().querySelector('[data-kv-refusal]');
    expect(note()?.textContent).toMatch(/^Interval: ./);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(h.shadow().activeElement).toBe(input);
    // A render of the plugin meanwhile keeps the typed value and its refusal.
    h.mount(kind === 'form' ? `<form>${fields}<button data-action="save">Save</button><i>tick</i></form>` : `${fields}<button data-action="save">Save</button><i>tick</i>`);
    expect(note()).not.toBeNull();
    const mended = q(h, 'input') as HTMLInputElement;
    mended.value = '1.5';
    mended.dispatchEvent(new Event('input', { bubbles: true }));
    expect(note()).toBeNull();
    expect(mended.hasAttribute('aria-invalid')).toBe(false);
    save();
    expect(h.actions).toEqual([{ pluginId: 'demo', tileId: 'main', action: 'save', value: { interval: '1.5' } }]);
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

  it('reports the same findings again at each start of the plugin, also for unchanged markup', () => {
    const h = harness({ pluginId: 'restarts' });
    const other = harness({ pluginId: 'steady' });
    const html = '<p class="kv-nope">a</p><script>x</script>';
    const messages = () => h.warnings.map((w) => w.message);
    h.mount(html);
    other.mount(html);
    expect(messages()).toEqual([
      'markup removed from "main" (tile): script',
      expect.stringMatching(/^unknown kv-\* classes in "main" \(tile\): kv-nope\./),
    ]);
    h.mount(`${html}<p>b</p>`);
    unchangedRenderArrived('restarts', 'main', 'tile');
    expect(h.warnings).toHaveLength(2);

    pluginStarting('restarts');
    // The start's first render brings the markup already shown: nothing re-mounts the host.
    unchangedRenderArrived('restarts', 'main', 'tile');
    expect(messages().slice(2)).toEqual(messages().slice(0, 2));
    unchangedRenderArrived('restarts', 'main', 'tile');
    unchangedRenderArrived('steady', 'main', 'tile');
    expect(h.warnings).toHaveLength(4);
    expect(other.warnings).toHaveLength(2);

    // A start whose first render is new markup reports through the mount.
    pluginStarting('restarts');
    h.mount(html);
    expect(h.warnings).toHaveLength(6);
  });

  it('confirms a tile render a tool waits for once what was found in it is written', async () => {
    const writes: (() => void)[] = [];
    const confirmed: string[] = [];
    const h = harness(
      { pluginId: 'asked' },
      {
        warn: () => new Promise<void>((resolve) => writes.push(resolve)),
        checked: (p, t, g) => confirmed.push(`${p}/${t}#${g}`),
      },
    );
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const written = async () => {
      for (const write of writes.splice(0)) write();
      await settle();
    };
    h.mount('<p>plain</p>');
    await settle();
    expect(confirmed).toEqual([]);

    checkRequested('asked', 'main', 7);
    h.mount('<p>a</p><script>x</script>');
    await settle();
    expect(confirmed).toEqual([]);
    await written();
    expect(confirmed).toEqual(['asked/main#7']);

    // The markup this start already checked: confirmed without a finding of its own.
    checkRequested('asked', 'main', 8);
    unchangedRenderArrived('asked', 'main', 'tile');
    await settle();
    expect(confirmed).toEqual(['asked/main#7', 'asked/main#8']);

    // A new start reports the finding again, and confirms only once that is written.
    pluginStarting('asked');
    checkRequested('asked', 'main', 9);
    unchangedRenderArrived('asked', 'main', 'tile');
    await settle();
    expect(confirmed).toHaveLength(2);
    await written();
    expect(confirmed).toEqual(['asked/main#7', 'asked/main#8', 'asked/main#9']);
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

describe('a re-render changes only what differs', () => {
  // What a render did to the mounted content, one line per change.
  function watch(h: Harness): () => string[] {
    const observer = new MutationObserver(() => {});
    observer.observe(h.shadow(), { subtree: true, childList: true, attributes: true, characterData: true });
    const name = (n: Node) => (n.nodeType === 3 ? `"${n.nodeValue}"` : (n as Element).localName);
    return () =>
      observer.takeRecords().map((r) => {
        if (r.type === 'attributes') return `${name(r.target)}[${r.attributeName}]`;
        if (r.type === 'characterData') return `text ${name(r.target)}`;
        return `${name(r.target)}: +${[...r.addedNodes].map(name).join(',')} -${[...r.removedNodes].map(name).join(',')}`;
      });
  }

  // Title descriptions are numbered per page; the numbers say nothing about the content.
  const shown = (h: Harness) => q(h, '.kv-root').innerHTML.replace(/kv-tooltip-description-\d+/g, 'd');

  it.each<[string, string, string, (string | RegExp)[]]>([
    [
      // A new text node in place of the old one (happy-dom records the swap in two steps).
      'a changed figure is one text node',
      '<div class="kv-inline"><span class="kv-title">41%</span><span class="kv-muted">CPU</span></div>',
      '<div class="kv-inline"><span class="kv-title">42%</span><span class="kv-muted">CPU</span></div>',
      ['span: + -"41%"', 'span: +"42%" -'],
    ],
    ['an attribute removed', '<p class="kv-muted" hidden>x</p>', '<p class="kv-muted">x</p>', ['p[hidden]']],
    ['an attribute added and one changed', '<p class="a">x</p>', '<p class="b" dir="rtl">x</p>', ['p[class]', 'p[dir]']],
    ['a node changing kind', '<p>x</p><span>y</span>', '<div>x</div><span>y</span>', ['div: + -p', 'div: +div -']],
    ['a keyed node changing kind', '<p id="k">x</p><p>y</p>', '<b id="k">x</b><p>y</p>', ['div: + -p', 'div: +b -']],
    ['a child added at the front', '<p>b</p>', '<i>a</i><p>b</p>', ['div: +i -']],
    ['nothing changed', '<p title="t">x</p>', '<p title="t">x</p>', []],
  ])('%s', (_name, before, after, changes) => {
    const h = harness();
    h.mount(before);
    const changed = watch(h);
    h.mount(after);
    expect(changed().sort()).toEqual([...changes].sort());
    const fresh = harness({ tileId: 'fresh' });
    fresh.mount(after);
    expect(shown(h)).toBe(shown(fresh));
  });

  it('moves keyed children to their new places without making them anew', () => {
    const h = harness();
    const list = (ids: string[]) => `<ul>${ids.map((id) => `<li data-kv-key="${id}">${id}</li>`).join('')}</ul>`;
    h.mount(list(['a', 'b', 'c', 'd']));
    const items = Object.fromEntries([...h.shadow().querySelectorAll('li')].map((li) => [li.textContent, li]));
    const changed = watch(h);
    h.mount(list(['d', 'b', 'a']));
    const now = [...h.shadow().querySelectorAll('li')];
    expect(now.map((li) => li.textContent)).toEqual(['d', 'b', 'a']);
    expect(now).toEqual([items.d, items.b, items.a]);
    // Only the list's children moved (c went); no text or attribute was touched.
    expect(changed().every((c) => c.startsWith('ul: '))).toBe(true);
  });

  it('has the kit draw again only the parts that changed', () => {
    const h = harness();
    const tile = (a: number, b: number, points: string, label = 'Memory') =>
      `<div class="kv-inline" title="${label}">` +
      `<div class="kv-chart-donut" data-chart="donut" data-value="${a}" data-kv-key="a"></div>` +
      `<div class="kv-chart-donut" data-chart="donut" data-value="${b}" data-kv-key="b"></div>` +
      `<div class="kv-spark" data-chart="sparkline" data-points="${points}"></div>` +
      '<i data-lucide="plus"></i><span class="kv-title">x</span></div>';
    h.mount(tile(10, 20, '1,2,3'));
    const svg = (key: string) => q(h, `[data-kv-key="${key}"] > svg`);
    const [donutA, donutB, spark, icon] = [svg('a'), svg('b'), q(h, '.kv-spark svg'), q(h, '[data-kv-icon]')];
    const chartA = q(h, '[data-kv-key="a"]');
    const changed = watch(h);
    h.mount(tile(30, 20, '1,2,3'));
    expect(svg('b')).toBe(donutB);
    expect(q(h, '.kv-spark svg')).toBe(spark);
    expect(q(h, '[data-kv-icon]')).toBe(icon);
    // The changed donut stays with its drawing, whose arc moves from the one on screen in steps.
    expect(q(h, '[data-kv-key="a"]')).toBe(chartA);
    expect(svg('a')).toBe(donutA);
    expect(chartA.getAttribute('data-value')).toBe('30');
    const fill = svg('a').lastElementChild as SVGElement;
    expect(fill.getAttribute('stroke-dashoffset')).toBe('70');
    expect(fill.style.getPropertyValue('transition-timing-function')).toBe('steps(12, jump-start)');
    expect(changed().sort()).toEqual(['circle[stroke-dashoffset]', 'circle[style]', 'div[data-value]']);
    expect(h.shadow().querySelectorAll('.kv-sr-only')).toHaveLength(1);

    h.mount(tile(30, 20, '1,2,4', 'RAM'));
    expect(svg('a')).toBe(donutA);
    expect(svg('b')).toBe(donutB);
    expect(q(h, '.kv-spark svg')).toBe(spark);
    expect(q(h, '.kv-spark polyline').getAttribute('points')).toBe(sparklinePoints('1,2,4'));
    const described = [...h.shadow().querySelectorAll('.kv-sr-only')].map((d) => d.textContent);
    expect(described).toEqual(['RAM']);
    expect(q(h, '.kv-inline').getAttribute('data-kv-tooltip')).toBe('RAM');
    expect(q(h, '.kv-inline').hasAttribute('title')).toBe(false);
  });

  const donut = (value: string) =>
    `<div class="kv-chart-donut" data-chart="donut" data-value="${value}" data-kv-key="a"><span>${value}%</span></div>`;
  const spark = (points: string) => `<div class="kv-spark" data-chart="sparkline" data-points="${points}"></div>`;

  it.each([
    ['a donut whose new value draws nothing', donut('30'), donut('')],
    ['a sparkline left with one point', spark('1,2'), spark('1')],
    ['a sparkline that gets children', spark('1,2'), spark('1,3').replace('></div>', '><b>x</b></div>')],
    ['a donut that becomes a sparkline', donut('30'), spark('1,2').replace('<div', '<div data-kv-key="a"')],
    ['a chart whose drawing the kit no longer makes', donut('30'), donut('30').replace(' data-chart="donut"', '')],
  ])('draws %s as a new host does', (_name, before, after) => {
    const h = harness();
    h.mount(before);
    h.mount(after);
    const fresh = harness({ tileId: 'fresh' });
    fresh.mount(after);
    expect(shown(h)).toBe(shown(fresh));
  });

  it('moves a pair of changed donuts only when each has its own key', () => {
    const h = harness();
    const pair = (keys: boolean, a: number, b: number) =>
      [a, b]
        .map((v, i) => donut(String(v)).replace(' data-kv-key="a"', keys ? ` data-kv-key="k${i}"` : ''))
        .join('');
    const fills = () => [...h.shadow().querySelectorAll<SVGElement>('.kv-donut-fill')];
    h.mount(pair(false, 10, 20));
    h.mount(pair(false, 30, 40));
    const drawn = (f: SVGElement, property: string) => [f.getAttribute('stroke-dashoffset'), f.style.getPropertyValue(property)];
    expect(fills().map((f) => drawn(f, 'transition-property'))).toEqual([
      ['70', 'none'],
      ['60', 'none'],
    ]);
    const keyed = harness({ tileId: 'keyed' });
    keyed.mount(pair(true, 10, 20));
    keyed.mount(pair(true, 30, 21));
    const moved = [...keyed.shadow().querySelectorAll<SVGElement>('.kv-donut-fill')];
    expect(moved.map((f) => drawn(f, 'transition-timing-function'))).toEqual([
      ['70', 'steps(12, jump-start)'],
      ['79', 'steps(1, jump-start)'],
    ]);
  });

  it('forgets a donut a render took out, so that one put back later is drawn as new', () => {
    const h = harness();
    const two = (b: string) => donut('30') + donut(b).replaceAll('"a"', '"b"');
    h.mount(two('80'));
    h.mount(donut('30'));
    h.mount(two('40'));
    const fresh = harness({ tileId: 'fresh' });
    fresh.mount(two('40'));
    expect(shown(h)).toBe(shown(fresh));
  });

  it('keeps a field the user is typing in, its caret and its focus, while the text beside it changes', () => {
    const h = harness();
    const form = (n: number) => `<input data-field="q"><span>${n} results</span>`;
    h.mount(form(1));
    const input = q(h, 'input') as HTMLInputElement;
    input.focus();
    input.value = 'hello';
    input.setSelectionRange(2, 2);
    h.mount(form(2));
    expect(q(h, 'input')).toBe(input);
    expect(input.value).toBe('hello');
    expect(h.shadow().activeElement).toBe(input);
    expect(input.selectionStart).toBe(2);
    expect(q(h, 'span').textContent).toBe('2 results');
  });

  it('mounts anew a change to a part whose behaviour holds the whole root, as a new host shows it', () => {
    const h = harness();
    const tabs = (panel: string) =>
      '<div data-tabs><button data-tab="a">A</button><button data-tab="b" class="kv-active">B</button>' +
      `<div data-tab-panel="a">one</div><div data-tab-panel="b">${panel}</div></div><p>same</p>`;
    h.mount(tabs('two'));
    const same = q(h, 'p');
    h.mount(tabs('three'));
    expect(q(h, 'p')).not.toBe(same);
    expect(q(h, '[data-tab-panel="b"]').textContent).toBe('three');
    expect(q(h, '[data-tab-panel="b"]').hidden).toBe(false);
    expect(q(h, '[data-tab-panel="a"]').hidden).toBe(true);
  });
});
