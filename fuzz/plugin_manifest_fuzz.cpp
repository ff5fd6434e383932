// A plugin's korvel.json from a folder, a ZIP or the store.
#include "core/plugins/package/manifest.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(plugin_manifest) {
  auto parsed = korvel::plugins::parse_manifest(input, "plugins/fuzz/korvel.json");
  if (!parsed) (void)parsed.error().message();
}
