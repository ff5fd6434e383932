// Writes the kit's class census: one record {name, purpose, example, category} for every kit
// class that the UI-kit contract's core vocabulary does not already describe. The names come
// from the kit's class list (shell/src/kit/classes.ts); each must have a rule in the kit
// stylesheet. Purposes come from resources/ui-kit/class-notes.txt where it has a line for the
// class, else from the class's shape (block, part or variant) and the stylesheet heading its
// first rule stands under.
// Usage: node build-classes.mjs SOURCE_DIR OUT.json [--check COMMITTED.json]
// With --check the step fails when COMMITTED.json differs from what it wrote, so a stale
// committed copy cannot go unnoticed.
import { readFileSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const args = process.argv.slice(2);
const checkAt = args.indexOf("--check");
const committed = checkAt >= 0 ? args[checkAt + 1] : null;
const [sourceDir, out] = args.filter((a, i) => !a.startsWith("--") && (checkAt < 0 || i !== checkAt + 1));
const kitDir = join(sourceDir, "shell", "src", "kit");
const read = (...parts) => readFileSync(join(sourceDir, ...parts), "utf8");

// The families of classes.ts, in file order.
const families = [];
for (const match of read("shell", "src", "kit", "classes.ts").matchAll(/^ {2}([a-z]+): \[([\s\S]*?)\],$/gm)) {
  families.push({ family: match[1], names: [...match[2].matchAll(/'(kv-[^']+)'/g)].map((m) => m[1]) });
}
if (families.length === 0) throw new Error("no class families found in shell/src/kit/classes.ts");

// The stylesheet without its comments, and for every class the heading above its first rule.
const css = readFileSync(join(kitDir, "kit.css"), "utf8");
const headings = [];
for (const match of css.matchAll(/\/\*\s*([^*\n]+?)\s*\*\//g)) {
  if (!match[1].startsWith("-")) headings.push({ at: match.index, text: match[1].replace(/\.$/, "") });
}
const plain = css.replace(/\/\*[\s\S]*?\*\//g, (c) => " ".repeat(c.length));
function firstRule(name) {
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const match = new RegExp(`\\.${escaped}(?![A-Za-z0-9_-])`).exec(plain);
  return match ? match.index : -1;
}
function headingAt(index) {
  let text = "";
  for (const h of headings) if (h.at < index) text = h.text;
  // Long comments explain a rule rather than name a group of components.
  return text.length <= 40 ? text : "";
}

const notes = new Map();
for (const line of read("resources", "ui-kit", "class-notes.txt").split("\n")) {
  if (!line.trim() || line.startsWith("#")) continue;
  const colon = line.indexOf(":");
  notes.set(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
}

const contract = JSON.parse(read("resources", "ui-kit", "contract.json"));
const core = new Set((contract.classes ?? []).map((c) => c.name));

// The category of a class, by its block's name; the first matching row wins. A name matches
// a row's word when the word ends the name or is followed by "-" or "_".
const CATEGORY_ROWS = [
  ["overlays", /^kv-(modal|drawer|popover|hover-card|lightbox|tip)(?=$|_|-)/],
  ["disclosure", /^kv-(accordion|collapsible|spoiler|stepper|tree|tabs?)(?=$|_|-)/],
  ["feedback", /^kv-(alert|toast|toaster|empty|badge|data-badge|icon-badge|indicator|progress|skeleton|spinner|ok|warn|crit|error)(?=$|_|-)/],
  ["actions", /^kv-(btn|close|copy|chip|dropdown|menubar|context-menu|command|press)(?=$|_|-)/],
  ["forms", /^kv-(field|input|textarea|select|check|choice|switch|toggle|radio-group|range|dualrange|number|password|taginput|otp|combobox|multiselect|datepicker|daterange|temporal)(?=$|_|-)/],
  ["data", /^kv-(tile|stat|kpi|gauge|clock|countdown|chart|donut|spark|table|eq)(?=$|_|-)/],
  ["layout", /^kv-(bento|card-grid|center|cluster|cols|container|cq|divider|flush|grid|header|hero|inline|masonry|push|ratio|reveal|root|row|scroll|section|split|stack|tight|wrap)(?=$|_|-)/],
];
function category(name) {
  for (const [cat, pattern] of CATEGORY_ROWS) if (pattern.test(name)) return cat;
  return "content";
}

const words = (text) => text.replace(/-/g, " ");
const TAGS = [
  [/^kv-(btn|close|copy|tab|chip__close|number__btn|password__toggle|menubar__trigger|dropdown__item|command__item|select-trigger|multiselect__toggle|temporal-apply|temporal-clear|lightbox__nav|lightbox__close|toast__close|datepicker__nav|datepicker__day)/, "button"],
  [/^kv-(input|taginput__input|command__input|otp__slot|compare__range|table__input)$/, "input"],
  [/^kv-textarea$/, "textarea"],
  [/^kv-(table)(--|$)/, "table"],
  [/^kv-(list|tile-check|timeline)(--|$)/, "ul"],
  [/^kv-(list__item|timeline__item)$/, "li"],
  [/^kv-(accordion-item|collapsible|spoiler)(--|$)/, "details"],
  [/^kv-(kbd|code)$/, "kbd"],
  [/^kv-(badge|chip|avatar|meta|muted|mono|dim|faint|accent|ok|warn|crit|error|text-|title|kv-sr-only|figure-pad)/, "span"],
];
function tagOf(name) {
  for (const [pattern, tag] of TAGS) if (pattern.test(name)) return tag;
  return "div";
}
function element(tag, classes, inner) {
  if (tag === "input") return `<input class="${classes}" aria-label="Example">`;
  if (tag === "details") return `<details class="${classes}"><summary>Title</summary>${inner}</details>`;
  if (tag === "button") return `<button type="button" class="${classes}" data-action="example">${inner}</button>`;
  if (tag === "table") return `<table class="${classes}"><tbody><tr><td>${inner}</td></tr></tbody></table>`;
  if (tag === "ul") return `<ul class="${classes}"><li>${inner}</li></ul>`;
  // A pad holds nothing itself: it stands before the figure it pads.
  if (classes === "kv-figure-pad") return `<span class="${classes}"></span>7%`;
  return `<${tag} class="${classes}">${inner}</${tag}>`;
}

// A part's example sits inside its block when the block is a class of its own.
function within(block, inner) {
  return known.has(block) ? element("div", block, inner) : inner;
}

function describe(name) {
  const part = name.indexOf("__");
  const variant = name.indexOf("--");
  if (variant > 0 && (part < 0 || variant < part)) {
    const block = name.slice(0, variant);
    return {
      purpose: `The ${words(name.slice(variant + 2))} variant of ${block}; add it beside ${block}.`,
      example: element(tagOf(block), known.has(block) ? `${block} ${name}` : name, "…"),
    };
  }
  if (part > 0) {
    const block = name.slice(0, part);
    const rest = name.slice(part + 2);
    const sub = rest.indexOf("--");
    const what = sub >= 0 ? `the ${words(rest.slice(sub + 2))} form of the ${words(rest.slice(0, sub))} part` : `the ${words(rest)} part`;
    const base = sub >= 0 ? `${block}__${rest.slice(0, sub)}` : null;
    return {
      purpose: `${what[0].toUpperCase()}${what.slice(1)} of ${block}.`,
      example: within(block, element(tagOf(name), base && known.has(base) ? `${base} ${name}` : name, "…")),
    };
  }
  return { purpose: null, example: element(tagOf(name), name, "…") };
}

const known = new Set(families.flatMap((f) => f.names));
const classes = [];
const problems = [];
for (const { family, names } of families) {
  for (const name of names) {
    const at = firstRule(name);
    if (at < 0) problems.push(`${name} (${family}) has no rule in shell/src/kit/kit.css`);
    if (core.has(name)) continue;
    const heading = headingAt(at);
    const shape = describe(name);
    const purpose = notes.get(name) ?? shape.purpose ?? `A ${words(name.slice(3))} block of the kit${heading ? ` (${heading.toLowerCase()})` : ""}.`;
    classes.push({ name, purpose, example: shape.example, category: category(name) });
  }
}
for (const name of core) {
  if (!families.some((f) => f.names.includes(name))) problems.push(`${name} in the contract's classes is not a kit class`);
}
for (const name of notes.keys()) {
  if (!families.some((f) => f.names.includes(name))) problems.push(`${name} in class-notes.txt is not a kit class`);
}
if (problems.length > 0) {
  console.error(problems.join("\n"));
  process.exit(1);
}

const census = { generatedBy: "tools/ui-kit/build-classes.mjs from shell/src/kit and resources/ui-kit; do not edit by hand", classes };
const text = `${JSON.stringify(census, null, 1)}\n`;
writeFileSync(out, text);
if (committed !== null) {
  let old = "";
  try {
    old = readFileSync(committed, "utf8");
  } catch {}
  if (old !== text) {
    console.error(`${committed} is stale: refresh it with cmake --build <build> --target kit_classes_update.`);
    // No output, so the next build checks again.
    unlinkSync(out);
    process.exit(1);
  }
}
