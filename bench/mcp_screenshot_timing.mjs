// Times bar_screenshot calls of a running korvel over one MCP session with the official SDK
// client, alternating scale 1 and 4: node bench/mcp_screenshot_timing.mjs PORT [CALLS].
// Prints the median wall time of each scale in milliseconds.
import path from "node:path";
import { fileURLToPath } from "node:url";

const sdk = path.join(path.dirname(fileURLToPath(import.meta.url)), "../tests/node/node_modules/@modelcontextprotocol/sdk/dist/esm/client");
const { Client } = await import(path.join(sdk, "index.js"));
const { StreamableHTTPClientTransport } = await import(path.join(sdk, "streamableHttp.js"));

const [port, calls = "40"] = process.argv.slice(2);
const client = new Client({ name: "korvel-bench", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));
await client.listTools();
const times = { 1: [], 4: [] };
for (let i = 0; i < Number(calls); ++i) {
  const scale = i % 2 === 0 ? 1 : 4;
  const start = performance.now();
  const result = await client.callTool({ name: "bar_screenshot", arguments: { scale } });
  times[scale].push(performance.now() - start);
  if (result.content[0].type !== "image") throw new Error("no image");
}
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
console.log(`scale 1: ${median(times[1]).toFixed(1)} ms, scale 4: ${median(times[4]).toFixed(1)} ms`);
await client.close();
