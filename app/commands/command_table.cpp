#include "app/commands/command_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "app/commands/arguments.hpp"
#include "app/commands/dispatch.hpp"

namespace korvel::commands {
namespace {

using RC = RunClass;
using PL = Placement;
using namespace args;

// Reasons a command runs elsewhere than its class says.
constexpr std::string_view kNoWindow =
    "touches no window: runs on the runtime so that reading files and settings never holds up "
    "the main thread";
constexpr std::string_view kReadsDataFiles =
    "reads the theme and language files of the data root on the blocking pool, so that an odd "
    "or slow file there never holds a runtime thread";
constexpr std::string_view kOpensWindow =
    "creates, shows or hides the settings window, which only the main thread may do; it "
    "answers at once";
constexpr std::string_view kAwaitsSlide =
    "waits for the bar's slide to be placed on the main thread, so it cannot answer inside "
    "the page's call";

std::vector<CommandRow> build_table() {
  std::vector<CommandRow> t = {
      command_row<BarReply>("bar_reply", "BNOS", RC::kMain, PL::kRuntime, kNoWindow),
      command_row<NoArguments>("check_update", "B---", RC::kTask, PL::kTask),
      command_row<ChooseFile>("choose_settings_file", "---S", RC::kTask, PL::kTask),
      command_row<OptionalGeneration>("close_context_menu", "B-O-", RC::kTask, PL::kTask),
      command_row<OptionalGeneration>("close_flyout", "B-O-", RC::kTask, PL::kTask),
      command_row<NoArguments>("close_settings", "B---", RC::kMain, PL::kMainThread),
      command_row<NoArguments>("close_surface", "-N-S", RC::kMain, PL::kMainThread),
      command_row<OptionalGeneration>("close_tooltip", "B---", RC::kTask, PL::kTask),
      command_row<Name>("delete_theme", "---S", RC::kTask, PL::kTask),
      command_row<Id>("ensure_google_font", "BNOS", RC::kTask, PL::kTask),
      command_row<ExportTheme>("export_theme", "---S", RC::kTask, PL::kTask),
      command_row<NoArguments>("finalize_overlay_clear", "--O-", RC::kMain, PL::kTask,
                               "waits for the overlay to be hidden on the main thread, so it "
                               "cannot answer inside the page's call"),
      command_row<NoArguments>("focus_bar", "BNO-", RC::kMain, PL::kMainThread),
      command_row<FontList>("font_list", "---S", RC::kTask, PL::kTask),
      command_row<AppIcon>("get_app_icon", "---S", RC::kTask, PL::kTask),
      command_row<NoArguments>("get_audio_settings", "---S", RC::kMain, PL::kMainThread),
      command_row<NoArguments>("get_autostart_status", "---S", RC::kTask, PL::kTask),
      command_row<NoArguments>("get_managed_popups", "-N--", RC::kMain, PL::kRuntime, kNoWindow),
      command_row<NoArguments>("get_monitor_state", "---S", RC::kMain, PL::kMainThread),
      command_row<NoArguments>("get_plugin_ui", "BNOS", RC::kMain, PL::kMainThread),
      command_row<NoArguments>("get_plugins", "BNOS", RC::kInline, PL::kRuntime, kNoWindow),
      command_row<NoArguments>("get_reservation_status", "---S", RC::kInline, PL::kMainThread),
      command_row<NoArguments>("get_runtime_status", "BNOS", RC::kMain, PL::kRuntime, kNoWindow),
      command_row<NoArguments>("get_shortcuts", "BNOS", RC::kTask, PL::kRuntime),
      command_row<NoArguments>("get_surface_context", "BNOS", RC::kMain, PL::kMainThread),
      command_row<NoArguments>("get_system_settings", "B--S", RC::kMain, PL::kRuntime, kNoWindow),
      command_row<NoArguments>("get_theme_export_dir", "---S", RC::kMain, PL::kRuntime, kNoWindow),
      command_row<NoArguments>("get_ui_state", "BNOS", RC::kInline, PL::kTask, kReadsDataFiles),
      command_row<ImportTheme>("import_theme", "---S", RC::kTask, PL::kTask),
      command_row<Path>("inspect_plugin_zip", "---S", RC::kTask, PL::kTask),
      command_row<InstallPluginZip>("install_plugin_zip", "---S", RC::kTask, PL::kTask),
      command_row<ExpectedVersion>("install_update", "B---", RC::kTask, PL::kTask),
      command_row<Id>("launch_shortcut", "B-O-", RC::kTask, PL::kTask),
      command_row<NoArguments>("legal_accept", "---S", RC::kMain, PL::kMainThread),
      command_row<NoArguments>("legal_decline", "---S", RC::kMain, PL::kMainThread),
      command_row<NoArguments>("legal_status", "---S", RC::kMain, PL::kMainThread),
      command_row<Query>("list_apps", "---S", RC::kTask, PL::kTask),
      command_row<NoArguments>("list_plugins", "---S", RC::kMain, PL::kTask,
                               "digests every store-installed plugin folder on the blocking "
                               "pool, so that a large plugin never holds up the windows"),
      command_row<NoArguments>("list_themes", "---S", RC::kMain, PL::kTask, kReadsDataFiles),
      command_row<Measure>("measure_context_menu", "--O-", RC::kTask, PL::kTask),
      command_row<Measure>("measure_flyout", "--O-", RC::kTask, PL::kTask),
      command_row<Measure>("measure_tooltip", "--O-", RC::kTask, PL::kTask),
      command_row<OpenContextMenu>("open_context_menu", "B-O-", RC::kTask, PL::kTask),
      command_row<OpenFlyout>("open_flyout", "B-O-", RC::kTask, PL::kTask),
      command_row<Group>("open_settings", "B-O-", RC::kTask, PL::kMainThread, kOpensWindow),
      command_row<OpenTooltip>("open_tooltip", "B-O-", RC::kTask, PL::kTask),
      command_row<Url>("open_url", "BNOS", RC::kTask, PL::kTask),
      command_row<PinFlyout>("pin_flyout", "--O-", RC::kTask, PL::kTask),
      command_row<PinShortcut>("pin_shortcut", "B--S", RC::kTask, PL::kTask),
      command_row<PinSpecial>("pin_special_shortcut", "---S", RC::kMain, PL::kMainThread),
      command_row<PluginAction>("plugin_action", "BNO-", RC::kTask, PL::kTask),
      command_row<PopupEvent>("popup_event_report", "-N--", RC::kTask, PL::kTask),
      command_row<PluginId>("remove_plugin", "--OS", RC::kTask, PL::kTask),
      command_row<NoArguments>("request_reservation_access", "---S", RC::kInline, PL::kMainThread),
      command_row<NoArguments>("retry_provisioning", "---S", RC::kMain, PL::kMainThread),
      command_row<SaveTheme>("save_custom_theme", "---S", RC::kTask, PL::kTask),
      command_row<SaveThemeCopy>("save_theme_copy", "---S", RC::kTask, PL::kTask),
      command_row<Enabled>("set_autostart", "---S", RC::kTask, PL::kTask),
      command_row<BarGeometry>("set_bar_geometry", "B---", RC::kTask, PL::kTask),
      command_row<BarRevealed>("set_bar_revealed", "B---", RC::kMain, PL::kTask, kAwaitsSlide),
      command_row<InputShape>("set_input_shape", "B---", RC::kMain, PL::kMainThread),
      command_row<Measure>("set_notification_measure", "-N--", RC::kTask, PL::kTask),
      command_row<OverlayPointer>("set_overlay_pointer", "--O-", RC::kMain, PL::kMainThread),
      command_row<Notice>("show_notice", "B--S", RC::kTask, PL::kMainThread,
                          "creates the notifications window when it is missing, which only the "
                          "main thread may do; it answers at once"),
      command_row<NoArguments>("stage_notification_update", "-N--", RC::kTask, PL::kTask),
      command_row<StoreDetail>("store_detail", "---S", RC::kTask, PL::kTask),
      command_row<StoreInstallPlugin>("store_install_plugin", "---S", RC::kTask, PL::kTask),
      command_row<StoreInstallTheme>("store_install_theme", "---S", RC::kTask, PL::kTask),
      command_row<NoArguments>("store_overview", "B--S", RC::kMain, PL::kRuntime, kNoWindow),
      command_row<NoArguments>("store_refresh", "---S", RC::kTask, PL::kTask),
      command_row<StoreThemePreview>("store_theme_preview", "---S", RC::kTask, PL::kTask),
      command_row<SurfaceReady>("surface_ready", "BNOS", RC::kMain, PL::kMainThread),
      command_row<NoArguments>("take_plugin_ui", "B-O-", RC::kInline, PL::kMainThread),
      command_row<Name>("theme_file_document", "---S", RC::kTask, PL::kRuntime),
      command_row<NoArguments>("toggle_settings", "B---", RC::kTask, PL::kMainThread, kOpensWindow),
      command_row<UiLog>("ui_log", "BNOS", RC::kInline, PL::kRuntime,
                         "touches no window: runs on the runtime so that writing a plugin's log "
                         "file never holds up the main thread"),
      command_row<Id>("unpin_shortcut", "--OS", RC::kMain, PL::kMainThread),
      command_row<UpdateConfig>("update_config", "B-OS", RC::kMain, PL::kMainThread),
      command_row<WriteThemeCopy>("write_theme_copy", "---S", RC::kTask, PL::kTask),
  };
  std::sort(t.begin(), t.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return t;
}

}  // namespace

std::span<const CommandRow> command_table() {
  static const std::vector<CommandRow> table = build_table();
  return table;
}

std::span<const webshell::PageCommandGrant> page_command_grants() {
  static const std::vector<webshell::PageCommandGrant> grants = [] {
    std::vector<webshell::PageCommandGrant> out;
    for (const auto& row : command_table()) out.push_back({row.name, row.windows});
    return out;
  }();
  return grants;
}

const CommandRow* find_command(std::string_view name) {
  auto table = command_table();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandRow& r, std::string_view n) { return r.name < n; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

webshell::CommandHandler guarded(const CommandRow& row, TreeBody body) {
  return
      [&row, body = std::move(body)](const nlohmann::json& args,
                                     const webshell::CallContext& call) -> webshell::CommandResult {
        if (auto checked = row.check(row.name, args); !checked)
          return std::unexpected(checked.error().message());
        return body(args, call);
      };
}

webshell::AsyncCommandHandler guarded_task(const CommandRow& row, TreeTask body) {
  return [&row, body = std::move(body)](
             nlohmann::json args,
             webshell::CallContext call) -> boost::asio::awaitable<webshell::CommandResult> {
    if (auto checked = row.check(row.name, args); !checked)
      co_return std::unexpected(checked.error().message());
    co_return co_await body(std::move(args), std::move(call));
  };
}

namespace detail {

const CommandRow& row_for(std::string_view name, const void* record) {
  const CommandRow* row = find_command(name);
  if (!row) throw std::logic_error("no page command " + std::string(name));
  if (record && row->record != record)
    throw std::logic_error("command " + std::string(name) + " decodes another argument record");
  return *row;
}

void register_row(webshell::Shell& shell, const CommandRow& row, webshell::CommandHandler handler) {
  if (row.placement == Placement::kTask)
    throw std::logic_error("command " + std::string(row.name) + " is placed as a task");
  shell.register_command(std::string(row.name),
                         row.placement == Placement::kMainThread ? webshell::RunOn::kMainThread
                                                                 : webshell::RunOn::kRuntime,
                         std::move(handler));
}

}  // namespace detail

void bind(webshell::Shell& shell, std::string_view name, TreeBody body) {
  const CommandRow& row = detail::row_for(name, nullptr);
  detail::register_row(shell, row, guarded(row, std::move(body)));
}

webshell::CommandResult null_or_error(const std::expected<void, CommandError>& done) {
  if (!done) return page_error(done.error());
  return nlohmann::ordered_json(nullptr);
}

void bind_task(webshell::Shell& shell, std::string_view name, TreeTask body) {
  const CommandRow& row = detail::row_for(name, nullptr);
  if (row.placement != Placement::kTask)
    throw std::logic_error("command " + std::string(name) + " is not placed as a task");
  shell.register_async_command(std::string(row.name), guarded_task(row, std::move(body)));
}

}  // namespace korvel::commands
