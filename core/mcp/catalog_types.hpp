// The parameter and result records of the bar, settings, provider, font, theme, shortcut,
// UI-kit, guide, capture and store tools. Records of other folders that travel inside these
// results keep their own schemas (Embedded) or their own tables (fonts, settings enums).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/capture.hpp"
#include "core/config/model.hpp"
#include "core/fonts/inventory.hpp"
#include "core/json/value.hpp"
#include "core/mcp/plugin_types.hpp"
#include "core/mcp/types.hpp"
#include "core/store/catalog.hpp"
#include "core/themes/list.hpp"

namespace korvel::mcp {

// Settings sections as the settings write them.
struct LayoutConfigTag;
struct ZOrderTag;
struct ShortcutsConfigTag;
struct EffectsConfigTag;
struct AppearanceConfigTag;
struct PopupsConfigTag;
struct McpConfigTag;
struct SettingsWindowConfigTag;
// One cached sample of the provider hub.
struct ProviderEventTag;
// The store's overview and item detail, as the store writes them.
struct StoreOverviewTag;
struct StoreDetailTag;

struct BarStateResult {
  Embedded<LayoutConfigTag> layout;
  Embedded<ZOrderTag> z_order;
  std::string language;
  std::string theme;
  std::vector<std::string> plugin_order;
  std::vector<std::string> plugins_hidden;
  std::vector<std::string> plugins_deactivated;
  Embedded<ShortcutsConfigTag> shortcuts;
  Embedded<EffectsConfigTag> effects;
  Embedded<AppearanceConfigTag> appearance;
  Embedded<PopupsConfigTag> popups;
  Embedded<McpConfigTag> mcp;
  Embedded<SettingsWindowConfigTag> settings_window;
  std::vector<PluginInfoOut> plugins;
};
struct BarSetPositionParams {
  config::BarPosition position = config::BarPosition::kBottom;
};
struct SettingsGetParams {
  std::optional<std::string> path;
};
struct SettingsGetResult {
  std::optional<std::string> path;
  json::Value value;
};
struct SettingsSetParams {
  std::string path;
  AnyJsonValue value;
};
struct PluginOrderSetParams {
  std::vector<std::string> order;
};
struct ProviderSnapshotResult {
  std::vector<Embedded<ProviderEventTag>> providers;
};

struct FontListParams {
  std::optional<std::string> query;
  std::optional<fonts::FontSource> source;
  std::optional<bool> monospaced;
  std::optional<Usize> limit;
};
struct FontListResult {
  std::vector<fonts::FontOption> fonts;
};

struct ThemeListResult {
  std::vector<themes::ThemeInfo> themes;
};
struct ThemeGetParams {
  std::optional<std::string> name;
  std::optional<std::string> contract_path;
  std::optional<Usize> offset;
};
struct ThemeGetResult {
  std::string name;
  std::map<std::string, std::string> tokens;
  std::map<std::string, json::Value> settings;
  std::string base_theme;
  std::optional<themes::ThemeMeta> meta;  // written as null when absent
  json::Value contract;
};
struct ThemeWriteParams {
  std::string name;
  StringMapValue tokens;
  std::optional<JsonObjectValue> settings;
  std::optional<JsonObjectValue> meta;
};
struct ThemeRemoveParams {
  std::string name;
};

struct AppSearchParams {
  std::string query;
};
struct AppInfoOut {
  std::optional<std::string> desktop_id;
  std::optional<std::string> path;
  std::string name;
  std::optional<std::string> comment;
};
struct AppSearchResult {
  std::vector<AppInfoOut> apps;
};
struct PinnedShortcutOut {
  std::string id;
  std::string label;
  std::optional<std::string> desktop_id;
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<config::SpecialShortcut> special;
  bool icon_resolved = false;
  bool separator = false;
};
struct ShortcutListResult {
  std::vector<PinnedShortcutOut> pinned;
};
struct ShortcutAddParams {
  std::optional<std::string> desktop_id;
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<config::SpecialShortcut> special;
  std::optional<std::string> label;
  std::optional<Usize> index;
  bool separator = false;
};

struct UiKitParams {
  std::optional<BoundedStrings<1, 4>> sections;
  std::optional<std::vector<std::string>> classes;
};
// Every member but `version` is left out when the requested set does not include it.
struct UiKitResult {
  std::uint64_t version = 0;
  std::optional<json::Value> sections, design_rules, best_practices;
  std::optional<std::map<std::string, std::string>> tokens;
  std::optional<json::Value> token_contract, classes, class_categories, behaviour, cover_layouts,
      icons, icons_usage, charts, sanitizer, media, form_contract, branding, conventions,
      render_targets, tile_chrome, tile_sizing, snippets;
};

struct GuideParams {
  std::optional<std::string> section;
};
// Every member but `version` is left out when the requested section does not include it.
struct GuideResult {
  std::uint64_t version = 1;
  std::optional<json::Value> golden_path, terms, style, sections, capabilities, manifest,
      manifest_schema, sdk, storage, lifecycle, debugging, publishing, template_;
};

struct BarScreenshotParams {
  std::optional<std::string> target;
  std::optional<std::uint8_t> scale;
};
struct BarUiStateParams {
  capture::UiAction action = capture::UiAction::kOpenFlyout;
  std::optional<std::string> tile_id;
  std::optional<std::string> group;
};

using StoreOverviewResult = Embedded<StoreOverviewTag>;
using StoreDetailResult = Embedded<StoreDetailTag>;
struct StoreDetailParams {
  store::ItemKind kind = store::ItemKind::kPlugin;
  std::string id;
};
struct StoreInstallPluginParams {
  std::string id;
  std::string expected_version;
  bool confirm_modified = false;
};
struct StoreInstallThemeParams {
  std::string name;
  std::string expected_version;
};
// Every member is written; an absent optional value as null.
struct InstallOutcomeOut {
  std::string id;
  std::string version;
  std::optional<std::string> replaced_version;
  PluginStatusValue status;
  std::optional<std::string> error;
  bool settled = false;
  std::optional<std::string> backup;
};
struct ThemeInstallOutcomeOut {
  std::string name;
  std::string version;
  std::string path;
  bool active = false;
};

}  // namespace korvel::mcp
