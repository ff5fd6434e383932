/*
 * Defines load_plugin_icon as a no-op that leaves the record untouched.
 */
#include "core/plugins/icon.hpp"

namespace korvel::plugins {

void load_plugin_icon(const std::filesystem::path&, LoadedPlugin&) {}

}  // namespace korvel::plugins
