// The official SDK client on a running korvel: node exit_while_connected.mjs PORT PID.
// Connects, checks the catalogue and the prompt, opens the session's event stream, then sends
// korvel SIGTERM while all of that is still open. Prints "ok" once the signal is sent.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [port, pid] = process.argv.slice(2);
const url = `http://127.0.0.1:${port}/mcp`;
const transport = new StreamableHTTPClientTransport(new URL(url));
const client = new Client({ name: "korvel-test", version: "1.0.0" });
await client.connect(transport);
const { tools } = await client.listTools();
assert.equal(tools.length, 37);
const prompt = await client.getPrompt({ name: "design_plugin" });
assert.equal(prompt.messages[0].role, "user");

// A stream of our own on the session, so that one is surely open when the signal comes.
const stream = await fetch(url, {
  headers: { accept: "text/event-stream", "mcp-session-id": transport.sessionId },
});
const held = { status: stream.status, type: stream.headers.get("content-type") };
process.kill(Number(pid), "SIGTERM");
console.log(JSON.stringify(held));
console.log("ok");
process.exit(0);
