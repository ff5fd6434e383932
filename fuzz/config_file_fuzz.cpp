// config.json as a user or another program may leave it: the reader either refuses it with a
// positioned message or yields settings that validate or refuse cleanly and, once valid, write
// out and read back unchanged.
#include <cstdlib>

#include "core/config/model.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(config_file) {
  using namespace korvel::config;
  auto config = parse_config(input);
  if (!config) return;
  auto text = serialize_config(*config);
  if (!text) return;
  auto again = parse_config(*text);
  if (!again) std::abort();
  auto twice = serialize_config(*again);
  if (!twice || *twice != *text) std::abort();
}
