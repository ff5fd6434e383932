// Load that a local process could put on a running korvel's MCP endpoint, in raw HTTP:
//   node hostile_load.mjs PORT sessions COUNT      opens COUNT sessions, one after another, and
//                                                  keeps them; prints {"opened", "refused",
//                                                  "refusal": [status, type, body], "ids"}
//   node hostile_load.mjs PORT answers IDS CALLS   in each session of the file IDS (one id a
//                                                  line), CALLS ui_kit calls of about 175 KB;
//                                                  prints {"calls", "bytes", "faults"}
//   node hostile_load.mjs PORT refusals COUNT      COUNT POSTs with a foreign Origin over four
//                                                  kept-alive connections; prints {"statuses"}
// Each request is bounded in time; the counts bound the loops.
import http from "node:http";
import { readFileSync } from "node:fs";

const port = Number(process.argv[2]);
const mode = process.argv[3];
const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });

function post(body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port,
        path: "/mcp",
        method: "POST",
        agent,
        timeout: 30000,
        headers: {
          Accept: "application/json, text/event-stream",
          "Content-Type": "application/json",
          ...headers,
        },
      },
      (res) => {
        const chunks = [];
        res.on("data", (d) => chunks.push(d));
        res.on("end", () =>
          resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }),
        );
      },
    );
    req.on("timeout", () => req.destroy(new Error("request timed out")));
    req.on("error", reject);
    req.end(body);
  });
}

const initialize = JSON.stringify({
  jsonrpc: "2.0",
  id: 1,
  method: "initialize",
  params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "load", version: "1" } },
});

if (mode === "sessions") {
  const count = Number(process.argv[4]);
  const ids = [];
  let refused = 0;
  let refusal = null;
  for (let i = 0; i < count; ++i) {
    const r = await post(initialize);
    if (r.status === 200 && r.headers["mcp-session-id"]) {
      ids.push(r.headers["mcp-session-id"]);
      await post(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }), {
        "Mcp-Session-Id": r.headers["mcp-session-id"],
      });
    } else {
      ++refused;
      refusal ??= [r.status, r.headers["content-type"] ?? null, r.body];
    }
  }
  console.log(JSON.stringify({ opened: ids.length, refused, refusal, ids }));
} else if (mode === "answers") {
  const ids = readFileSync(process.argv[4], "utf8").split("\n").filter(Boolean);
  const calls = Number(process.argv[5]);
  let done = 0;
  let bytes = 0;
  const faults = [];
  const call = JSON.stringify({
    jsonrpc: "2.0",
    id: 2,
    method: "tools/call",
    params: { name: "ui_kit", arguments: { sections: ["classes"] } },
  });
  // Four sessions at a time, each calling one after another.
  for (let at = 0; at < ids.length; at += 4) {
    await Promise.all(
      ids.slice(at, at + 4).map(async (id) => {
        for (let i = 0; i < calls; ++i) {
          const r = await post(call, { "Mcp-Session-Id": id });
          if (r.status !== 200 || !r.body.includes('"structuredContent"')) {
            faults.push(`${r.status} ${r.body.slice(0, 100)}`);
            return;
          }
          ++done;
          bytes += r.body.length;
        }
      }),
    );
  }
  console.log(JSON.stringify({ calls: done, bytes, faults: faults.slice(0, 5) }));
} else if (mode === "refusals") {
  const count = Number(process.argv[4]);
  const statuses = {};
  for (let at = 0; at < count; at += 4) {
    const batch = [];
    for (let i = at; i < Math.min(count, at + 4); ++i)
      batch.push(post(initialize, { Origin: "http://evil.example" }));
    for (const r of await Promise.all(batch)) statuses[r.status] = (statuses[r.status] ?? 0) + 1;
  }
  console.log(JSON.stringify({ statuses }));
}
agent.destroy();
