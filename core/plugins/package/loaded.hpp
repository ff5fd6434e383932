// A plugin folder as the supervisor read it: the manifest, the folder's icon and the
// warnings that came up while reading, plus what the pages' plugin list shows of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/plugins/package/manifest.hpp"

namespace korvel::plugins {

// What the pages' plugin list shows of a loaded plugin.
struct PluginDescriptor {
  std::string plugin_id;
  std::string name;
  std::optional<std::string> icon_data_url;
  std::vector<PluginTileDef> tiles;  // manifest order
  json::Value settings_schema;       // null: none
};

struct LoadedPlugin {
  PluginManifest manifest;
  std::optional<std::string> icon;    // "data:image/png;base64,..." of a 128 x 128 PNG
  std::vector<std::string> warnings;  // the manifest reader's, then one per unusable icon
};

// The ids of the manifest's tiles, in manifest order.
std::vector<std::string> tile_ids(const PluginManifest& manifest);

// The record the pages' plugin list (and the Added event) carries.
PluginDescriptor plugin_descriptor(const LoadedPlugin& plugin);

}  // namespace korvel::plugins
