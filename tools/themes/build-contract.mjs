// Writes the compiled-in theme contract from the hand-written tables in resources/themes
// (base tokens, theme settings) and the frontend's uses of each token.
// Usage: node build-contract.mjs SOURCE_DIR OUT.json
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { productionSources, referencedTokens, scanUses } from "./css-scan.mjs";

const [sourceDir, out] = process.argv.slice(2);
const themesDir = join(sourceDir, "resources", "themes");
const tableLines = (file) =>
  readFileSync(join(themesDir, file), "utf8")
    .split("\n")
    .filter((line) => line.trim() && !line.startsWith("#"));

const sortKeys = (value) => {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === "object")
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sortKeys(value[k])]));
  return value;
};

const syntax = {
  color: "<color>",
  dimension: "<length> or dimension expression",
  shadow: "<shadow-list> or none",
  duration: "<time>",
  percentage: "<percentage>",
  number: "<number>",
  easing: "<easing-function>",
  "font-family": "<family-name-list>",
  "font-source": "system | google:<catalog-id>",
  filter: "<filter-value-list> or none",
  gradient: "<image>",
  image: "data: or https: CSS <image>",
};

const uses = scanUses(productionSources(join(sourceDir, "shell")));
const baseTokens = {};
let group = null;
for (const line of tableLines("base-tokens.txt")) {
  if (line.startsWith("@ ")) {
    group = line.slice(2).trim();
    continue;
  }
  const [head, value, meaning] = line.split(" | ").map((part) => part.trim());
  const [short, type, rule] = head.split(/\s+/);
  const name = `--kv-${short}`;
  let allowed;
  if (rule.startsWith("enum:")) {
    allowed = { values: rule.slice(5).split(",") };
  } else {
    allowed = { syntax: syntax[type] };
    if (rule === "opaque") allowed.alpha = "opaque";
    const range = rule.match(/^([0-9.]+)\.\.([0-9.]+)$/);
    if (range) Object.assign(allowed, { minimum: Number(range[1]), maximum: Number(range[2]) });
  }
  const used = uses.get(name);
  const declared = used ? used.declarations.map((d) => d.value).join(" ") : "";
  baseTokens[name] = {
    scope: "base",
    themeable: true,
    type,
    default: value,
    allowed,
    meaning,
    group,
    dependencies: referencedTokens(`${value} ${declared}`).filter((n) => n !== name),
    consumers: used ? [...used.consumers].sort() : [],
    cssConsumers: used ? used.cssConsumers : [],
  };
}

const allowedPaths = {};
for (const line of tableLines("settings-paths.txt")) {
  const [head, meaning] = line.split(" | ").map((part) => part.trim());
  const [path, type, rule, def, unit] = head.split(/\s+/);
  const parsed = type === "enum" ? def : JSON.parse(def);
  const entry = { type, default: parsed, meaning };
  if (unit !== "-") entry.unit = unit;
  if (type === "enum") entry.values = rule.split(",");
  const range = rule.match(/^(?:([0-9.]+)\/)?([0-9.]+)\.\.([0-9.]+)$/);
  if (range) {
    const bounds = { minimum: Number(range[2]), maximum: Number(range[3]) };
    if (range[1] !== undefined) Object.assign(entry, { values: [Number(range[1])], range: bounds });
    else Object.assign(entry, bounds);
  }
  allowedPaths[path] = entry;
}

