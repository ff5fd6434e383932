// Build step: the module `virtual:kit-icons` holds the shapes of the kit's icons, read from
// the icon set's per-icon modules, so that the bundle carries only these shapes as plain data.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { mergeOutlines } from './icon-outlines.mjs';

export { mergeOutlines };

const MODULE_ID = 'virtual:kit-icons';
const RESOLVED_ID = `\0${MODULE_ID}`;
const NAMES = new URL('../src/kit/icon-names.json', import.meta.url);

async function iconShapes() {
  const require = createRequire(import.meta.url);
  const iconsDir = join(dirname(require.resolve('lucide-react/package.json')), 'dist', 'esm', 'icons');
  const shapes = {};
  for (const name of JSON.parse(readFileSync(NAMES, 'utf8'))) {
    let file = join(iconsDir, `${name}.mjs`);
    // A renamed icon's old name re-exports the new module.
    const alias = /export \{ default \} from '\.\/([a-z0-9-]+\.mjs)'/.exec(readFileSync(file, 'utf8'));
    if (alias) file = join(iconsDir, alias[1]);
    const node = (await import(pathToFileURL(file).href)).__iconData?.node;
    if (!Array.isArray(node)) throw new Error(`the icon set has no shape data for ${name}`);
    // The key is React's list key, not a drawing attribute.
    shapes[name] = mergeOutlines(
      node.map(([tag, attrs]) => [tag, Object.fromEntries(Object.entries(attrs).filter(([k]) => k !== 'key'))]),
      name,
    );
  }
  return shapes;
}

/** The Vite plugin that serves `virtual:kit-icons`. */
export function kitIcons() {
  return {
    name: 'korvel-kit-icons',
    resolveId(id) {
      return id === MODULE_ID ? RESOLVED_ID : undefined;
    },
    async load(id) {
      if (id !== RESOLVED_ID) return undefined;
      return `export default ${JSON.stringify(await iconShapes())};`;
    },
  };
}
