#include "app/commands/dispatch.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/bar_commands.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/desktop_commands.hpp"
#include "app/commands/font_commands.hpp"
#include "app/commands/legal.hpp"
#include "app/commands/notice.hpp"
#include "app/commands/overlay_commands.hpp"
#include "app/commands/page_state.hpp"
#include "app/commands/platform_commands.hpp"
#include "app/commands/plugin_action.hpp"
#include "app/commands/plugin_list.hpp"
#include "app/commands/settings_write.hpp"
#include "app/commands/shortcut_commands.hpp"
#include "app/commands/store_commands.hpp"
#include "app/commands/theme_commands.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/json/value.hpp"
#include "core/plugins/session/logfile.hpp"

namespace korvel::commands {
namespace {

using webshell::CallContext;
using webshell::CommandResult;
using webshell::RunOn;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A reply our own encoders wrote: it goes to the page as it is, not parsed and written again.
CommandResult reply_text(std::string text) { return webshell::EncodedJson{std::move(text)}; }

template <class T>
CommandResult reply_text(std::expected<T, CommandError> text) {
  if (!text) return page_error(text.error());
  return reply_text(std::move(*text));
}

CommandResult surface_failure(const surfaces::SurfaceError& e) {
  return page_error(CommandError::failed(e.message()));
}

CommandResult no_monitor_selection() {
  return surface_failure({surfaces::SurfaceError::Kind::kMonitorUninitialized, {}});
}

std::string_view role_name(surfaces::SurfaceKind kind) { return surfaces::surface_label(kind); }

// ui_log: a line of a page's log, to the application log or, with a plugin id, to that
// plugin's log file.
CommandResult ui_log(const app::Services& services, const args::UiLog& args) {
  const Json* fields = args.fields ? &args.fields->tree() : nullptr;
  const std::string& lvl = args.level;
  const std::string& text = args.message;
  if (args.plugin_id) {
    plugins::write_plugin_log(services.data_root / "logs", *args.plugin_id, lvl, "shell", text,
                              fields);
    return Ordered(nullptr);
  }
  std::string fields_text = fields ? json::dump_tree(*fields) : std::string("null");
  constexpr std::string_view kTarget = "korvel::shell";
  if (lvl == "error")
    log::error(kTarget, text, {{"fields", fields_text}});
  else if (lvl == "warn")
    log::warn(kTarget, text, {{"fields", fields_text}});
  else if (lvl == "debug")
    log::debug(kTarget, text, {{"fields", fields_text}});
  else
    log::info(kTarget, text, {{"fields", fields_text}});
  return Ordered(nullptr);
}

}  // namespace

void register_render_timing_operation(webshell::Shell& shell) {
  shell.register_command(
      std::string(kRenderCommitOperation), RunOn::kRuntime,
      [](const Json& args, const CallContext&) -> CommandResult {
        const auto now = plugins::steady_clock_us();
        auto key = args.is_object() ? args.find("key") : args.end();
        const bool has_key = args.is_object() && key != args.end();
        auto stamp = has_key ? args.find("stamp") : args.end();
        auto delivered = has_key ? args.find("delivered") : args.end();
        const bool has_delivered = has_key && delivered != args.end();
        if (!has_key || !key->is_string() || stamp == args.end() || !stamp->is_number_unsigned() ||
            (has_delivered && !delivered->is_number_unsigned()))
          return std::unexpected(std::string(
              "a render commit report needs {key: string, stamp: unsigned, delivered?: unsigned}"));
        std::optional<std::uint64_t> delivered_us;
        if (has_delivered) delivered_us = delivered->get<std::uint64_t>();
        plugin_ui::log_render_commit(key->get_ref<const std::string&>(),
                                     stamp->get<std::uint64_t>(), delivered_us, now);
        return Ordered(nullptr);
      });
}

config::KorvelConfig current_config(const app::Services& s) {
  return s.config ? s.config->current() : config::default_config();
}

std::unexpected<std::string> page_error(const CommandError& error) {
  return std::unexpected(error.message());
}

void register_page_commands(webshell::Shell& shell, app::Services& services) {
  webshell::Shell* sh = &shell;
  app::Services* s = &services;

  // --- surfaces (window operations: main thread) ---
  bind(shell, "get_surface_context", [s](const Json&, const CallContext& call) -> CommandResult {
    if (!s->surfaces) return no_monitor_selection();
    auto context = surfaces::surface_context(*s->surfaces, call.window_label);
    if (!context) return surface_failure(context.error());
    Ordered out;
    out["role"] = role_name(context->role);
    out["workAreaWidth"] = context->work_area_width;
    out["workAreaHeight"] = context->work_area_height;
    out["settingsOpen"] = context->settings_open;
    return out;
  });
  bind(shell, "surface_ready", [s, sh](const Json& args, const CallContext& call) -> CommandResult {
    if (!s->surfaces) {
      if (!surfaces::parse_surface_label(call.window_label))
        return surface_failure({surfaces::SurfaceError::Kind::kUnknownLabel, call.window_label});
      return Ordered(nullptr);
    }
    auto done = surfaces::mark_surface_ready(*s->surfaces, *sh, call.window_label,
                                             overlay_flyout_replay(*s, *sh));
    if (!done) return surface_failure(done.error());
    return Ordered(nullptr);
  });
  bind(shell, "show_notice", [s, sh](const Json& args, const CallContext&) -> CommandResult {
    if (!s->surfaces) return no_monitor_selection();
    auto shown = show_notice(*s->surfaces, *sh, args);
    if (!shown) return page_error(shown.error());
    return Ordered(nullptr);
  });
  // Closes the calling window: settings hides (the bar is told), notifications goes; the bar
  // and the overlay stay whatever their pages ask.
  bind(shell, "close_surface", [s, sh](const Json&, const CallContext& call) -> CommandResult {
    auto kind = surfaces::parse_surface_label(call.window_label);
    if (!kind) {
      return surface_failure({surfaces::SurfaceError::Kind::kUnknownLabel, call.window_label});
    }
    if (*kind == surfaces::SurfaceKind::kBar || *kind == surfaces::SurfaceKind::kOverlay) {
      return surface_failure({surfaces::SurfaceError::Kind::kPersistent, call.window_label});
    }
    if (!s->surfaces) return no_monitor_selection();
    auto done = surfaces::dismiss_surface(*s->surfaces, *sh, *kind);
    if (!done) return surface_failure(done.error());
    return Ordered(nullptr);
  });
  bind(shell, "focus_bar", [sh](const Json&, const CallContext& call) -> CommandResult {
    if (webshell::Window* w = sh->window(call.window_label)) w->focus();
    return Ordered(nullptr);
  });

  // --- state the pages load (settings and files: the runtime) ---
  // The state reads the theme and language files from the data root; on the blocking pool,
  // so a slow or odd file there never holds one of the runtime's threads.
  bind_task(shell, "get_ui_state",
            [s, sh](Json, CallContext) -> boost::asio::awaitable<CommandResult> {
              auto build = [s] { return ui_state_json(*s); };
              auto text = co_await base::run_blocking(sh->runtime(), std::move(build));
              co_return reply_text(std::move(text));
            });
  bind(shell, "get_plugins", [s](const Json&, const CallContext&) -> CommandResult {
    std::vector<plugins::PluginDescriptor> list;
    if (s->list_plugins) list = s->list_plugins();
    return reply_text(plugins_json(list));
  });
  bind(shell, "get_plugin_ui", [s](const Json&, const CallContext& call) -> CommandResult {
    if (!s->plugin_ui) return Ordered::array();
    return reply_text(s->plugin_ui->get_json(call.window_label));
  });
  bind(shell, "take_plugin_ui", [s](const Json&, const CallContext& call) -> CommandResult {
    if (!s->plugin_ui) return Ordered::array();
    auto items = s->plugin_ui->take_json(s->surfaces.get(), call.window_label);
    if (!items) return page_error(CommandError::failed(items.error().message()));
    return reply_text(std::move(*items));
  });
  bind(shell, "get_runtime_status", [s](const Json&, const CallContext&) -> CommandResult {
    auto status = s->runtime_status ? s->runtime_status() : plugins::RuntimeStatus::absent();
    return reply_text(status.to_json());
  });
  bind(shell, "get_shortcuts", [s](const Json&, const CallContext&) -> CommandResult {
    return reply_text(shortcuts_json(*s, current_config(*s)));
  });
  bind<args::UpdateConfig>(
      shell, "update_config",
      [s](const args::UpdateConfig& args, const CallContext&) -> CommandResult {
        if (!s->config) return page_error({CommandError::Code::kNoSettings, {}, {}});
        auto done = update_config(*s->config, args);
        if (!done) return page_error(done.error());
        return Ordered(nullptr);
      });
  bind(shell, "get_system_settings", [s](const Json&, const CallContext&) -> CommandResult {
    return reply_text(system_settings_json(*s, current_config(*s)));
  });
  bind(shell, "store_overview", [s](const Json&, const CallContext&) -> CommandResult {
    if (!s->store_overview) return reply_text(empty_store_overview_json());
    auto overview = KORVEL_TRY(s->store_overview());
    return reply_text(overview);
  });
  bind<args::UiLog>(shell, "ui_log",
                    [s](const args::UiLog& args, const CallContext&) -> CommandResult {
                      return ui_log(*s, args);
                    });
  register_render_timing_operation(shell);
  register_legal_commands(shell, *s);
  register_desktop_commands(shell, *s);
  register_theme_commands(shell, *s);
  register_overlay_commands(shell, *s);
  register_font_commands(shell, *s);
  register_bar_commands(shell, *s);
  register_shortcut_commands(shell, *s);
  register_platform_commands(shell);
  register_plugin_action_command(shell, services);
  register_remove_plugin_command(shell, services);
  register_plugin_list_commands(shell, services);
  register_store_commands(shell, services);
}

// --- channel messages --------------------------------------------------------------------

std::string channel_message_script(std::uint32_t callback_id, std::uint64_t index,
                                   const ChannelBody& body) {
  std::string message;
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&body)) {
    message = "new Uint8Array([";
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      if (i) message += ',';
      message += std::to_string((*bytes)[i]);
    }
    message += "]).buffer";
  } else {
    message = std::get<std::string>(body);
    if (message.empty()) message = "null";
  }
  return "window.__KORVEL_INTERNALS__.__channel(" + std::to_string(callback_id) +
         ", {message:" + message + ",index:" + std::to_string(index) + "});";
}

void deliver_channel_message(webshell::Shell& shell, const std::string& label,
                             std::uint32_t callback_id, std::uint64_t index,
                             const ChannelBody& body, std::function<void(ChannelDelivery)> done) {
  std::string script = channel_message_script(callback_id, index, body);
  shell.evaluate(
      label, script,
      [done = std::move(done), label](std::expected<void, webshell::WebshellError> result) {
        if (!result) {
          log::error("korvel::frame_ipc", "channel message was dropped; retry the action",
                     {{"error", result.error().message()}, {"window", label}});
        }
        if (done) done(result ? ChannelDelivery::kHandled : ChannelDelivery::kFailed);
      });
}

}  // namespace korvel::commands
