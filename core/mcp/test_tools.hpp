// A tool-call fixture for the tool bodies' tests: a scratch data root with its settings
// service, a supervisor state holding the store locks, the catalogue's router, and `call`,
// which runs one tool through the frame as the dispatch would.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/mcp/catalog.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::mcp::testing {

struct ToolFixture {
  base::Runtime rt;
  korvel::testing::ScratchDir root;
  McpServer server = make_server();

  McpServer make_server() {
    auto config = config::ConfigWatcher::spawn(&rt, root.path());
    EXPECT_TRUE(config) << (config ? "" : config.error().message());
    providers::ProviderHub hub(rt);
    auto state = std::make_shared<plugins::SupervisorState>(rt, root.path(), hub);
    // The folders and settings a real supervisor has, so folder plugins count as installed.
    state->plugins_dir = root / "plugins";
    state->logs_dir = root / "logs";
    if (config) state->settings = *config;
    auto [capture, unused] = base::make_queue<capture::CaptureRequest>(1);
    return McpServer{root.path(),
                     config ? *config : nullptr,
                     hub,
                     plugins::PluginSupervisor(state, nullptr),
                     nullptr,
                     nullptr,
                     std::move(capture),
                     nullptr,
                     std::make_shared<const ToolRouter>(catalogue_tools()),
                     std::make_shared<const PromptRouter>(catalogue_prompts())};
  }

  // The tool's answer: the structured content of a result, or the error.
  std::expected<nlohmann::json, McpError> call(const std::string& tool,
                                               std::optional<nlohmann::json> arguments = {}) {
    const ToolRoute* route = server.tools->find(tool);
    EXPECT_TRUE(route) << tool;
    if (!route) return std::unexpected(McpError{0, "no route"});
    CallContext ctx{&server, &rt, std::nullopt};
    if (arguments) ctx.arguments = json::Value(*arguments);
    auto answer = korvel::testing::block_on(rt, [&]() { return route->handler(ctx); });
    if (!answer) return std::unexpected(answer.error());
    nlohmann::json structured =
        answer->structured_content ? answer->structured_content->tree() : nlohmann::json();
    // The one text item always says the same as the structured content.
    EXPECT_EQ(nlohmann::json::parse(answer->content.tree().at(0).at("text").get<std::string>()),
              structured);
    return structured;
  }
  // The message of an `AckResult`, or the error's message.
  std::string message(const std::string& tool, nlohmann::json arguments) {
    auto answer = call(tool, std::move(arguments));
    if (!answer) return answer.error().message;
    return answer->at("message").get<std::string>();
  }
  void set_setting(auto change) {
    auto done = server.config->update([&](config::KorvelConfig& c) { change(c); });
    ASSERT_TRUE(done);
  }
};

}  // namespace korvel::mcp::testing
