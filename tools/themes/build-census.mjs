// Writes the component-token census: every --kv-* custom property besides the base tokens
// that the frontend's production stylesheets and scripts use, typed by the hand-written
// table resources/themes/component-tokens.txt, with its uses and fallbacks.
// Usage: node build-census.mjs SOURCE_DIR CONTRACT.json OUT.json [--allow-missing]
// A name the sources use that neither the contract nor the table lists fails the step. A
// table row that no source uses fails it too, unless --allow-missing is given (for a partial
// tree such as a test's); then the rows are counted and kept.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { productionSources, referencedTokens, scanUses } from "./css-scan.mjs";

const args = process.argv.slice(2);
const allowMissing = args.includes("--allow-missing");
const [sourceDir, contractPath, out] = args.filter((a) => !a.startsWith("--"));
const contract = JSON.parse(readFileSync(contractPath, "utf8"));
const uses = scanUses(productionSources(join(sourceDir, "shell")));

const syntax = {
  color: "<color>",
  dimension: "<length> or dimension expression",
  shadow: "<shadow-list>",
  duration: "<time>",
  percentage: "<percentage>",
  number: "<number>",
  gradient: "<gradient>",
  image: "data: or https: CSS <image>",
  integer: "<integer>",
  "css-value": "CSS value described by meaning",
  angle: "<angle>",
};

const table = new Map();
let section = null;
for (const line of readFileSync(join(sourceDir, "resources", "themes", "component-tokens.txt"), "utf8").split("\n")) {
  if (!line.trim() || line.startsWith("#")) continue;
  if (line.startsWith("@ ")) {
    section = line.slice(2).trim();
    continue;
  }
  const [short, type, ...rest] = line.trim().split(/\s+/);
  const range = rest.find((r) => r.includes(".."));
  table.set(`--kv-${short}`, { short, type, range, local: rest.includes("local"), internal: section === "internal" });
}

// Names the sources use: a name ending in "-" is the prefix of a name built at run time.
const used = [...uses.keys()].filter((name) => !name.endsWith("-") && !(name in contract.baseTokens));
const undeclared = used.filter((name) => !table.has(name)).sort();
const missing = [...table.keys()].filter((name) => !uses.has(name)).sort();

const words = (short) => short.replace(/-/g, " ");
const census = { generatedBy: "tools/themes/build-census.mjs from the production sources of shell/; do not edit by hand", internalTokens: {}, publicComponentTokens: {} };
for (const [name, row] of [...table.entries()].sort(([a], [b]) => (a < b ? -1 : 1))) {
  const use = uses.get(name);
  const allowed = { syntax: row.type === "css-value" && row.short === "code-max-height" ? "none or <length> or dimension expression" : syntax[row.type] };
  if (row.range) {
    const [min, max] = row.range.split("..").map(Number);
    Object.assign(allowed, { minimum: min, maximum: max });
  }
  // The fallback written at each read; one value everywhere is the default.
  const fallbacks = new Map();
  for (const c of use?.cssConsumers ?? []) {
    for (const f of c.fallbacks) {
      if (!fallbacks.has(f)) fallbacks.set(f, []);
      fallbacks.get(f).push({ file: c.file, selector: c.selector });
    }
  }
  const entry = {
    scope: row.internal ? "runtime" : "component",
    themeable: !row.internal && !row.local,
    type: row.type,
    default: fallbacks.size === 1 ? [...fallbacks.keys()][0] : null,
    allowed,
    meaning: row.internal
      ? `Internal runtime or geometry value for ${words(row.short)}.`
      : `Optional component-level override for ${words(row.short)}.`,
    group: `${row.internal ? "runtime" : "component"}.${row.short.split("-")[0]}`,
    consumers: use ? [...use.consumers].sort() : [],
    cssConsumers: use?.cssConsumers ?? [],
    dependencies: referencedTokens((use?.declarations ?? []).map((d) => d.value).join(" ") + " " + [...fallbacks.keys()].join(" ")).filter((n) => n !== name),
  };
  if (fallbacks.size > 1)
    entry.contextualDefaults = [...fallbacks.entries()].map(([value, where]) => ({ value, uses: where }));
  if (row.internal) entry.nonThemeable = true;
  census[row.internal ? "internalTokens" : "publicComponentTokens"][name] = entry;
}

if (undeclared.length) {
  console.error(`census: --kv-* names used but declared nowhere: ${undeclared.join(" ")}`);
  console.error("census: add them to resources/themes/component-tokens.txt or rename them");
  process.exit(1);
}
if (missing.length) {
  const text = `census: ${missing.length} listed component tokens are not used by any production source`;
  if (!allowMissing) {
    console.error(`${text}: ${missing.join(" ")}`);
    process.exit(1);
  }
  console.log(`${text} yet`);
}
writeFileSync(out, `${JSON.stringify(census, null, 2)}\n`);
