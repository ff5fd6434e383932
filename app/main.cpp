// korvel's entry point. For now it finds the data root, starts the application log and
// records that it ran; the desktop start-up grows from here.
#include <cstdio>
#include <string>

#include "app/runtime_paths.hpp"
#include "core/base/log.hpp"
#include "core/logging/logging.hpp"

namespace {

// A fatal start-up error: "Error: " and the context, then its causes, on standard error.
int fail(const std::string& context, const std::string& cause = {}) {
  std::fprintf(stderr, "Error: %s\n", context.c_str());
  if (!cause.empty()) std::fprintf(stderr, "\nCaused by:\n    %s\n", cause.c_str());
  return 1;
}

}  // namespace

int main(int, char**) {
  auto root = korvel::app::runtime_paths::data_root();
  if (!root) return fail(root.error());

  auto guard = korvel::logging::init(*root);
  if (!guard) return fail("failed to initialise logging", guard.error().message());

  korvel::log::info("korvel", "korvel started",
                    {{"version", KORVEL_VERSION}, {"data_root", *root}});
  return 0;
}
