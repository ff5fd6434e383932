import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../testing/page';
import { mountMarkup } from '../../testing/kit';
import { addMonths, calendarDays, isoDate } from './dates';
import { chooseDay } from './datepicker';
import { applyTime } from './temporal';
import { contextPosition } from './menus';
import { placeList } from './select';
import { compareCells } from './table';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge('bar').install();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

function key(target: Element, name: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, composed: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

function click(target: Element): void {
  target.dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true, cancelable: true }));
}

async function logged(): Promise<{ level: unknown; message: unknown; fields: unknown; pluginId: unknown }[]> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  return bridge.calls
    .filter((c) => c.command === 'ui_log')
    .map((c) => ({ level: c.args?.level, message: c.args?.message, fields: c.args?.fields, pluginId: c.args?.pluginId }));
}

describe('custom select', () => {
  const FRUIT =
    '<label for="f">Fruit</label><select id="f" data-field="fruit" aria-describedby="hint" title="Pick one">' +
    '<option>apple</option><option>banana</option><option disabled>bilberry</option><option>blueberry</option>' +
    '<optgroup label="Stone"><option>cherry</option><option hidden>damson</option></optgroup></select>';

  function mounted() {
    const { root } = mountMarkup(FRUIT);
    const source = root.querySelector('select') as HTMLSelectElement;
    const trigger = root.querySelector('.kv-select-trigger') as HTMLButtonElement;
    const list = root.querySelector('.kv-select-list') as HTMLElement;
    return { root, source, trigger, list };
  }

  it('wraps the select with a trigger and a listbox of its visible options', () => {
    const { root, source, trigger, list } = mounted();
    expect(source.classList.contains('kv-select-source')).toBe(true);
    expect(source.tabIndex).toBe(-1);
    expect(trigger.getAttribute('role')).toBe('combobox');
    expect(trigger.getAttribute('aria-haspopup')).toBe('listbox');
    // The title moved to the trigger and, as every title, became its tooltip and description.
    expect(trigger.getAttribute('aria-describedby')).toMatch(/^hint kv-tooltip-description-\d+$/);
    expect(trigger.getAttribute('data-kv-tooltip')).toBe('Pick one');
    expect(source.hasAttribute('aria-describedby')).toBe(false);
    expect(root.querySelector('label')?.getAttribute('for')).toBe(trigger.id);
    expect(trigger.textContent).toBe('apple');
    expect(list.hidden).toBe(true);
    expect(Array.from(list.querySelectorAll('.kv-select-option'), (o) => o.textContent)).toEqual([
      'apple', 'banana', 'bilberry', 'blueberry', 'cherry',
    ]);
    // The sanitizer keeps no `label` on an optgroup, so the group carries its options only.
    expect(Array.from(list.querySelectorAll('.kv-select-group > .kv-select-option'), (o) => o.textContent)).toEqual(['cherry']);
    expect(list.querySelectorAll('[aria-disabled="true"]')).toHaveLength(1);
  });

  it('cycles through the options starting with b when b is typed twice quickly while closed', () => {
    const { source, trigger, list } = mounted();
    const changes: string[] = [];
    source.addEventListener('change', () => changes.push(source.value));
    key(trigger, 'b');
    expect(source.value).toBe('banana');
    key(trigger, 'b');
    expect(source.value).toBe('blueberry'); // the disabled bilberry is skipped
    expect(changes).toEqual(['banana', 'blueberry']);
    expect(trigger.textContent).toBe('blueberry');
    expect(list.hidden).toBe(true);
  });

  it('opens with the keyboard, moves among enabled options and chooses with Enter', () => {
    const { source, trigger, list } = mounted();
    key(trigger, 'ArrowDown');
    expect(list.hidden).toBe(false);
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    const active = () => list.querySelector('[data-active]')?.textContent;
    expect(active()).toBe('apple');
    key(trigger, 'ArrowDown');
    key(trigger, 'ArrowDown');
    expect(active()).toBe('blueberry');
    key(trigger, 'End');
    expect(active()).toBe('cherry');
    key(trigger, 'ArrowDown');
    expect(active()).toBe('apple'); // wraps
    key(trigger, 'ArrowUp');
    key(trigger, 'Enter');
    expect(source.value).toBe('cherry');
    expect(list.hidden).toBe(true);
    key(trigger, 'Home');
    key(trigger, 'Escape');
    expect(list.hidden).toBe(true);
    expect(source.value).toBe('cherry');
  });

  it('chooses an option by click but never a disabled one', () => {
    const { source, trigger, list } = mounted();
    click(trigger);
    const option = (text: string) =>
      Array.from(list.querySelectorAll('.kv-select-option')).find((o) => o.textContent === text) as Element;
    click(option('bilberry'));
    expect(source.value).toBe('apple');
    click(option('banana'));
    expect(source.value).toBe('banana');
    expect(list.hidden).toBe(true);
  });

  it.each([
    ['below when it fits', { top: 100, bottom: 130, left: 20, width: 200 }, 150, false, 134, 150],
    ['above when there is more room there and it does not fit below', { top: 500, bottom: 530, left: 20, width: 200 }, 300, true, 196, 300],
    ['below, shrunk, when it fits neither way but below is larger', { top: 200, bottom: 230, left: 20, width: 200 }, 500, false, 234, 362],
  ])('places the list %s', (_name, trigger, height, above, top, maxHeight) => {
    const place = placeList(trigger, height, { width: 800, height: 600 });
    expect([place.above, place.top, place.maxHeight]).toEqual([above, top, maxHeight]);
  });

  it('keeps the list inside the window 4 px from its edges', () => {
    expect(placeList({ top: 0, bottom: 20, left: 700, width: 300 }, 50, { width: 800, height: 600 })).toMatchObject({ left: 496, width: 300 });
    expect(placeList({ top: 0, bottom: 20, left: -10, width: 900 }, 50, { width: 800, height: 600 })).toMatchObject({ left: 4, width: 792 });
  });
});

