import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialShellState, shellStore } from '../../state/store';
import { installFakeBridge, mountRoot, removeFakeBridge, type FakeBridge, type MountedRoot } from '../../testing/page';
import { NumberField, Page, parseWholeNumber } from './blocks';
import { button, deferred, press, setInputValue, settle } from './pageTesting';

let bridge: FakeBridge;
let page: MountedRoot;

beforeEach(() => {
  shellStore.setState(initialShellState());
  bridge = installFakeBridge('settings');
  page = mountRoot();
});
afterEach(() => {
  page.unmount();
  removeFakeBridge();
});

describe('page reset', () => {
  it('asks first when it has a question, is disabled while it runs and gives the focus back', async () => {
    const run = deferred<void>();
    let resets = 0;
    await page.render(
      <Page
        title="Shortcuts"
        resetQuestion="Remove every pinned shortcut?"
        onReset={() => {
          resets += 1;
          return run.promise;
        }}
      />,
    );
    const reset = button(page.container, 'Reset to defaults');
    press(reset);
    expect(page.container.querySelector('[data-confirm-row]')).not.toBeNull();
    press(button(page.container, 'Cancel'));
    expect(resets).toBe(0);
    expect(document.activeElement).toBe(reset);
    press(reset);
    press(page.container.querySelector<HTMLButtonElement>('.kv-btn--danger')!);
    expect(reset.disabled).toBe(true);
    await settle();
    expect(resets).toBe(1);
    expect(reset.disabled).toBe(true);
    run.resolve();
    await settle();
    await act(async () => new Promise((resolve) => setTimeout(resolve, 5)));
    expect(reset.disabled).toBe(false);
    expect(document.activeElement).toBe(reset);
  });

  it('resets at once without a question and reports a failed reset', async () => {
    await page.render(
      <Page
        title="Layout"
        onReset={() => Promise.reject(new Error('cannot save settings: read-only file system'))}
      />,
    );
    press(button(page.container, 'Reset to defaults'));
    await settle();
    expect(page.container.querySelector('[data-confirm-row]')).toBeNull();
    expect(bridge.logs().join('\n')).toContain('read-only file system');
  });
});

describe('number field', () => {
  it.each([
    ['42', 42],
    [' 7 ', 7],
    ['+3', 3],
    ['1001', null],
    ['0', null],
    ['12.5', null],
    ['1e3', null],
    ['', null],
  ])('reads %j in 1–1000 as %j', (text, value) => {
    expect(parseWholeNumber(text, 1, 1000)).toBe(value);
  });

  it('reports accepted values, puts the starting one back for a refused entry, and shows it on leaving', async () => {
    const reported: number[] = [];
    function Held() {
      const [value, setValue] = useState(7627);
      return (
        <NumberField
          label="Port"
          value={value}
          min={1024}
          max={65535}
          onChange={(v) => {
            reported.push(v);
            setValue(v);
          }}
        />
      );
    }
    await page.render(<Held />);
    const input = page.container.querySelector('input')!;
    act(() => input.dispatchEvent(new FocusEvent('focusin', { bubbles: true })));
    for (const text of ['80', '8', '8080', '6553', '65536']) setInputValue(input, text);
    expect(reported).toEqual([8080, 6553, 7627]);
    act(() => input.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(input.value).toBe('7627');
  });
});
