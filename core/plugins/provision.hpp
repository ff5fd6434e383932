// The --provision mode: installs the managed Python runtime on a private runtime and answers
// the process's exit status.
#pragma once

#include <filesystem>
#include <optional>

namespace korvel::plugins {

// 0: the runtime is ready; 1: provisioning failed; 2: uv was not found.
int run_provision(const std::filesystem::path& data_root,
                  const std::optional<std::filesystem::path>& uv_override);

}  // namespace korvel::plugins
