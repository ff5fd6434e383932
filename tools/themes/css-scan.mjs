// Finds where the frontend's production sources use --kv-* custom properties: the files
// that mention each name, and per CSS rule the fallbacks written at each var() that reads
// it. Tests and test helpers are not production sources and are left out.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

const NAME = /--kv-[A-Za-z0-9_-]+/g;

export function productionSources(shellDir) {
  const root = join(shellDir, "src");
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "testing" && entry.name !== "node_modules") walk(path);
      } else if (/\.(css|ts|tsx)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
        files.push(path);
      }
    }
  };
  walk(root);
  files.sort();
  return files.map((path) => ({
    path,
    name: relative(shellDir, path).split("\\").join("/"),
    text: readFileSync(path, "utf8"),
  }));
}

// The index of the ")" that closes the "(" just before `from`, or -1.
function closing(text, from) {
  let depth = 1;
  for (let i = from; i < text.length; i++) {
    if (text[i] === "(") depth++;
    else if (text[i] === ")" && --depth === 0) return i;
  }
  return -1;
}

// Splits at the first comma outside parentheses.
function splitFirstComma(args) {
  let depth = 0;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "(") depth++;
    else if (args[i] === ")") depth--;
    else if (args[i] === "," && depth === 0) return [args.slice(0, i), args.slice(i + 1)];
  }
  return [args, null];
}

// Every var() in `value`, nested fallbacks included: {name, fallback}.
export function varReads(value) {
  const reads = [];
  for (let at = value.indexOf("var("); at !== -1; at = value.indexOf("var(", at + 4)) {
    const end = closing(value, at + 4);
    if (end === -1) break;
    const [name, fallback] = splitFirstComma(value.slice(at + 4, end));
    reads.push({ name: name.trim(), fallback: fallback === null ? null : fallback.trim() });
  }
  return reads;
}

// The rules of a stylesheet as {selector, declarations: [{property, value}]}; at-rule
// preludes ("@media ...") are kept in front of the selectors they wrap.
export function cssRules(text) {
  const clean = text.replace(/\/\*[\s\S]*?\*\//g, "");
  const rules = [];
  const stack = [];
  let buffer = "";
  const current = () => stack[stack.length - 1];
  for (const ch of clean) {
    if (ch === "{") {
      const selector = buffer.trim().replace(/\s+/g, " ");
      const rule = { selector, declarations: [] };
      stack.push(rule);
      if (!selector.startsWith("@")) rules.push(rule);
      buffer = "";
    } else if (ch === "}") {
      if (buffer.trim() && current()) addDeclaration(current(), buffer);
      stack.pop();
      buffer = "";
    } else if (ch === ";" && stack.length) {
      if (current()) addDeclaration(current(), buffer);
      buffer = "";
    } else {
      buffer += ch;
    }
  }
  return rules;
}

function addDeclaration(rule, text) {
  const colon = text.indexOf(":");
  if (colon === -1) return;
  rule.declarations.push({ property: text.slice(0, colon).trim(), value: text.slice(colon + 1).trim() });
}

// For every --kv-* name used anywhere: {consumers: [file], cssConsumers: [{file, selector,
// fallbacks}], declarations: [{file, selector, value}]}.
export function scanUses(sources) {
  const uses = new Map();
  const use = (name) => {
    if (!uses.has(name)) uses.set(name, { consumers: new Set(), cssConsumers: [], declarations: [] });
    return uses.get(name);
  };
  for (const source of sources) {
    for (const name of source.text.match(NAME) ?? []) use(name).consumers.add(source.name);
    if (!source.name.endsWith(".css")) continue;
    for (const rule of cssRules(source.text)) {
      const reads = new Map();
      for (const decl of rule.declarations) {
        if (decl.property.startsWith("--kv-"))
          use(decl.property).declarations.push({ file: source.name, selector: rule.selector, value: decl.value });
        for (const read of varReads(decl.value)) {
          if (!read.name.startsWith("--kv-")) continue;
          if (!reads.has(read.name)) reads.set(read.name, []);
          if (read.fallback !== null && !reads.get(read.name).includes(read.fallback))
            reads.get(read.name).push(read.fallback);
        }
      }
      for (const [name, fallbacks] of reads)
        use(name).cssConsumers.push({ file: source.name, selector: rule.selector, fallbacks });
    }
  }
  return uses;
}

export function referencedTokens(text) {
  return [...new Set(text.match(NAME) ?? [])].sort();
}
