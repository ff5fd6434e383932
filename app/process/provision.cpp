#include "app/process/provision.hpp"

#include <cstring>
#include <optional>

#include "app/process/runtime_paths.hpp"
#include "core/base/log.hpp"
#include "core/plugins/provision.hpp"

namespace korvel::app {

bool wants_provision(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--provision") == 0) return true;
  return false;
}

int provision_mode(const std::filesystem::path& data_root) {
  // The package's resource folder is not known in this mode yet; KORVEL_UV and the uv next
  // to the executable still apply.
  std::optional<std::filesystem::path> exe;
  if (auto found = runtime_paths::current_executable()) {
    exe = *found;
  } else {
    log::warn("korvel::runtime_paths",
              "cannot locate korvel's adjacent uv; set KORVEL_UV or install uv on PATH",
              {{"error", found.error().message()}});
  }
  auto uv = runtime_paths::resolve_uv(std::nullopt, exe);
  return plugins::run_provision(data_root, uv);
}

}  // namespace korvel::app
