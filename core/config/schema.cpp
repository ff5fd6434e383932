/*
 * Builds the JSON Schema of the settings from the record and enumeration tables. The section
 * functions hand back a reference and leave the definition in the caller's context, so several
 * schemas can share one context and still define a type once.
 */
#include "core/config/schema.hpp"

#include "core/config/tables.hpp"
#include "core/json/record_schema.hpp"

namespace korvel::config {

nlohmann::json config_schema(json::SchemaContext& ctx) {
  // record_definition gives the root record itself, where schema_of would give a reference; hence
  // KorvelConfig is not among the `$defs`.
  return json::record_definition<KorvelConfig>(ctx);
}

nlohmann::json config_schema_document() {
  json::SchemaContext ctx;
  auto root = config_schema(ctx);
  // Has to follow config_schema, which fills ctx with the definitions that finish_document adds to
  // the root.
  return ctx.finish_document(std::move(root), "KorvelConfig");
}

nlohmann::json layout_config_schema(json::SchemaContext& ctx) {
  return json::schema_of<LayoutConfig>(ctx);
}
nlohmann::json appearance_config_schema(json::SchemaContext& ctx) {
  return json::schema_of<AppearanceConfig>(ctx);
}
nlohmann::json z_order_schema(json::SchemaContext& ctx) { return json::schema_of<ZOrder>(ctx); }
nlohmann::json shortcuts_config_schema(json::SchemaContext& ctx) {
  return json::schema_of<ShortcutsConfig>(ctx);
}
nlohmann::json effects_config_schema(json::SchemaContext& ctx) {
  return json::schema_of<EffectsConfig>(ctx);
}
nlohmann::json popups_config_schema(json::SchemaContext& ctx) {
  return json::schema_of<PopupsConfig>(ctx);
}
nlohmann::json mcp_config_schema(json::SchemaContext& ctx) {
  return json::schema_of<McpConfig>(ctx);
}
nlohmann::json settings_window_config_schema(json::SchemaContext& ctx) {
  return json::schema_of<SettingsWindowConfig>(ctx);
}
nlohmann::json bar_position_schema(json::SchemaContext& ctx) {
  return json::schema_of<BarPosition>(ctx);
}
nlohmann::json tile_chrome_schema(json::SchemaContext& ctx) {
  return json::schema_of<TileChrome>(ctx);
}
nlohmann::json special_shortcut_option_schema(json::SchemaContext& ctx) {
  return json::schema_of<std::optional<SpecialShortcut>>(ctx);
}

}  // namespace korvel::config
