// Benchmark of the kit: sanitising and mounting a 64 KiB tile fragment through the plugin
// markup host of a tile in headless Chromium (goal: the median within one 16 ms frame), and
// the kit's compressed size beside the page bundle's. Further measures re-render with changed
// numbers and let a frame draw between mounts, as a live tile does (its animated numbers and
// donuts move, and the old content was drawn before it is replaced), time the first render
// into a new host, and the sanitizer's share. Prints its results; asserts nothing.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { build } from 'vite';
import { openGallery } from '../tests/gallery/harness.mjs';

const shellDir = fileURLToPath(new URL('..', import.meta.url));
const RUNS = 40;
const FRAGMENT_BYTES = 64 * 1024;

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 } }).length;

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

/** The same fragment with every animated number and donut value changed. */
function changedFragment(html) {
  return html
    .replace(/(\d+\.5) °C/g, (_, n) => `${Number(n) + 1} °C`)
    .replace(/data-value="(\d+)"/g, (_, n) => `data-value="${(Number(n) + 7) % 100}"`);
}

/** A tile fragment of cards, charts, tweens and icons, repeated to the given size. */
function tileFragment(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const part =
      `<div class="kv-card kv-tile" data-kv-key="k${i}"><i data-lucide="cpu"></i>` +
      `<div class="kv-tile-stack"><span data-kv-tween data-kv-key="t${i}">${(i % 97) + 0.5} °C</span><span title="Sensor ${i}">sensor ${i}</span></div>` +
      `<div data-chart="donut" data-value="${i % 100}" data-kv-key="d${i}"></div>` +
      `<div data-chart="sparkline" data-points="1,${i % 7},3,${i % 5},2"></div>` +
      `<div class="kv-progress"><span style="width: ${i % 100}%"></span></div><script>x()</script></div>`;
    parts.push(part);
    size += part.length;
  }
  return parts.join('');
}

const KIT_DIRS = [join(shellDir, 'src/kit'), join(shellDir, 'src/markup')];

function outsideKit(id, importer) {
  if (!importer || !id.startsWith('.')) return false;
  const path = resolve(dirname(importer), id);
  return !KIT_DIRS.some((dir) => path.startsWith(dir));
}

async function kitSizes(outDir) {
  const kitDir = join(outDir, 'kit-lib');
  await build({
    root: shellDir,
    logLevel: 'warn',
    build: {
      outDir: kitDir,
      emptyOutDir: true,
      lib: { entry: join(shellDir, 'src/kit/index.ts'), formats: ['es'], fileName: 'kit' },
      // Only the kit's and the sanitizer's own code: the shell modules it uses are the page's.
      rolldownOptions: { external: outsideKit },
    },
  });
  const kit = filesUnder(kitDir).reduce((sum, file) => sum + brotli(readFileSync(file)), 0);
  const pageDir = join(outDir, 'page');
  await build({ root: shellDir, logLevel: 'warn', build: { outDir: pageDir, emptyOutDir: true } });
  const page = filesUnder(pageDir).reduce((sum, file) => sum + brotli(readFileSync(file)), 0);
  return { kit, page };
}

async function main() {
  const outDir = mkdtempSync(join(tmpdir(), 'korvel-kit-bench-'));
  try {
    const sizes = await kitSizes(outDir);
    const { page, close } = await openGallery({ outDir });
    try {
      const fragment = tileFragment(FRAGMENT_BYTES);
      const other = changedFragment(fragment);
      const frame = 'new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))';
      // The same fragment again and again into one tile host, with no frame between.
      const burst = await page.evaluate(
        ({ html, runs }) => Array.from({ length: runs }, () => window.kitGallery.mountInTileHost(html)),
        { html: fragment, runs: RUNS },
      );
      // A live tile: every other render changes the numbers, and each is drawn before the next.
      // The style and layout of the new content are timed on their own, read at once after the
      // mount, where the next frame would compute them.
      const live = await page.evaluate(
        async ({ html, other, runs, frame }) => {
          const wait = new Function(`return ${frame};`);
          const out = [];
          for (let i = 0; i < runs; i += 1) {
            const mount = window.kitGallery.mountInTileHost(i % 2 === 0 ? other : html);
            const began = performance.now();
            void document.querySelector('.plugin-markup-host')?.offsetHeight;
            out.push({ mount, layout: performance.now() - began });
            await wait();
          }
          return out;
        },
        { html: fragment, other, runs: RUNS, frame },
      );
      // The first render of a tile: a new host each time, so nothing of an earlier render is left.
      const first = await page.evaluate(
        async ({ html, runs, frame }) => {
          const wait = new Function(`return ${frame};`);
          const out = [];
          for (let i = 0; i < runs; i += 1) {
            out.push(window.kitGallery.mountInTileHost(html, true));
            await wait();
          }
          return out;
        },
        { html: fragment, runs: RUNS, frame },
      );
      const sanitize = await page.evaluate(
        ({ html, runs }) => Array.from({ length: runs }, () => window.kitGallery.sanitizeOnly(html)),
        { html: fragment, runs: RUNS },
      );
      const sorted = (values) => [...values].sort((a, b) => a - b);
      // The fastest run shows the work itself; on a busy machine the median also carries
      // the waits for a core and the collector.
      const figures = (values) => {
        const s = sorted(values);
        return `median ${s[Math.floor(s.length / 2)].toFixed(2)} ms, fastest ${s[0].toFixed(2)} ms`;
      };
      console.log(
        `sanitise and mount ${fragment.length} B tile fragment in a tile host: ${figures(burst)} over ${RUNS} runs (goal: median ≤ 16 ms)`,
      );
      console.log(
        `re-render with changed numbers, a frame between: ${figures(live.map((r) => r.mount))}; ` +
          `style and layout of the new content after it: ${figures(live.map((r) => r.layout))}`,
      );
      console.log(`first render into a new tile host: ${figures(first)}`);
      console.log(`of a mount, the sanitizer alone: ${figures(sanitize)}`);
    } finally {
      await close();
    }
    console.log(`kit: ${sizes.kit} B brotli; page bundle: ${sizes.page} B brotli`);
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`kit benchmark failed: ${error.stack ?? error}`);
  process.exit(1);
});
