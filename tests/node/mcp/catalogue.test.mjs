// The MCP catalogue as real clients see it: every announced schema compiles as draft
// 2020-12, and the official TypeScript SDK's own result schemas accept korvel's reviewed
// answers (tests/fixtures/mcp, kept equal to the server's answers by core_mcp_test).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import Ajv2020 from "ajv/dist/2020.js";
import {
  CallToolResultSchema,
  GetPromptResultSchema,
  InitializeResultSchema,
  ListPromptsResultSchema,
  ListToolsResultSchema,
} from "@modelcontextprotocol/sdk/types.js";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "../../fixtures/mcp");
const load = (name) => JSON.parse(readFileSync(join(fixtures, name), "utf8"));
const toolsList = load("tools_list.json");
const byName = Object.fromEntries(toolsList.tools.map((t) => [t.name, t]));

// The integer formats the schemas name, checked for real.
function makeAjv() {
  const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
  const ranges = {
    uint8: [0, 255],
    uint16: [0, 65535],
    uint32: [0, 4294967295],
    int32: [-2147483648, 2147483647],
    int64: [-(2 ** 63), 2 ** 63 - 1],
    uint64: [0, 2 ** 64 - 1],
    uint: [0, 2 ** 64 - 1],
  };
  for (const [name, [lo, hi]] of Object.entries(ranges))
    ajv.addFormat(name, { type: "number", validate: (n) => Number.isInteger(n) && n >= lo && n <= hi });
  ajv.addFormat("double", { type: "number", validate: (n) => Number.isFinite(n) });
  return ajv;
}

// Every object of a schema, passing over data values (defaults, constants, enumerations).
function* schemaObjects(node) {
  if (Array.isArray(node)) {
    for (const item of node) yield* schemaObjects(item);
  } else if (node && typeof node === "object") {
    yield node;
    for (const [key, value] of Object.entries(node))
      if (!["default", "const", "enum"].includes(key)) yield* schemaObjects(value);
  }
}

test("every input and output schema compiles with the integer formats checked", () => {
  const ajv = makeAjv();
  assert.equal(toolsList.tools.length, 37);
  for (const tool of toolsList.tools) {
    for (const which of ["inputSchema", "outputSchema"]) {
      const schema = tool[which];
      if (!schema) continue;
      assert.notEqual(schema, true);
      assert.equal(schema.type, "object", `${tool.name} ${which}`);
      for (const node of schemaObjects(schema))
        for (const [key, value] of Object.entries(node))
          assert.ok(value !== true || ["default", "const", "uniqueItems"].includes(key), `${tool.name} ${which}: ${key} is true`);
      assert.doesNotThrow(() => ajv.compile(schema), `${tool.name} ${which}`);
    }
  }
  const withoutOutput = toolsList.tools.filter((t) => !t.outputSchema).map((t) => t.name);
  assert.deepEqual(withoutOutput, ["bar_screenshot", "bar_ui_state"]);
});

test("the schemas check what they announce", () => {
  const ajv = makeAjv();
  const uiKit = ajv.compile(byName.ui_kit.inputSchema);
  assert.equal(byName.ui_kit.inputSchema.additionalProperties, false);
  assert.ok(uiKit({ sections: ["all"] }));
  assert.ok(!uiKit({ sections: [] }));
  assert.ok(!uiKit({ sections: ["a", "b", "c", "d", "e"] }));
  assert.ok(!uiKit({ section: ["all"] }));
  const screenshot = ajv.compile(byName.bar_screenshot.inputSchema);
  assert.ok(screenshot({ scale: 255 }) && screenshot({}) && screenshot({ scale: null }));
  assert.ok(!screenshot({ scale: 256 }) && !screenshot({ scale: -1 }) && !screenshot({ scale: 2.5 }));
  const logs = ajv.compile(byName.plugin_logs.inputSchema);
  assert.ok(logs({ limit: 100000, id: "x", verbose: true }));  // parameter records are open
  assert.ok(!logs({ limit: -1 }));
  const position = ajv.compile(byName.bar_set_position.inputSchema);
  assert.ok(position({ position: "top" }) && !position({ position: "left" }));
  const write = ajv.compile(byName.plugin_write_file.outputSchema);
  assert.ok(write({ path: "plugin.py", bytesWritten: 3, message: "wrote plugin.py" }));
  assert.ok(!write({ path: "plugin.py", bytesWritten: -3, message: "m" }));
});

