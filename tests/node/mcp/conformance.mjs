// Runs the MCP conformance suite's server scenarios that apply to korvel against its endpoint:
// node conformance.mjs PORT. Prints every scenario it leaves out with the reason, then each
// scenario's outcome; exits non-zero when one of them fails.
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const url = `http://127.0.0.1:${process.argv[2]}/mcp`;
const cli = join(dirname(fileURLToPath(import.meta.url)), "..", "node_modules", ".bin", "conformance");

const run = [
  "server-initialize",
  "ping",
  "tools-list",
  "prompts-list",
  "resources-list",
  "completion-complete",
  "server-sse-multiple-streams",
  "dns-rebinding-protection",
];
const reference = "needs the suite's reference tools, prompts or resources, which korvel does not have";
const skipped = {
  "logging-set-level": "korvel answers logging/setLevel with -32601 by design",
  "tools-call-simple-text": reference,
  "tools-call-image": reference,
  "tools-call-audio": reference,
  "tools-call-embedded-resource": reference,
  "tools-call-mixed-content": reference,
  "tools-call-with-logging": reference,
  "tools-call-error": reference,
  "tools-call-with-progress": reference,
  "tools-call-sampling": reference,
  "tools-call-elicitation": reference,
  "json-schema-2020-12": reference,
  "elicitation-sep1034-defaults": reference,
  "elicitation-sep1330-enums": reference,
  "server-sse-polling": reference,
  "resources-read-text": reference,
  "resources-read-binary": reference,
  "resources-templates-read": reference,
  "resources-subscribe": reference,
  "resources-unsubscribe": reference,
  "prompts-get-simple": reference,
  "prompts-get-with-args": reference,
  "prompts-get-embedded-resource": reference,
  "prompts-get-with-image": reference,
};
for (const [name, reason] of Object.entries(skipped)) console.log(`skipped ${name}: ${reason}`);

let failed = 0;
for (const scenario of run) {
  const r = spawnSync(cli, ["server", "--url", url, "--scenario", scenario], { encoding: "utf8" });
  const ok = r.status === 0;
  if (!ok) failed++;
  console.log(`${ok ? "passed" : "FAILED"} ${scenario}`);
  if (!ok) console.log(r.stdout + r.stderr);
}
if (failed) process.exit(1);
console.log("ok");
