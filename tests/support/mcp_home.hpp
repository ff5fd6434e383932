// The settings a test gives a korvel process that serves MCP.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "tests/support/testing.hpp"

namespace korvel::testing {

// Writes the default settings into `home` with the MCP server switched as given on `port`,
// and the terms accepted.
inline void write_config_with_mcp(const std::filesystem::path& home, bool enabled,
                                  std::uint16_t port) {
  auto config = nlohmann::json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = enabled;
  config["mcp"]["port"] = port;
  testing::write_file(home / ".korvel/config.json", config.dump(2) + "\n");
  testing::write_file(legal::acceptance_path(home / ".korvel"),
                      legal::acceptance_text(legal::terms_version(), 1));
}

}  // namespace korvel::testing
