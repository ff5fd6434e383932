// Opens the plugin store and the theme store of the settings dialog in the browser preview
// (headless Chromium, the page served under the strict content-security policy), with a
// detail view of each, and keeps a screenshot of all four. Installs a plugin from the list,
// follows a README link, and checks that a README holding a script, an image with a handler
// and a javascript: link renders inert. The page must raise no error or policy violation.
//
// The README check loads the page under a policy that lets inline scripts run: Chromium reports
// an inline handler as a violation as soon as any document of the page parses one, and under
// the strict policy nothing would run anyway, so only there does "nothing ran" show the
// pages' own cleaning at work.
import { join } from 'node:path';
import { check, runPreviewTest } from './preview/harness.mjs';

runPreviewTest('store preview', async ({ page, url, outDir }) => {
  const title = await page.title();
  await page.getByRole('button', { name: 'Open settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor({ state: 'visible', timeout: 30000 });
  const heading = (label) => dialog.getByRole('heading', { level: 2, name: label, exact: true });
  const entry = (id) => dialog.locator(`.settings-store-entry[data-entry-id="${id}"]`);
  const detail = (id) => dialog.locator(`.settings-store-detail[data-entry-id="${id}"]`);

  // The plugin store's list, with an install confirmed in its row.
  await dialog.getByRole('button', { name: 'Plugins', exact: true }).click();
  await dialog.locator('.settings-subnav-item', { hasText: 'Plugin Store' }).click();
  await heading('Plugin Store').waitFor({ state: 'visible', timeout: 15000 });
  await dialog.getByText('7 of 7 entries shown').waitFor({ timeout: 15000 });
  await dialog.getByText(/^Catalog from /).waitFor({ timeout: 15000 });
  await entry('pomodoro').getByText('Update available · 1.1.0 → 1.2.0').waitFor();
  await page.screenshot({ path: join(outDir, 'store-plugins-list.png') });
  await entry('net-meter').getByRole('button', { name: 'Install 1.0.0' }).click();
  await entry('net-meter').getByText('Install Net Meter 1.0.0 from sample/net-meter?').waitFor();
  await entry('net-meter').locator('[data-confirm-row]').getByRole('button', { name: 'Install 1.0.0' }).click();
  await entry('net-meter').locator('.settings-store-state', { hasText: 'Installed' }).waitFor({ timeout: 10000 });
  await dialog.getByRole('searchbox', { name: 'Search the store' }).fill('network meter');
  await dialog.getByText('1 of 7 entries shown').waitFor({ timeout: 5000 });
  await dialog.getByRole('searchbox', { name: 'Search the store' }).fill('');

  // A plugin's detail view; its README link goes to the browser, never into the window.
  await entry('pomodoro').getByRole('button', { name: 'Details', exact: true }).click();
  await detail('pomodoro').getByRole('heading', { name: 'Pomodoro', level: 1 }).waitFor({ timeout: 10000 });
  await detail('pomodoro').getByText('v1.0.0').waitFor();
  await page.screenshot({ path: join(outDir, 'store-plugin-detail.png') });
  await detail('pomodoro').locator('.settings-readme a', { hasText: 'sample/pomodoro' }).click();
  check(page.url() === url, `a README link navigated the window to ${page.url()}`);
  await detail('pomodoro').getByRole('button', { name: 'Back to the list' }).click();
  await entry('pomodoro').getByRole('button', { name: 'Details', exact: true }).and(page.locator(':focus')).waitFor({ timeout: 5000 });

  // The theme store's list with the lazy preview, and a theme's detail view.
  await dialog.getByRole('button', { name: 'Bar & Design', exact: true }).click();
  await dialog.locator('.settings-subnav-item', { hasText: 'Theme Store' }).click();
  await heading('Theme Store').waitFor({ state: 'visible', timeout: 15000 });
  await entry('dusk').locator('.settings-store-preview[data-status="ready"] .settings-mini').waitFor({ timeout: 10000 });
  await entry('paper').getByText('Not compatible').waitFor();
  await page.screenshot({ path: join(outDir, 'store-themes-list.png') });
  await entry('dusk').getByRole('button', { name: 'Details', exact: true }).click();
  await detail('dusk').locator('.settings-store-preview[data-status="ready"]').waitFor({ timeout: 10000 });
  await detail('dusk').getByRole('img', { name: 'Dusk, screenshot 1' }).waitFor();
  await detail('dusk').getByText('Image unavailable').waitFor({ timeout: 10000 });
  await page.screenshot({ path: join(outDir, 'store-theme-detail.png') });

  // A README with a script, an image handler and a javascript: link shows inert, on a page
  // whose policy would let them run.
  await page.goto(`${url}?inline`, { waitUntil: 'load' });
  await page.getByRole('button', { name: 'Open settings' }).click();
  await dialog.getByRole('button', { name: 'Plugins', exact: true }).click();
  await dialog.locator('.settings-subnav-item', { hasText: 'Plugin Store' }).click();
  await entry('rough-edges').getByRole('button', { name: 'Details', exact: true }).click();
  const readme = detail('rough-edges').locator('.settings-readme');
  await readme.getByText('A script link').waitFor({ timeout: 10000 });
  const leftovers = await readme.evaluate((root) => ({
    scripts: root.querySelectorAll('script').length,
    handlers: [...root.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
    scriptLinks: [...root.querySelectorAll('[href]')].filter((el) => /^\s*javascript:/i.test(el.getAttribute('href'))).length,
  }));
  check(JSON.stringify(leftovers) === '{"scripts":0,"handlers":0,"scriptLinks":0}', `the README kept ${JSON.stringify(leftovers)}`);
  await readme.getByText('A script link').click();
  await readme.getByText('the docs').click();
  // An image's own handlers run before a listener added later, so once every image of the
  // README has loaded or failed, whatever it carried would have run.
  await readme.evaluate((root) =>
    Promise.all(
      [...root.querySelectorAll('img')].map((img) =>
        img.complete ? null : new Promise((resolve) => ['load', 'error'].forEach((name) => img.addEventListener(name, resolve, { once: true }))),
      ),
    ),
  );
  check((await page.title()) === title && page.url() === `${url}?inline`, `something in the README ran: ${await page.title()} at ${page.url()}`);
  await page.screenshot({ path: join(outDir, 'store-readme-inert.png') });
});
