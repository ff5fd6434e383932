// Clean-up of what removed plugins leave behind: their data folders under data/ and their
// log files under logs/, once the code folder under plugins/ is gone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel::plugins {

// Whether <root>/plugins/<id> is a folder (following links).
bool plugin_folder_exists(const std::filesystem::path& data_root, const std::string& id);

// Deletes the leftovers of every removed plugin, or of `only` alone, and returns the ids
// that lost something, in byte order. Never fails: each failed deletion is logged and the
// rest goes on. Nothing is deleted while a store recovery is pending (unless the pending
// journal is the caller's own: the roll-back of a failed first install), or when the plugins
// folder itself cannot be listed (every plugin would look removed).
std::vector<std::string> remove_plugin_leftovers(const std::filesystem::path& data_root,
                                                 const std::optional<std::string>& only = {},
                                                 bool journal_is_callers = false);

}  // namespace korvel::plugins
