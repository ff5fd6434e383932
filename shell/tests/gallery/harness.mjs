// Builds the kit gallery page, serves it from 127.0.0.1 under the pages' content-security
// policy and opens it in headless Chromium. Used by the gallery test and the kit benchmark.
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const shellDir = fileURLToPath(new URL('../..', import.meta.url));
const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src 'none'";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

export async function openGallery({
  outDir,
  viewport = { width: 1100, height: 1800 },
  entry = 'tests/gallery/index.html',
  ready = 'body[data-gallery-ready]',
}) {
  const distDir = join(outDir, 'gallery-dist');
  await build({
    root: shellDir,
    logLevel: 'warn',
    build: {
      outDir: distDir,
      emptyOutDir: true,
      rolldownOptions: { input: join(shellDir, entry) },
    },
  });
  const page = join(distDir, entry);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(distDir, path));
    if (!file.startsWith(distDir) || !existsSync(file) || path === '/') file = page;
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'content-type': type };
    if (type === 'text/html') headers['content-security-policy'] = POLICY;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const profileDir = mkdtempSync(join(tmpdir(), 'korvel-gallery-chromium-'));
  const browser = await chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.KORVEL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
    viewport,
  });
  const tab = browser.pages()[0] ?? (await browser.newPage());
  const problems = [];
  tab.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  tab.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`);
  });
  await tab.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`));
  });
  await tab.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
  await tab.locator(ready).waitFor({ state: 'attached', timeout: 30000 });
  return {
    page: tab,
    problems,
    async close() {
      await browser.close();
      server.close();
      rmSync(profileDir, { recursive: true, force: true });
    },
  };
}
