// Deleting a plugin for good: its running instance is stopped, its code folder, data folder
// and log files are deleted, it leaves "pluginsDeactivated", "pluginOrder" and
// "pluginsHidden", its store receipt and backup are dropped, and its removal is published.
// A deletion that fails loads the plugin again from whatever is left of its folder.
//
// Recursive deletes remove a symbolic link as a link: a plugin folder that is a link to a
// folder elsewhere loses the link, and the folder it points to survives.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/plugins/supervisor.hpp"

namespace korvel::plugins {

struct DeletePluginError {
  enum class Kind : unsigned char { kInvalidId, kNotInstalled, kShuttingDown, kIo, kBusy };
  Kind kind;
  std::string id;              // kInvalidId, kNotInstalled, kShuttingDown
  std::filesystem::path path;  // kNotInstalled, kIo
  std::string source;          // kIo: the failure's text

  // The display text, for example "no plugin "x": no folder <path> exists".
  std::string message() const;
  // The variant and its fields by name, for logs and test failures.
  std::string debug_string() const;
};

struct DeletedPlugin {
  std::filesystem::path folder;        // the code folder that was deleted
  std::vector<std::string> leftovers;  // ids whose data folder or log files went
  std::vector<std::string> tile_ids;   // entries dropped from pluginOrder/pluginsHidden
  bool deactivation_dropped = false;   // the id left pluginsDeactivated
  bool receipt_dropped = false;        // the store's receipt was dropped
};

// Who holds the store's install permit when a plugin is deleted.
enum class InstallPermit : unsigned char {
  kFree,          // nobody should: a running install refuses the deletion (kBusy)
  // The install that calls this (its roll-back) holds it; a pending journal is then that
  // install's own, and the deletion runs under it.
  kHeldByCaller,
};

// Deletes the plugin `plugin_id` under its lifecycle guard, holding the store's receipts lock
// so that dropping the receipt never races another change of store/installed.json.
boost::asio::awaitable<std::expected<DeletedPlugin, DeletePluginError>> delete_plugin(
    PluginSupervisor supervisor, std::string plugin_id,
    InstallPermit permit = InstallPermit::kFree);

// The deletions and the clean-up of settings and store records, once the instance is
// stopped. Blocks; delete_plugin runs it on the blocking pool.
[[nodiscard]] std::expected<DeletedPlugin, DeletePluginError> delete_plugin_files(
    const PluginSupervisor& supervisor, config::ConfigWatcher& settings,
    const std::string& plugin_id, const std::filesystem::path& folder,
    InstallPermit permit = InstallPermit::kFree);

// Drops the plugin's record among the deactivated plugins, if any.
void forget_deactivated(const PluginSupervisor& supervisor, std::string_view plugin_id);
// Drops the plugin's record of malformed-input diagnostics, so a plugin installed later
// under the id starts with a fresh allowance.
void forget_plugin_diagnostics(const PluginSupervisor& supervisor, std::string_view plugin_id);

}  // namespace korvel::plugins
