import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { describe, expect, it } from 'vitest';
import { importCycles } from './moduleCycles';

const tree = (files: Record<string, string>) => new Map(Object.entries(files));

describe('import cycles', () => {
  it.each([
    ['a lazy import back', { 'a.ts': "import { b } from './b';", 'b.ts': "const a = () => import('./a');" }, [['a.ts', 'b.ts', 'a.ts']]],
    [
      'a re-export through a folder index',
      { 'x/index.ts': "export * from '../y';", 'y.tsx': "import { x } from './x';\nexport const y = 1;" },
      [['x/index.ts', 'y.tsx', 'x/index.ts']],
    ],
    ['a module importing itself', { 'a.ts': "import './a';" }, [['a.ts', 'a.ts']]],
    [
      'types only, which vanish from the built code',
      {
        'a.ts': "import type { B } from './b';\nimport { type C } from './c';",
        'b.ts': "import { a } from './a';",
        'c.ts': "export type { A } from './a';",
      },
      [],
    ],
    ['a package import and a side-effect stylesheet', { 'a.ts': "import 'react';\nimport './a.css';" }, []],
  ])('finds %s', (_, files, cycles) => {
    expect(importCycles(tree(files))).toEqual(cycles);
  });

  it('finds none among the frontend modules', () => {
    const src = join(import.meta.dirname, '..');
    const files = new Map<string, string>();
    for (const entry of readdirSync(src, { recursive: true, encoding: 'utf8' })) {
      if (!/\.tsx?$/.test(entry) || /\.test\.tsx?$/.test(entry)) continue;
      files.set(relative(src, join(src, entry)).split(sep).join('/'), readFileSync(join(src, entry), 'utf8'));
    }
    expect(files.has('bridge/commands.ts')).toBe(true);
    expect(importCycles(files)).toEqual([]);
  });
});
