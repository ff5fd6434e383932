// The system base plugin's own markup builders, run by Python with the SDK from the source
// tree, for tests that show its tiles on a bar page without starting the plugin.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/testing.hpp"

namespace korvel::testing {

// `expression` is a Python expression over the plugin module `p`; its value comes back as
// JSON, or a discarded value when Python failed.
inline nlohmann::json system_plugin_markup(const std::string& expression) {
  const auto src = source_dir() / "resources";
  const std::string script = "import json, sys; sys.path[:0] = ['" + (src / "sdk/python").string() +
                             "', '" + (src / "plugins/system").string() +
                             "']; import plugin as p; print(json.dumps(" + expression + "))";
  const std::string command = "python3 -c \"" + script + "\"";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return nlohmann::json::parse(out, nullptr, false);
}

}  // namespace korvel::testing
