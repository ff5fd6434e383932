// An agent's plugin loop through the official TypeScript SDK client against the real korvel:
// node plugin_loop.mjs PORT. A new Python plugin on the SDK is written entry first and
// manifest last; the manifest write is its start and answers the outcome; a rewrite that
// renders a tile the manifest does not declare is a warning of the next reload, which
// plugin_logs at warn shows; the plugin's declared command is listed and called, and an
// action is sent to its tile, which the plugin logs (the test reads that log line). Exits non-zero with the reason when an answer is not as expected.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const port = process.argv[2];
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
const client = new Client({ name: "korvel-loop", version: "1.0.0" });
await client.connect(transport);

// A plugin's first Python start may provision its toolchain; give the calls room.
const options = { timeout: 120_000 };
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

const entry = (extra) => `# /// script
# requires-python = ">=3.11"
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()


@app.on_ready
def ready() -> None:
    app.render("main", "tile", '<span class="kv-title">loop</span>')
${extra}


@app.command("add", "adds a and b")
def add(arguments):
    return {"sum": arguments["a"] + arguments["b"]}


@app.on_action("poke")
def poke(tile_id, value) -> None:
    app.log("poked", tile=tile_id, value=value)


if __name__ == "__main__":
    app.run()
`;
const manifest = JSON.stringify({
  id: "loop",
  name: "Loop",
  version: "1.0.0",
  protocolVersion: 1,
  runtime: "python",
  entry: "plugin.py",
  tiles: [{ id: "main", name: "Loop" }],
});

const first = await call("plugin_write_file", { id: "loop", path: "plugin.py", content: entry("") });
assert.equal(first.reload, undefined);
assert.match(first.message, /sibling stored, no korvel.json in this folder yet/);

const started = await call("plugin_write_file", { id: "loop", path: "korvel.json", content: manifest });
assert.equal(started.reload.status, "running", started.message);
assert.equal(started.reload.settled, true);
assert.equal(started.reload.warnings.count, 0, JSON.stringify(started.reload.warnings));
assert.deepEqual(started.reload.rendered, ["main"]);
assert.equal(started.reload.designReview.status, "pending");
assert.deepEqual(started.reload.designReview.tiles[0].calls[0], {
  tool: "bar_screenshot",
  arguments: { target: "plugin:loop:main", scale: 3 },
});
assert.match(started.message, /clean start \(all 1 tile\(s\) rendered\)/);
assert.match(started.message, /After final verification, follow plugin_guide/);

const read = await call("plugin_read", { id: "loop" });
assert.deepEqual(read.files.map((f) => f.path), ["korvel.json", "plugin.py"]);

// The rewrite renders a tile the manifest does not declare; the watcher restarts it.
const ghost = `    app.render("ghost", "tile", "<span>ghost</span>")`;
await call("plugin_write_file", { id: "loop", path: "plugin.py", content: entry(ghost) });
const reloaded = await call("plugin_reload", { id: "loop" });
assert.equal(reloaded.reload.status, "running", reloaded.message);
assert.ok(reloaded.reload.warnings.count >= 1, JSON.stringify(reloaded.reload.warnings));
assert.ok(
  reloaded.reload.warnings.messages.some((m) => m.startsWith('core: ui.render dropped: tile "ghost"')),
  JSON.stringify(reloaded.reload.warnings),
);
assert.match(reloaded.message, /is running with \d+ warning\(s\)/);

const logs = await call("plugin_logs", { id: "loop", level: "warn" });
assert.ok(
  logs.pluginEntries.some((e) => e.source === "core" && e.message.includes('tile "ghost"')),
  JSON.stringify(logs.pluginEntries),
);

const data = await call("plugin_data", { id: "loop" });
assert.equal(data.pluginId, "loop");

const commands = await call("plugin_commands", { id: "loop" });
assert.deepEqual(commands.commands, [
  { name: "add", description: "adds a and b", inputSchema: { type: "object" }, outputSchema: { type: "object" } },
]);
assert.deepEqual(await call("plugin_call", { id: "loop", command: "add", arguments: { a: 2, b: 3 } }), { sum: 5 });
const action = await call("plugin_action", { id: "loop", tile: "main", action: "poke", value: "hi" });
assert.equal(action.message, 'queued action "poke" for plugin "loop" tile "main"');

await client.close();
console.log("ok");