test("the official SDK accepts the tool list, and shows why its schemas are shaped so", () => {
  const parsed = ListToolsResultSchema.safeParse(toolsList);
  assert.ok(parsed.success, JSON.stringify(parsed.error?.issues?.slice(0, 3)));
  // The two forms korvel avoids are refused by the client: an output schema that is not
  // of type object, and a bare `true` as a property schema.
  const untyped = structuredClone(toolsList);
  untyped.tools.find((t) => t.name === "plugin_call").outputSchema = {
    $schema: "https://json-schema.org/draft/2020-12/schema",
  };
  assert.ok(!ListToolsResultSchema.safeParse(untyped).success);
  const bareTrue = structuredClone(toolsList);
  bareTrue.tools.find((t) => t.name === "settings_get").outputSchema.properties.value = true;
  assert.ok(!ListToolsResultSchema.safeParse(bareTrue).success);
});

test("the official SDK accepts initialize, the prompts and call results", () => {
  const init = load("initialize.json");
  assert.ok(InitializeResultSchema.safeParse(init).success);
  assert.deepEqual(Object.keys(init).sort(), ["capabilities", "instructions", "protocolVersion", "serverInfo"]);
  assert.ok(ListPromptsResultSchema.safeParse(load("prompts_list.json")).success);
  assert.ok(GetPromptResultSchema.safeParse(load("prompts_get.json")).success);
  const ajv = makeAjv();
  for (const { tool, result } of load("call_results.json")) {
    const parsed = CallToolResultSchema.safeParse(result);
    assert.ok(parsed.success, `${tool}: ${JSON.stringify(parsed.error?.issues)}`);
    const validate = ajv.compile(byName[tool].outputSchema);
    assert.ok(validate(result.structuredContent), `${tool}: ${JSON.stringify(validate.errors)}`);
    assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  }
  // Structured content that is not an object is refused by the client, hence the wrapping.
  const bare = { content: [{ type: "text", text: "null" }], structuredContent: null };
  assert.ok(!CallToolResultSchema.safeParse(bare).success);
  const text = { content: [{ type: "text", text: "\"x\"" }], structuredContent: "x" };
  assert.ok(!CallToolResultSchema.safeParse(text).success);
});

// The calls the plugin guide tells agents to make, read from the shipped document, against
// the tool list the server announces: each names a tool, and its arguments pass that tool's
// input schema as a client's validator checks it.
test("every call in the guide's golden path and topics passes its tool's input schema", () => {
  const guidePath = join(dirname(fileURLToPath(import.meta.url)), "../../../resources/plugin-guide/guide.json");
  const guide = JSON.parse(readFileSync(guidePath, "utf8"));
  const reads = [
    ...guide.goldenPath.flatMap((step) => step.read.map((read) => [`goldenPath step ${step.step}`, read])),
    ...guide.capabilities.topics.flatMap((topic) => topic.read.map((read) => [`topic ${topic.id}`, read])),
  ];
  assert.ok(reads.length >= guide.goldenPath.length + guide.capabilities.topics.length);
  const ajv = makeAjv();
  const check = (where, read) => {
    const tool = byName[read.tool];
    if (!tool) return `${where}: no tool named ${JSON.stringify(read.tool)}`;
    const validate = ajv.compile(tool.inputSchema);
    return validate(read.arguments) ? "" : `${where}: ${JSON.stringify(read)}: ${JSON.stringify(validate.errors)}`;
  };
  for (const [where, read] of reads) assert.equal(check(where, read), "");
  // What a stale document would hold is caught: a renamed tool, a wrong type, a fifth section.
  assert.match(check("x", { tool: "plugin_guides", arguments: {} }), /no tool named/);
  assert.match(check("x", { tool: "plugin_guide", arguments: { section: ["sdk"] } }), /must be string,null/);
  assert.match(check("x", { tool: "ui_kit", arguments: { sections: ["a", "b", "c", "d", "e"] } }), /maxItems/);
});
