// One line a plugin writes to its standard output, as the session classifies it.
#include <string>

#include "core/plugins/session/transport.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(protocol_line) {
  using namespace korvel::plugins;
  auto line = to_valid_utf8(input);
  auto parsed = classify_stdout_line(std::move(line));
  (void)parsed;
}
