// A tool-call fixture with a running supervisor: a scratch data root whose plugins are real
// processes (the tests' fake exec plugin), the catalogue's router, and `call`, which runs one
// tool through the frame as the dispatch would. For the plugin tools' tests.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/mcp/catalog.hpp"
#include "core/mcp/plugin_reload.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/plugin_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::mcp::testing {

using namespace std::chrono_literals;

// An exec manifest running the fake plugin (which renders its tile "main" once started).
inline nlohmann::json fake_manifest(const std::string& id,
                                    const std::vector<std::string>& tiles = {"main"},
                                    const std::string& mode = "") {
  nlohmann::json command = nlohmann::json::array({korvel::testing::fake_plugin_program()});
  if (!mode.empty()) command.push_back(mode);
  nlohmann::json declared = nlohmann::json::array();
  for (const auto& t : tiles) declared.push_back({{"id", t}, {"name", t}});
  return {{"id", id},          {"name", "Fake " + id}, {"version", "1.0"}, {"protocolVersion", 1},
          {"runtime", "exec"}, {"command", command},   {"tiles", declared}};
}

struct LiveTools {
  base::Runtime rt;
  korvel::testing::ScratchDir root;
  std::optional<McpServer> server;

  // Shorter waits than the tools' own, so a tile that never renders costs a fraction of a
  // second; a start still settles on its event, whatever these say.
  explicit LiveTools(plugin_reload::ReloadTimings timings = short_timings()) {
    plugin_reload::set_tool_timings_for_testing(timings);
  }
  ~LiveTools() {
    if (server)
      korvel::testing::block_on(
          rt, [&] { return plugins::shutdown_supervisor(server->supervisor); }, 60s);
    plugin_reload::set_tool_timings_for_testing({});
  }
  static plugin_reload::ReloadTimings short_timings() {
    plugin_reload::ReloadTimings t;
    t.status_wait = 15s;
    t.render_wait = 300ms;
    t.render_poll = 10ms;
    t.check_wait = 50ms;  // no bar here: nothing confirms a check
    return t;
  }

  void start() {
    plugins::SupervisorTimings timings;
    timings.folder_quiet = 100ms;
    timings.runtime.backoff_unit = 20ms;
    timings.runtime.exit_wait = 300ms;
    timings.runtime.term_wait = 200ms;
    providers::ProviderHub hub(rt);
    auto started = korvel::testing::block_on(rt, [&] {
      return plugins::start_plugin_supervisor(rt, root.path(), plugins::SupervisorOptions{}, hub,
                                              timings);
    });
    ASSERT_TRUE(started) << started.error().message();
    auto [capture, unused] = base::make_queue<capture::CaptureRequest>(1);
    server = McpServer{root.path(),
                       started->settings,
                       hub,
                       started->supervisor,
                       started->tasks,
                       nullptr,
                       std::move(capture),
                       nullptr,
                       std::make_shared<const ToolRouter>(catalogue_tools()),
                       std::make_shared<const PromptRouter>(catalogue_prompts())};
  }
  // Stops the plugin-folder watcher, as when watching plugins/ failed at start-up.
  void stop_folder_watcher() { server->supervisor.state().watcher.lock_ignoring_poison()->reset(); }

  std::expected<nlohmann::json, McpError> call(const std::string& tool, nlohmann::json arguments) {
    const ToolRoute* route = server->tools->find(tool);
    EXPECT_TRUE(route) << tool;
    if (!route) return std::unexpected(McpError{0, "no route"});
    CallContext ctx{&*server, &rt, json::Value(arguments)};
    auto answer = korvel::testing::block_on(
        rt, [&]() { return route->handler(ctx); }, 60s);
    if (!answer) return std::unexpected(answer.error());
    nlohmann::json structured =
        answer->structured_content ? answer->structured_content->tree() : nlohmann::json();
    EXPECT_EQ(nlohmann::json::parse(answer->content.tree().at(0).at("text").get<std::string>()),
              structured);
    return structured;
  }
  std::string error_of(const std::string& tool, nlohmann::json arguments) {
    auto answer = call(tool, std::move(arguments));
    return answer ? "no error: " + answer->dump() : answer.error().message;
  }

  std::optional<plugins::PluginSnapshot> snapshot_of(std::string_view id) {
    for (auto& s : plugins::snapshot_plugins(server->supervisor))
      if (s.id == id) return s;
    return std::nullopt;
  }
  // Polls: a plugin snapshot takes its status from a tracker whose update announces nothing.
  bool reaches(std::string_view id, plugins::PluginStatus status) {
    return korvel::testing::eventually([&] {
      auto s = snapshot_of(id);
      return s && s->status == status;
    });
  }
  // Writes a plugin folder before or after the start, without the tools.
  void put_plugin(const std::string& id, const nlohmann::json& manifest) {
    korvel::testing::write_file(root / "plugins" / id / "korvel.json", manifest.dump());
  }
};

}  // namespace korvel::mcp::testing
