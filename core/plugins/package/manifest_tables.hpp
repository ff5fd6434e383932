// The record and enumeration tables of the manifest: keys in declared order and the
// documentation its JSON Schema carries. Included by the manifest's own .cpp files only.
#pragma once

#include <array>
#include <tuple>

#include "core/config/tables.hpp"
#include "core/json/record.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/store/catalog_tables.hpp"  // the runtime's table, shared with the catalog

namespace korvel::json {

// Gives the schema the words for the steps. The manifest reader and tile_scale_name spell the same
// words out in their own code, so a new step has to be added there as well.
template <>
struct EnumTraits<plugins::TileScale> {
  using E = plugins::TileScale;
  static constexpr std::string_view name = "TileScale";
  static constexpr std::string_view doc =
      "Base text size of a two-line bar tile (`kv-tile-stack`), as a step rather\n"
      "than a pixel value: the shell scales it against the height the bar\n"
      "actually grants a tile, so the text follows the bar's size.";
  static constexpr auto values =
      std::to_array<EnumValue<E>>({{E::kS, "s"}, {E::kM, "m"}, {E::kL, "l"}});
};

// Lists the keys of a tile for its schema. The same ten keys stand in the same order in kTileKeys,
// which the reader checks against, and in tile_def_json, which writes them; a new field needs an
// entry in each.
template <>
struct RecordTraits<plugins::PluginTileDef> {
  using R = plugins::PluginTileDef;
  // plugin_tile_def_schema files the definition under this name, so references to a tile read
  // "#/$defs/PluginTileDef".
  static constexpr std::string_view name = "PluginTileDef";
  static constexpr std::string_view doc = "One tile a plugin contributes to the bar.";
  // Only id and name are required, matching read_tile, which skips a tile when one of them is
  // missing or not a string. Omit::kWhenUnset goes with the std::optional members; the two flags
  // do without it, since a bool always has a value.
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), required_field("name", &R::name),
      field("hasFlyout", &R::has_flyout),
      field("tile", &R::tile,
            "Optional tile chrome override; the global appearance setting applies\n"
            "when omitted.",
            Omit::kWhenUnset),
      field("tileScale", &R::tile_scale,
            "Optional base text size for a two-line tile; `m` when omitted.", Omit::kWhenUnset),
      field("iconSvg", &R::icon_svg,
            "Optional custom branding icon. The shell accepts exactly one SVG root\n"
            "and runs it through the plugin-markup sanitizer before rendering it.",
            Omit::kWhenUnset),
      field("usePluginIcon", &R::use_plugin_icon,
            "Prepend the plugin-folder icon to this cover. Defaults to false;\n"
            "a usable `iconSvg` takes precedence. Settings use the icon independently."),
      field("accent", &R::accent,
            "Branding accent color for this tile (any simple CSS color value);\n"
            "overrides `--kv-accent` inside the plugin's tile, flyout and popup —\n"
            "only while `appearance.pluginAccent` is `plugin`. The default `theme`\n"
            "keeps every plugin on the active theme's accent.",
            Omit::kWhenUnset),
      field("accent2", &R::accent2,
            "Secondary branding color (`--kv-accent-2`); falls back to `accent`.",
            Omit::kWhenUnset),
      field("accentFg", &R::accent_fg, "Text color on accent surfaces (`--kv-on-accent`).",
            Omit::kWhenUnset));
};

// The required fields are the same six as in kRequiredRootKeys. Entry and command are not marked,
// because each is needed for one runtime only, a rule that parse_manifest enforces. The
// settings_order member has no entry either: it is derived from settingsSchema and is not a key of
// the file.
template <>
struct RecordTraits<plugins::PluginManifest> {
  using R = plugins::PluginManifest;
  static constexpr std::string_view name = "PluginManifest";
  static constexpr std::string_view doc = "Parsed and validated `korvel.json`.";
  // The folder icon is filled by the loader and is not part of the file.
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id,
                     "Stable plugin id, `[a-z0-9-]` — the key for settings, logs, events."),
      required_field("name", &R::name), required_field("version", &R::version),
      field("description", &R::description),
      required_field("protocolVersion", &R::protocol_version),
      required_field("runtime", &R::runtime),
      field("entry", &R::entry, "Script file relative to the plugin folder (python runtime)."),
      field("command", &R::command, "Program plus arguments (exec runtime)."),
      required_field("tiles", &R::tiles),
      field("settingsSchema", &R::settings_schema,
            "JSON Schema of the plugin's settings, for MCP and the settings UI."));
};

}  // namespace korvel::json
