// How the settings dialog looks in the browser preview (headless Chromium, the page served
// under the strict content-security policy), page by page, in English and German and with the
// Terminal theme: every box stays inside the window, a page has one heading per section, the
// labels named are not cut (scrollWidth <= clientWidth), and the texts that say what a block
// does are there. Every fault found is listed before the test fails; a screenshot of each
// page is kept.
import { join } from 'node:path';
import { check, runPreviewTest } from './preview/harness.mjs';

runPreviewTest('settings look', async ({ page, outDir }) => {
  const faults = [];
  const fault = (text) => faults.push(text);
  const shot = async (name) => {
    await page.screenshot({ path: join(outDir, `look-${name}.png`) });
    if (process.env.KORVEL_LOOK_TRACE) console.log(`shot ${name}; faults so far: ${faults.length}`);
  };

  await page.getByRole('button', { name: 'Open settings' }).click();
  // Found by its role, whatever the language calls it.
  const dialog = page.getByRole('dialog');
  await dialog.waitFor({ state: 'visible', timeout: 30000 });
  await page.waitForFunction(() => window.korvelPreviewControls !== undefined);
  const heading = (label) => dialog.getByRole('heading', { level: 2, name: label, exact: true });
  const openPage = async (group, label) => {
    await dialog.getByRole('button', { name: group, exact: true }).click();
    await dialog.locator('.settings-subnav-item', { hasText: label }).first().click();
  };

  // Elements (by selector, inside the dialog) whose text does not fit their box.
  const cut = (selector) =>
    dialog.evaluate(
      (root, sel) =>
        [...root.querySelectorAll(sel)]
          .filter((el) => el.getClientRects().length > 0 && el.scrollWidth > el.clientWidth)
          .map((el) => `"${el.textContent.trim()}" (${el.scrollWidth} > ${el.clientWidth})`),
      selector,
    );
  // Elements that reach past the dialog's sides (the content scrolls up and down), or, given
  // a margin, come within that many px of its lower edge.
  const outside = (selector, margin = null) =>
    dialog.evaluate(
      (root, [sel, m]) => {
        const frame = root.getBoundingClientRect();
        return [...root.querySelectorAll(sel)]
          .filter((el) => el.getClientRects().length > 0)
          .filter((el) => {
            const b = el.getBoundingClientRect();
            return b.left < frame.left || b.right > frame.right || (m !== null && b.bottom > frame.bottom - m);
          })
          .map((el) => `"${el.textContent.trim().slice(0, 40)}"`);
      },
      [selector, margin],
    );
  // Headings of the shown page that say the same as another.
  const repeatedHeadings = () =>
    dialog.evaluate((root) => {
      const texts = [...root.querySelectorAll('.settings-content h2, .settings-content h3, .settings-content summary')].map((h) =>
        h.textContent.trim(),
      );
      return texts.filter((t, i) => texts.indexOf(t) !== i);
    });
  const lookOf = async (name) => {
    for (const text of await outside('.settings-content .settings-box, .settings-content button, .settings-content select, .settings-content input'))
      fault(`${name}: outside the window: ${text}`);
    for (const text of await repeatedHeadings()) fault(`${name}: heading shown more than once: "${text}"`);
  };

  // Notifications & Audio: one page with its blocks at the full width of the content.
  await openPage('System', 'Notifications & Audio');
  await heading('Notifications & Audio').waitFor({ timeout: 15000 });
  await dialog.getByText('korvel audio').waitFor({ timeout: 10000 });
  const audio = await dialog.evaluate((root) => ({
    pages: root.querySelectorAll('.settings-content .settings-group').length,
    widths: [...root.querySelectorAll('.settings-content .settings-box')].map((b) => Math.round(b.getBoundingClientRect().width)),
  }));
  if (audio.pages !== 1) fault(`audio: ${audio.pages} pages drawn in one`);
  if (new Set(audio.widths).size !== 1) fault(`audio: blocks of different widths ${audio.widths}`);
  await lookOf('audio');
  await shot('audio');

  // Advanced: the runtime's help says what korvel does here, not that it downloads Python.
  await openPage('System', 'Advanced');
  await heading('Advanced').waitFor({ timeout: 15000 });
  const runtimeHelp = await dialog.locator('.settings-row', { hasText: 'Python runtime' }).locator('.settings-row-help').first().textContent();
  if (/downloads it once through its bundled uv/.test(runtimeHelp)) fault(`advanced: runtime help "${runtimeHelp}"`);
  await lookOf('advanced');
  await shot('advanced');

  // Plugins: the ZIP block's help says what happens, the plugin-wide actions of a plugin with
  // several tiles stand once, and no row's actions wrap.
  await dialog.getByRole('button', { name: 'Plugins', exact: true }).click();
  await heading('Plugins').waitFor({ timeout: 15000 });
  await dialog.locator('.settings-plugin-list > [data-row-key]').first().waitFor({ timeout: 10000 });
  const zipHelp = await dialog.locator('.settings-row', { hasText: 'Install a plugin from a ZIP file' }).locator('.settings-row-help').first().textContent();
  if (!/confirm/i.test(zipHelp) || !/review/i.test(zipHelp)) fault(`plugins: ZIP help "${zipHelp}"`);
  const deactivates = await dialog.locator('.settings-plugin-list').getByRole('button', { name: /^Deactivate/ }).count();
  const demoRows = await dialog.locator('.settings-plugin-list > [data-row-key^="plugin:demo:"]').count();
  if (demoRows < 2 || (await dialog.locator('.settings-plugin-list > [data-row-key^="plugin:demo:"]').getByRole('button', { name: /^Deactivate/ }).count()) !== 1)
    fault(`plugins: the demo's ${demoRows} rows carry its Deactivate more than once (${deactivates} in the list)`);
  for (const text of await cut('.settings-plugin-list .kv-btn')) fault(`plugins: cut button ${text}`);
  await lookOf('plugins');
  await shot('plugins');

  // A plugin's own page: the list field's placeholder fits it.
  await dialog.locator('.settings-subnav-item', { hasText: 'Demo Widgets' }).click();
  await heading('Demo Widgets').waitFor({ timeout: 15000 });
  const placeholder = await dialog.getByRole('textbox', { name: 'Feeds' }).evaluate((input) => {
    input.value = '';
    const style = getComputedStyle(input);
    const context = document.createElement('canvas').getContext('2d');
    context.font = style.font;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { text: input.placeholder, width: Math.ceil(context.measureText(input.placeholder).width), room };
  });
  if (placeholder.width > placeholder.room) fault(`plugin: placeholder "${placeholder.text}" cut (${placeholder.width} > ${placeholder.room})`);
  await lookOf('plugin-detail');
  await shot('plugin-detail');

  // The plugin store's list with the catalog unavailable: its back button names the page it
  // leads to, and the empty text waits for a catalog.
  await page.evaluate(() => window.korvelPreviewControls.catalogUnavailable(true));
  await dialog.locator('.settings-subnav-item', { hasText: 'Plugin Store' }).click();
  await dialog.getByText('The Community Catalog is not available.', { exact: false }).waitFor({ timeout: 15000 });
  if ((await dialog.getByRole('button', { name: 'Back to the list' }).count()) > 0) fault('plugin store: "Back to the list" on the list');
  if ((await dialog.getByText('The store has no entries yet').count()) > 0) fault('plugin store: the empty text under the unavailable catalog');
  await shot('plugin-store-unavailable');
  await openPage('Bar & Design', 'Theme Store');
  await dialog.getByText('The Community Catalog is not available.', { exact: false }).waitFor({ timeout: 15000 });
  if ((await dialog.getByRole('button', { name: 'Back to the list' }).count()) > 0) fault('theme store: "Back to the list" on the list');
  if ((await dialog.getByText('The store has no entries yet').count()) > 0) fault('theme store: the empty text under the unavailable catalog');
  await shot('theme-store-unavailable');
  await page.evaluate(() => window.korvelPreviewControls.catalogUnavailable(false));

  // Themes: the saved file's line goes with the theme; the card's picture applies it.
  await openPage('Bar & Design', 'Themes');
  await heading('Themes').waitFor({ timeout: 15000 });
  await dialog.getByRole('textbox', { name: 'Theme name' }).fill('Short Lived');
  await dialog.getByRole('button', { name: 'Save theme…' }).click();
  await dialog.getByText('Theme file saved:').waitFor({ timeout: 10000 });
  const card = dialog.locator('.settings-theme-card', { hasText: 'Short-lived' });
  await card.getByRole('button', { name: 'Delete', exact: true }).click();
  await dialog.locator('[data-confirm-row]').getByRole('button', { name: 'Delete', exact: true }).click();
  await card.waitFor({ state: 'detached', timeout: 10000 });
  if ((await dialog.getByText('Theme file saved:').count()) > 0) fault('themes: "Theme file saved" stays after the theme was deleted');
  const terminal = dialog.locator('.settings-theme-card', { hasText: 'Terminal' });
  await terminal.locator('.settings-mini').first().click();
  await terminal.and(page.locator('[data-active]')).waitFor({ timeout: 3000 }).catch(() => fault('themes: a click on the card’s picture does not apply the theme'));
  if ((await terminal.and(page.locator('[data-active]')).count()) === 0) await terminal.locator('.settings-theme-select').click();
  await terminal.and(page.locator('[data-active]')).waitFor({ timeout: 10000 });
  await lookOf('themes');
  await shot('themes-terminal');


  // Appearance: one heading per section, the Display list like the other controls, and a
  // focused primary button that stays readable.
  await openPage('Bar & Design', 'Appearance');
  await heading('Appearance').waitFor({ timeout: 15000 });
  await lookOf('appearance');
  await shot('appearance-terminal');
  await openPage('Bar & Design', 'Layout');
  await heading('Layout').waitFor({ timeout: 15000 });
  const display = await dialog.getByRole('combobox', { name: 'Display' }).evaluate((select) => {
    const other = document.querySelector('.settings-content input.kv-input, .settings-content .kv-input');
    const a = getComputedStyle(select);
    const b = other ? getComputedStyle(other) : null;
    return { native: a.appearance !== 'none', radius: a.borderRadius, other: b?.borderRadius ?? null, height: select.getBoundingClientRect().height };
  });
  if (display.native) fault(`layout: the Display list is drawn natively (${JSON.stringify(display)})`);
  await shot('layout-terminal');

  // The contrast of a button's text on its fill as composited over what lies behind it (its
  // opacity included), colours as Chromium reports them (rgb() or color(srgb …)).
  const contrast = async (locator) =>
    locator.evaluate((el) => {
      const parse = (text) => {
        const n = (text.match(/[\d.]+/g) ?? []).map(Number);
        const [r, g, b, a = 1] = text.startsWith('color(') ? [n[0] * 255, n[1] * 255, n[2] * 255, n[3]] : n;
        return [r, g, b, a ?? 1];
      };
      const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)];
      let behind = [0, 0, 0];
      const chain = [];
      for (let node = el.parentElement; node; node = node.parentElement) chain.unshift(node);
      for (const node of chain) behind = over(parse(getComputedStyle(node).backgroundColor), behind);
      const style = getComputedStyle(el);
      const opacity = Number(style.opacity);
      const fill = over(parse(style.backgroundColor), behind);
      const text = over(parse(style.color), fill);
      const [shownFill, shownText] = [over([...fill, opacity], behind), over([...text, opacity], behind)];
      const lum = ([r, g, b]) => {
        const f = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const [x, y] = [lum(shownText), lum(shownFill)];
      return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
    });
  // Focused from the keyboard, and focused while it waits (a file chooser open): both readable.
  await openPage('Bar & Design', 'Themes');
  await dialog.getByRole('textbox', { name: 'Theme name' }).fill('Focus Check');
  await page.keyboard.press('Tab');
  const save = dialog.getByRole('button', { name: 'Save theme…' });
  check(await save.evaluate((el) => el === document.activeElement), 'Tab did not reach the Save button');
  await page.waitForTimeout(300);
  const ratio = await contrast(save);
  if (ratio < 4.5) fault(`themes: the focused Save button's contrast is ${ratio.toFixed(2)}:1`);
  await save.evaluate((el) => {
    el.disabled = true;
  });
  const waiting = await contrast(save);
  if (waiting < 4.5) fault(`themes: the Save button waiting for its file chooser has a contrast of ${waiting.toFixed(2)}:1`);
  await shot('save-focused-terminal');
  await save.evaluate((el) => {
    el.disabled = false;
  });

  // The sidebar's labels with the Terminal theme, in English and in German, with the system
  // group open.
  await openPage('System', 'General');
  await heading('General').waitFor({ timeout: 10000 });
  for (const text of await cut('.settings-sidebar .settings-nav-label')) fault(`terminal: cut sidebar label ${text}`);
  await shot('sidebar-terminal');
  await dialog.locator('.settings-language-select').selectOption('de');
  await dialog.getByRole('heading', { level: 2, name: 'Allgemein' }).waitFor({ timeout: 10000 });
  for (const text of await cut('.settings-sidebar .settings-nav-label')) fault(`german: cut sidebar label ${text}`);
  await shot('sidebar-german-terminal');
  await dialog.locator('.settings-language-select').selectOption('en');
  await heading('General').waitFor({ timeout: 10000 });

  // Terms only: the accept and decline buttons keep their distance from the lower edge.
  await page.evaluate(() => window.korvelPreviewControls.requireLegal(true));
  await dialog.getByRole('button', { name: 'Accept' }).waitFor({ timeout: 10000 });
  for (const text of await outside('.settings-legal-buttons .kv-btn', 8)) fault(`legal: button at the lower edge ${text}`);
  await shot('legal-terminal');
  await page.evaluate(() => window.korvelPreviewControls.requireLegal(false));

  check(faults.length === 0, `the settings look has ${faults.length} faults:\n  ${faults.join('\n  ')}`);
});
