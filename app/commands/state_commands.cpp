/*
 * Answers the pages' requests for state by asking the services for ready JSON text and passing it
 * on as the reply. Most handlers run directly in the call; the boot state is built on the blocking
 * pool, because it reads files. Several services may be absent, and each handler settles that
 * itself, with an empty value, a status or an error. Nothing is kept here between calls.
 */
#include "app/commands/state_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/commands/page_state.hpp"
#include "app/commands/settings_write.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/json/value.hpp"
#include "core/plugins/session/logfile.hpp"

namespace korvel::commands::page {

namespace {

// For builders that can fail: the error is passed on as it is, and the text is taken as already
// encoded JSON, so it is not parsed again.
Answer encoded(std::expected<std::string, CommandError> text) {
  if (!text) return std::unexpected(std::move(text).error());
  return encoded_reply(std::move(*text));
}

}  // namespace

boost::asio::awaitable<Answer> get_ui_state(NoArguments, CallContext call) {
  // The job gets a plain pointer to the services, and the call is held by value in the coroutine,
  // so neither depends on the caller's arguments while the job runs.
  app::Services* s = &call.services();
  auto build = [s] { return ui_state_json(*s); };
  auto text = co_await base::run_blocking(call.shell().runtime(), std::move(build));
  co_return encoded(std::move(text));
}

Answer get_plugins(const NoArguments&, const CallContext& call) {
  std::vector<plugins::PluginDescriptor> list;
  // Without a plugin source the list stays empty, and the page gets an empty list instead of an
  // error.
  if (call.services().list_plugins) list = call.services().list_plugins();
  return encoded_reply(plugins_json(list));
}

Answer get_plugin_ui(const NoArguments&, const CallContext& call) {
  const app::Services& s = call.services();
  if (!s.plugin_ui) return Reply(nlohmann::ordered_json::array());
  return encoded_reply(s.plugin_ui->get_json(call.window_label));
}

Answer take_plugin_ui(const NoArguments&, const CallContext& call) {
  const app::Services& s = call.services();
  if (!s.plugin_ui) return Reply(nlohmann::ordered_json::array());
  // The surfaces pointer is passed on even when it is null; unlike get_plugin_ui, this call can
  // fail, and its failure becomes the command's error.
  auto items = s.plugin_ui->take_json(s.surfaces.get(), call.window_label);
  if (!items) return failure(items.error());
  return encoded_reply(std::move(*items));
}

Answer get_runtime_status(const NoArguments&, const CallContext& call) {
  const app::Services& s = call.services();
  // Without a status source the page is told that the runtime is absent, so it still gets a status
  // it can show.
  auto status = s.runtime_status ? s.runtime_status() : plugins::RuntimeStatus::absent();
  return encoded_reply(status.to_json());
}

Answer get_shortcuts(const NoArguments&, const CallContext& call) {
  const app::Services& s = call.services();
  return encoded(shortcuts_json(s, current_config(s)));
}

Done update_config(const args::UpdateConfig& request, const CallContext& call) {
  const app::Services& s = call.services();
  // A write cannot fall back to an empty answer as the reads do: the page must learn that nothing
  // was saved.
  if (!s.config) return std::unexpected(CommandError{CommandError::Code::kNoSettings, {}, {}});
  return commands::update_config(*s.config, request);
}

Answer get_system_settings(const NoArguments&, const CallContext& call) {
  const app::Services& s = call.services();
  return encoded_reply(system_settings_json(s, current_config(s)));
}

Answer store_overview(const NoArguments&, const CallContext& call) {
  const app::Services& s = call.services();
  // A missing store gives an empty overview, whereas a store that fails to build one gives an
  // error.
  if (!s.store_overview) return encoded_reply(empty_store_overview_json());
  auto overview = s.store_overview();
  if (!overview) return std::unexpected(CommandError::failed(std::move(overview).error()));
  return encoded_reply(std::move(*overview));
}

Answer ui_log(const args::UiLog& line, const CallContext& call) {
  const nlohmann::json* fields = line.fields ? &line.fields->tree() : nullptr;
  const std::string& lvl = line.level;
  const std::string& text = line.message;
  // A line with a plugin id goes to that plugin's log alone; the return keeps it out of the
  // application log.
  if (line.plugin_id) {
    plugins::write_plugin_log(call.services().data_root / "logs", *line.plugin_id, lvl, "shell",
                              text, fields);
    return null_reply();
  }
  // The application log takes the fields as one text value, and a line without fields is logged
  // with the text "null".
  std::string fields_text = fields ? json::dump_tree(*fields) : std::string("null");
  constexpr std::string_view kTarget = "korvel::shell";
  // A level other than error, warn or debug is logged as info, so a line with an unknown level is
  // not lost.
  if (lvl == "error")
    log::error(kTarget, text, {{"fields", fields_text}});
  else if (lvl == "warn")
    log::warn(kTarget, text, {{"fields", fields_text}});
  else if (lvl == "debug")
    log::debug(kTarget, text, {{"fields", fields_text}});
  else
    log::info(kTarget, text, {{"fields", fields_text}});
  return null_reply();
}

Answer markup_checked(const args::MarkupChecked& check, const CallContext& call) {
  const app::Services& s = call.services();
  // Without a supervisor the confirmation is dropped and the page still gets its null reply.
  if (s.supervisor)
    s.supervisor->events().note_checked(
        {check.plugin_id, check.tile_id, plugins::RenderTarget::kTile}, check.generation);
  return null_reply();
}

}  // namespace korvel::commands::page
