// The catalogue of MCP tools: one row per tool, in registration order, with the module
// that declares it and the family of bodies that carries it out. The router is built from
// this list alone; each call decodes its arguments before its body runs.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/mcp/router.hpp"

namespace korvel::mcp {

// The tool modules, in the order their routers are merged.
enum class ToolModule : std::uint8_t {
  kPluginTools,
  kCommandTools,
  kLifecycleTools,
  kDataTools,
  kFontTools,
  kBarTools,
  kThemeTools,
  kShortcutTools,
  kUiKitTools,
  kGuideTools,
  kCaptureTools,
  kStoreTools,
};
std::string_view module_name(ToolModule module);

// Which group of tool bodies carries a tool out.
enum class BodyFamily : std::uint8_t {
  kBarState,         // bar_get_state, plugin_list, provider_snapshot
  kSettings,         // settings_get, settings_set, bar_set_position, plugin_order_set
  kPluginSource,     // plugin_read, plugin_write_file
  kPluginData,       // plugin_data
  kPluginReload,     // plugin_reload
  kPluginLifecycle,  // plugin_set_active, plugin_set_visible, plugin_remove
  kPluginCommands,   // plugin_commands, plugin_call
  kPluginActions,    // plugin_action
  kPluginLogs,       // plugin_logs
  kCapture,          // bar_screenshot, bar_ui_state
  kStore,            // the five store tools
  kThemes,           // theme_list, theme_write, theme_remove
  kThemeInspection,  // theme_get
  kGuide,            // plugin_guide
  kUiKit,            // ui_kit
  kShortcuts,        // shortcut_list, shortcut_add, shortcut_remove, shortcut_launch, app_search
  kFonts,            // font_list
};

struct ToolEntry {
  std::string_view name;
  ToolModule module;
  BodyFamily family;
  ToolRoute (*make_route)();
};

inline constexpr std::size_t kToolCount = 37;
const std::array<ToolEntry, kToolCount>& tool_table();

}  // namespace korvel::mcp
