// Compares the frontend's settings types (shell/src/state/types.ts) with the settings schema
// the native side generates, so that a settings field added, renamed or retyped on one side
// cannot go unnoticed on the other.
// Usage: node check_settings_types.mjs SCHEMA.json TYPES.ts
// Prints one line per mismatch and exits non-zero when there is any.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const ts = createRequire(join(root, "shell/package.json"))("typescript");

// Each schema definition the pages use, with the name of its type in types.ts.
const COUNTERPARTS = {
  AppearanceConfig: "AppearanceConfig",
  BarChrome: "Chrome",
  BarPosition: "BarPosition",
  BarVariant: "BarVariant",
  BarWidth: "BarWidth",
  EffectsConfig: "EffectsConfig",
  LabelMode: "LabelMode",
  LayoutBehavior: "LayoutBehavior",
  LayoutConfig: "LayoutConfig",
  MonitorPreference: "MonitorPreference",
  PluginAccent: "PluginAccent",
  PopupPosition: "PopupPosition",
  PopupsConfig: "PopupsConfig",
  SettingsWindowConfig: "SettingsWindowConfig",
  TileChrome: "Chrome",
  ZOrder: "ZOrder",
  ZoneAlign: "ZoneAlign",
  ZoneKind: "ZoneKind",
};
// Definitions the pages never see as such: the hover effects arrive inside EffectsConfig,
// the shortcuts as the view the native side builds, the rest not at all.
const NOT_ON_PAGES = new Set([
  "AudioConfig",
  "AudioLevel",
  "HoverMagnify",
  "HoverPeek",
  "McpConfig",
  "RenderingMode",
  "ShortcutEntry",
  "ShortcutsConfig",
  "SpecialShortcut",
]);
// Each top-level setting with the field of UiState that carries it to the pages, or null
// for one the pages are not sent.
const UI_STATE_FIELDS = {
  appearance: "appearance",
  audio: null,
  autostartInitialized: null,
  effects: "effects",
  language: "language",
  layout: "layout",
  mcp: null,
  pluginOrder: "pluginOrder",
  plugins: "plugins",
  pluginsDeactivated: "pluginsDeactivated",
  pluginsHidden: "pluginsHidden",
  popups: "popups",
  rendering: null,
  settingsWindow: "settingsWindow",
  shortcuts: null,
  theme: "themeName",
  themeExportDir: null,
  zOrder: "zOrder",
};

const [schemaPath, typesPath] = process.argv.slice(2);
const schema = JSON.parse(readFileSync(schemaPath, "utf8"));
const defs = schema.$defs ?? {};

const program = ts.createProgram([typesPath], { strict: true, noEmit: true, skipLibCheck: true });
const checker = program.getTypeChecker();
const source = program.getSourceFile(typesPath);
const exported = new Map();
for (const symbol of checker.getExportsOfModule(checker.getSymbolAtLocation(source))) {
  exported.set(symbol.getName(), checker.getDeclaredTypeOfSymbol(symbol));
}

const union = (members) => [...new Set(members.flatMap((m) => m.split(" | ")))].sort().join(" | ");

// One schema node as a type text: the same text the TypeScript side gives the same shape.
function fromSchema(node) {
  if (node === true) return "unknown";
  if (node.$ref) return fromSchema(defs[node.$ref.slice("#/$defs/".length)]);
  if (node.anyOf) return union(node.anyOf.map(fromSchema));
  if (node.oneOf) return union(node.oneOf.map(fromSchema));
  if (node.const !== undefined) return JSON.stringify(node.const);
  if (node.enum) return union(node.enum.map((v) => JSON.stringify(v)));
  if (Array.isArray(node.type)) return union(node.type.map((type) => fromSchema({ ...node, type })));
  switch (node.type) {
    case "string":
      return "string";
    case "boolean":
      return "boolean";
    case "integer":
    case "number":
      return "number";
    case "null":
      return "null";
    case "array":
      return `${fromSchema(node.items)}[]`;
    case "object":
      if (node.properties) {
        const fields = Object.keys(node.properties).sort();
        return `{ ${fields.map((f) => `${f}: ${fromSchema(node.properties[f])}`).join("; ")} }`;
      }
      return `Record<string, ${fromSchema(node.additionalProperties ?? true)}>`;
  }
  throw new Error(`unexpected schema node ${JSON.stringify(node)}`);
}

