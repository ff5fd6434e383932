// The entry point's side of the --provision mode.
#pragma once

#include <filesystem>

namespace korvel::app {

// True when some argument (the program path included) is exactly "--provision".
bool wants_provision(int argc, char** argv);

// Resolves the uv location as a normal start does and runs the provisioning mode; returns
// the process's exit status. Logging must have started.
int provision_mode(const std::filesystem::path& data_root);

}  // namespace korvel::app
