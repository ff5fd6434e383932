/*
 * Checks the announced MCP tool catalogue from two sides: the static records and the answers a
 * client would receive. The record tests build a router with `catalogue_tools()` and inspect its
 * routes and schemas, while the table test walks `tool_table()` row by row. The answer tests send
 * requests through `handle_request` on a server without services, or turn hand-built result
 * records into tool results. Larger outputs are compared as text with stored golden files, so a
 * changed record appears as a difference there.
 */
#include "core/mcp/catalog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "core/base/runtime.hpp"
#include "core/mcp/dispatch.hpp"
#include "core/mcp/frame.hpp"
#include "core/mcp/server.hpp"
#include "core/mcp/test_server.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;

Json tools_list() {
  auto tools = Json::array();
  auto router = catalogue_tools();
  for (const auto* route : router.list()) tools.push_back(tool_record_json(*route).tree());
  return Json{{"tools", tools}};
}

// The reviewed answers under tests/fixtures/mcp; KORVEL_UPDATE_GOLDEN=1 rewrites them (then
// review the diff).
void expect_golden(const std::string& name, const Json& actual) {
  // The comparison is of text, so the two-space indentation and the final newline are part of the
  // golden as much as the values are.
  auto path = korvel::testing::source_dir() / "tests/fixtures/mcp" / name;
  auto text = actual.dump(2) + "\n";
  // The file is read back after this write, so a run with the variable set compares the output
  // with itself and cannot reveal a changed answer.
  if (std::getenv("KORVEL_UPDATE_GOLDEN")) korvel::testing::write_file(path, text);
  EXPECT_EQ(korvel::testing::read_file(path), text) << "golden " << path;
}

TEST(McpCatalogue, ToolsListMatchesTheReviewedGolden) {
  expect_golden("tools_list.json", tools_list());
}

// Descriptions in the golden that say more than their records' first wording, each for what
// the tools really answer; and the tile chrome, announced without the settings' description.
TEST(McpCatalogue, TheGoldenDescriptionsSayWhatTheToolsAnswer) {
  auto router = catalogue_tools();
  // Returns a copy of the schema. Indexing a missing key in the copy yields null, so a renamed
  // field fails the comparison and the router's own schema stays unchanged. The tool must exist
  // and have an output schema, because both are dereferenced unchecked.
  auto output = [&](std::string_view tool) { return *router.find(tool)->output_schema; };
  // `deactivated` too: a write to a deactivated plugin starts nothing and its outcome says
  // so (the outcome sentence reads "DEACTIVATED and not started").
  EXPECT_EQ(
      output(
          "plugin_write_file")["$defs"]["ReloadOutcomeOut"]["properties"]["status"]["description"],
      "`running`, `failed`, `starting`, `stopped`, or `deactivated`.");
  // Filled with an `id` as well: the body then gives the core log's entries about that plugin,
  // so "present when no `id` was given" would send an agent past them.
  EXPECT_EQ(output("plugin_logs")["properties"]["coreEntries"]["description"],
            "Entries from the core korvel log: with `id`, those about that plugin;\nwithout, all "
            "of them.");
  EXPECT_EQ(output("plugin_list")["$defs"]["TileChrome"],
            (Json{{"type", "string"}, {"enum", {"card", "flat"}}}));
}

// Calls the visitor for every object of a schema, passing over the values that are data
// (defaults, constants, enumerations).
void walk(const Json& node, const std::function<void(const Json&)>& visit) {
  // Arrays are only passed through: their elements are walked, but the visitor itself is called
  // for objects alone. That is how schemas inside lists such as `oneOf` or `anyOf` are reached.
  if (node.is_array()) {
    for (const auto& child : node) walk(child, visit);
    return;
  }
  if (!node.is_object()) return;
  visit(node);
  for (const auto& [key, child] : node.items())
    if (key != "default" && key != "const" && key != "enum") walk(child, visit);
}

