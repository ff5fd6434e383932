/*
 * Builds the JSON text that answers the pages' state calls, out of the services and the settings.
 * Where member order counts, the text goes through a writer or an ordered tree; plugin records and
 * tiles are plain trees, whose keys sort themselves. ui_state_text does the longest answer and
 * fails with text, which ui_state_json turns into a CommandError. It and shortcuts_json both take
 * their shortcuts from view_of, so they choose the view's source alike.
 */
#include "app/commands/page_state.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "core/base/error.hpp"
#include "core/base/json_string.hpp"
#include "core/base/version.hpp"
#include "core/config/page_form.hpp"
#include "core/config/watcher.hpp"
#include "core/i18n/locale.hpp"
#include "core/json/value.hpp"
#include "core/themes/bundled.hpp"

namespace korvel::commands {
namespace {

void string_array(json::Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

// The view from the settings alone, with one pin per stored entry in stored order, separators
// included. An entry with no label, URL or path keeps the label a new PinView has.
shortcuts::ShortcutsView stored_view(const config::KorvelConfig& settings) {
  shortcuts::ShortcutsView view;
  const auto& section = settings.shortcuts;
  view.labels = section.labels;
  view.icon_size = section.icon_size;
  view.label_size = section.label_size;
  view.entries = section.pinned;
  for (const auto& entry : section.pinned) {
    shortcuts::PinView pin;
    pin.id = entry.id;
    pin.separator = entry.separator;
    pin.desktop_id = entry.desktop_id;
    // Only presence counts, so a label that is set but empty still wins over the URL. A path gives
    // its last part: /opt/tools/run.sh becomes run.sh.
    if (entry.label)
      pin.label = *entry.label;
    else if (entry.url)
      pin.label = *entry.url;
    else if (entry.path)
      pin.label = entry.path->filename().string();
    view.pinned.push_back(std::move(pin));
  }
  return view;
}

shortcuts::ShortcutsView view_of(const app::Services& services,
                                 const config::KorvelConfig& settings) {
  return services.shortcuts_view ? services.shortcuts_view(settings) : stored_view(settings);
}

}  // namespace

namespace {

// The page-form writers report their failures as text.
std::expected<std::string, std::string> ui_state_text(const app::Services& services) {
  // One local copy feeds the whole answer, so that theme and themeName, say, speak of the same
  // settings.
  config::KorvelConfig settings = current_config(services);
  // The page-form writers append one member each to the open object.
  std::string head = "{\"language\":";
  base::append_json_string(head, settings.language);
  // The writer goes on from text with an open brace and one member but no end, which is why the
  // closing brace is added by hand below.
  json::Writer m = json::Writer::appending_to_object(std::move(head), false);
  KORVEL_TRY(config::write_layout_field(m, settings.layout));
  KORVEL_TRY(config::write_z_order_field(m, settings.z_order));
  m.key("pluginsHidden");
  string_array(m, settings.plugins_hidden);
  m.key("pluginsDeactivated");
  string_array(m, settings.plugins_deactivated);
  KORVEL_TRY(config::write_effects_field(m, settings.effects));
  KORVEL_TRY(shortcuts::write_shortcuts_field(m, view_of(services, settings)));
  m.key("locale");
  // Already JSON text, so it goes in raw; as a string it would arrive quoted and escaped.
  m.raw(json::dump_tree(i18n::resolve_locale(services.data_root, settings.language)));
  m.key("theme");
  m.begin_object();
  for (const auto& [name, value] :
       themes::resolve_configured_tokens(services.data_root, settings.theme)) {
    m.key(name);
    m.string(value);
  }
  m.end_object();
  m.key("themeName");
  m.string(settings.theme);
  KORVEL_TRY(config::write_appearance_field(m, settings.appearance));
  KORVEL_TRY(config::write_popups_field(m, settings.popups));
  KORVEL_TRY(config::write_settings_window_field(m, settings.settings_window));
  m.key("pluginOrder");
  string_array(m, settings.plugin_order);
  m.key("plugins");
  m.begin_object();
  for (const auto& [id, block] : settings.plugins) {
    m.key(id);
    json::write_tree(m, block.tree());
  }
  m.end_object();
  m.key("dataRoot");
  // The data folder below the root, while the locale and theme calls above get the root itself:
  // /srv/k gives /srv/k/data.
  m.string((services.data_root / "data").string());
  m.key("embedRoot");
  m.string(services.embed_root);
  m.key("legalRequired");
  m.boolean(services.legal_required ? services.legal_required() : false);
  if (services.memory_probe != app::Mode::kOff) {
    m.key("memoryProbe");
    m.string(app::mode_name(services.memory_probe));
  }
  // The plain writer calls above are not checked one by one; an error the writer has noted is
  // looked at here, before its text is taken.
  if (m.error()) return std::unexpected(*m.error());
  std::string out = m.take();
  out += '}';
  return out;
}

}  // namespace

nlohmann::json tile_object(const plugins::PluginTileDef& tile) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = tile.id;
  out["name"] = tile.name;
  out["hasFlyout"] = tile.has_flyout;
  out["usePluginIcon"] = tile.use_plugin_icon;
  // Any set value other than kFlat reads as card, so a further chrome needs its own case here.
  if (tile.tile) out["tile"] = *tile.tile == config::TileChrome::kFlat ? "flat" : "card";
  if (tile.tile_scale) out["tileScale"] = std::string(plugins::tile_scale_name(*tile.tile_scale));
  if (tile.icon_svg) out["iconSvg"] = *tile.icon_svg;
  if (tile.accent) out["accent"] = *tile.accent;
  if (tile.accent2) out["accent2"] = *tile.accent2;
  if (tile.accent_fg) out["accentFg"] = *tile.accent_fg;
  return out;
}

std::string plugin_record_json(const plugins::PluginDescriptor& plugin) {
  // A map: its keys come out sorted.
  nlohmann::json record = nlohmann::json::object();
  record["iconDataUrl"] = plugin.icon_data_url ? nlohmann::json(*plugin.icon_data_url) : nullptr;
  record["name"] = plugin.name;
  record["pluginId"] = plugin.plugin_id;
  record["settingsSchema"] = plugin.settings_schema.tree();
  // Set before the loop so that a plugin without tiles still has the key, as [].
  record["tiles"] = nlohmann::json::array();
  for (const auto& tile : plugin.tiles) record["tiles"].push_back(tile_object(tile));
  return json::dump_tree(record);
}

std::string plugins_json(const std::vector<plugins::PluginDescriptor>& plugins) {
  std::string out = "[";
  for (const auto& p : plugins) {
    // More than the opening bracket means a record is already there: none gives [], two give
    // [a,b].
    if (out.size() > 1) out += ',';
    out += plugin_record_json(p);
  }
  out += ']';
  return out;
}

std::expected<std::string, CommandError> ui_state_json(const app::Services& services) {
  auto text = ui_state_text(services);
  if (!text) return std::unexpected(CommandError::failed(std::move(text).error()));
  return std::move(*text);
}

std::expected<std::string, CommandError> shortcuts_json(const app::Services& services,
                                                        const config::KorvelConfig& settings) {
  json::Writer w;
  auto done = shortcuts::serialize_shortcuts_view(w, view_of(services, settings));
  if (!done) return std::unexpected(CommandError::failed(std::move(done).error()));
  return w.take();
}

std::string system_settings_json(const app::Services& services,
                                 const config::KorvelConfig& settings) {
  std::set<std::string> languages{"de", "en"};
  std::error_code ec;
  // A missing or unreadable folder sets ec instead of throwing, and the loop ends with the
  // languages found so far, de and en at least.
  for (std::filesystem::directory_iterator it(services.data_root / "locales", ec), end;
       !ec && it != end; it.increment(ec)) {
    // "<stem>.json" exactly, with a stem that is a name.
    const std::string file = it->path().filename().string();
    if (file.size() <= 5 || !file.ends_with(".json")) continue;
    std::string stem = file.substr(0, file.size() - 5);
    std::error_code type_ec;
    // dump() below throws on invalid UTF-8, so such a stem must not get in. type_ec is separate
    // from ec so that a failed file check skips that file and not the rest.
    if (base::is_valid_utf8(stem) && it->is_regular_file(type_ec))
      languages.insert(std::move(stem));
  }
  nlohmann::ordered_json out;
  out["updateChannel"] = services.update_channel;
  out["languages"] = std::vector<std::string>(languages.begin(), languages.end());
  out["mcp"] = {{"enabled", settings.mcp.enabled}, {"port", settings.mcp.port}};
  std::string text = out.dump();
  // The rendering text is spliced in unparsed: the closing brace comes off, the member goes on,
  // the brace returns. It must therefore be one complete JSON value.
  text.pop_back();
  text += ",\"rendering\":";
  text += services.prepared_rendering_json ? *services.prepared_rendering_json : "null";
  text += '}';
  return text;
}

// The version goes in unescaped, so it must hold no quote or backslash.
std::string empty_store_overview_json() {
  return R"({"catalogState":"unavailable","generatedAt":null,"fetchedAt":null,"lastError":null,)"
         R"("appVersion":")" +
         std::string(base::kVersion) + R"(","hostOs":"linux","entries":[],"pending":null})";
}

}  // namespace korvel::commands
