// What the plugin tests with real plugin processes share: a scratch data root and a runtime,
// the run context of a plugin under that root, one runner at a time driven through its
// control queue, and readers of the plugin logs (one JSON entry a line).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/session/session.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::testing {

// The tests' fake plugin program; its first argument or KORVEL_FAKE_MODE picks its behaviour.
std::string fake_plugin_program();

class PluginFixture : public ::testing::Test {
 protected:
  // An exec plugin that runs the fake plugin program, with the one tile "main".
  static plugins::PluginManifest fake_exec_plugin(std::string id, std::string name);

  // The context of `manifest` under the root: its folder plugins/<id> (created), the root's
  // data and logs folders, a diagnostics limiter and the fixture's command registry. Events,
  // settings, host handlers and timings stay at their defaults.
  plugins::PluginRunContext run_context(plugins::PluginManifest manifest);

  // Starts the runner on `context` as runner_; the returned sender is the supervisor's end
  // of its control queue.
  plugins::ControlSender start(plugins::PluginRunContext context);
  // Asks the runner to stop and waits up to 15 s for it to end.
  void stop(plugins::ControlSender& tx);

  std::filesystem::path log_path(const std::string& id) const;
  // Every entry of the plugin's log, in order. A missing file has none; a last line still
  // being written is left for the next read.
  std::vector<nlohmann::json> log_of(const std::string& id) const;
  // The entries whose message is `message`.
  std::vector<nlohmann::json> log_entries(const std::string& id, std::string_view message) const;
  // Whether some entry came from `source` ("log", "stderr", "core") with `message`.
  bool log_has(const std::string& id, std::string_view source, std::string_view message) const;
  // Checks `done` until it holds or `timeout` passes, again after each write to the logs.
  bool logs_show(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  ScratchDir root_;
  base::Runtime rt_;
  std::shared_ptr<plugins::PluginCommandRegistry> commands_ =
      std::make_shared<plugins::PluginCommandRegistry>();
  base::TaskHandle runner_;
};

}  // namespace korvel::testing
