// What tests of a korvel process that serves MCP share: its settings, the line it logs once
// the server listens, and korvel started on a display of its own with the terms accepted.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel::testing {

// The default settings with the MCP server switched as given on `port`.
inline nlohmann::json config_with_mcp(bool enabled, std::uint16_t port) {
  auto config =
      nlohmann::json::parse(read_file(source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = enabled;
  config["mcp"]["port"] = port;
  return config;
}

// Writes `config` as the settings in `home` and accepts the terms there.
inline void write_accepted_home(const std::filesystem::path& home, const nlohmann::json& config) {
  write_file(home / ".korvel/config.json", config.dump(2) + "\n");
  write_file(legal::acceptance_path(home / ".korvel"),
             legal::acceptance_text(legal::terms_version(), 1));
}

inline void write_config_with_mcp(const std::filesystem::path& home, bool enabled,
                                  std::uint16_t port) {
  write_accepted_home(home, config_with_mcp(enabled, port));
}

// What korvel logs once its MCP server listens on `port`.
inline std::string mcp_listening(std::uint16_t port) {
  return "MCP server listening at http://127.0.0.1:" + std::to_string(port) + "/mcp";
}

// korvel on a virtual display of its own, serving MCP on a free port, with the default
// settings (change `config` before `start`) and the terms accepted.
struct McpKorvel {
  VirtualDisplay display;
  ScratchDir home;
  std::uint16_t port = free_port();
  nlohmann::json config = config_with_mcp(true, port);
  std::filesystem::path config_file = home / ".korvel/config.json";
  std::optional<KorvelProcess> process;

  // Writes the settings, starts korvel and waits until its MCP server listens and its bar
  // has booted. Call it under ASSERT_NO_FATAL_FAILURE.
  void start(std::vector<std::string> env = {},
             std::chrono::seconds limit = std::chrono::seconds(60)) {
    write_accepted_home(home.path(), config);
    process.emplace(home.path(), KorvelOptions{.display = &display, .env = std::move(env)});
    ASSERT_TRUE(process->wait_for_log(mcp_listening(port), limit)) << process->log();
    ASSERT_TRUE(process->wait_ready()) << process->log();
  }
  // A korvel the test has not ended gets SIGTERM and must exit.
  ~McpKorvel() {
    if (!process || !process->signal(SIGTERM)) return;
    EXPECT_TRUE(process->wait_exit(std::chrono::seconds(30)).has_value()) << process->log();
  }
};

}  // namespace korvel::testing
