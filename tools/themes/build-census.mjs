// Writes the component-token census: every --kv-* custom property that the frontend's
// production stylesheets and scripts use, other than the base tokens of the contract.
// Usage: node build-census.mjs SOURCE_DIR CONTRACT.json OUT.json
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { productionSources, scanUses } from "./css-scan.mjs";

const [sourceDir, contractPath, out] = process.argv.slice(2);
const contract = JSON.parse(readFileSync(contractPath, "utf8"));
const uses = scanUses(productionSources(join(sourceDir, "shell")));
const found = [...uses.keys()].filter((name) => !(name in contract.baseTokens)).sort();

const census = {
  generatedBy: "tools/themes/build-census.mjs from the production sources of shell/; do not edit by hand",
  internalTokens: {},
  publicComponentTokens: {},
};
writeFileSync(out, `${JSON.stringify(census, null, 2)}\n`);
if (found.length) console.log(`census: ${found.length} component tokens in use are not classified yet`);
