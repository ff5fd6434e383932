// Raw HTTP requests to a running korvel, each checked for its status, body and headers, while
// an official SDK client session keeps calling tools beside them: node raw_http.mjs PORT.
// Raw sockets, because the rows send what no HTTP client would: no Host, bytes outside ASCII,
// half a request. Prints one line per row that does not answer as it should, then "ok" when
// all did and the parallel session was served throughout.
import net from "node:net";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const port = Number(process.argv[2]);
const url = `http://127.0.0.1:${port}/mcp`;
const limit = 4194304;
const initialize = JSON.stringify({
  jsonrpc: "2.0",
  id: 1,
  method: "initialize",
  params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "raw", version: "1" } },
});
const media = "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";

// Sends `bytes` on a fresh connection and collects everything until korvel closes it.
function exchange(bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    const chunks = [];
    socket.on("data", (d) => chunks.push(d));
    socket.on("error", (e) => (e.code === "EPIPE" || e.code === "ECONNRESET" ? null : reject(e)));
    socket.on("close", () => resolve(Buffer.concat(chunks)));
    socket.write(bytes);
  });
}

function parse(raw) {
  const text = raw.toString("latin1");
  const split = text.indexOf("\r\n\r\n");
  const head = split < 0 ? text : text.slice(0, split);
  const [statusLine, ...lines] = head.split("\r\n");
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(":");
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(statusLine.split(" ")[1]), headers, body: split < 0 ? "" : text.slice(split + 4) };
}

function post(body, extra = "", host = `localhost:${port}`) {
  const hostLine = host === null ? "" : `Host: ${host}\r\n`;
  return Buffer.concat([
    Buffer.from(`POST /mcp HTTP/1.1\r\n${hostLine}`, "latin1"),
    Buffer.from(`${media}${extra}Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n`, "latin1"),
    Buffer.from(body),
  ]);
}

// A body sent in chunks of 1 MiB.
function chunked(body) {
  const parts = [];
  for (let at = 0; at < body.length; at += 1 << 20) {
    const piece = body.slice(at, at + (1 << 20));
    parts.push(`${piece.length.toString(16)}\r\n${piece}\r\n`);
  }
  return Buffer.from(
    `POST /mcp HTTP/1.1\r\nHost: localhost:${port}\r\n${media}Transfer-Encoding: chunked\r\n` +
      `Connection: close\r\n\r\n${parts.join("")}0\r\n\r\n`,
    "latin1",
  );
}

// The parallel session: calls one after another until the rows are done.
const transport = new StreamableHTTPClientTransport(new URL(url));
const client = new Client({ name: "raw-http-beside", version: "1.0.0" });
await client.connect(transport);
const session = transport.sessionId;
let served = 0;
let rowsDone = false;
let waiters = [];
// Resolves once the parallel session has been served `count` more calls.
function servedMore(count) {
  const target = served + count;
  return new Promise((resolve) => waiters.push({ target, resolve }));
}
const beside = (async () => {
  while (!rowsDone) {
    const result = await client.callTool({ name: "settings_get", arguments: { path: "mcp.port" } });
    if (result.structuredContent.value !== port) throw new Error(`settings_get: ${JSON.stringify(result)}`);
    ++served;
    waiters = waiters.filter((w) => (served >= w.target ? (w.resolve(), false) : true));
  }
})();

