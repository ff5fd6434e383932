// Writes the compiled-in Google Fonts catalog from the npm package google-font-metadata
// (pinned in package-lock.json). Run it only to refresh the catalog:
//   cd tools/fonts && npm ci && npm run catalog
// The package lists families without any popularity figure, so a row's `popularity` is its
// position in the package's own, alphabetical order of families (1 = first): every place that
// describes the unfiltered order calls it alphabetical. `source` names the package's
// registry address and version. One row per line keeps the committed file easy to compare.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = process.argv[2];
if (!out) {
  console.error("usage: node build-catalog.mjs OUT.json");
  process.exit(2);
}
// The package exports no path to its data files, so they are read from its folder.
const pkgDir = join(dirname(fileURLToPath(import.meta.url)), "node_modules", "google-font-metadata");
const pkg = JSON.parse(readFileSync(join(pkgDir, "package.json"), "utf8"));
const data = JSON.parse(readFileSync(join(pkgDir, "data", "google-fonts-v2.json"), "utf8"));

const categories = new Set(["sans-serif", "serif", "monospace", "display", "handwriting"]);
const idOf = (family) => family.toLowerCase().replace(/[^a-z0-9]+/g, "-");

const rows = Object.values(data).map((font, index) => {
  if (!categories.has(font.category)) throw new Error(`${font.family}: category ${font.category}`);
  const variants = [];
  const weights = Object.keys(font.variants).sort((a, b) => Number(a) - Number(b));
  for (const weight of weights) {
    const styles = font.variants[weight];
    if (styles.normal) variants.push(weight);
    if (styles.italic) variants.push(`${weight}i`);
  }
  return {
    id: idOf(font.family),
    family: font.family,
    category: font.category,
    monospaced: font.category === "monospace",
    variants,
    popularity: index + 1,
  };
});
rows.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
for (let i = 1; i < rows.length; i++) {
  if (rows[i].id === rows[i - 1].id) throw new Error(`duplicate id ${rows[i].id}`);
}

const source = `https://registry.npmjs.org/google-font-metadata/${pkg.version}`;
const head = JSON.stringify({ version: 1, source, familyCount: rows.length }).slice(0, -1);
const body = rows.map((row) => JSON.stringify(row)).join(",\n");
writeFileSync(out, `${head},"families":[\n${body}\n]}\n`);
console.log(`${out}: ${rows.length} families from google-font-metadata ${pkg.version}`);
