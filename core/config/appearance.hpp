// The appearance section: bar and tile chrome, zone alignment, accent policy and the
// per-token overrides of the active theme.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace korvel::config {

enum class BarChrome : std::uint8_t { kCard, kFlat };
// Also the tile chrome of plugin manifests, with the same strings.
enum class TileChrome : std::uint8_t { kCard, kFlat };
enum class ZoneAlign : std::uint8_t { kLeft, kCenter, kRight };
enum class PluginAccent : std::uint8_t { kTheme, kPlugin };

struct AppearanceConfig {
  BarChrome bar_chrome = BarChrome::kCard;
  TileChrome tile_chrome = TileChrome::kCard;
  ZoneAlign shortcut_align = ZoneAlign::kCenter;
  ZoneAlign plugin_align = ZoneAlign::kCenter;
  PluginAccent plugin_accent = PluginAccent::kTheme;
  // `--kv-*` custom property name to CSS value, applied after the active theme.
  std::map<std::string, std::string> tokens;
};

}  // namespace korvel::config
