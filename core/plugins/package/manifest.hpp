// The plugin manifest `korvel.json`: the typed record a plugin folder's manifest reads
// into, the reader with its warnings, and the reader's failures.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/config/appearance.hpp"
#include "core/json/schema.hpp"
#include "core/json/value.hpp"
#include "core/store/catalog.hpp"

namespace korvel::plugins {

// How the plugin process is launched (the catalog lists the same values).
using store::PluginRuntime;
std::string_view runtime_name(PluginRuntime runtime);

// Base text size of a two-line tile: "s", "m" or "l" (none is treated as "m").
enum class TileScale : std::uint8_t { kS, kM, kL };
std::string_view tile_scale_name(TileScale scale);

// One tile a plugin contributes to the bar.
struct PluginTileDef {
  std::string id;  // unique within the plugin; 1–64 of [A-Za-z0-9._-]
  std::string name;
  bool has_flyout = false;                 // "hasFlyout"
  std::optional<config::TileChrome> tile;  // "tile"
  std::optional<TileScale> tile_scale;     // "tileScale"
  std::optional<std::string> icon_svg;     // "iconSvg", at most 8192 bytes
  bool use_plugin_icon = false;            // "usePluginIcon"
  std::optional<std::string> accent;       // "accent", a simple CSS value of ≤ 128 bytes
  std::optional<std::string> accent2;      // "accent2"
  std::optional<std::string> accent_fg;    // "accentFg"

  friend bool operator==(const PluginTileDef&, const PluginTileDef&) = default;
};

// A parsed and validated manifest.
struct PluginManifest {
  std::string id;  // non-empty, only [a-z0-9-], at most 64 bytes
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::uint32_t protocol_version = 1;  // "protocolVersion"
  PluginRuntime runtime = PluginRuntime::kPython;
  std::optional<std::string> entry;  // relative path inside the plugin folder
  std::vector<std::string> command;
  std::vector<PluginTileDef> tiles;
  // "settingsSchema" as written, its objects' keys in byte order; null when absent.
  json::Value settings_schema;
  // The names of the schema's "properties" in the order the file writes them: the settings
  // page draws the plugin's form in this order.
  std::vector<std::string> settings_order;
  // The plugin-folder icon as a PNG data URL; the reader leaves it empty, the loader fills it.
  std::optional<std::string> icon_data_url;
};

// The JSON form of a tile: members in declared order, absent optional texts as null.
nlohmann::ordered_json tile_def_json(const PluginTileDef& tile);

// Why a manifest could not be read. Each variant carries the manifest path.
struct ManifestError {
  struct Read {
    std::filesystem::path path;
    std::error_code source;
  };
  struct Parse {
    std::filesystem::path path;
    std::string source;  // the JSON reader's message, with line and column
  };
  struct Invalid {
    std::filesystem::path path;
    std::string reason;
  };
  std::variant<Read, Parse, Invalid> error;

  // "cannot read {path}: {source}", "{path} is not a valid manifest: {source}" or
  // "invalid manifest {path}: {reason}"; bytes of the path that are not UTF-8 are replaced.
  std::string message() const;
};

struct ParsedManifest {
  PluginManifest manifest;
  std::vector<std::string> warnings;  // in the order they arose
};

// Reads the text of `korvel.json`. `path` is used only inside messages. Unknown fields and
// unusable optional values are dropped with one warning each; a text that does not decode
// is Parse, one that breaks a rule is Invalid (its warnings are dropped with it). Touches
// no file.
[[nodiscard]] std::expected<ParsedManifest, ManifestError> parse_manifest(
    std::string_view text, const std::filesystem::path& path);

// The JSON Schema (draft 2020-12) of `korvel.json`, with its documentation texts. It
// documents the parsed record: it neither lists `store` nor forbids other keys.
nlohmann::json manifest_schema();
// The fragments other schemas embed; each defines its type in `ctx` on first use and
// returns {"$ref": "#/$defs/{Name}"} (for the arrays: an array schema of that reference).
nlohmann::json plugin_runtime_schema(json::SchemaContext& ctx);
nlohmann::json plugin_tile_def_schema(json::SchemaContext& ctx);
nlohmann::json plugin_tile_defs_schema(json::SchemaContext& ctx);
nlohmann::json tile_scale_schema(json::SchemaContext& ctx);
nlohmann::json plugin_commands_schema(json::SchemaContext& ctx);

// True for a tile id that can name files and page keys: 1–64 of [A-Za-z0-9._-].
bool is_safe_tile_id(std::string_view id);

}  // namespace korvel::plugins
