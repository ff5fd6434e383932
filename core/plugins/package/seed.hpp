// Seeding of the base plugins: at every start, the plugins that ship in the package's
// resource folder `plugins` are copied into the user's plugins folder, without ever
// overwriting a copy the user edited or bringing back one the user deleted. The state that
// tells these cases apart lives in <root>/cache/seed.json.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace korvel::plugins {

struct SeedEntry {
  std::optional<std::uint64_t> seeded;            // fingerprint last installed or found equal
  std::optional<std::uint64_t> update_available;  // a newer shipped version not installed
  friend bool operator==(const SeedEntry&, const SeedEntry&) = default;
};

// Plugin id → entry, ordered by the bytes of the id.
using SeedState = std::map<std::string, SeedEntry>;

// Reads <root>/cache/seed.json. Never fails: a missing or unreadable file is an empty state;
// one that is not an object of entries is an empty state and a warning.
SeedState load_seed_state(const std::filesystem::path& data_root);
// The file's text: ids in byte order, "seeded" then "updateAvailable" when present,
// two-space indentation, one final newline.
std::string serialize_seed_state(const SeedState& state);
// Writes the file atomically; a failure is logged as a warning, nothing is returned.
void save_seed_state(const std::filesystem::path& data_root, const SeedState& state);

// SipHash-1-3 (zero keys) over every file of the tree in byte order of the relative path:
// path (components joined by "/"), 0xFF, length (u64 little-endian), contents. Links to
// folders are not walked; a link counts as a file and is read through. Names that are
// `__pycache__` or begin with "." are skipped at every level.
[[nodiscard]] std::expected<std::uint64_t, base::IoError> fingerprint_tree(
    const std::filesystem::path& folder);

// Copies the tree (contents and permission bits), skipping the same names as the
// fingerprint; links are read through. Stops at the first error.
[[nodiscard]] std::expected<void, base::IoError> copy_plugin_tree(
    const std::filesystem::path& source, const std::filesystem::path& target);

// The seeding pass. Installs, updates or keeps each base plugin by the decision table of
// the seed state and writes the state when it changed. An I/O error ends the pass at once,
// without saving, and is returned; the caller logs it. An update is copied into a staging
// folder first and swapped in by renames, so a failed copy keeps the old copy.
[[nodiscard]] std::expected<void, base::IoError> seed_base_plugins(
    const std::filesystem::path& data_root, const std::filesystem::path& resource_plugins);

// The start-up's side, given the package's resource folder (none when it was not found,
// `resolve_error` saying why): seeds from its `plugins` folder, whose absence the pass
// reports itself; logs the pass's failure as the ERROR "failed to seed bundled plugins;
// user-installed plugins will still load" and returns the base plugin ids (the plugin
// folder's sub-folders) for the store.
std::vector<std::string> run_seeding(const std::filesystem::path& data_root,
                                     const std::optional<std::filesystem::path>& resources,
                                     const std::string& resolve_error = {});

}  // namespace korvel::plugins
