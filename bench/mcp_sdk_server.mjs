// The floor of bench/mcp_endpoint.sh: a minimal stateful MCP server on the official SDK's
// streamable HTTP server transport (tests/node), one SDK server per session, announcing what
// korvel announced and answering each tool with korvel's recorded answer. Run as a child of
// mcp_endpoint_bench.mjs: node bench/mcp_sdk_server.mjs RECORDED.json; it listens on a free
// loopback port and sends that port to its parent.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";

const sdk = path.join(path.dirname(fileURLToPath(import.meta.url)), "../tests/node/node_modules/@modelcontextprotocol/sdk/dist/esm");
const { Server } = await import(path.join(sdk, "server/index.js"));
const { StreamableHTTPServerTransport } = await import(path.join(sdk, "server/streamableHttp.js"));
const { ListToolsRequestSchema, CallToolRequestSchema } = await import(path.join(sdk, "types.js"));

const recorded = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));

function sessionServer() {
  const server = new Server(recorded.serverInfo, {
    capabilities: recorded.capabilities,
    instructions: recorded.instructions,
  });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: recorded.tools }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const answer = recorded.calls[request.params.name];
    if (!answer) throw new Error(`no recorded answer for ${request.params.name}`);
    return answer;
  });
  return server;
}

const sessions = new Map();
const listener = http.createServer(async (req, res) => {
  const id = req.headers["mcp-session-id"];
  let transport = id ? sessions.get(id) : undefined;
  if (!transport) {
    if (id || req.method !== "POST") {
      res.writeHead(id ? 404 : 400).end();
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (sid) => sessions.set(sid, transport),
    });
    transport.onclose = () => sessions.delete(transport.sessionId);
    await sessionServer().connect(transport);
  }
  await transport.handleRequest(req, res);
});
listener.listen(0, "127.0.0.1", () => process.send({ port: listener.address().port }));