const plain = "text/plain; charset=utf-8";
const padded = initialize + " ".repeat(limit - initialize.length);
const nonAscii = Buffer.from([0x6c, 0x6f, 0x63, 0xe9, 0x6c]).toString("latin1");  // "loc\xe9l"
// [name, request, status, body (exact, or a RegExp), content-type (null: none), more headers]
const rows = [
  ["chunked body of the limit", chunked(padded), 200, /^[0-9a-f]+\r\nid: 0\/0\nretry: 3000\ndata:\n\n/, "text/event-stream",
    { "cache-control": "no-cache", "x-accel-buffering": "no" }],
  ["chunked body one byte over", chunked(padded + " "), 413, "Payload Too Large: request body exceeds 4194304 bytes", null],
  ["no Host", post(initialize, "", null), 400, "Bad Request: missing Host header", plain],
  ["Host with a byte outside ASCII", post(initialize, "", `${nonAscii}:${port}`), 400, "Bad Request: Invalid Host header encoding", plain],
  ["Host with a port of letters", post(initialize, "", "localhost:abc"), 400, "Bad Request: Invalid Host header", plain],
  ["Host of another name", post(initialize, "", `localhost.evil.example.com:${port}`), 403, "Forbidden: Host header is not allowed", null],
  ["foreign Origin", post(initialize, "Origin: http://evil.example.com\r\n"), 403, "Forbidden: Origin header is not allowed", null],
  ["Origin null", post(initialize, "Origin: null\r\n"), 403, "Forbidden: Origin header is not allowed", null],
  ["Origin without port", post(initialize, "Origin: http://localhost\r\n"), 403, "Forbidden: Origin header is not allowed", null],
  ["Origin https", post(initialize, `Origin: https://localhost:${port}\r\n`), 403, "Forbidden: Origin header is not allowed", null],
  ["Origin of another port", post(initialize, `Origin: http://127.0.0.1:${port + 1}\r\n`), 403, "Forbidden: Origin header is not allowed", null],
  ["Origin empty", post(initialize, "Origin: \r\n"), 400, "Bad Request: Invalid Origin header", plain],
  ["Origin not a URI", post(initialize, "Origin: not a uri\r\n"), 400, "Bad Request: Invalid Origin header", plain],
  ["OPTIONS", `OPTIONS /mcp HTTP/1.1\r\nHost: localhost:${port}\r\nConnection: close\r\n\r\n`, 405, "Method Not Allowed", null,
    { allow: "GET, POST, DELETE" }],
  ["PUT", `PUT /mcp HTTP/1.1\r\nHost: localhost:${port}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`, 405, "Method Not Allowed", null,
    { allow: "GET, POST, DELETE" }],
  ["/mcpx", `GET /mcpx HTTP/1.1\r\nHost: localhost:${port}\r\nConnection: close\r\n\r\n`, 404, "", null],
  ["invalid JSON", post("{nope", `Mcp-Session-Id: ${session}\r\n`), 415, /^fail to deserialize request body /, null],
  ["a batch", post(`[${initialize}]`), 415, /^fail to deserialize request body /, null],
  ["100,000-deep nesting", post("[".repeat(100000)), 415, /^fail to deserialize request body /, null],
  ["an empty object", post("{}", `Mcp-Session-Id: ${session}\r\n`), 415,
    "fail to deserialize request body missing field `jsonrpc`", null],
  ["an id alone", post('{"jsonrpc":"2.0","id":7}', `Mcp-Session-Id: ${session}\r\n`), 415,
    "fail to deserialize request body a message with an `id` needs `method`, `result` or `error`", null],
  ["a method of a number", post('{"jsonrpc":"2.0","id":8,"method":5}', `Mcp-Session-Id: ${session}\r\n`), 415,
    "fail to deserialize request body invalid type: integer `5`, expected a string", null],
  ["another jsonrpc", post('{"jsonrpc":"1.0","id":9,"method":"ping"}', `Mcp-Session-Id: ${session}\r\n`), 415,
    'fail to deserialize request body invalid value: string "1.0", expected "2.0"', null],
  ["a head over 16 KiB", post(initialize, `X-Pad: ${"a".repeat(17 * 1024)}\r\n`), 431,
    "Request Header Fields Too Large: request head exceeds 16384 bytes", null],
  ["a refused initialize", post(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize",
    params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "raw", version: "1" },
      _meta: { "io.modelcontextprotocol/protocolVersion": "1999-01-01" } } })),
    200, /"code":-32022/, "text/event-stream", { "mcp-session-id": undefined }],
  ["a tool name of a number", post('{"jsonrpc":"2.0","id":9001,"method":"tools/call","params":{"name":5}}', `Mcp-Session-Id: ${session}\r\n`),
    200, /"code":-32602,"message":"invalid type: integer `5`, expected a string"/, "text/event-stream"],
  ["arguments of a list", post('{"jsonrpc":"2.0","id":9002,"method":"tools/call","params":{"name":"plugin_read","arguments":[1]}}', `Mcp-Session-Id: ${session}\r\n`),
    200, /"message":"failed to deserialize parameters: invalid type: sequence, expected a map"/, "text/event-stream"],
  ["a second Host", post(initialize, "Host: evil.example\r\n"), 400, "Bad Request: Invalid Host header", plain],
  ["a second Origin", post(initialize, `Origin: http://localhost:${port}\r\nOrigin: http://evil.example\r\n`), 400,
    "Bad Request: Invalid Origin header", plain],
  ["wrong Accept on GET", `GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json\r\nMcp-Session-Id: ${session}\r\nConnection: close\r\n\r\n`,
    406, "Not Acceptable: Client must accept text/event-stream", null],
  ["unknown session on GET", `GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\nMcp-Session-Id: ${"0".repeat(32)}\r\nConnection: close\r\n\r\n`,
    404, "Not Found: Session not found", null],
  ["no session after initialize", post('{"jsonrpc":"2.0","id":2,"method":"ping"}'), 400, "Bad Request: Session ID is required", plain],
  ["unsupported MCP-Protocol-Version", post('{"jsonrpc":"2.0","id":2,"method":"ping"}', `Mcp-Session-Id: ${session}\r\nMCP-Protocol-Version: 2025-13-01\r\n`),
    400, "Bad Request: Unsupported MCP-Protocol-Version: 2025-13-01", plain],
  ["MCP-Protocol-Version outside ASCII", post('{"jsonrpc":"2.0","id":2,"method":"ping"}', `Mcp-Session-Id: ${session}\r\nMCP-Protocol-Version: 2025-11-25${nonAscii}\r\n`),
    400, "Bad Request: Invalid MCP-Protocol-Version header encoding", plain],
];