TEST(McpCatalogue, AnnouncesThirtySevenToolsSortedWithObjectSchemas) {
  auto tools = tools_list()["tools"];
  // Stops the test on a wrong count, so `front()` and `back()` are not called on an empty list.
  ASSERT_EQ(tools.size(), 37u);
  EXPECT_EQ(tools.front()["name"], "app_search");
  EXPECT_EQ(tools.back()["name"], "ui_kit");
  // The exact schema of a tool without parameters. It has no `$schema` member, which is why the
  // dialect check below exempts it.
  const Json empty = {{"type", "object"}, {"properties", Json::object()}};
  std::set<std::string> parameterless, without_output;
  std::string previous;
  for (const auto& tool : tools) {
    std::string name = tool["name"];
    // Strictly less, so a repeated name fails as well as one out of order. The empty starting
    // value sorts before any real name.
    EXPECT_LT(previous, name);
    previous = name;
    for (const auto& [key, value] : tool.items())
      EXPECT_TRUE(key == "name" || key == "description" || key == "inputSchema" ||
                  key == "outputSchema")
          << name << " has " << key;
    if (tool["inputSchema"] == empty) parameterless.insert(name);
    if (!tool.contains("outputSchema")) without_output.insert(name);
    for (const char* which : {"inputSchema", "outputSchema"}) {
      // A tool may leave out its output schema; those that do are collected above and compared
      // with an exact set at the end.
      if (!tool.contains(which)) continue;
      const auto& schema = tool[which];
      EXPECT_EQ(schema["type"], "object") << name << " " << which;
      EXPECT_FALSE(schema.contains("title") || schema.contains("description")) << name;
      if (schema != empty)
        EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema") << name;
      // Some clients refuse a list whose schemas hold a bare `true`.
      walk(schema, [&](const Json& node) {
        // Looks at the direct members of each visited object. For example, `additionalProperties:
        // false` passes and `additionalProperties: true` fails, while `uniqueItems: true` is
        // allowed because that keyword takes a boolean.
        if (node.is_object())
          for (const auto& [k, v] : node.items())
            EXPECT_FALSE(v.is_boolean() && v.get<bool>() && k != "default" && k != "const" &&
                         k != "uniqueItems")
                << name << " " << which << " holds true at " << k;
      });
    }
  }
  EXPECT_EQ(parameterless, (std::set<std::string>{
                               "bar_get_state", "plugin_list", "provider_snapshot", "shortcut_list",
                               "store_overview", "store_refresh", "theme_list"}));
  EXPECT_EQ(without_output, (std::set<std::string>{"bar_screenshot", "bar_ui_state"}));
}

TEST(McpCatalogue, SchemasFollowTheRecordRules) {
  auto router = catalogue_tools();
  auto schema = [&](std::string_view tool, bool input) {
    const auto* route = router.find(tool);
    return input ? route->input_schema : route->output_schema;
  };
  // One schema object per record, shared by its tools.
  EXPECT_EQ(schema("plugin_reload", true), schema("plugin_remove", true));
  EXPECT_EQ(schema("plugin_action", false), schema("shortcut_add", false));
  EXPECT_EQ(schema("store_overview", false), schema("store_refresh", false));
  EXPECT_EQ(*schema("plugin_action", false),
            (Json{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                  {"type", "object"},
                  {"properties", {{"message", {{"type", "string"}}}}},
                  {"required", {"message"}}}));
  auto ui_kit = *schema("ui_kit", true);
  EXPECT_EQ(ui_kit["additionalProperties"], false);
  // These bounds are those of `BoundedStrings<1, 4>` in `UiKitParams`; the optional wrapper around
  // it is what adds "null" to the type.
  EXPECT_EQ(ui_kit["properties"]["sections"]["minItems"], 1);
  EXPECT_EQ(ui_kit["properties"]["sections"]["maxItems"], 4);
  EXPECT_EQ(ui_kit["properties"]["sections"]["type"], Json({"array", "null"}));
  EXPECT_FALSE(schema("plugin_read", true)->contains("additionalProperties"));
  auto write = *schema("plugin_write_file", false);
  EXPECT_EQ(write["required"], Json({"path", "bytesWritten", "message"}));
  EXPECT_EQ(write["properties"]["bytesWritten"],
            (Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}));
  EXPECT_EQ(write["properties"]["reload"]["anyOf"][1], (Json{{"type", "null"}}));
  EXPECT_EQ(write["$defs"]["ReloadOutcomeOut"]["required"],
            Json({"status", "settled", "hotReload", "tiles", "logs", "warnings", "rendered"}));
  auto action = *schema("plugin_action", true);
  EXPECT_EQ(action["properties"]["value"]["default"], nullptr);
  EXPECT_EQ(action["properties"]["value"]["type"],
            Json({"object", "array", "string", "number", "boolean", "null"}));
  auto shortcut = *schema("shortcut_add", true);
  // Every member of `ShortcutAddParams` is either optional or has a default, so no list of
  // required names is written.
  EXPECT_FALSE(shortcut.contains("required"));
  EXPECT_EQ(shortcut["properties"]["separator"]["default"], false);
  EXPECT_EQ(shortcut["properties"]["index"]["type"], Json({"integer", "null"}));
  auto ui = *schema("bar_ui_state", true);
  EXPECT_EQ(
      ui["$defs"]["UiAction"]["oneOf"][0],
      (Json{{"type", "string"}, {"enum", {"close_overlay", "open_settings", "close_settings"}}}));
  // Actions are checked by position: entry 0 groups three plain names in one enum, while entry 3
  // is a single constant. Reordering the alternatives fails here even if the set stays the same.
  EXPECT_EQ(ui["$defs"]["UiAction"]["oneOf"][3]["const"], "open_overlay");
  auto status = (*schema("plugin_list", false))["$defs"]["PluginStatus"]["oneOf"];
  EXPECT_EQ(status[1]["const"], "deactivated");
  // "Any JSON value" is the empty schema with its description.
  auto settings = *schema("settings_get", false);
  EXPECT_EQ(settings["properties"]["value"], Json::object());
  // `path` is optional in `SettingsGetResult` and so is not listed; `value` is required although
  // it may hold anything.
  EXPECT_EQ(settings["required"], Json({"value"}));
}

