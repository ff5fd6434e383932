#include "app/commands/plugin_action.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/commands/error.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/plugins/deletion.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"

namespace korvel::commands {
namespace {

using webshell::CommandResult;
using Json = nlohmann::json;

std::unexpected<std::string> fail(CommandError error) { return std::unexpected(error.message()); }

// The one string argument `key`, or the shell's missing-key sentence.
std::expected<std::string, CommandError> string_argument(const Json& args, const char* command,
                                                         const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null())
    return std::unexpected(CommandError::missing_key(command, key));
  if (!it->is_string())
    return std::unexpected(CommandError::invalid_argument(
        command, key, json::invalid_type(json::describe(*it), "a string")));
  return it->get<std::string>();
}

boost::asio::awaitable<CommandResult> plugin_action(app::Services& services, Json args) {
  if (!args.is_object()) {
    co_return fail(CommandError::missing_key("plugin_action", "pluginId"));
  }
  auto plugin = string_argument(args, "plugin_action", "pluginId");
  if (!plugin) co_return fail(plugin.error());
  auto tile = string_argument(args, "plugin_action", "tileId");
  if (!tile) co_return fail(tile.error());
  auto action = string_argument(args, "plugin_action", "action");
  if (!action) co_return fail(action.error());
  std::optional<Json> value;
  if (auto it = args.find("value"); it != args.end() && !it->is_null()) value = *it;
  if (!services.supervisor) co_return fail(CommandError::failed("plugins are not running yet"));
  auto sent =
      co_await plugins::send_tile_action(*services.supervisor, std::move(*plugin), std::move(*tile),
                                         std::move(*action), std::move(value));
  if (!sent) co_return fail(CommandError::failed(sent.error().message()));
  co_return nlohmann::ordered_json(nullptr);
}

}  // namespace

boost::asio::awaitable<CommandResult> remove_plugin(app::Services& services, Json args) {
  if (!args.is_object()) co_return fail(CommandError::missing_key("remove_plugin", "pluginId"));
  auto plugin = string_argument(args, "remove_plugin", "pluginId");
  if (!plugin) co_return fail(plugin.error());
  if (!services.supervisor) co_return fail(CommandError::failed("plugins are not running yet"));
  auto deleted = co_await plugins::delete_plugin(*services.supervisor, std::move(*plugin));
  if (!deleted) co_return std::unexpected(deleted.error().message());
  if (services.store) services.store->notify_store_changed(store::StoreChangeReason::kRemove);
  co_return nlohmann::ordered_json(nullptr);
}

void register_remove_plugin_command(webshell::Shell& shell, app::Services& services) {
  app::Services* s = &services;
  bind_task(shell, "remove_plugin",
            [s](Json args, webshell::CallContext) -> boost::asio::awaitable<CommandResult> {
              co_return co_await remove_plugin(*s, std::move(args));
            });
}

void register_plugin_action_command(webshell::Shell& shell, app::Services& services) {
  app::Services* s = &services;
  bind_task(shell, "plugin_action",
            [s](Json args, webshell::CallContext) -> boost::asio::awaitable<CommandResult> {
              co_return co_await plugin_action(*s, std::move(args));
            });
}

}  // namespace korvel::commands
