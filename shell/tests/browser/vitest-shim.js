// The few parts of the test API that the table-driven test files use, for running those same
// files in a real browser: describe, it, it.each, expect with its common matchers.
const tests = [];
const prefix = [];

export function describe(name, body) {
  prefix.push(name);
  try {
    body();
  } finally {
    prefix.pop();
  }
}

function format(template, args) {
  let i = 0;
  return template.replace(/%[sdi]/g, () => String(args[i++]));
}

export function it(name, body) {
  tests.push({ name: [...prefix, name].join(' > '), body });
}
it.each = (rows) => (name, body) => {
  for (const row of rows) {
    const args = Array.isArray(row) ? row : [row];
    it(format(name, args), () => body(...args));
  }
};
export const test = it;

const ANY = Symbol('asymmetric');

function equal(a, b) {
  if (b && b[ANY]) return b.matches(a);
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a).filter((k) => a[k] !== undefined);
  const kb = Object.keys(b).filter((k) => b[k] !== undefined);
  return ka.length === kb.length && ka.every((k) => equal(a[k], b[k]));
}

const show = (v) => {
  try {
    return JSON.stringify(v);
  } catch {
    return String(v);
  }
};

function matchers(actual, negate) {
  const check = (ok, what) => {
    if (ok === negate) throw new Error(`expected ${show(actual)} ${negate ? 'not ' : ''}${what}`);
  };
  return {
    toBe: (v) => check(Object.is(actual, v), `to be ${show(v)}`),
    toEqual: (v) => check(equal(actual, v), `to equal ${show(v)}`),
    toBeNull: () => check(actual === null, 'to be null'),
    toHaveLength: (n) => check(actual != null && actual.length === n, `to have length ${n}`),
    toMatch: (re) => check(typeof actual === 'string' && (typeof re === 'string' ? actual.includes(re) : re.test(actual)), `to match ${re}`),
    toContain: (v) => check(actual != null && actual.includes(v), `to contain ${show(v)}`),
    toBeGreaterThan: (n) => check(actual > n, `to be greater than ${n}`),
  };
}

export function expect(actual) {
  return { ...matchers(actual, false), not: matchers(actual, true) };
}
expect.arrayContaining = (items) => ({
  [ANY]: true,
  matches: (a) => Array.isArray(a) && items.every((i) => a.some((x) => equal(x, i))),
});

export async function runAll() {
  const results = [];
  for (const t of tests) {
    try {
      await t.body();
      results.push({ name: t.name, ok: true });
    } catch (error) {
      results.push({ name: t.name, ok: false, error: String(error && error.message ? error.message : error) });
    }
  }
  return results;
}
