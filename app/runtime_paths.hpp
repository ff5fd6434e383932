// Where korvel keeps its state: the data root "<home>/.korvel".
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace korvel::app::runtime_paths {

// The user's home folder: HOME when set and not empty, otherwise the user database entry.
[[nodiscard]] std::expected<std::filesystem::path, std::string> home_dir();

// "<home>/.korvel"; nothing is created. Fails with "could not determine home directory".
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_root();

}  // namespace korvel::app::runtime_paths
