// The settings' JSON Schema (draft 2020-12) with the documentation of every field, and the
// references to the section definitions that other documents (the MCP tool schemas, the
// plugin manifest schema) embed. Each call defines the type in the given context on first
// use and returns {"$ref": "#/$defs/{Name}"}.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/json/schema.hpp"

namespace korvel::config {

// The record definition of `KorvelConfig` (its 18 properties and description); every type
// it refers to is entered in `ctx`.
nlohmann::json config_schema(json::SchemaContext& ctx);
// The whole document: config_schema plus `$schema`, `title` "KorvelConfig" and the 27
// definitions under `$defs`. Built afresh on every call.
nlohmann::json config_schema_document();

nlohmann::json layout_config_schema(json::SchemaContext& ctx);
nlohmann::json appearance_config_schema(json::SchemaContext& ctx);
nlohmann::json z_order_schema(json::SchemaContext& ctx);
nlohmann::json shortcuts_config_schema(json::SchemaContext& ctx);
nlohmann::json effects_config_schema(json::SchemaContext& ctx);
nlohmann::json popups_config_schema(json::SchemaContext& ctx);
nlohmann::json mcp_config_schema(json::SchemaContext& ctx);
nlohmann::json settings_window_config_schema(json::SchemaContext& ctx);
nlohmann::json bar_position_schema(json::SchemaContext& ctx);
nlohmann::json tile_chrome_schema(json::SchemaContext& ctx);
// anyOf [the reference to SpecialShortcut, {"type": "null"}].
nlohmann::json special_shortcut_option_schema(json::SchemaContext& ctx);

}  // namespace korvel::config
