#include "app/commands/plugin_action.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/dispatch.hpp"
#include "app/commands/error.hpp"
#include "app/desktop/desktop_services.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/plugins/deletion.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"

namespace korvel::commands {
namespace {

using webshell::CommandResult;
using Json = nlohmann::json;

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

boost::asio::awaitable<std::expected<void, CommandError>> send_action(app::Services& services,
                                                                      args::PluginAction args) {
  using Result = std::expected<void, CommandError>;
  std::optional<Json> value;
  if (args.value) value = std::move(args.value->tree());
  // Markup inside a managed popup answers to the session that showed the popup, which may
  // be an earlier one than the plugin's current session: the supervisor is not asked.
  if (args.popup_instance_id) {
    if (!services.desktop)
      co_return std::unexpected(CommandError::failed(std::string(app::kPopupStateUnavailable)));
    app::PopupAction action{.instance_id = *args.popup_instance_id,
                            .plugin_id = std::move(args.plugin_id),
                            .tile_id = std::move(args.tile_id),
                            .action = std::move(args.action),
                            .value = std::move(value)};
    auto sent = co_await app::send_popup_action(*services.desktop, std::move(action));
    if (!sent) co_return std::unexpected(CommandError::failed(sent.error().message()));
    co_return Result{};
  }
  if (!services.supervisor)
    co_return std::unexpected(CommandError::failed("plugins are not running yet"));
  auto sent = co_await plugins::send_tile_action(*services.supervisor, std::move(args.plugin_id),
                                                 std::move(args.tile_id), std::move(args.action),
                                                 std::move(value));
  if (!sent) co_return std::unexpected(CommandError::failed(sent.error().message()));
  co_return Result{};
}

boost::asio::awaitable<std::expected<void, CommandError>> drop_plugin(app::Services& services,
                                                                      const Json& args) {
  using Result = std::expected<void, CommandError>;
  if (!args.is_object())
    co_return std::unexpected(CommandError::missing_key("remove_plugin", "pluginId"));
  auto plugin = KORVEL_CO_TRY(string_argument(args, "remove_plugin", "pluginId"));
  if (!services.supervisor)
    co_return std::unexpected(CommandError::failed("plugins are not running yet"));
  auto deleted = co_await plugins::delete_plugin(*services.supervisor, std::move(plugin));
  if (!deleted) co_return std::unexpected(CommandError::failed(deleted.error().message()));
  if (services.store) services.store->notify_store_changed(store::StoreChangeReason::kRemove);
  co_return Result{};
}

}  // namespace

boost::asio::awaitable<CommandResult> plugin_action(app::Services& services,
                                                    args::PluginAction args) {
  auto sent = co_await send_action(services, std::move(args));
  co_return null_or_error(sent);
}

boost::asio::awaitable<CommandResult> remove_plugin(app::Services& services, Json args) {
  auto deleted = co_await drop_plugin(services, args);
  co_return null_or_error(deleted);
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
  bind_task<args::PluginAction>(
      shell, "plugin_action",
      [s](args::PluginAction args, webshell::CallContext) -> boost::asio::awaitable<CommandResult> {
        co_return co_await plugin_action(*s, std::move(args));
      });
}

}  // namespace korvel::commands