describe('date range', () => {
  it('writes the earlier date first when the range is picked backwards', () => {
    const { root } = mountMarkup('<div data-kv-daterange><input data-field="from" value="2026-03-01"><input data-field="to"></div>');
    const [from, to] = Array.from(root.querySelectorAll('input'));
    const changes: string[] = [];
    root.addEventListener('change', (e) => changes.push((e.target as HTMLInputElement).getAttribute('data-field') ?? ''));
    click(from);
    const calendar = root.querySelector('.kv-datepicker') as HTMLElement;
    expect(calendar.hidden).toBe(false);
    expect(calendar.getAttribute('aria-label')).toBe('Choose date range');
    const day = (iso: string) => calendar.querySelector(`[data-date="${iso}"]`) as Element;
    click(day('2026-03-20'));
    expect(day('2026-03-20').classList.contains('is-range-start')).toBe(true);
    expect(from.value).toBe('2026-03-01');
    click(day('2026-03-05'));
    expect([from.value, to.value]).toEqual(['2026-03-05', '2026-03-20']);
    expect(changes).toEqual(['from', 'to']);
    expect(calendar.hidden).toBe(true);
    click(from);
    expect(day('2026-03-12').classList.contains('is-in-range')).toBe(true);
    expect(day('2026-03-20').classList.contains('is-range-end')).toBe(true);
  });

  it('lays out six weeks from the Monday on or before the first and moves by keys', () => {
    const days = calendarDays(2026, 2); // March 2026 begins on a Sunday
    expect(days).toHaveLength(42);
    expect(isoDate(days[0])).toBe('2026-02-23');
    expect(days[0].getUTCDay()).toBe(1);
    expect(isoDate(addMonths(new Date(Date.UTC(2026, 0, 31)), 1))).toBe('2026-02-28');

    const { root } = mountMarkup('<div data-kv-datepicker><input value="2026-01-31"></div>');
    const input = root.querySelector('input') as HTMLInputElement;
    key(input, 'ArrowDown');
    const focused = () => (root.getRootNode() as ShadowRoot).activeElement?.getAttribute('data-date');
    expect(focused()).toBe('2026-01-31');
    key(root.querySelector('[data-date="2026-01-31"]') as Element, 'PageDown');
    expect(focused()).toBe('2026-02-28');
    key(root.querySelector('[data-date="2026-02-28"]') as Element, 'Home');
    expect(focused()).toBe('2026-02-23');
    key(root.querySelector('[data-date="2026-02-23"]') as Element, 'Enter');
    click(root.querySelector('[data-date="2026-02-23"]') as Element);
    expect(input.value).toBe('2026-02-23');
  });
});

