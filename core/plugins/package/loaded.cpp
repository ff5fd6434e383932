/*
 * Derives the tile ids and the list entry of a loaded plugin by copying from it, so the results
 * stay valid after the LoadedPlugin is gone.
 */
#include "core/plugins/package/loaded.hpp"

namespace korvel::plugins {

std::vector<std::string> tile_ids(const PluginManifest& manifest) {
  std::vector<std::string> ids;
  ids.reserve(manifest.tiles.size());
  for (const auto& tile : manifest.tiles) ids.push_back(tile.id);
  return ids;
}

PluginDescriptor plugin_descriptor(const LoadedPlugin& plugin) {
  // The icon is taken from LoadedPlugin::icon, not from the manifest's own icon_data_url.
  return PluginDescriptor{.plugin_id = plugin.manifest.id,
                          .name = plugin.manifest.name,
                          .icon_data_url = plugin.icon,
                          .tiles = plugin.manifest.tiles,
                          .settings_schema = plugin.manifest.settings_schema};
}

}  // namespace korvel::plugins
