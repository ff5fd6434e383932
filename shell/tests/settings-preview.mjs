// Opens every bar, design and system page of the settings dialog in the browser preview
// (headless Chromium, the page served under the strict content-security policy), once
// through the sidebar and once through the compact selector of a narrow window, and keeps a
// screenshot of each. Then chooses a colour option by keyboard, picks a font in the font
// picker and saves a theme. The page must raise no error or policy violation.
import { join } from 'node:path';
import { check, runPreviewTest } from './preview/harness.mjs';

// Page id, its group's navigation label, its own label (the page heading).
const PAGES = [
  ['bar/layout', 'Bar & Design', 'Layout'],
  ['bar/behavior', 'Bar & Design', 'Behavior'],
  ['bar/themes', 'Bar & Design', 'Themes'],
  ['bar/colors', 'Bar & Design', 'Colors & Typography'],
  ['bar/appearance', 'Bar & Design', 'Appearance'],
  ['system/general', 'System', 'General'],
  ['system/audio', 'System', 'Notifications & Audio'],
  ['system/advanced', 'System', 'Advanced'],
];

const fileName = (id, how) => `settings-${how}-${id.replace('/', '-')}.png`;

runPreviewTest('settings preview', async ({ page, url, outDir }) => {
  await page.getByRole('button', { name: 'Open settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor({ state: 'visible', timeout: 30000 });
  const heading = (label) => dialog.getByRole('heading', { level: 2, name: label, exact: true });

  // Through the sidebar: the group button, then the page in its list.
  for (const [id, group, label] of PAGES) {
    await dialog.getByRole('button', { name: group, exact: true }).click();
    await dialog.locator('.settings-subnav-item', { hasText: label }).first().click();
    await heading(label).waitFor({ state: 'visible', timeout: 15000 });
    await page.screenshot({ path: join(outDir, fileName(id, 'nav')) });
  }

  // A colour option chosen by keyboard: the first preset of the accent.
  await dialog.getByRole('button', { name: 'Bar & Design', exact: true }).click();
  await dialog.locator('.settings-subnav-item', { hasText: 'Colors & Typography' }).click();
  const accent = dialog.getByRole('toolbar', { name: 'Accent: Colour options' });
  const options = accent.getByRole('button');
  await options.first().focus();
  await page.keyboard.press('ArrowRight');
  const preset = options.nth(1);
  check(await preset.evaluate((el) => el === document.activeElement), 'ArrowRight did not move to the first preset');
  await page.keyboard.press('Enter');
  await preset.and(page.locator('[aria-pressed="true"]')).waitFor({ timeout: 5000 });
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  await page.keyboard.press('Space');
  await options.first().and(page.locator('[aria-pressed="true"]')).waitFor({ timeout: 5000 });

  // The font picker: a Google font for the interface font.
  const sans = dialog.locator('[data-slot="sans"]');
  await sans.getByRole('button', { name: 'Change' }).click();
  await sans.getByRole('tab', { name: 'Google Fonts' }).click();
  await sans.locator('.settings-font-option', { hasText: 'Noto Sans' }).click();
  await sans.locator('.settings-font-name', { hasText: 'Noto Sans' }).waitFor({ timeout: 10000 });
  await sans.getByText('Google Font · stored locally').waitFor({ timeout: 10000 });
  await page.screenshot({ path: join(outDir, 'settings-font-picked.png') });

  // Saving the look as a theme lists it and reports the copy's path.
  await dialog.locator('.settings-subnav-item', { hasText: 'Themes' }).first().click();
  await dialog.getByRole('textbox', { name: 'Theme name' }).fill('My Look');
  await dialog.getByRole('button', { name: 'Save theme…' }).click();
  await dialog.getByText('Theme file saved:').waitFor({ timeout: 10000 });
  await dialog.locator('.settings-theme-card', { hasText: 'My-look' }).waitFor({ timeout: 10000 });

  // Through the compact selector of a narrow window.
  await page.setViewportSize({ width: 680, height: 900 });
  const compact = dialog.getByRole('combobox', { name: 'Settings sections' });
  await compact.waitFor({ state: 'visible', timeout: 10000 });
  for (const [id, , label] of PAGES) {
    await compact.selectOption(id);
    await heading(label).waitFor({ state: 'visible', timeout: 15000 });
    await page.screenshot({ path: join(outDir, fileName(id, 'compact')) });
  }
});
