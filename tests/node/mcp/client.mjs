// Drives korvel's MCP endpoint with the official TypeScript SDK client: node client.mjs PORT.
// Exits non-zero with the reason when the client refuses an answer or one is not as expected.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const port = process.argv[2];
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
const client = new Client({ name: "korvel-test", version: "1.0.0" });
await client.connect(transport);
assert.equal(client.getServerVersion().name, "korvel");
assert.ok(client.getInstructions().startsWith("korvel is a desktop bar"));

const { tools } = await client.listTools();
assert.equal(tools.length, 37);
assert.equal(tools[0].name, "app_search");

const { prompts } = await client.listPrompts();
assert.deepEqual(prompts.map((p) => p.name), ["design_plugin"]);
const prompt = await client.getPrompt({ name: "design_plugin" });
assert.equal(prompt.messages[0].role, "user");

await assert.rejects(client.callTool({ name: "nope", arguments: {} }), /tool not found/);
// Concurrent requests of one session each get their own answer.
const answers = await Promise.all([client.ping(), client.listPrompts(), client.ping(), client.listTools()]);
assert.equal(answers[3].tools.length, 37);

const sessionId = transport.sessionId;
assert.ok(sessionId);
await transport.terminateSession();
const gone = await fetch(`http://127.0.0.1:${port}/mcp`, {
  method: "POST",
  headers: {
    "content-type": "application/json",
    accept: "application/json, text/event-stream",
    "mcp-session-id": sessionId,
  },
  body: JSON.stringify({ jsonrpc: "2.0", id: 9, method: "ping" }),
});
assert.equal(gone.status, 404);
assert.equal(await gone.text(), "Not Found: Session not found");
await client.close();
console.log("ok");