TEST(McpCatalogue, TheTableRegistersEachToolOnceModuleByModule) {
  std::set<std::string_view> names;
  // Starts at the lowest enumerator so that the first row passes. Equal neighbours are fine, since
  // a module has several rows, but a `kFontTools` row after a `kBarTools` row fails because 4 is
  // less than 5.
  auto previous = ToolModule::kPluginTools;
  for (const auto& entry : tool_table()) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_LE(previous, entry.module) << entry.name;
    previous = entry.module;
    // The name is held both in the row and in the route it makes, and the two must agree.
    EXPECT_EQ(entry.make_route().name, entry.name);
    EXPECT_TRUE(is_valid_tool_name(entry.name));
  }
  EXPECT_FALSE(is_valid_tool_name("-a"));
  EXPECT_FALSE(is_valid_tool_name("a."));
  EXPECT_FALSE(is_valid_tool_name("a b"));
  EXPECT_FALSE(is_valid_tool_name(std::string(129, 'a')));
}

// --- answers through the frame ----------------------------------------------------------

struct CatalogFixture {
  // Must stay declared before `server`: members are initialised in declaration order and
  // `test_server()` uses the runtime. Destruction runs in reverse, so the server goes first.
  base::Runtime rt;
  McpServer server = test_server();
  McpSession session;

  // The catalogue without services: only the frame and the dispatch run.
  McpServer test_server() { return bare_server(rt); }
  // Blocks until the answer is ready, which lets the lambda capture the local `value` by
  // reference. The session is kept between calls on the same fixture.
  RpcAnswer call(std::string method, Json params) {
    json::Value value(params);
    return korvel::testing::block_on(
        rt, [&]() { return handle_request(server, session, rt, method, value); });
  }
};

TEST(McpCatalogue, ArgumentsAreDecodedBeforeAnyBodyRuns) {
  CatalogFixture f;
  // Sends no `arguments` member at all, and this is reported as the first missing field.
  auto read = f.call("tools/call", {{"name", "plugin_read"}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, kInvalidParams);
  EXPECT_EQ(read.error().message, "failed to deserialize parameters: missing field `id`");
  auto typed = f.call("tools/call", {{"name", "plugin_read"}, {"arguments", {{"id", 7}}}});
  EXPECT_EQ(typed.error().message,
            "failed to deserialize parameters: invalid type: integer `7`, expected a string");
  // `id` is well formed here, so the refusal comes from `kind`, for which "font" is not an
  // accepted value.
  auto store = f.call("tools/call",
                      {{"name", "store_detail"}, {"arguments", {{"kind", "font"}, {"id", "x"}}}});
  EXPECT_EQ(store.error().code, kInvalidParams);
  // One letter more than a real tool name. The error code is the same as for bad arguments, so
  // only the message tells the two apart.
  auto unknown = f.call("tools/call", {{"name", "plugin_lists"}});
  EXPECT_EQ(unknown.error().code, kInvalidParams);
  EXPECT_EQ(unknown.error().message, "tool not found");
}

// The other reviewed answers the client tests in tests/node check with the official SDK.
TEST(McpCatalogue, ProtocolAnswersMatchTheReviewedGoldens) {
  CatalogFixture f;
  auto init = f.call("initialize", {{"protocolVersion", "2025-11-25"},
                                    {"capabilities", Json::object()},
                                    {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
  ASSERT_TRUE(init);
  auto prompts = f.call("prompts/list", Json::object());
  auto prompt = f.call("prompts/get", {{"name", "design_plugin"}});
  ASSERT_TRUE(prompts && prompt);
  Json calls = Json::array();
  // A failed assertion in here leaves only the lambda, not the test; the entry would then be
  // missing from `calls` and the golden comparison would fail too.
  auto add = [&](std::string tool, const ToolAnswer& answer) {
    ASSERT_TRUE(answer);
    calls.push_back({{"tool", tool}, {"result", tool_result_json(*answer).tree()}});
  };
  add("plugin_order_set", ack_result({"tile order updated"}));
  add("plugin_list", to_tool_result(PluginListResult{}));
  // Pairs a file that has text with one that has none, so the golden covers both forms of the
  // optional content.
  PluginReadResult read{
      "/home/u/.korvel/plugins/clock",
      {{"plugin.py", 12, "print(1)\n", false, false}, {"icon.png", 9, std::nullopt, false, true}}};
  add("plugin_read", to_tool_result(read));
  // Covers an object, null, an array and a string, since a plugin call may return any JSON value.
  // The order matters, because `calls` is compared as an array.
  for (const auto& v : {Json{{"ok", true}}, Json(nullptr), Json({1, 2}), Json("text")})
    add("plugin_call", to_tool_result(AnyValue{json::Value(v)}));
  expect_golden("initialize.json", init->tree());
  expect_golden("prompts_list.json", prompts->tree());
  expect_golden("prompts_get.json", prompt->tree());
  expect_golden("call_results.json", calls);
}

}  // namespace
}  // namespace korvel::mcp
