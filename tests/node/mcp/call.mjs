// One tool call over korvel's MCP endpoint with the official TypeScript SDK client:
// node call.mjs PORT TOOL [ARGUMENTS_JSON]. The tool list is read first, so the client checks
// the result against the tool's output schema. Prints one JSON line: {"result": ...} or
// {"error": {"code", "message"}}; exits non-zero only when the client itself fails.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const [port, name, args] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
const client = new Client({ name: "korvel-test", version: "1.0.0" });
await client.connect(transport);
await client.listTools();
let line;
try {
  const result = await client.callTool({ name, arguments: args ? JSON.parse(args) : {} });
  line = { result };
} catch (e) {
  if (!(e instanceof McpError)) throw e;
  // The SDK puts "MCP error <code>: " before the server's message.
  line = { error: { code: e.code, message: e.message.replace(/^MCP error -?\d+: /, "") } };
}
await client.close();
console.log(JSON.stringify(line));
