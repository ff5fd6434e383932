// What the tests of the whole korvel on a virtual display share: a scratch home, the display's
// private session bus, the test configuration, Python plugins written into the data root, and
// korvel started there with its terms accepted on the settings page, as a person would.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/shortcuts/pins.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel::testing {

// A Python plugin on the SDK with the one tile "main".
struct PythonPlugin {
  std::string id;
  std::string name;
  std::string_view source;
  bool flyout = false;  // the tile declares a flyout
};

inline void add_python_plugin(const std::filesystem::path& plugins, const PythonPlugin& plugin) {
  const std::filesystem::path dir = plugins / plugin.id;
  write_file(dir / "plugin.py", std::string(plugin.source));
  nlohmann::json tile = {{"id", "main"}, {"name", plugin.name}};
  if (plugin.flyout) tile["hasFlyout"] = true;
  write_file(dir / "korvel.json", nlohmann::json{{"id", plugin.id},
                                                 {"name", plugin.name},
                                                 {"version", "1.0.0"},
                                                 {"protocolVersion", 1},
                                                 {"runtime", "python"},
                                                 {"entry", "plugin.py"},
                                                 {"tiles", nlohmann::json::array({tile})}}
                                      .dump());
}

// A pinned file as config.json holds it, with the id korvel derives from its path.
inline nlohmann::json pinned_file(const std::filesystem::path& file, std::string_view label) {
  return {{"id", shortcuts::pin_id(file.native())},
          {"path", file.native()},
          {"label", label},
          {"separator", false}};
}

class KorvelDesktop : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!korvel_) return;
    EXPECT_TRUE(korvel_->signal(SIGTERM));
    EXPECT_TRUE(korvel_->wait_exit(std::chrono::seconds(30)).has_value()) << korvel_->log();
  }

  // The default configuration with the MCP server off.
  static nlohmann::json test_config() {
    auto config =
        nlohmann::json::parse(read_file(source_dir() / "core/config/testdata/default_config.json"));
    config["mcp"]["enabled"] = false;
    return config;
  }
  void write_config(const nlohmann::json& config) {
    write_file(config_file_, config.dump(2) + "\n");
  }
  std::filesystem::path plugins_dir() const { return home_ / ".korvel/plugins"; }

  // Starts korvel on the display with the bus and `env`, waits until its bar runs and accepts
  // the terms. Call it under ASSERT_NO_FATAL_FAILURE.
  void start_korvel(std::vector<std::string> env) {
    env.insert(env.begin(), bus_.env());
    korvel_.emplace(
        home_.path(),
        KorvelOptions{
            .display = &display_, .env = std::move(env), .uv_standin = false, .binary = binary_});
    ASSERT_TRUE(korvel_->wait_ready()) << korvel_->log() << korvel_->stderr_text();
    auto accepted = press_button(bus_, display_.env(), "Settings", "Accept license and terms",
                                 std::chrono::seconds(60));
    ASSERT_TRUE(accepted.ok) << accepted.tree;
  }

  VirtualDisplay display_;
  ScratchDir home_;
  const SessionBus& bus_ = display_.bus();
  std::filesystem::path config_file_ = home_ / ".korvel/config.json";
  std::optional<KorvelProcess> korvel_;
  std::string binary_;  // another build of korvel to start; empty: the korvel built
};

}  // namespace korvel::testing
