// A plugin folder as the supervisor read it: the manifest, the folder's icon and the
// warnings that came up while reading, plus what the pages' plugin list shows of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/plugins/events.hpp"
#include "core/plugins/manifest.hpp"

namespace korvel::plugins {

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
