// One session of the official SDK client, driven by a test: node session.mjs PORT.
// Each line on standard input is a JSON array of tool calls {name, arguments}, started all at
// once; each answer is written as soon as it arrives, one JSON line
// {index, result} or {index, error: {code, message}}, `index` being the call's place in its
// array. The tools are listed first, so the client checks every structured result against
// its tool's output schema. Ends when standard input closes.
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

// The schema validator warns of the integer formats it does not know; they are no fault.
const warn = console.warn;
console.warn = (...args) => {
  if (!String(args[0]).startsWith("unknown format")) warn(...args);
};

const port = process.argv[2];
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
const client = new Client({ name: "korvel-test", version: "1.0.0" });
await client.connect(transport);
await client.listTools();

const write = (line) => process.stdout.write(JSON.stringify(line) + "\n");
const pending = [];
const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  JSON.parse(line).forEach(({ name, arguments: args }, index) => {
    const call = client
      .callTool({ name, arguments: args ?? {} }, undefined, { timeout: 120000 })
      .then(
        (result) => write({ index, result }),
        (error) => {
          // The SDK puts "MCP error <code>: " before the server's own message.
          const prefix = `MCP error ${error.code}: `;
          const message = String(error.message ?? error);
          write({
            index,
            error: {
              code: error.code ?? null,
              message: message.startsWith(prefix) ? message.slice(prefix.length) : message,
            },
          });
        },
      );
    pending.push(call);
  });
}
await Promise.all(pending);
await transport.terminateSession();
await client.close();
