/*
 * Turns manifest values into text: enum names, the JSON object of a tile, and readable messages
 * for manifest errors. It also holds the check that tile ids must pass. The functions keep no
 * state, and tile_def_json uses the name functions for its enum fields.
 */
#include "core/plugins/manifest.hpp"

#include <nlohmann/json.hpp>

#include "core/base/json_string.hpp"

namespace korvel::plugins {

std::string_view runtime_name(PluginRuntime runtime) {
  return runtime == PluginRuntime::kExec ? "exec" : "python";
}

std::string_view tile_chrome_name(TileChrome chrome) {
  return chrome == TileChrome::kFlat ? "flat" : "card";
}

std::string_view tile_scale_name(TileScale scale) {
  switch (scale) {
    case TileScale::kS: return "s";
    case TileScale::kM: return "m";
    case TileScale::kL: return "l";
  }
  // Reached only by a value outside the enumerators, which is treated as medium.
  return "m";
}

// Accepts 1 to 64 ASCII letters, digits, dots, underscores and hyphens: "cpu.load-1" passes,
// "cpu/load" doesn't. Explicit ranges keep the result independent of the locale.
bool is_safe_tile_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

nlohmann::ordered_json tile_def_json(const PluginTileDef& tile) {
  using nlohmann::ordered_json;
  auto text = [](const std::optional<std::string>& v) {
    // An unset optional becomes JSON null, so the key is present either way.
    return v ? ordered_json(*v) : ordered_json();
  };
  // The ordered type keeps keys in insertion order, so moving a line below changes the output.
  ordered_json out = ordered_json::object();
  out["id"] = tile.id;
  out["name"] = tile.name;
  out["hasFlyout"] = tile.has_flyout;
  out["tile"] =
      tile.tile ? ordered_json(std::string(tile_chrome_name(*tile.tile))) : ordered_json();
  out["tileScale"] = tile.tile_scale ? ordered_json(std::string(tile_scale_name(*tile.tile_scale)))
                                     : ordered_json();
  out["iconSvg"] = text(tile.icon_svg);
  out["usePluginIcon"] = tile.use_plugin_icon;
  out["accent"] = text(tile.accent);
  out["accent2"] = text(tile.accent2);
  out["accentFg"] = text(tile.accent_fg);
  return out;
}

namespace {

// The path as UTF-8 text with invalid bytes replaced.
std::string display_path(const std::filesystem::path& path) {
  const auto& raw = path.native();
  if (base::is_valid_utf8(raw)) return raw;
  // Goes through a JSON string literal and parses it back, which yields text with the invalid
  // bytes already replaced.
  std::string literal;
  base::append_json_string(literal, raw);
  return nlohmann::json::parse(literal).get<std::string>();
}

}  // namespace

std::string ManifestError::message() const {
  struct Visitor {
    std::string operator()(const Read& e) const {
      return "cannot read " + display_path(e.path) + ": " + e.source.message();
    }
    std::string operator()(const Parse& e) const {
      return display_path(e.path) + " is not a valid manifest: " + e.source;
    }
    std::string operator()(const Invalid& e) const {
      return "invalid manifest " + display_path(e.path) + ": " + e.reason;
    }
  };
  // The visitor needs an overload for each alternative, so a new error kind won't compile until it
  // has a message.
  return std::visit(Visitor{}, error);
}

}  // namespace korvel::plugins
