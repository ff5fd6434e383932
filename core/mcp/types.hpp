// What every MCP tool shares: the error and result shapes of a call, the member types that
// the tool records announce in their own way (machine-word counts, free JSON values of a
// given form, bounded lists, values whose schema another folder owns), and the two records
// that many tools use, `AckResult` and the id-only parameter records.
//
// The record tables of these types (key, member, documentation) live in tables.hpp, which
// only .cpp files include.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace korvel::mcp {

inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

// The answer of a failed call, sent as a JSON-RPC error without data. The tools use only
// -32602 (bad input) and -32603 (a failure inside).
struct McpError {
  std::int32_t code = kInternalError;
  std::string message;
  friend bool operator==(const McpError&, const McpError&) = default;
};
McpError invalid_params(std::string message);
McpError internal_error(std::string message);

// The answer of a successful call: `content` is a JSON array of content items, and
// `structured_content`, when set, a JSON object. `isError` is always false.
struct ToolResult {
  json::Value content;
  std::optional<json::Value> structured_content;
};
// {"content": [...], "isError": false, "structuredContent": {...}} (the last when set).
json::Value tool_result_json(const ToolResult& result);
// The same, taking the result's trees over instead of copying them.
json::Value tool_result_json(ToolResult&& result);

// A count or size of the machine's word width. Announced as format "uint"; the decoder
// names it "usize" in its messages and refuses negative and fractional numbers.
struct Usize {
  std::uint64_t value = 0;
  friend bool operator==(const Usize&, const Usize&) = default;
};

// Free JSON values that the schemas announce each in their own form; the decoder takes
// every JSON value (the bodies check the form themselves).
struct AnyJsonValue {  // the six JSON type names
  json::Value value;
};
struct JsonObjectValue {  // {"type": "object"}
  json::Value value;
};
struct StringMapValue {  // an object whose values are strings
  json::Value value;
};
struct CommandArgumentsValue {  // an object of any members
  json::Value value;
};

// A list of strings with a declared size range, announced as `minItems`/`maxItems`; the
// decoder does not enforce the range (the body words its own refusal).
template <std::size_t Min, std::size_t Max>
struct BoundedStrings {
  std::vector<std::string> items;
};

// A value in the JSON form that another folder writes, announced with that folder's
// schema: `Tag::schema(ctx)` defines it and returns the reference.
template <class T>
struct Embedded {
  using Tag = T;
  json::Value value;
};

// The plugin's own result value of `plugin_call`, of any JSON type.
struct AnyValue {
  json::Value value;
};

// Confirmation of a change.
struct AckResult {
  std::string message;
};
struct PluginIdParams {
  std::string id;
};
struct ShortcutIdParams {
  std::string id;
};

}  // namespace korvel::mcp
