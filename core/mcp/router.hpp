// The tool and prompt routers of the MCP server: what `tools/list` and `prompts/list`
// announce and the handler each entry runs. Built once at start-up and read-only after,
// so lookups need no lock; copies share the entries.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/json/value.hpp"
#include "core/mcp/types.hpp"

namespace korvel::base {
class Runtime;
}

namespace korvel::mcp {

struct McpServer;

// What a tool entry receives: the server, the runtime for blocking work, and the call's
// `arguments` (absent when the call carried none).
struct CallContext {
  const McpServer* server = nullptr;
  base::Runtime* runtime = nullptr;
  std::optional<json::Value> arguments;
};

using ToolAnswer = std::expected<ToolResult, McpError>;
// Completes with the tool result or the MCP error; cancellation unwinds it.
using ToolHandler = std::function<boost::asio::awaitable<ToolAnswer>(CallContext)>;

// One announced tool: its record for `tools/list` and its handler. The schemas are shared
// with every other tool of the same record.
struct ToolRoute {
  std::string name;
  std::string description;
  std::shared_ptr<const nlohmann::json> input_schema;
  std::shared_ptr<const nlohmann::json> output_schema;  // none for tools shaping their own content
  ToolHandler handler;
  // Decodes `arguments` exactly as the handler does, without running the body: the decoding
  // refusal, or none (a tool without parameters never refuses). For checks of documented
  // calls against the real parameter records.
  std::function<std::optional<McpError>(const std::optional<json::Value>&)> check_arguments;
};
// {"name", "description", "inputSchema", "outputSchema"} (the last when the tool has one).
json::Value tool_record_json(const ToolRoute& route);

// The MCP rule for tool names: 1–128 of A–Z a–z 0–9 _ - ., not starting or ending with
// "-" or ".".
bool is_valid_tool_name(std::string_view name);

class ToolRouter {
 public:
  // A name breaking the tool-name rule is logged at WARN and kept; a name already present
  // is replaced.
  void add(ToolRoute route);
  // Adds every route of `other`, replacing routes of the same name.
  void merge(const ToolRouter& other);
  const ToolRoute* find(std::string_view name) const;
  // Every route in ascending byte order of name.
  std::vector<const ToolRoute*> list() const;
  std::size_t size() const { return routes_.size(); }

 private:
  std::map<std::string, std::shared_ptr<const ToolRoute>, std::less<>> routes_;
};

// One prompt: name and description (no arguments) and the builder of its `prompts/get`
// result.
struct PromptRoute {
  std::string name;
  std::string description;
  std::function<json::Value(const McpServer&)> get;
};

class PromptRouter {
 public:
  void add(PromptRoute route);
  const PromptRoute* find(std::string_view name) const;
  std::vector<const PromptRoute*> list() const;  // by name

 private:
  std::map<std::string, std::shared_ptr<const PromptRoute>, std::less<>> routes_;
};

}  // namespace korvel::mcp