describe('tag input', () => {
  it('adds chips on Enter and commas, refuses a duplicate in another case and fills the hidden field', () => {
    const { root } = mountMarkup('<div data-kv-taginput="tags"><input class="kv-taginput__input"></div>');
    const input = root.querySelector('.kv-taginput__input') as HTMLInputElement;
    const field = root.querySelector('input[type="hidden"]') as HTMLInputElement;
    expect([field.name, field.getAttribute('data-field')]).toEqual(['tags', 'tags']);
    let changes = 0;
    field.addEventListener('change', () => (changes += 1));
    const chips = () => Array.from(root.querySelectorAll('.kv-chip'), (c) => c.getAttribute('data-value'));

    input.value = ' Foo ';
    key(input, 'Enter');
    input.value = 'foo';
    key(input, 'Enter');
    expect(chips()).toEqual(['Foo']);
    input.value = 'bar, baz,qu';
    input.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    expect(chips()).toEqual(['Foo', 'bar', 'baz']);
    expect(input.value).toBe('qu');
    expect(field.value).toBe('Foo,bar,baz');
    expect(changes).toBe(3);
    expect(root.querySelector('.kv-chip__close')?.getAttribute('aria-label')).toBe('Remove Foo');

    input.value = '';
    key(input, 'Backspace');
    expect(field.value).toBe('Foo,bar');
    click(root.querySelector('.kv-chip__close') as Element);
    expect(field.value).toBe('bar');
  });
});

describe('sortable table', () => {
  it.each<[string, string, string, boolean, number]>([
    ['text without a number sorts first', 'n/a', '3 GB', true, -1],
    ['numbers by value, not text', '10 GB', '9 GB', true, 1],
    ['signs and decimals count', '-1.5', '+2', true, -1],
    ['text with numeric ordering', 'disk 10', 'disk 9', false, 1],
    ['text ignoring case and accents', 'Éclair', 'eclair', false, 0],
  ])('%s', (_name, a, b, numeric, sign) => {
    expect(Math.sign(compareCells(a, b, numeric))).toBe(sign);
  });

  it('sorts a numeric column ascending first, then descending', () => {
    const { root } = mountMarkup(
      '<table><thead><tr><th>Name</th><th data-kv-sort="number">Used</th></tr></thead><tbody>' +
        '<tr><td>a</td><td>12 GB</td></tr><tr><td>b</td><td>—</td></tr><tr><td>c</td><td>3.5 GB</td></tr></tbody></table>',
    );
    const header = root.querySelector('th[data-kv-sort]') as Element;
    const order = () => Array.from(root.querySelectorAll('tbody tr'), (r) => r.firstElementChild?.textContent).join('');
    click(header);
    expect(order()).toBe('bca');
    expect(header.getAttribute('aria-sort')).toBe('ascending');
    click(header);
    expect(order()).toBe('acb');
    expect(header.getAttribute('aria-sort')).toBe('descending');
  });
});

