/*
 * Shapes what tools send back and keeps the tables of tools and prompts. A result value is wrapped
 * if it is not an object, repaired to valid UTF-8 and written as text next to its structured form;
 * tool_result_json then builds the reply object from both. The routers map names to shared,
 * immutable routes and hand out borrowed pointers to them.
 */
#include "core/mcp/frame.hpp"

#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/json/schema.hpp"

namespace korvel::mcp {

McpError invalid_params(std::string message) { return {kInvalidParams, std::move(message)}; }
McpError internal_error(std::string message) { return {kInternalError, std::move(message)}; }

namespace {

// U+FFFD for every invalid sequence, as the text writer does, so the tree itself can be
// written by any writer later.
std::string valid_utf8(const std::string& s) {
  // Invalid text goes through the JSON string writer and back through the parser, so the
  // replacement is exactly the one the writer makes.
  if (base::is_valid_utf8(s)) return s;
  std::string literal;
  base::append_json_string(literal, s);
  return nlohmann::json::parse(literal).get<std::string>();
}

// Repairs the tree in place, depth first. Values can be changed where they stand, but keys cannot,
// so an object with an invalid key is rebuilt.
void make_valid_utf8(nlohmann::json& v) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    if (!base::is_valid_utf8(s)) s = valid_utf8(s);
  } else if (v.is_array()) {
    for (auto& item : v) make_valid_utf8(item);
  } else if (v.is_object()) {
    bool keys_valid = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Once one key is invalid the remaining keys need no check, but the values are still
      // visited.
      keys_valid = keys_valid && base::is_valid_utf8(it.key());
      make_valid_utf8(it.value());
    }
    if (!keys_valid) {
      auto fixed = nlohmann::json::object();
      // Keys that become equal after the replacement share one entry, and the later one in
      // iteration order stays: "a\xfe" and "a\xff" both turn into "a" plus U+FFFD.
      for (auto it = v.begin(); it != v.end(); ++it) fixed[valid_utf8(it.key())] = it.value();
      v = std::move(fixed);
    }
  }
}

}  // namespace

// The repair comes before the dump so that text and structured content describe the same tree, and
// the dump comes before the tree is moved away. The number 5 gives {"result":5} in both.
ToolResult value_result(nlohmann::json value) {
  if (!value.is_object()) value = nlohmann::json{{"result", std::move(value)}};
  make_valid_utf8(value);
  auto text = json::dump_tree(value, json::Layout::kCompact);
  auto content = nlohmann::json::array({{{"type", "text"}, {"text", std::move(text)}}});
  return ToolResult{json::Value(std::move(content)), json::Value(std::move(value))};
}

// Leaves the caller's result intact by moving from a copy instead.
json::Value tool_result_json(const ToolResult& result) {
  ToolResult copy = result;
  return tool_result_json(std::move(copy));
}

json::Value tool_result_json(ToolResult&& result) {
  nlohmann::json out = nlohmann::json::object();
  out["content"] = std::move(result.content.tree());
  // Constant because failures travel as an McpError and never reach this function as a ToolResult.
  out["isError"] = false;
  if (result.structured_content)
    out["structuredContent"] = std::move(result.structured_content->tree());
  return json::Value(std::move(out));
}

std::shared_ptr<const nlohmann::json> empty_input_schema() {
  static const auto schema = std::make_shared<const nlohmann::json>(
      nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}});
  return schema;
}

nlohmann::json announced(nlohmann::json document) {
  document.erase("title");
  document.erase("description");
  return document;
}

// Each check relies on the one before: `type` must exist before it is read through the const
// reference, and be a string before it is put into the message. A list such as ["object","null"]
// is refused as not a single string.
void check_object_root(const nlohmann::json& schema, std::string_view name) {
  auto fail = [&](std::string_view reason) {
    throw std::logic_error("Invalid input schema for `" + std::string(name) +
                           "`: " + std::string(reason));
  };
  if (!schema.contains("type")) fail("the schema has no `type`");
  const auto& type = schema["type"];
  if (!type.is_string()) fail("its `type` is not a single string");
  if (type != "object") fail("its `type` is " + type.get<std::string>() + ", not object");
}

// --- routers -------------------------------------------------------------------------

json::Value tool_record_json(const ToolRoute& route) {
  nlohmann::json out = {{"name", route.name},
                        {"description", route.description},
                        {"inputSchema", *route.input_schema}};
  if (route.output_schema) out["outputSchema"] = *route.output_schema;
  return json::Value(out);
}

// Length is counted in bytes, 128 being the longest accepted. "a.b-c" passes, while "-a" and "a."
// fail on the last line. The empty check also protects front() and back().
bool is_valid_tool_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return name.front() != '-' && name.front() != '.' && name.back() != '-' && name.back() != '.';
}

// A name that breaks the rule is only logged; the route is still added. A second route of the same
// name replaces the first.
void ToolRouter::add(ToolRoute route) {
  if (!is_valid_tool_name(route.name))
    log::warn("korvel_core::mcp", "tool name does not follow the MCP tool-name rule",
              {{"tool", route.name}});
  // Copied first, because the route is moved from within the same call and arguments have no fixed
  // order of evaluation.
  auto name = route.name;
  routes_.insert_or_assign(std::move(name), std::make_shared<const ToolRoute>(std::move(route)));
}

// Shares the routes instead of copying them. Where both routers hold a name, the route of `other`
// wins.
void ToolRouter::merge(const ToolRouter& other) {
  for (const auto& [name, route] : other.routes_) routes_.insert_or_assign(name, route);
}

// The pointer is borrowed: adding or merging the same name later can destroy the route behind it.
const ToolRoute* ToolRouter::find(std::string_view name) const {
  auto it = routes_.find(name);
  return it == routes_.end() ? nullptr : it->second.get();
}

std::vector<const ToolRoute*> ToolRouter::list() const {
  std::vector<const ToolRoute*> out;
  out.reserve(routes_.size());
  for (const auto& [name, route] : routes_) out.push_back(route.get());
  return out;
}

void PromptRouter::add(PromptRoute route) {
  auto name = route.name;
  routes_.insert_or_assign(std::move(name), std::make_shared<const PromptRoute>(std::move(route)));
}

const PromptRoute* PromptRouter::find(std::string_view name) const {
  auto it = routes_.find(name);
  return it == routes_.end() ? nullptr : it->second.get();
}

std::vector<const PromptRoute*> PromptRouter::list() const {
  std::vector<const PromptRoute*> out;
  for (const auto& [name, route] : routes_) out.push_back(route.get());
  return out;
}

}  // namespace korvel::mcp