const faults = [];
for (const [name, request, status, body, type, more = {}] of rows) {
  const reply = parse(await exchange(request));
  const bodyOk = body instanceof RegExp ? body.test(reply.body) : reply.body === body;
  const typeOk = (reply.headers["content-type"] ?? null) === type;
  const moreOk = Object.entries(more).every(([k, v]) => reply.headers[k] === v);
  if (reply.status !== status || !bodyOk || !typeOk || !moreOk)
    faults.push(`${name}: ${reply.status} ${JSON.stringify(reply.headers)} ${JSON.stringify(reply.body.slice(0, 120))}`);
}

// Half a request, then silence: korvel answers nothing, serves the session meanwhile and
// closes the connection after its bound.
async function halfThenSilence(name, bytes) {
  const socket = net.connect(port, "127.0.0.1");
  const received = [];
  socket.on("data", (d) => received.push(d));
  const closed = new Promise((resolve) => socket.on("close", resolve));
  socket.on("error", () => {});
  socket.write(bytes);
  await servedMore(3);
  await closed;
  if (received.length) faults.push(`${name}: answered ${Buffer.concat(received).toString().slice(0, 80)}`);
}
await Promise.all([
  halfThenSilence("half a head", `POST /mcp HTTP/1.1\r\nHost: localhost:${port}\r\nAcc`),
  halfThenSilence("half a body", post(initialize).subarray(0, post(initialize).length - 20)),
]);

rowsDone = true;
await beside;
await client.ping();
if (transport.sessionId !== session) faults.push("the parallel session changed");
for (const f of faults) console.log(f);
console.log(`parallel session: ${served} calls`);
if (faults.length === 0 && served > 0) console.log("ok");
await client.close();
