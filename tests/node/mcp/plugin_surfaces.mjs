// What an agent sees of a plugin's surfaces through the official TypeScript SDK client against
// the real korvel: node plugin_surfaces.mjs PORT SOURCE_DIR [SHOTS_DIR].
// - A plugin whose tile renders a <script> and an unknown kv- class: its first start answers
//   both findings as warnings, and so does each start after it (plugin_reload), though the
//   markup is the same.
// - The plugin template: its flyout, held open, shows the plugin's next render (a Save of its
//   form), and no part of the flyout reaches past its edges (the shot reports no clipping).
// SHOTS_DIR, when given, receives the flyout's pictures. Exits non-zero with the reason when an
// answer is not as expected.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [port, sourceDir, shotsDir] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
const client = new Client({ name: "korvel-surfaces", version: "1.0.0" });
await client.connect(transport);

const options = { timeout: 120_000 };
async function raw(name, args) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  assert.equal(result.isError ?? false, false, JSON.stringify(result).slice(0, 2000));
  return result;
}
async function call(name, args) {
  return (await raw(name, args)).structuredContent;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- each start reports its own markup warnings
const marks = `# /// script
# requires-python = ">=3.11"
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()


@app.on_ready
def ready() -> None:
    app.render("main", "tile", '<span class="kv-title kv-nope">marks</span><script>alert(1)</script>')


if __name__ == "__main__":
    app.run()
`;
const marksManifest = JSON.stringify({
  id: "marks",
  name: "Marks",
  version: "1.0.0",
  protocolVersion: 1,
  runtime: "python",
  entry: "plugin.py",
  tiles: [{ id: "main", name: "Marks" }],
});
const markupWarnings = (reload) => reload.warnings.messages.filter((m) => m.startsWith("shell: "));
const expectTwo = (reload, when) => {
  const shell = markupWarnings(reload);
  assert.equal(reload.status, "running", when);
  assert.equal(shell.length, 2, `${when}: ${JSON.stringify(reload.warnings)}`);
  assert.match(shell[0], /^shell: markup removed from "main" \(tile\): script/, when);
  assert.match(shell[1], /^shell: unknown kv-\* classes in "main" \(tile\): kv-nope\./, when);
  return shell;
};
await call("plugin_write_file", { id: "marks", path: "plugin.py", content: marks });
const first = await call("plugin_write_file", { id: "marks", path: "korvel.json", content: marksManifest });
const firstWarnings = expectTwo(first.reload, "first write");
for (const round of [1, 2]) {
  const again = await call("plugin_reload", { id: "marks" });
  assert.deepEqual(expectTwo(again.reload, `reload ${round}`), firstWarnings);
  assert.match(again.message, /is running with 2 warning\(s\)/);
}

// ---- the template's flyout: fits its box, and takes the next render while open
const template = join(sourceDir, "resources/plugin-guide/template");
const files = ["views.py", "locales/en.json", "locales/de.json", "plugin.py", "korvel.json"];
let started;
for (const path of files) {
  started = await call("plugin_write_file", {
    id: "folder-watch",
    path,
    content: readFileSync(join(template, path), "utf8"),
  });
}
assert.equal(started.reload.status, "running", started.message);

const flyoutShot = async (name) => {
  const result = await raw("bar_screenshot", { target: "flyout", scale: 1 });
  const image = result.content.find((c) => c.type === "image");
  const text = result.content.find((c) => c.type === "text").text;
  if (shotsDir && name) writeFileSync(join(shotsDir, name), Buffer.from(image.data, "base64"));
  return { data: image.data, text };
};
// Two shots in a row that agree: the flyout has opened and settled.
const settledShot = async () => {
  let last = await flyoutShot();
  for (let i = 0; i < 40; i++) {
    await sleep(250);
    const next = await flyoutShot();
    if (next.data === last.data) return next;
    last = next;
  }
  throw new Error("the flyout never settled");
};

await call("bar_ui_state", { action: "open_flyout", tileId: "plugin:folder-watch:folder" });
const before = await settledShot();
await flyoutShot("template-flyout.png");
assert.doesNotMatch(before.text, /clips its content/, before.text);
assert.match(before.text, /available targets: .*\bbar\b/, before.text);
assert.match(before.text, /plugin:folder-watch:folder/, before.text);

// A Save of the form re-renders the flyout with the new folder; the open flyout shows it.
await call("plugin_action", {
  id: "folder-watch",
  tile: "folder",
  action: "save",
  value: { folder: "/nonexistent-folder-for-the-flyout", limitGb: "7" },
});
let after = before;
for (let i = 0; i < 40 && after.data === before.data; i++) {
  await sleep(250);
  after = await flyoutShot();
}
assert.notEqual(after.data, before.data, "the open flyout still shows its first render");
await flyoutShot("template-flyout-after-save.png");

await client.close();
console.log("ok");
