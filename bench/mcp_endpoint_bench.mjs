// tools/call over real HTTP: korvel's MCP endpoint against a minimal server on the official
// SDK's streamable HTTP server transport (bench/mcp_sdk_server.mjs) that announces what korvel
// announced and answers with korvel's recorded answers, and against a replay server
// (bench/mcp_replay_server.cpp) that does nearly no work beyond sending korvel's recorded
// bytes, so that its ratios to the SDK server are about the best any server reaches with this
// client. For settings_get and bar_get_state and N = 1, 4 and 16 concurrent SDK clients (one MCP
// session each, a driver process per client while the machine has cores for them), the three
// servers take turns within one run. Prints each turn and then, per tool and N, the median and
// p99 latency, calls/s, the CPU of the drivers and of the server, and the ratios to the SDK
// server.
//   node bench/mcp_endpoint_bench.mjs REPLAY_SERVER KORVEL_PORT KORVEL_PID [ROUNDS] [CALLS_PER_TURN]
// bench/mcp_endpoint.sh starts korvel and runs this.
import { fork, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(import.meta.url);
const sdk = path.join(path.dirname(here), "../tests/node/node_modules/@modelcontextprotocol/sdk/dist/esm/client");
const { Client } = await import(path.join(sdk, "index.js"));
const { StreamableHTTPClientTransport } = await import(path.join(sdk, "streamableHttp.js"));

async function connect(url) {
  const client = new Client({ name: "korvel-bench", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  await client.listTools();  // the client checks results against the output schemas it lists
  return { client, transport };
}

// --- a driver process: `clients` sessions, each making `calls` calls one after another ---
if (process.argv[2] === "drive") {
  const [, , , url, clientsText, callsText, tool] = process.argv;
  const sessions = [];
  for (let i = 0; i < Number(clientsText); ++i) sessions.push(await connect(url));
  // A few calls each before the clock starts.
  for (const s of sessions) for (let i = 0; i < 20; ++i) await s.client.callTool({ name: tool, arguments: {} });
  process.send({ ready: true });
  process.once("message", async () => {
    const cpu = process.cpuUsage();
    const start = performance.timeOrigin + performance.now();
    const latencies = [];
    await Promise.all(
      sessions.map(async (s) => {
        for (let i = 0; i < Number(callsText); ++i) {
          const t = performance.now();
          const result = await s.client.callTool({ name: tool, arguments: {} });
          latencies.push(performance.now() - t);
          if (result.isError || !result.structuredContent) throw new Error(JSON.stringify(result));
        }
      }),
    );
    const end = performance.timeOrigin + performance.now();
    const used = process.cpuUsage(cpu);
    process.send({ latencies, start, end, cpuMs: (used.user + used.system) / 1000 });
    for (const s of sessions) await s.transport.terminateSession().catch(() => {});
    process.exit(0);
  });
} else {
  await main();
}

// User and system CPU time of a process so far, in ms.
function processCpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;  // utime, stime at 100 Hz
}

// One turn: N clients over the drivers against `url`; the calls' latencies, the wall time
// from the first start to the last end, and the CPU used by the drivers and the server.
// A driver process per client while cores are left for the servers (KORVEL_BENCH_DRIVERS caps
// them otherwise), the clients dealt out evenly.
async function turn(url, serverPid, n, tool, callsPerTurn) {
  const cap = Number(process.env.KORVEL_BENCH_DRIVERS) || Math.max(1, os.availableParallelism() - 3);
  const driverCount = Math.min(n, cap);
  const calls = Math.ceil(callsPerTurn / n);
  const drivers = [];
  for (let i = 0; i < driverCount; ++i) {
    const clients = Math.floor(n / driverCount) + (i < n % driverCount ? 1 : 0);
    const child = fork(here, ["drive", url, String(clients), String(calls), tool]);
    const ready = new Promise((resolve, reject) => {
      child.once("message", resolve);
      child.once("exit", (code) => reject(new Error(`driver exited ${code}`)));
    });
    drivers.push({ child, ready });
  }
  await Promise.all(drivers.map((d) => d.ready));
  const serverBefore = processCpuMs(serverPid);
  const results = drivers.map(
    (d) => new Promise((resolve) => d.child.once("message", resolve)),
  );
  for (const d of drivers) d.child.send({ go: true });
  const done = await Promise.all(results);
  const serverCpuMs = processCpuMs(serverPid) - serverBefore;
  const start = Math.min(...done.map((r) => r.start));
  const end = Math.max(...done.map((r) => r.end));
  return {
    latencies: done.flatMap((r) => r.latencies),
    wallMs: end - start,
    driverCpuMs: done.reduce((sum, r) => sum + r.cpuMs, 0),
    serverCpuMs,
  };
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function main() {
  const [replayServer, korvelPort, korvelPid, roundsText = "3", callsText = "1600"] = process.argv.slice(2);
  const rounds = Number(roundsText);
  const callsPerTurn = Number(callsText);
  const korvelUrl = `http://127.0.0.1:${korvelPort}/mcp`;
  const tools = ["settings_get", "bar_get_state"];

  // What korvel announces and answers, for the SDK server to serve.
  const { client, transport } = await connect(korvelUrl);
  const recorded = {
    serverInfo: client.getServerVersion(),
    capabilities: client.getServerCapabilities(),
    instructions: client.getInstructions(),
    tools: (await client.listTools()).tools,
    calls: {},
  };
  for (const tool of tools) recorded.calls[tool] = await client.callTool({ name: tool, arguments: {} });
  await transport.terminateSession();
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "mcp-bench-")), "recorded.json");
  fs.writeFileSync(file, JSON.stringify(recorded));
  const floors = [
    fork(path.join(path.dirname(here), "mcp_sdk_server.mjs"), [file]),
    spawn(replayServer, [file], { stdio: ["ignore", "pipe", "inherit"] }),
  ];
  const [sdkPort, replayPort] = await Promise.all([
    new Promise((resolve) => floors[0].once("message", (m) => resolve(m.port))),
    new Promise((resolve) => floors[1].stdout.once("data", (d) => resolve(Number(String(d).trim())))),
  ]);
  const servers = {
    korvel: { url: korvelUrl, pid: Number(korvelPid) },
    sdk: { url: `http://127.0.0.1:${sdkPort}/mcp`, pid: floors[0].pid },
    replay: { url: `http://127.0.0.1:${replayPort}/mcp`, pid: floors[1].pid },
  };

  console.log(`${os.cpus().length} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}; ` +
              `${rounds} rounds of ${callsPerTurn} calls per turn`);
  const totals = {};
  for (const tool of tools)
    for (const n of [1, 4, 16])
      for (let round = 0; round < rounds; ++round) {
        // Turning which goes first, so none always runs on a machine another warmed.
        const names = ["korvel", "sdk", "replay"];
        const order = names.map((_, i) => names[(i + round) % names.length]);
        for (const name of order) {
          const r = await turn(servers[name].url, servers[name].pid, n, tool, callsPerTurn);
          const key = `${tool} ${n} ${name}`;
          const t = (totals[key] ??= { latencies: [], wallMs: 0, driverCpuMs: 0, serverCpuMs: 0 });
          t.latencies.push(...r.latencies);
          t.wallMs += r.wallMs;
          t.driverCpuMs += r.driverCpuMs;
          t.serverCpuMs += r.serverCpuMs;
          console.log(`  ${key} round ${round}: ${(r.latencies.length / (r.wallMs / 1000)).toFixed(0)} calls/s`);
        }
      }
  for (const child of floors) child.kill();

  const figures = (t) => {
    const sorted = [...t.latencies].sort((a, b) => a - b);
    return {
      median: quantile(sorted, 0.5),
      p99: quantile(sorted, 0.99),
      rate: sorted.length / (t.wallMs / 1000),
      driverCores: t.driverCpuMs / t.wallMs,
      serverCores: t.serverCpuMs / t.wallMs,
    };
  };
  console.log("\n| tool | N | server | median | p99 | calls/s | driver CPU | server CPU |");
  console.log("| --- | --- | --- | --- | --- | --- | --- | --- |");
  const ratios = [];
  for (const tool of tools)
    for (const n of [1, 4, 16]) {
      const k = figures(totals[`${tool} ${n} korvel`]);
      const s = figures(totals[`${tool} ${n} sdk`]);
      const r = figures(totals[`${tool} ${n} replay`]);
      for (const [name, f] of [["korvel", k], ["SDK", s], ["replay", r]])
        console.log(`| ${tool} | ${n} | ${name} | ${f.median.toFixed(2)} ms | ${f.p99.toFixed(2)} ms | ` +
                    `${f.rate.toFixed(0)} | ${f.driverCores.toFixed(2)} cores | ${f.serverCores.toFixed(2)} cores |`);
      ratios.push({ tool, n, latency: k.median / s.median, throughput: k.rate / s.rate,
                    boundLatency: r.median / s.median, boundThroughput: r.rate / s.rate });
    }
  console.log("\n| tool | N | median korvel/SDK (goal ≤ 0.5) | calls/s korvel/SDK (goal ≥ 2) | median replay/SDK | calls/s replay/SDK |");
  console.log("| --- | --- | --- | --- | --- | --- |");
  for (const r of ratios)
    console.log(`| ${r.tool} | ${r.n} | ${r.latency.toFixed(2)}× ${r.latency <= 0.5 ? "met" : "missed"} | ` +
                `${r.throughput.toFixed(2)}× ${r.throughput >= 2 ? "met" : "missed"} | ` +
                `${r.boundLatency.toFixed(2)}× | ${r.boundThroughput.toFixed(2)}× |`);
}