describe('copy', () => {
  it('logs and copies nothing when the selector matches nothing or is not valid', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const { root } = mountMarkup('<button data-kv-copy="#missing">a</button><button data-kv-copy="[">b</button><button data-kv-copy>c</button>');
    for (const button of Array.from(root.querySelectorAll('button'))) click(button);
    expect(writeText).not.toHaveBeenCalled();
    expect(await logged()).toEqual([
      { level: 'warn', message: 'data-kv-copy selector matches nothing in this tile', fields: { selector: '#missing' }, pluginId: 'weather' },
      { level: 'warn', message: 'data-kv-copy selector is not valid CSS', fields: { selector: '[' }, pluginId: 'weather' },
      { level: 'warn', message: 'data-kv-copy has no selector and no data-kv-copy-text', fields: null, pluginId: 'weather' },
    ]);
  });

  it('copies a field value or trimmed text and marks the button for 1500 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
    const writeText = vi.fn(async (_text: string) => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const { root } = mountMarkup('<input id="k" value="s3cret"><p id="t">  hello  </p><button data-kv-copy="#k">k</button><button data-kv-copy="#t">t</button><button data-kv-copy-text="lit">l</button>');
    const [field, text, literal] = Array.from(root.querySelectorAll('button'));
    click(field);
    click(text);
    click(literal);
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText.mock.calls.map((c) => c[0])).toEqual(['s3cret', 'hello', 'lit']);
    expect(field.classList.contains('is-copied')).toBe(true);
    await vi.advanceTimersByTimeAsync(16);
    expect(document.querySelector('[data-kv-status]')?.textContent).toBe('Copied to clipboard');
    await vi.advanceTimersByTimeAsync(1500);
    expect(field.classList.contains('is-copied')).toBe(false);
  });

  it('falls back to the copy command when the web view refuses the clipboard', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: async () => Promise.reject(new Error('NotAllowedError: not focused')) } });
    const exec = vi.fn(() => true);
    document.execCommand = exec as never;
    const { root } = mountMarkup('<button data-kv-copy-text="x">x</button>');
    click(root.querySelector('button') as Element);
    await vi.waitFor(() => expect(exec).toHaveBeenCalledWith('copy'));
    const lines = await logged();
    expect(lines.map((l) => [l.level, l.message])).toEqual([['info', 'clipboard: the async API was refused, execCommand worked']]);
    expect(String((lines[0].fields as { error: string }).error)).toContain('not focused');

    exec.mockReturnValue(false);
    click(root.querySelector('button') as Element);
    await vi.waitFor(async () =>
      expect((await logged()).map((l) => l.message)).toContain('clipboard write was refused by the webview'),
    );
  });
});

describe('one-time code', () => {
  it('spreads a pasted code over the inputs and marks an overlong one invalid', () => {
    const { root } = mountMarkup('<div data-kv-otp><input maxlength="1"><input><input><input></div>');
    const inputs = Array.from(root.querySelectorAll('input'));
    const paste = (text: string) => {
      const event = new Event('paste', { bubbles: true, composed: true, cancelable: true }) as ClipboardEvent;
      Object.defineProperty(event, 'clipboardData', { value: { getData: () => text } });
      inputs[1].dispatchEvent(event);
      return event;
    };
    expect(paste('12 3').defaultPrevented).toBe(true);
    expect(inputs.map((i) => i.value)).toEqual(['1', '2', '3', '']);
    expect((root.getRootNode() as ShadowRoot).activeElement).toBe(inputs[3]);
    paste('123456');
    expect(inputs.map((i) => i.value)).toEqual(['1', '2', '3', '4']);
    expect(inputs.every((i) => i.getAttribute('aria-invalid') === 'true')).toBe(true);
    inputs[3].value = '';
    key(inputs[3], 'Backspace');
    expect(inputs[2].value).toBe('');
    expect((root.getRootNode() as ShadowRoot).activeElement).toBe(inputs[2]);
  });
});

describe('fields', () => {
  it('steps a number within its bounds and disables the button at the bound', () => {
    const { root } = mountMarkup(
      '<div data-kv-number><button data-kv-number-down>-</button><input type="number" min="0" max="2" value="1"><button data-kv-number-up>+</button></div>',
    );
    const input = root.querySelector('input') as HTMLInputElement;
    const [down, up] = Array.from(root.querySelectorAll('button'));
    let changes = 0;
    input.addEventListener('change', () => (changes += 1));
    click(up);
    expect([input.value, up.disabled, down.disabled, changes]).toEqual(['2', true, false, 1]);
  });

  it('keeps the moved thumb of a dual range from passing the other', () => {
    const { root } = mountMarkup(
      '<div data-kv-dualrange data-kv-dualrange-unit=" °C"><input type="range" min="0" max="100" value="20"><input type="range" min="0" max="100" value="60"></div>',
    );
    const widget = root.querySelector('[data-kv-dualrange]') as HTMLElement;
    const [low] = Array.from(root.querySelectorAll('input'));
    low.value = '80';
    low.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    expect(low.value).toBe('60');
    expect(widget.style.getPropertyValue('--kv-dualrange-from')).toBe('0.6');
    expect(low.classList.contains('is-on-top')).toBe(true);
  });
});

