/*
 * Answers what commands a running plugin has, and runs one of them, through the supervisor's
 * command registry. Both bodies check the form of the id first and then treat a missing registry
 * like a missing plugin, so the agent reads the same "not running" sentence for either. Failures
 * of the call itself keep their own sentence.
 */
#include "core/mcp/command_tools.hpp"

#include <nlohmann/json.hpp>

#include "core/mcp/checks.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/session/session.hpp"

namespace korvel::mcp::command_tools {
namespace {

McpError not_running(const std::string& id) {
  return invalid_params("plugin \"" + id + "\" is not running");
}

}  // namespace

Answer<CommandsResult> plugin_commands(CallContext ctx, PluginIdParams params) {
  if (auto valid = plugin_tools::validate_plugin_id(params.id); !valid)
    co_return std::unexpected(valid.error());
  const auto& registry = ctx.server->supervisor.commands();
  auto entry = registry ? registry->find(params.id) : std::nullopt;
  // Covers both an absent registry and an id it does not hold.
  if (!entry) co_return std::unexpected(not_running(params.id));
  CommandsResult result;
  result.commands.reserve(entry->commands.size());
  // Names, descriptions and schemas are moved out of the local `entry`, which is not read again.
  for (auto& c : entry->commands)
    result.commands.push_back({std::move(c.name), std::move(c.description),
                               json::Value(std::move(c.input_schema)),
                               json::Value(std::move(c.output_schema))});
  co_return result;
}

Answer<AnyValue> plugin_call(CallContext ctx, CallParams params) {
  if (auto valid = plugin_tools::validate_plugin_id(params.id); !valid)
    co_return std::unexpected(valid.error());
  const auto& registry = ctx.server->supervisor.commands();
  // Has to come before the call below, which moves `params.id` away.
  if (!registry) co_return std::unexpected(not_running(params.id));
  nlohmann::json arguments = std::move(params.arguments.value.tree());
  auto result = co_await plugins::call_command(*registry, std::move(params.id),
                                               std::move(params.command), std::move(arguments));
  if (!result) co_return std::unexpected(invalid_params(result.error().message()));
  json::Value value;  // the answer moves in: it can be large
  value.tree() = std::move(*result);
  co_return AnyValue{std::move(value)};
}

}  // namespace korvel::mcp::command_tools
