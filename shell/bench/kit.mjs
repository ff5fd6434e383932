// Benchmark of the kit: sanitising and mounting a 64 KiB tile fragment through the plugin
// markup host of a tile in headless Chromium (goal: the median within one 16 ms frame), and
// the kit's compressed size beside the page bundle's. The goal's measure re-renders as a live
// tile does: every other render changes the numbers, so animated numbers and donuts move,
// and a frame draws between renders, so the old content was laid out before it is replaced.
// Beside it: the floor of parsing and copying the same text, the first render into a new
// host, renders back to back, the sanitizer alone, and the style and layout that follow.
// Prints its results; asserts nothing.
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
      // A live tile: every other render changes the numbers, and each is drawn before the next.
      // Before each render the floor runs, the part no sanitizer can skip: parsing the text into
      // a template and copying the nodes into the page. The style and layout of the new content
      // are timed on their own, read at once after the mount, where the next frame would
      // compute them.
      const live = await page.evaluate(
        async ({ html, other, runs, frame }) => {
          const wait = new Function(`return ${frame};`);
          const out = [];
          for (let i = 0; i < runs; i += 1) {
            const floor = window.kitGallery.parseAndCopy(html);
            await wait();
            const mount = window.kitGallery.mountInTileHost(i % 2 === 0 ? other : html);
            const began = performance.now();
            void document.querySelector('.plugin-markup-host')?.offsetHeight;
            out.push({ floor, mount, layout: performance.now() - began });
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
      // The same fragment again and again with no frame between, as no tile renders: the
      // collector never gets an idle moment, so this shows the cost of the garbage as well.
      const burst = await page.evaluate(
        ({ html, runs }) => Array.from({ length: runs }, () => window.kitGallery.mountInTileHost(html)),
        { html: fragment, runs: RUNS },
      );
      const sanitize = await page.evaluate(
        async ({ html, runs, frame }) => {
          const wait = new Function(`return ${frame};`);
          const out = [];
          for (let i = 0; i < runs; i += 1) {
            out.push(window.kitGallery.sanitizeOnly(html));
            await wait();
          }
          return out;
        },
        { html: fragment, runs: RUNS, frame },
      );
      const sorted = (values) => [...values].sort((a, b) => a - b);
      const median = (values) => sorted(values)[Math.floor(values.length / 2)];
      // The fastest run shows the work itself; on a busy machine the median also carries
      // the waits for a core and the collector.
      const figures = (values) => `median ${median(values).toFixed(2)} ms, fastest ${sorted(values)[0].toFixed(2)} ms`;
      const mounts = live.map((r) => r.mount);
      const floors = live.map((r) => r.floor);
      console.log(
        `re-render of a live ${fragment.length} B tile fragment in a tile host, a frame between: ${figures(mounts)} ` +
          `over ${RUNS} runs (goal: median ≤ 16 ms); floor (parse and copy) ${figures(floors)}; ` +
          `median ratio ${(median(mounts) / median(floors)).toFixed(2)}`,
      );
      console.log(`first render into a new tile host: ${figures(first)}`);
      console.log(`back to back without a frame between: ${figures(burst)}`);
      console.log(`the sanitizer alone: ${figures(sanitize)}`);
      console.log(`style and layout of the new content after a re-render: ${figures(live.map((r) => r.layout))}`);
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