describe('multi-select', () => {
  it('shows a pill per checked box, names the count and unchecks from a pill', () => {
    const { root } = mountMarkup(
      '<div data-kv-multiselect><button type="button" class="kv-multiselect__toggle">Days</button>' +
        '<span class="kv-multiselect__placeholder">none</span><div class="kv-multiselect__panel">' +
        '<label><input type="checkbox" value="mo" checked> Monday</label><label><input type="checkbox" value="tu"> Tuesday</label></div></div>',
    );
    const widget = root.querySelector('[data-kv-multiselect]') as Element;
    const toggle = root.querySelector('.kv-multiselect__toggle') as HTMLElement;
    const [mo, tu] = Array.from(root.querySelectorAll<HTMLInputElement>('input[type="checkbox"]'));
    expect(Array.from(root.querySelectorAll('.kv-multiselect__pill'), (p) => p.firstChild?.textContent)).toEqual(['Monday']);
    expect(toggle.getAttribute('aria-label')).toBe('Days, 1 selected');
    click(toggle);
    expect(widget.classList.contains('is-open')).toBe(true);
    tu.checked = true;
    tu.dispatchEvent(new Event('change', { bubbles: true, composed: true }));
    expect(toggle.getAttribute('aria-label')).toBe('Days, 2 selected');
    click(root.querySelector('.kv-multiselect__remove[aria-label="Remove Monday"]') as Element);
    expect(mo.checked).toBe(false);
    expect(toggle.getAttribute('aria-label')).toBe('Days, 1 selected');
    key(toggle, 'Escape');
    expect(widget.classList.contains('is-open')).toBe(false);
  });
});

describe('combobox', () => {
  it('lists the options containing the text and takes one with the keyboard', () => {
    const { root } = mountMarkup(
      '<div data-kv-combobox><input list="cities" data-field="city"><datalist id="cities">' +
        '<option value="Berlin"></option><option value="Bern"></option><option value="Oslo"></option></datalist></div>',
    );
    const input = root.querySelector('input') as HTMLInputElement;
    const list = root.querySelector('.kv-combobox__list') as HTMLElement;
    expect([input.getAttribute('role'), input.getAttribute('aria-controls'), input.hasAttribute('list')]).toEqual(['combobox', list.id, false]);
    input.value = 'ER';
    input.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    expect(Array.from(list.querySelectorAll('.kv-combobox__option'), (o) => o.textContent)).toEqual(['Berlin', 'Bern']);
    expect(list.hidden).toBe(false);
    key(input, 'ArrowUp'); // wraps to the last
    key(input, 'Enter');
    expect(input.value).toBe('Bern');
    expect(list.hidden).toBe(true);
    input.value = 'zz';
    input.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    expect(list.hidden).toBe(true);
  });
});

describe('command palette', () => {
  it('filters items, hides empty groups, shows the empty note and moves without wrapping', () => {
    const { root } = mountMarkup(
      '<dialog data-kv-command open><input class="kv-command__input" aria-label="Search">' +
        '<div class="kv-command__group"><button class="kv-command__item">Open file</button><button class="kv-command__item">Open folder</button></div>' +
        '<div class="kv-command__group"><button class="kv-command__item">Quit</button></div><p class="kv-command__empty">Nothing</p></dialog>',
    );
    const dialog = root.querySelector('dialog') as HTMLDialogElement;
    const input = root.querySelector('input') as HTMLInputElement;
    const groups = Array.from(root.querySelectorAll<HTMLElement>('.kv-command__group'));
    const empty = root.querySelector('.kv-command__empty') as HTMLElement;
    const active = () => root.querySelector('.kv-command__item.is-active')?.textContent;
    input.value = 'OPEN';
    input.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    expect(groups.map((g) => g.hidden)).toEqual([false, true]);
    expect(active()).toBe('Open file');
    expect(input.getAttribute('aria-activedescendant')).toMatch(/^kv-command-item-\d+$/);
    key(input, 'ArrowDown');
    key(input, 'ArrowDown');
    expect(active()).toBe('Open folder');
    input.value = 'xyz';
    input.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    expect(empty.hidden).toBe(false);
    expect(active()).toBeUndefined();
    expect(dialog.open).toBe(true);
  });
});

