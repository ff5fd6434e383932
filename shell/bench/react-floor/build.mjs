// Bundles the React floor (entry.js) into one minified classic script, as the pages' own
// build minifies React: node shell/bench/react-floor/build.mjs OUT.js
import { build } from 'rolldown';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = process.argv[2];
if (!out) throw new Error('usage: build.mjs OUT.js');
await build({
  input: join(dirname(fileURLToPath(import.meta.url)), 'entry.js'),
  platform: 'browser',
  transform: { define: { 'process.env.NODE_ENV': '"production"' } },
  output: { file: out, format: 'iife', minify: true },
  logLevel: 'silent',
});
