// Validates a JSON Schema document as draft 2020-12 and then each given instance against it.
// Usage: node validate_schema.mjs SCHEMA.json [INSTANCE.json ...]
// An instance whose file name starts with "invalid" must be refused; every other one must
// be accepted. Prints one line per file and exits non-zero on any unexpected outcome.
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import Ajv2020 from "ajv/dist/2020.js";

const [schemaPath, ...instances] = process.argv.slice(2);
const ajv = new Ajv2020({ strict: true, allErrors: true });
// The integer and number formats the schemas name; checked as ranges.
const ranges = {
  uint8: [0, 255],
  uint16: [0, 65535],
  uint32: [0, 4294967295],
  int32: [-2147483648, 2147483647],
};
for (const [name, [lo, hi]] of Object.entries(ranges)) {
  ajv.addFormat(name, { type: "number", validate: (n) => Number.isInteger(n) && n >= lo && n <= hi });
}
ajv.addFormat("double", { type: "number", validate: (n) => Number.isFinite(n) });
// 64-bit integers: any integer a JSON reader here takes (the range is wider than a double's
// exact integers, so only the sign is checked).
ajv.addFormat("int64", { type: "number", validate: (n) => Number.isInteger(n) });
ajv.addFormat("uint64", { type: "number", validate: (n) => Number.isInteger(n) && n >= 0 });

const schema = JSON.parse(readFileSync(schemaPath, "utf8"));
// Members named "x-..." are annotations for readers of the schema; strict mode would refuse
// them as unknown keywords, so each one found is declared as a keyword without a check.
const annotations = new Set();
(function collect(node) {
  if (Array.isArray(node)) node.forEach(collect);
  else if (node && typeof node === "object")
    for (const [key, value] of Object.entries(node)) {
      if (key.startsWith("x-")) annotations.add(key);
      collect(value);
    }
})(schema);
for (const keyword of annotations) ajv.addKeyword({ keyword });
if (!ajv.validateSchema(schema)) {
  console.log(`schema ${schemaPath}: ${ajv.errorsText(ajv.errors)}`);
  process.exit(1);
}
let validate;
try {
  validate = ajv.compile(schema);
} catch (e) {
  console.log(`schema ${schemaPath}: ${e.message}`);
  process.exit(1);
}
console.log(`schema ${schemaPath}: valid draft 2020-12`);
let failed = false;
for (const path of instances) {
  const ok = validate(JSON.parse(readFileSync(path, "utf8")));
  const wanted = !basename(path).startsWith("invalid");
  console.log(`${path}: ${ok ? "accepted" : "refused " + ajv.errorsText(validate.errors)}`);
  if (ok !== wanted) failed = true;
}
process.exit(failed ? 1 : 0);
