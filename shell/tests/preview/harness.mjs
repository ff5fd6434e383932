// The browser preview as the preview tests open it: the frontend built by Vite into a scratch
// folder, served on loopback under the strict content-security policy (a URL with `?inline`
// gets one that also lets inline scripts run), and headless Chromium on it. Every page error,
// console error and policy violation is collected, and the test fails on any.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const shellDir = fileURLToPath(new URL('../..', import.meta.url));
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self'";
const INLINE_POLICY = POLICY.replace("script-src 'self'", "script-src 'self' 'unsafe-inline'");
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

function serve(distDir) {
  const server = createServer((req, res) => {
    const address = new URL(req.url, 'http://x');
    const path = decodeURIComponent(address.pathname);
    let file = normalize(join(distDir, path));
    if (!file.startsWith(distDir) || !existsSync(file) || path === '/') file = join(distDir, 'index.html');
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'content-type': type };
    if (type === 'text/html') headers['content-security-policy'] = address.searchParams.has('inline') ? INLINE_POLICY : POLICY;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs `body({ page, url, outDir })` on the loaded preview and exits non-zero when it throws
// or the page reported a problem. `name` names the test in its last line and its scratch
// folder; KORVEL_PREVIEW_OUT, when set, is where the screenshots go.
export async function runPreviewTest(name, body) {
  const outDir = process.env.KORVEL_PREVIEW_OUT || mkdtempSync(join(tmpdir(), `korvel-${name.replaceAll(' ', '-')}-`));
  mkdirSync(outDir, { recursive: true });
  const distDir = join(outDir, 'dist');
  const profileDir = mkdtempSync(join(tmpdir(), 'korvel-chromium-'));
  try {
    await build({ root: shellDir, logLevel: 'warn', build: { outDir: distDir, emptyOutDir: true } });
    const server = await serve(distDir);
    const url = `http://127.0.0.1:${server.address().port}/`;
    const browser = await chromium.launchPersistentContext(profileDir, {
      executablePath: process.env.KORVEL_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 1280, height: 1000 },
    });
    try {
      const page = browser.pages()[0] ?? (await browser.newPage());
      const problems = [];
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      page.on('console', (msg) => {
        if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`);
      });
      await page.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (e) => {
          console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
        });
      });
      await page.goto(url, { waitUntil: 'load' });
      await body({ page, url, outDir });
      check(problems.length === 0, problems.join('\n'));
      console.log(`${name} test passed; screenshots in ${outDir}`);
    } finally {
      await browser.close();
      server.close();
    }
  } catch (error) {
    console.error(`${name} test failed: ${error.stack ?? error}`);
    process.exitCode = 1;
  } finally {
    rmSync(profileDir, { recursive: true, force: true });
  }
}