describe('context menu placement', () => {
  it.each([
    ['at the pointer', { x: 100, y: 80 }, { x: 90, y: 60 }],
    ['clamped to the right and bottom edges with 8 px', { x: 780, y: 590 }, { x: 800 - 8 - 120 - 10, y: 600 - 8 - 90 - 20 }],
    ['clamped to the left and top edges', { x: 2, y: 3 }, { x: -2, y: -12 }],
  ])('%s', (_name, pointer, expected) => {
    expect(contextPosition(pointer, { left: 10, top: 20 }, { width: 120, height: 90 }, { width: 800, height: 600 })).toEqual(expected);
  });
});

describe('temporal input', () => {
  it('keeps the time when a date is picked, applies a time and clears the value', () => {
    const { root } = mountMarkup('<label for="w">When</label><input id="w" type="datetime-local" data-kv-temporal data-field="when" value="2026-04-02T09:30">');
    const source = root.querySelector('input[data-kv-temporal]') as HTMLInputElement;
    const wrapper = root.querySelector('.kv-temporal') as HTMLElement;
    const dateButton = root.querySelector('.kv-temporal-date-trigger') as HTMLElement;
    expect(root.querySelector('label')?.getAttribute('for')).toBe(dateButton.id);
    expect(root.querySelector('.kv-temporal-time-trigger')?.textContent).toBe('09:30');
    expect(wrapper.hasAttribute('data-empty')).toBe(false);
    expect(dateButton.querySelector('[data-lucide="calendar-days"] > [data-kv-icon="calendar-days"]')).not.toBeNull();

    click(dateButton);
    chooseDay(root.querySelector('[data-kv-datepicker]') as Element, '2026-04-15');
    expect(source.value).toBe('2026-04-15T09:30');

    click(root.querySelector('.kv-temporal-time-trigger') as Element);
    const [hour, minute] = Array.from(root.querySelectorAll<HTMLInputElement>('.kv-temporal-unit'));
    expect([hour.value, minute.value]).toEqual(['9', '30']);
    hour.value = '24';
    expect(applyTime(wrapper)).toBe(false);
    hour.value = '7';
    minute.value = '5';
    key(root.querySelector('.kv-temporal-time') as Element, 'Enter');
    expect(source.value).toBe('2026-04-15T07:05');
    expect((root.querySelector('.kv-temporal-time') as HTMLElement).hidden).toBe(true);

    click(root.querySelector('.kv-temporal-clear') as Element);
    expect(source.value).toBe('');
    expect(wrapper.hasAttribute('data-empty')).toBe(true);
    expect(root.querySelector('.kv-temporal-time-trigger')?.textContent).toBe('Choose time');
  });
});

describe('invoker commands', () => {
  it('opens a dialog, lets a cancel handler keep it open and closes it', () => {
    const { root } = mountMarkup(
      '<button commandfor="d" command="show-modal">Open</button><button commandfor="d" command="request-close">Ask</button>' +
        '<dialog id="d"><button commandfor="d" command="close">Done</button></dialog>',
    );
    const dialog = root.querySelector('dialog') as HTMLDialogElement;
    const [open, ask] = Array.from(root.querySelectorAll(':scope > button'));
    click(open);
    expect(dialog.open).toBe(true);
    const keep = (e: Event) => e.preventDefault();
    dialog.addEventListener('cancel', keep);
    click(ask);
    expect(dialog.open).toBe(true);
    dialog.removeEventListener('cancel', keep);
    click(ask);
    expect(dialog.open).toBe(false);
  });
});
