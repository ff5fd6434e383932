/*
 * Builds the list of page commands once and serves it for lookup, for window grants and for
 * installing handlers. command_table() owns that list, and the grants, find_command() and
 * install_rows() all read it from there, so a new row reaches each of them without a second list
 * to keep in step. No set-up call is needed, because whichever function runs first builds the
 * table. After that the rows are const, so the spans and row pointers handed out stay valid until
 * static objects are destroyed at exit.
 */
#include "app/commands/command_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "app/commands/arguments.hpp"
#include "app/commands/autostart_commands.hpp"
#include "app/commands/bar_commands.hpp"
#include "app/commands/desktop_commands.hpp"
#include "app/commands/dispatch.hpp"
#include "app/commands/font_commands.hpp"
#include "app/commands/legal.hpp"
#include "app/commands/overlay_commands.hpp"
#include "app/commands/platform_commands.hpp"
#include "app/commands/plugin_action.hpp"
#include "app/commands/plugin_list.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/commands/shortcut_commands.hpp"
#include "app/commands/state_commands.hpp"
#include "app/commands/store_commands.hpp"
#include "app/commands/surface_commands.hpp"
#include "app/commands/theme_commands.hpp"
#include "app/commands/update_commands.hpp"

namespace korvel::commands {
namespace {

using RC = RunClass;
using PL = Placement;
using namespace args;

// Reasons a command runs elsewhere than its class says.
constexpr std::string_view kNoWindow =
    "touches no window: runs on the runtime so that reading files and settings never holds up "
    "the main thread";
// Given to get_ui_state, classed kInline, and list_themes, classed kMain. Both are placed with
// as_task against their class, so each row has to carry a reason.
constexpr std::string_view kReadsDataFiles =
    "reads the theme and language files of the data root on the blocking pool, so that an odd "
    "or slow file there never holds a runtime thread";
// Shared by open_settings and toggle_settings, which are classed kTask but placed with on_main.
constexpr std::string_view kOpensWindow =
    "creates, shows or hides the settings window, which only the main thread may do; it "
    "answers at once";
// The reverse case: set_bar_revealed is classed kMain but placed with as_task, since its answer
// has to wait for work done on the main thread.
constexpr std::string_view kAwaitsSlide =
    "waits for the bar's slide to be placed on the main thread, so it cannot answer inside "
    "the page's call";

// A row the application or the updater registers.
CommandRow registered_by(Registrar registrar, CommandRow row) {
  // The row came in by value, so only this copy changes. The assignment replaces whatever
  // registrar the row helper left there, and install_rows() later picks rows by this field alone.
  row.registrar = registrar;
  return row;
}

// The helper around a row states where it runs, and the RC value states its class. In this table
// on_main goes with kMain or kInline, and as_task or on_runtime with kTask, without further words.
// Any other pairing passes a reason as the last argument: open_settings is kTask under on_main, so
// it gives kOpensWindow, while get_shortcuts is kTask under on_runtime and gives none. Keep to
// this when moving a command to another thread or changing its class.
std::vector<CommandRow> build_table() {
  // Each name may appear only once, since a lookup returns a single row. In the four-character
  // argument each letter has a fixed place and a dash fills an absent one, as in "B-O-" or "--OS",
  // so keep the positions when editing. Elements of a braced list are const, so the vector copies
  // the rows and CommandRow must stay copyable.
  std::vector<CommandRow> t = {
      on_runtime("bar_reply", "BNOS", RC::kMain, page::bar_reply, kNoWindow),
      registered_by(Registrar::kUpdater,
                    as_task("check_update", "B---", RC::kTask, update::page::check_update)),
      as_task("choose_settings_file", "---S", RC::kTask, page::choose_settings_file),
      needs_surfaces(as_task("close_context_menu", "B-O-", RC::kTask, page::close_context_menu)),
      needs_surfaces(as_task("close_flyout", "B-O-", RC::kTask, page::close_flyout)),
      needs_surfaces(on_main("close_settings", "B---", RC::kMain, page::close_settings)),
      on_main("close_surface", "-N-S", RC::kMain, page::close_surface),
      needs_surfaces(as_task("close_tooltip", "B---", RC::kTask, page::close_tooltip)),
      as_task("delete_theme", "---S", RC::kTask, page::delete_theme),
      as_task("ensure_google_font", "BNOS", RC::kTask, page::ensure_google_font),
      as_task("export_theme", "---S", RC::kTask, page::export_theme),
      needs_surfaces(as_task("finalize_overlay_clear", "--O-", RC::kMain,
                             page::finalize_overlay_clear,
                             "waits for the overlay to be hidden on the main thread, so it "
                             "cannot answer inside the page's call")),
      on_main("focus_bar", "BNO-", RC::kMain, page::focus_bar),
      as_task("font_list", "---S", RC::kTask, page::font_list),
      as_task("get_app_icon", "---S", RC::kTask, page::get_app_icon),
      on_main("get_audio_settings", "---S", RC::kMain, page::get_audio_settings),
      registered_by(Registrar::kApplication,
                    as_task("get_autostart_status", "---S", RC::kTask, page::get_autostart_status)),
      on_runtime("get_managed_popups", "-N--", RC::kMain, page::get_managed_popups, kNoWindow),
      needs_surfaces(on_main("get_monitor_state", "---S", RC::kMain, page::get_monitor_state)),
      on_main("get_plugin_ui", "BNOS", RC::kMain, page::get_plugin_ui),
      on_runtime("get_plugins", "BNOS", RC::kInline, page::get_plugins, kNoWindow),
      on_main("get_reservation_status", "---S", RC::kInline, page::get_reservation_status),
      on_runtime("get_runtime_status", "BNOS", RC::kMain, page::get_runtime_status, kNoWindow),
      on_runtime("get_shortcuts", "BNOS", RC::kTask, page::get_shortcuts),
      needs_surfaces(on_main("get_surface_context", "BNOS", RC::kMain, page::get_surface_context)),
      on_runtime("get_system_settings", "B--S", RC::kMain, page::get_system_settings, kNoWindow),
      on_runtime("get_theme_export_dir", "---S", RC::kMain, page::get_theme_export_dir, kNoWindow),
      as_task("get_ui_state", "BNOS", RC::kInline, page::get_ui_state, kReadsDataFiles),
      as_task("import_theme", "---S", RC::kTask, page::import_theme),
      as_task("inspect_plugin_zip", "---S", RC::kTask, page::inspect_plugin_zip),
      as_task("install_plugin_zip", "---S", RC::kTask, page::install_plugin_zip),
      registered_by(Registrar::kUpdater,
                    as_task("install_update", "B---", RC::kTask, update::page::install_update)),
      as_task("launch_shortcut", "B-O-", RC::kTask, page::launch_shortcut),
      on_main("legal_accept", "---S", RC::kMain, page::legal_accept),
      on_main("legal_decline", "---S", RC::kMain, page::legal_decline),
      on_main("legal_status", "---S", RC::kMain, page::legal_status),
      as_task("list_apps", "---S", RC::kTask, page::list_apps),
      as_task("list_plugins", "---S", RC::kMain, page::list_plugins,
              "digests every store-installed plugin folder on the blocking "
              "pool, so that a large plugin never holds up the windows"),
      as_task("list_themes", "---S", RC::kMain, page::list_themes, kReadsDataFiles),
      on_runtime("markup_checked", "B---", RC::kInline, page::markup_checked,
                 "touches no window: it only notes the check in the plugin event bus"),
      needs_surfaces(
          as_task("measure_context_menu", "--O-", RC::kTask, page::measure_context_menu)),
      needs_surfaces(as_task("measure_flyout", "--O-", RC::kTask, page::measure_flyout)),
      needs_surfaces(as_task("measure_tooltip", "--O-", RC::kTask, page::measure_tooltip)),
      needs_surfaces(as_task("open_context_menu", "B-O-", RC::kTask, page::open_context_menu)),
      needs_surfaces(as_task("open_flyout", "B-O-", RC::kTask, page::open_flyout)),
      needs_surfaces(
          on_main("open_settings", "B-O-", RC::kTask, page::open_settings, kOpensWindow)),
      needs_surfaces(as_task("open_tooltip", "B-O-", RC::kTask, page::open_tooltip)),
      as_task("open_url", "BNOS", RC::kTask, page::open_url),
      needs_surfaces(as_task("pin_flyout", "--O-", RC::kTask, page::pin_flyout)),
      as_task("pin_shortcut", "B--S", RC::kTask, page::pin_shortcut),
      on_main("pin_special_shortcut", "---S", RC::kMain, page::pin_special_shortcut),
      as_task("plugin_action", "BNO-", RC::kTask, page::plugin_action),
      as_task("popup_event_report", "-N--", RC::kTask, page::popup_event_report),
      as_task("remove_plugin", "--OS", RC::kTask, page::remove_plugin),
      on_main("request_reservation_access", "---S", RC::kInline, page::request_reservation_access),
      on_main("retry_provisioning", "---S", RC::kMain, page::retry_provisioning),
      as_task("save_custom_theme", "---S", RC::kTask, page::save_custom_theme),
      as_task("save_theme_copy", "---S", RC::kTask, page::save_theme_copy),
      registered_by(Registrar::kApplication,
                    as_task("set_autostart", "---S", RC::kTask, page::set_autostart)),
      as_task("set_bar_geometry", "B---", RC::kTask, page::set_bar_geometry),
      needs_surfaces(
          as_task("set_bar_revealed", "B---", RC::kMain, page::set_bar_revealed, kAwaitsSlide)),
      on_main("set_input_shape", "B---", RC::kMain, page::set_input_shape),
      as_task("set_notification_measure", "-N--", RC::kTask, page::set_notification_measure),
      on_main("set_overlay_pointer", "--O-", RC::kMain, page::set_overlay_pointer),
      needs_surfaces(on_main("show_notice", "B--S", RC::kTask, page::show_notice,
                             "creates the notifications window when it is missing, which only the "
                             "main thread may do; it answers at once")),
      as_task("stage_notification_update", "-N--", RC::kTask, page::stage_notification_update),
      as_task("store_detail", "---S", RC::kTask, page::store_detail),
      as_task("store_install_plugin", "---S", RC::kTask, page::store_install_plugin),
      as_task("store_install_theme", "---S", RC::kTask, page::store_install_theme),
      on_runtime("store_overview", "B--S", RC::kMain, page::store_overview, kNoWindow),
      as_task("store_refresh", "---S", RC::kTask, page::store_refresh),
      as_task("store_theme_preview", "---S", RC::kTask, page::store_theme_preview),
      on_main("surface_ready", "BNOS", RC::kMain, page::surface_ready),
      on_main("take_plugin_ui", "B-O-", RC::kInline, page::take_plugin_ui),
      on_runtime("theme_file_document", "---S", RC::kTask, page::theme_file_document),
      needs_surfaces(
          on_main("toggle_settings", "B---", RC::kTask, page::toggle_settings, kOpensWindow)),
      on_runtime("ui_log", "BNOS", RC::kInline, page::ui_log,
                 "touches no window: runs on the runtime so that writing a plugin's log "
                 "file never holds up the main thread"),
      on_main("unpin_shortcut", "--OS", RC::kMain, page::unpin_shortcut),
      on_main("update_config", "B-OS", RC::kMain, page::update_config),
      as_task("write_theme_copy", "---S", RC::kTask, page::write_theme_copy),
  };
  // find_command() does a binary search and depends on this order. Sorting here means a row
  // written out of place above is still found. The sort is not stable, so two rows with equal
  // names would end up in no fixed order.
  std::sort(t.begin(), t.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return t;
}

}  // namespace

// The span views a function-local static, so callers may keep it and the addresses of its rows.
std::span<const CommandRow> command_table() {
  // Built on the first call. The language makes other threads that arrive meanwhile wait for it,
  // and if building throws, the next call tries again.
  static const std::vector<CommandRow> table = build_table();
  return table;
}

// Derived from the command table rather than written by hand, so the windows granted a command are
// those in its row. The grants come in the table's name order.
std::span<const webshell::PageCommandGrant> page_command_grants() {
  // The lambda calls command_table(), so the table is complete before this static is. Statics are
  // destroyed in reverse order, so the table also outlives the grants.
  static const std::vector<webshell::PageCommandGrant> grants = [] {
    std::vector<webshell::PageCommandGrant> out;
    for (const auto& row : command_table()) out.push_back({row.name, row.windows});
    return out;
  }();
  return grants;
}

// Returns a pointer into the static table, which the caller must not free, or null when no row has
// exactly this name. The match is case-sensitive.
const CommandRow* find_command(std::string_view name) {
  auto table = command_table();
  // Finds the first row whose name is not less than the one asked for, which may be a different
  // command. The comparison must agree with the sort in build_table().
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandRow& r, std::string_view n) { return r.name < n; });
  // The end check comes first because a name after the last row has no element to read. For
  // example, "open_url" lands on its own row and returns it, "open_u" lands on "open_url" too but
  // differs and gives null, and an empty name lands on the first row and gives null.
  return it != table.end() && it->name == name ? &*it : nullptr;
}

void install_row(const CommandRow& row, const std::shared_ptr<const CommandHost>& host) {
  // The row is passed to its own install function, which can then read the other fields, such as
  // the name, from it.
  row.install(row, host);
}

// Installs just the rows marked for the given registrar, in name order: kUpdater selects
// check_update and install_update, kApplication the two autostart commands. Each registrar
// therefore needs its own call. Nothing records what was installed, so a second call with the same
// registrar runs the install functions again.
void install_rows(Registrar registrar, const std::shared_ptr<const CommandHost>& host) {
  for (const CommandRow& row : command_table())
    if (row.registrar == registrar) install_row(row, host);
}

}  // namespace korvel::commands
