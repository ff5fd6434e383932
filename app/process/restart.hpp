// Starting korvel afresh: the tray's restart and an installed update both replace the running
// process with the korvel at the install path, with the same arguments and environment.
#pragma once

#include <filesystem>
#include <string>

namespace korvel::app {

// Replaces this process with `executable`, passing `argv` (null-terminated, argv[0]
// included) and this process's environment. Returns only when that fails, with the system's
// text.
[[nodiscard]] std::string reexec_korvel(const std::filesystem::path& executable, char* const* argv);

}  // namespace korvel::app