const contract = {
  version: 2,
  sourceOfTruth: {
    baseTokens: "the baseTokens member of this contract",
    componentTokens: "the component-token census generated from the frontend's stylesheets",
    settings: "settings.allowedPaths of this contract; values are checked by the settings model",
    precedence: [
      "bundled base theme",
      "same-name drop-in patch",
      "appearance.tokens user overrides",
      "component-local runtime state",
    ],
  },
  baseThemes: ["default", "paper", "terminal", "topbar"],
  hierarchy: [
    { level: 1, name: "base", meaning: "The base tokens every theme sets." },
    { level: 2, name: "derived", meaning: "Values that base defaults compute from other base tokens through var() and color-mix()." },
    { level: 3, name: "component", meaning: "Public component tokens a theme may override per component." },
    { level: 4, name: "runtime", meaning: "Internal values the pages set while running; never themeable." },
    { level: 5, name: "override", meaning: "The user's per-token overrides in appearance.tokens, laid over the theme." },
  ],
  componentTokenMetadata: {
    scope: "component for public component tokens, runtime for internal ones.",
    themeable: "Whether a theme may set the token.",
    default: "The single fallback written in the stylesheets, or null when uses differ.",
    contextualDefaults: "Each distinct fallback with the files and selectors where it applies.",
    consumers: "The frontend source files that mention the token.",
    cssConsumers: "Each CSS rule that reads the token, with the fallbacks written there.",
    dependencies: "Other --kv-* tokens that the token's values reference.",
  },
  fonts: {
    slots: {
      sans: { familyToken: "--kv-font-sans", sourceToken: "--kv-font-sans-source" },
      mono: { familyToken: "--kv-font-mono", sourceToken: "--kv-font-mono-source" },
    },
    pairRule: "Set a slot's family and source together; a google: source replaces the family with the catalog family's stack.",
    sources: {
      system: { tokenValue: "system", meaning: "The family list names installed or generic fonts and is used as written." },
      google: {
        tokenValue: "google:<catalog-id>",
        discovery: "font_list",
        downloadTrigger: "theme activation",
        cacheDirectory: "~/.korvel/cache/fonts/google/<catalog-id>/",
        installationScope: "korvel-only",
        osInstalled: false,
        rejected: ["unknown catalog ids", "arbitrary font URLs", "foreign font download URLs"],
      },
    },
    workflow: [
      "Call font_list to find a family and its catalog id.",
      "Set the slot's source token to google:<catalog-id> or system.",
      "Set the slot's family token; for google sources korvel rewrites it to the family's stack.",
      "Write the theme with theme_write.",
      "Activate the theme; korvel downloads the family's files into its own cache.",
    ],
  },
  baseTokens,
  publicComponentTokens: {},
  internalTokens: {},
  settings: {
    allowedPaths,
    forbidden: {
      "appearance.tokens": "Token overrides belong to the user; a theme sets tokens in its top-level --kv-* map.",
      theme: "A theme cannot switch to another theme.",
      language: "The language is the user's choice.",
      "plugins/pluginOrder/pluginsHidden/pluginsDeactivated/shortcuts.pinned/mcp": "Plugins, pins and the agent server are the user's content, not part of a look.",
    },
  },
  themeFormat: {
    shape: "A flat JSON object of --kv-* tokens and extension tokens, with optional meta and settings members.",
    schemaEntrypoints: { dropIn: "themeSchema#/$defs/dropIn", bundled: "themeSchema#/$defs/bundled" },
    meta: {
      purpose: "Self-describing metadata for sharing; the theme's identity stays the file stem.",
      fields: ["name", "author", "version", "description"],
      rule: "Each field is an optional plain string of 1-200 characters.",
    },
    tokenNamespaces: { kv: "--kv-* is closed: only base tokens and themeable public component tokens.", extension: "Any other --name is free for plugins." },
    required: "Nothing for drop-ins; every base token and every allowed setting for a built-in theme.",
    optional: "Any subset of tokens, meta and settings in a drop-in.",
    inheritance: "A drop-in inherits every token it leaves out from the built-in theme of the same name, else from default.",
    validation: [
      "Token names are -- followed by [A-Za-z0-9_-].",
      "Values are single-line CSS without ;, { or }.",
      "url() only points at data: or https:.",
      "--kv-* names are base tokens or themeable public component tokens.",
      "Internal tokens are refused.",
      "Enumerations, number ranges and percentage ranges are checked.",
      "Opaque surfaces stay opaque, also through var() dependencies.",
    ],
    runtimeValidationSemantics: {
      enforced: ["name shape", "simple value", "closed namespace", "internal tokens", "component-local tokens", "enumerations and ranges", "opaque surfaces"],
      documentedButBrowserValidated: "The CSS grammar of each value is left to the web view's parser.",
    },
    exchange: {
      export: "Exported documents are complete: every base token, the settings block and meta.",
      import: "Imported files are read strictly and stored in canonical form under a name derived from the file name.",
    },
  },
  transparency: {
    owner: "--kv-bar-opacity",
    affectedSurfaces: ["--kv-bar-bg", "--kv-tile-bg", "--kv-tile-hover-bg", "--kv-inner-bg", "--kv-surface-2"],
    flyoutOwner: "--kv-flyout-opacity",
    flyoutAffectedSurfaces: ["--kv-flyout-bg"],
    opaqueInputRule: "Opaque surface colours carry no alpha; translucency comes only from the two opacity tokens.",
    opaqueSpecialCases: {
      menus: "Context menus are drawn opaque.",
      modalsAndSettings: "Modals and the settings window are drawn opaque.",
      tooltips: "Tooltips are drawn opaque.",
      bordersShadowsStatus: "Borders, shadows and status colours may be translucent.",
      desktop: "The desktop shows through translucent surfaces; no blur is drawn anywhere.",
    },
  },
  responsiveBreakpoints: {
    themeable: false,
    reason: "Breakpoints belong to the layout of the pages, not to a look.",
    rows: [
      { condition: "settings max-width", value: "620px" },
      { condition: "component compact", value: "40rem" },
      { condition: "component medium", value: "60rem" },
      { condition: "card container compact", value: "26rem" },
      { condition: "accessibility", value: "prefers-reduced-motion, forced-colors" },
    ],
  },
  configSchema: null,
  referenceThemes: null,
};

writeFileSync(out, `${JSON.stringify(sortKeys(contract), null, 2)}\n`);
