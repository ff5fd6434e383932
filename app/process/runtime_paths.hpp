// Where korvel keeps its state: the data root "<home>/.korvel".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/process/error.hpp"

namespace korvel::app::runtime_paths {

// The user's home folder: HOME when set and not empty, otherwise the user database entry.
[[nodiscard]] std::expected<std::filesystem::path, ProcessError> home_dir();

// "<home>/.korvel"; nothing is created. Fails with "could not determine home directory".
[[nodiscard]] std::expected<std::filesystem::path, ProcessError> data_root();

// The uv program for the plugin runtime: KORVEL_UV when set and not empty (unchanged),
// else the first regular file among <resources>/tools/uv and uv next to the executable;
// nullopt when none qualifies (the runtime then looks on PATH).
std::optional<std::filesystem::path> resolve_uv(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable);

// Whether `executable` runs from a build tree: its package's `resources` folder stands beside
// it, where start-up looks first (an installed korvel keeps it in ../share/<package>).
bool in_build_tree(const std::filesystem::path& executable);

// The running executable's path (/proc/self/exe), or the error text.
[[nodiscard]] std::expected<std::filesystem::path, ProcessError> current_executable();

}  // namespace korvel::app::runtime_paths
