/*
 * Checks the plugin id, awaits the supervisor's answer to one tile action and turns it into an
 * acknowledgement or an invalid-params error.
 */
#include "core/mcp/action_tools.hpp"

#include <nlohmann/json.hpp>

#include "core/mcp/checks.hpp"
#include "core/mcp/server.hpp"

namespace korvel::mcp::plugin_tools {

namespace {

constexpr std::string_view kActionHint =
    "; use plugin_list to check the plugin id and running status";

}  // namespace

boost::asio::awaitable<std::expected<AckResult, McpError>> plugin_action(
    CallContext ctx, PluginActionParams params) {
  if (auto valid = validate_plugin_id(params.id); !valid) co_return std::unexpected(valid.error());
  std::optional<nlohmann::json> value;
  // A JSON null leaves `value` empty, so the supervisor gets no value rather than a null one.
  if (!params.value.value.tree().is_null()) value = std::move(params.value.value.tree());
  // Built before the send, because the id, tile and action are moved from in that call and the
  // acknowledgement still has to name them.
  std::string message = "queued action \"" + params.action + "\" for plugin \"" + params.id +
                        "\" tile \"" + params.tile + "\"";
  auto supervisor = ctx.server->supervisor;
  auto sent = co_await plugins::send_tile_action(std::move(supervisor), std::move(params.id),
                                                 std::move(params.tile), std::move(params.action),
                                                 std::move(value));
  if (!sent)
    co_return std::unexpected(invalid_params(sent.error().message() + std::string(kActionHint)));
  co_return AckResult{std::move(message)};
}

}  // namespace korvel::mcp::plugin_tools
