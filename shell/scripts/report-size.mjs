// Prints the size of the built bundle, plain and brotli-compressed, file by file: the
// asset table that korvel embeds holds each file as one brotli stream.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = new URL('../dist/', import.meta.url).pathname;

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

let plain = 0;
let compressed = 0;
const rows = walk(dist).sort().map((path) => {
  const bytes = readFileSync(path);
  const brotli = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
  }).length;
  plain += bytes.length;
  compressed += brotli;
  return `  /${relative(dist, path)}  ${bytes.length} B, brotli ${brotli} B`;
});
console.log(`bundle size:\n${rows.join('\n')}`);
console.log(`bundle total: ${plain} B plain, ${compressed} B brotli (${rows.length} files)`);
