// The tests' fake plugin program, which the plugin benchmarks run as their plugins; empty
// when the build has none (the benchmark then reports that it was skipped).
#pragma once

#include <string>

namespace korvel::bench {

inline std::string fake_plugin() {
#ifdef KORVEL_FAKE_PLUGIN
  return KORVEL_FAKE_PLUGIN;
#else
  return {};
#endif
}

}  // namespace korvel::bench
