// The command tools through the official TypeScript SDK client: node commands.mjs PORT, with
// the fake plugin "cmds" (its commands echo, null, list and slow) running behind korvel.
// Checks the results as the client sees them, then abandons calls to the never-answering
// command twice, once by cancelling them and once by ending their session, and each time
// a later call still gets its answer. Exits non-zero with the reason when one is not as
// expected.
import assert from "node:assert/strict";
import { setMaxListeners } from "node:events";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const url = new URL(`http://127.0.0.1:${process.argv[2]}/mcp`);
const limit = "plugin already has 32 requests in flight; wait for a response before sending more";

async function connect() {
  const transport = new StreamableHTTPClientTransport(url);
  const client = new Client({ name: "korvel-commands-test", version: "1.0.0" });
  await client.connect(transport);
  await client.listTools(); // the client checks results against the announced output schemas
  return { client, transport };
}

const call = (client, command, args = {}, options = {}) =>
  client.callTool({ name: "plugin_call", arguments: { id: "cmds", command, arguments: args } },
    undefined, options);

const { client, transport } = await connect();

const commands = await client.callTool({ name: "plugin_commands", arguments: { id: "cmds" } });
assert.deepEqual(commands.structuredContent.commands.map((c) => c.name),
  ["echo", "null", "list", "fail", "slow", "crash"]);

// An object comes back as it is; null and an array are wrapped as {"result": …}.
const echoed = await call(client, "echo", { a: [1, "b"] });
assert.deepEqual(echoed.structuredContent, { a: [1, "b"] });
assert.deepEqual(JSON.parse(echoed.content[0].text), { a: [1, "b"] });
const nothing = await call(client, "null");
assert.deepEqual(nothing.structuredContent, { result: null });
assert.equal(nothing.content[0].text, '{"result":null}');
const list = await call(client, "list");
assert.deepEqual(list.structuredContent, { result: [1, "two"] });
await assert.rejects(call(client, "Echo"), /unknown command; use plugin_commands/);

// Starts calls of the never-answering command until the plugin's 32 places are taken, which
// the refusal of an echo shows (the refusal itself never reaches the plugin). Places of calls
// abandoned earlier may still be unwinding, so it tops the slow calls up while echo answers.
// A session has at most 16 requests in flight, so the slow calls go round the sessions of
// `clients` and echo keeps a session of its own.
async function fill(clients, options) {
  const calls = [];
  let next = 0;
  const more = (n) => {
    for (let i = 0; i < n; i++)
      calls.push(call(clients[next++ % clients.length], "slow", {}, options).catch((e) => e));
  };
  more(32);
  for (let i = 0; i < 1000; i++) {
    try {
      await call(client, "echo");
      more(1);
    } catch (e) {
      if (String(e.message).includes(limit)) return calls;
      throw e;
    }
  }
  assert.fail("the slow calls never filled the plugin's places");
}
// Calls echo until it answers: abandoned calls give their places back as they unwind.
async function until_answered(n) {
  for (let i = 0; i < 1000; i++) {
    try {
      return await call(client, "echo", { n });
    } catch (e) {
      if (!String(e.message).includes(limit)) throw e;
    }
  }
  assert.fail("the abandoned calls kept their places");
}

const sessions = async (n) => Promise.all(Array.from({ length: n }, connect));

// Cancelled by the client.
const abort = new AbortController();
setMaxListeners(0, abort.signal); // one listener per call
const fillers = await sessions(4);
const cancelled = await fill(fillers.map((f) => f.client), { signal: abort.signal, timeout: 600000 });
abort.abort();
for (const outcome of await Promise.all(cancelled)) assert.ok(outcome instanceof Error);
assert.deepEqual((await until_answered(1)).structuredContent, { n: 1 });

// Left behind in sessions that end.
const others = await sessions(4);
await fill(others.map((o) => o.client), { timeout: 600000 });
for (const other of others) {
  await other.transport.terminateSession();
  await other.client.close();
}
assert.deepEqual((await until_answered(2)).structuredContent, { n: 2 });

for (const { client: c, transport: t } of [...fillers, { client, transport }]) {
  await t.terminateSession();
  await c.close();
}
console.log("ok");
