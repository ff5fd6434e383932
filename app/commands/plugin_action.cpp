/*
 * Delivers tile actions to plugins and deletes plugins on request from the page. Each operation
 * has one worker coroutine in the unnamed namespace, which yields either nothing or a
 * CommandError. Two sets of entry points share these workers: the outer ones fold the outcome into
 * a CommandResult, while those in the page namespace return it unchanged and take the services
 * from the call context.
 */
#include "app/commands/plugin_action.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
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

// The arguments are taken by value so they live in the coroutine frame across suspension; services
// is only a reference and must outlive the awaited call.
boost::asio::awaitable<std::expected<void, CommandError>> send_action(app::Services& services,
                                                                      args::PluginAction args) {
  using Result = std::expected<void, CommandError>;
  // Stays empty when the page sent no value, which keeps that case distinct from a value that is
  // present but JSON null.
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
  // Checked only after the popup branch has returned, so a popup action can still be sent while
  // the supervisor is null.
  if (!services.supervisor)
    co_return std::unexpected(CommandError::failed("plugins are not running yet"));
  auto sent = co_await plugins::send_tile_action(*services.supervisor, std::move(args.plugin_id),
                                                 std::move(args.tile_id), std::move(args.action),
                                                 std::move(value));
  if (!sent) co_return std::unexpected(CommandError::failed(sent.error().message()));
  co_return Result{};
}

boost::asio::awaitable<std::expected<void, CommandError>> drop_plugin(app::Services& services,
                                                                      args::PluginId request) {
  using Result = std::expected<void, CommandError>;
  if (!services.supervisor)
    co_return std::unexpected(CommandError::failed("plugins are not running yet"));
  auto deleted =
      co_await plugins::delete_plugin(*services.supervisor, std::move(request.plugin_id));
  if (!deleted) co_return std::unexpected(CommandError::failed(deleted.error().message()));
  // Reached only once the deletion has succeeded, so a failed one announces no removal. The store
  // is optional: without it the plugin is still deleted and the command succeeds, just with no
  // notification.
  if (services.store) services.store->notify_store_changed(store::StoreChangeReason::kRemove);
  co_return Result{};
}

}  // namespace

boost::asio::awaitable<CommandResult> plugin_action(app::Services& services,
                                                    args::PluginAction args) {
  auto sent = co_await send_action(services, std::move(args));
  co_return to_page(null_or_error(sent));
}

boost::asio::awaitable<CommandResult> remove_plugin(app::Services& services, Json args) {
  // Arguments arrive here as raw JSON, so they are decoded first; a decoding failure returns
  // before drop_plugin runs and nothing is deleted.
  auto request = decode_arguments<args::PluginId>("remove_plugin", args);
  if (!request) co_return page_error(request.error());
  auto deleted = co_await drop_plugin(services, std::move(*request));
  co_return to_page(null_or_error(deleted));
}

namespace page {

boost::asio::awaitable<Done> plugin_action(args::PluginAction request, CallContext call) {
  co_return co_await send_action(call.services(), std::move(request));
}

// The request is already typed, so the only errors returned are those from drop_plugin.
boost::asio::awaitable<Done> remove_plugin(args::PluginId request, CallContext call) {
  co_return co_await drop_plugin(call.services(), std::move(request));
}

}  // namespace page

}  // namespace korvel::commands
