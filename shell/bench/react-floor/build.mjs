// Bundles the React floor (entry.js) into one minified classic script, as the pages' own
// build minifies React: node shell/bench/react-floor/build.mjs OUT.js [preact]
// With `preact`, the same entry runs on Preact's React-compatible layer, `react` and
// `react-dom` aliased to it as a Preact build of the pages would alias them.
import { build } from 'rolldown';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [out, runtime = 'react'] = process.argv.slice(2);
if (!out || !['react', 'preact'].includes(runtime)) throw new Error('usage: build.mjs OUT.js [preact]');
const alias =
  runtime === 'preact'
    ? { 'react-dom/client': 'preact/compat/client', 'react-dom': 'preact/compat', react: 'preact/compat' }
    : {};
await build({
  input: join(dirname(fileURLToPath(import.meta.url)), 'entry.js'),
  platform: 'browser',
  resolve: { alias },
  transform: { define: { 'process.env.NODE_ENV': '"production"' } },
  output: { file: out, format: 'iife', minify: true },
  logLevel: 'silent',
});
