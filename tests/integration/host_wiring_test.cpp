// A real plugin process wired to the real neighbours: its requests reach the host's
// handlers (and through them the settings service and the provider hub, whose subscription
// ends with the session), its renders and the runner's statuses reach the plugin event bus,
// and the session reads the current settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/watcher.hpp"
#include "core/plugins/diagnostics.hpp"
#include "core/plugins/host_wiring.hpp"
#include "core/plugins/runner.hpp"
#include "core/plugins/session.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

std::vector<json> log_entries(const fs::path& path, std::string_view message) {
  std::vector<json> out;
  if (!fs::exists(path)) return out;
  auto text = testing::read_file(path);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto lf = text.find('\n', pos);
    auto entry = json::parse(text.substr(pos, lf - pos));
    if (entry["message"] == message) out.push_back(std::move(entry));
    pos = lf + 1;
  }
  return out;
}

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
    return "render " + r->tile_id + " " + r->target + " " + r->html;
  return "removed " + std::get<PluginRemoved>(event).plugin_id;
}

TEST(HostWiring, PluginRequestsReachTheHandlersAndRendersReachTheBus) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "host");
  testing::ScratchDir root;
  base::Runtime rt;
  auto watcher = config::ConfigWatcher::spawn(&rt, root.path());
  ASSERT_TRUE(watcher);
  auto settings = *watcher;
  ASSERT_TRUE(settings->set_plugin_settings("demo", korvel::json::Value(json{{"colour", "red"}})));
  ASSERT_TRUE(settings->update([](config::KorvelConfig& c) { c.language = "de"; }));

  PluginEventBus bus;
  auto rx = bus.subscribe();
  providers::ProviderHub hub(rt);
  auto wiring = make_host_wiring(rt, bus, settings, hub);

  PluginRunContext c;
  c.runtime = &rt;
  c.plugin_dir = root / "plugins" / "demo";
  fs::create_directories(c.plugin_dir);
  c.plugin.manifest.id = "demo";
  c.plugin.manifest.name = "Demo";
  c.plugin.manifest.runtime = PluginRuntime::kExec;
  c.plugin.manifest.command = {std::string(KORVEL_HELPER_DIR) + "/fake_plugin"};
  c.plugin.manifest.tiles = {PluginTileDef{.id = "main"}};
  c.data_root = root.path();
  c.logs_dir = root / "logs";
  c.diagnostics = std::make_shared<DiagnosticsLimiter>(c.logs_dir);
  c.commands = std::make_shared<PluginCommandRegistry>();
  wiring.apply(c);

  auto q = base::make_queue<PluginControl>(kControlCapacity);
  auto runner = base::spawn(
      rt, "runner",
      [c = std::move(c), control = std::make_shared<ControlReceiver>(std::move(q.second))]() mutable
      -> asio::awaitable<void> { co_await supervise_plugin(std::move(c), std::move(*control)); });

  const auto log = root / "logs" / "plugin-demo.log";
  ASSERT_TRUE(testing::eventually([&] { return log_entries(log, "reply").size() == 5; }));
  auto replies = log_entries(log, "reply");
  EXPECT_EQ(replies[0]["fields"], json::parse(R"({"id":"get","jsonrpc":"2.0",
                                                  "result":{"settings":{"colour":"red"}}})"));
  EXPECT_EQ(replies[1]["fields"], json::parse(R"({"id":"set","jsonrpc":"2.0","result":{}})"));
  EXPECT_EQ(replies[2]["fields"]["error"],
            json::parse(R"({"code":-32601,"message":"unknown method \"nope\""})"));
  EXPECT_EQ(replies[3]["fields"]["result"], json::object());
  EXPECT_EQ(replies[4]["fields"]["error"]["message"],
            "provider kind is already subscribed; subscribe once per kind");
  EXPECT_EQ(hub.running_samplers().size(), 1u);
  EXPECT_EQ(settings->current().plugins.at("demo").tree(), json({{"saved", true}}));
  auto started = log_entries(log, "fake plugin started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["fields"]["language"], "de");

  EXPECT_EQ(bus.snapshot(), (std::vector<PluginUiEntry>{{"demo", "main", "tile", "<b>fake</b>"}}));

  ASSERT_TRUE(q.first.try_send(StopPlugin{}));
  ASSERT_TRUE(runner.wait_blocking(15s));
  // The session's subscription ended with it.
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