// One TypeScript type as a type text in the form fromSchema writes.
function fromType(type) {
  const f = ts.TypeFlags;
  if (type.flags & (f.Unknown | f.Any)) return "unknown";
  if (type.flags & f.String) return "string";
  if (type.flags & f.Number) return "number";
  if (type.flags & f.Boolean) return "boolean";
  if (type.flags & f.BooleanLiteral) return "boolean";
  if (type.flags & f.Null) return "null";
  if (type.flags & f.StringLiteral) return JSON.stringify(type.value);
  if (type.isUnion()) return union(type.types.filter((t) => !(t.flags & f.Undefined)).map(fromType));
  if (checker.isArrayType(type)) return `${fromType(checker.getTypeArguments(type)[0])}[]`;
  if (type.flags & f.Object) {
    const properties = checker.getPropertiesOfType(type);
    const index = checker.getIndexInfoOfType(type, ts.IndexKind.String);
    if (properties.length === 0 && index) return `Record<string, ${fromType(index.type)}>`;
    const fields = properties.map((p) => p.getName()).sort();
    const text = (name) => fromType(checker.getTypeOfSymbol(type.getProperty(name)));
    return `{ ${fields.map((name) => `${name}: ${text(name)}`).join("; ")} }`;
  }
  return checker.typeToString(type);
}

const problems = [];

function resolve(node) {
  return node.$ref ? resolve(defs[node.$ref.slice("#/$defs/".length)]) : node;
}

// Compares a schema node with a TypeScript type field by field where both are records, so a
// mismatch names the field it is in.
function compare(path, node, type) {
  const record = resolve(node);
  const isRecord = record.type === "object" && record.properties && type.flags & ts.TypeFlags.Object;
  if (!isRecord || checker.isArrayType(type)) {
    const want = fromSchema(node);
    const have = fromType(type);
    if (want !== have) problems.push(`${path}: the schema has ${want}, types.ts has ${have}`);
    return;
  }
  for (const field of Object.keys(record.properties).sort()) {
    const property = type.getProperty(field);
    if (!property) problems.push(`${path}.${field}: in the schema, missing in types.ts`);
    else compare(`${path}.${field}`, record.properties[field], checker.getTypeOfSymbol(property));
  }
  for (const property of checker.getPropertiesOfType(type)) {
    if (!(property.getName() in record.properties))
      problems.push(`${path}.${property.getName()}: in types.ts, not in the schema`);
  }
}

for (const name of Object.keys(defs).sort()) {
  const counterpart = COUNTERPARTS[name];
  if (counterpart === undefined) {
    if (!NOT_ON_PAGES.has(name)) problems.push(`${name}: a settings definition with no counterpart in types.ts`);
    continue;
  }
  const type = exported.get(counterpart);
  if (type) compare(counterpart, defs[name], type);
  else problems.push(`${name}: types.ts exports no ${counterpart}`);
}

const uiState = exported.get("UiState");
for (const field of Object.keys(schema.properties).sort()) {
  if (!(field in UI_STATE_FIELDS)) {
    problems.push(`${field}: a top-level setting with no counterpart in UiState`);
    continue;
  }
  const name = UI_STATE_FIELDS[field];
  if (name === null) continue;
  const property = uiState?.getProperty(name);
  if (property) compare(`UiState.${name}`, schema.properties[field], checker.getTypeOfSymbol(property));
  else problems.push(`${field}: UiState has no field ${name}`);
}

for (const problem of problems) console.log(problem);
console.log(problems.length === 0 ? "types.ts matches the settings schema" : `${problems.length} mismatches`);
process.exit(problems.length === 0 ? 0 : 1);
