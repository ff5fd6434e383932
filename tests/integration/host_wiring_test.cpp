// A real plugin process wired to the real neighbours: its requests reach the host's
// handlers (and through them the settings service and the provider hub, whose subscription
// ends with the session), its renders and the runner's statuses reach the plugin event bus,
// and the session reads the current settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/watcher.hpp"
#include "core/plugins/host_wiring.hpp"
#include "core/plugins/session/session.hpp"
#include "tests/support/plugin_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

using Json = nlohmann::json;

// One line per event, for comparing the stream's order.
std::string describe(const PluginEvent& event) {
  if (auto* a = std::get_if<PluginAdded>(&event)) {
    std::string text = "added " + a->plugin.plugin_id + " " + a->plugin.name;
    for (const auto& t : a->plugin.tiles) text += " " + t.id;
    return text;
  }
  if (auto* s = std::get_if<PluginStatusChanged>(&event))
    return "status " + std::string(plugin_status_name(s->status));
  if (auto* r = std::get_if<PluginRender>(&event))
    return "render " + r->tile_id + " " + std::string(render_target_name(r->target)) + " " +
           r->html;
  return "removed " + std::get<PluginRemoved>(event).plugin_id;
}

class WiredPlugin : public testing::PluginFixture {};

TEST_F(WiredPlugin, PluginRequestsReachTheHandlersAndRendersReachTheBus) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "host");
  auto watcher = config::ConfigWatcher::spawn(&rt_, root_.path());
  ASSERT_TRUE(watcher);
  auto settings = *watcher;
  ASSERT_TRUE(settings->set_plugin_settings("demo", korvel::json::Value(Json{{"colour", "red"}})));
  ASSERT_TRUE(settings->update([](config::KorvelConfig& c) { c.language = "de"; }));

  PluginEventBus bus;
  auto rx = bus.subscribe();
  providers::ProviderHub hub(rt_);
  auto wiring = make_host_wiring(rt_, bus, settings, hub);

  auto c = run_context(fake_exec_plugin("demo", "Demo"));
  wiring.apply(c);
  auto tx = start(std::move(c));

  ASSERT_TRUE(logs_show([&] { return log_entries("demo", "reply").size() == 5; }));
  auto replies = log_entries("demo", "reply");
  EXPECT_EQ(replies[0]["fields"], Json::parse(R"({"id":"get","jsonrpc":"2.0",
                                                  "result":{"settings":{"colour":"red"}}})"));
  EXPECT_EQ(replies[1]["fields"], Json::parse(R"({"id":"set","jsonrpc":"2.0","result":{}})"));
  EXPECT_EQ(replies[2]["fields"]["error"],
            Json::parse(R"({"code":-32601,"message":"unknown method \"nope\""})"));
  EXPECT_EQ(replies[3]["fields"]["result"], Json::object());
  EXPECT_EQ(replies[4]["fields"]["error"]["message"],
            "provider kind is already subscribed; subscribe once per kind");
  EXPECT_EQ(hub.running_samplers().size(), 1u);
  EXPECT_EQ(settings->current().plugins.at("demo").tree(), Json({{"saved", true}}));
  auto started = log_entries("demo", "fake plugin started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["fields"]["language"], "de");

  EXPECT_EQ(bus.snapshot(),
            (std::vector<PluginUiEntry>{{"demo", "main", RenderTarget::kTile, "<b>fake</b>"}}));

  ASSERT_NO_FATAL_FAILURE(stop(tx));
  // The session's subscription ended with it.
  // Polls: a sampler's end announces itself to no waiter.
  EXPECT_TRUE(testing::eventually([&] { return hub.running_samplers().empty(); }));
  std::vector<std::string> seen;
  while (auto got = rx.try_recv()) {
    ASSERT_TRUE(*got);
    seen.push_back(describe(***got));
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"added demo Demo main", "status starting", "status running",
                                      "render main tile <b>fake</b>", "status stopped"}));
}

}  // namespace
}  // namespace korvel::plugins
