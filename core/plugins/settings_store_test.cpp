/*
 * Sends settings requests through the host's request handler to a store backed by a real watcher
 * on a scratch directory. It checks the reply text, the saved file and the change broadcast
 * together.
 */
#include "core/plugins/settings_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/config/watcher.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

using Json = nlohmann::json;
namespace asio = boost::asio;

// Answers one request line of plugin "demo" as its session would and returns the replies.
std::vector<std::string> answer(base::Runtime& rt, const PluginHostContext& context,
                                const std::string& line) {
  auto queue = base::make_queue<std::string>(64);
  SubscriptionTable subscriptions;
  const Json m = Json::parse(line);
  // A request without params is passed on as JSON null, not as an empty object.
  const Json params = m.contains("params") ? m["params"] : Json();
  const std::string method = m["method"].get<std::string>();
  // Blocks until the handler has finished, so the locals captured by reference outlive it and the
  // replies it queued can be drained without waiting.
  testing::block_on(rt, [&]() -> asio::awaitable<void> {
    co_await handle_request(context, m["id"], method, params, queue.first, subscriptions);
  });
  std::vector<std::string> out;
  while (auto text = queue.second.try_recv()) out.push_back(*text);
  return out;
}

TEST(HostHandlers, SettingsGoThroughTheSettingsService) {
  base::Runtime rt;
  testing::ScratchDir root;
  auto watcher = config::ConfigWatcher::spawn(&rt, root.path());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message();
  // Subscribed before the first write, so its broadcast cannot be missed.
  auto changes = (*watcher)->subscribe();
  const PluginHostContext context{.plugin_id = "demo",
                                  .settings = config_settings_store(*watcher),
                                  .providers = providers::ProviderHub(rt),
                                  .runtime = &rt};
  auto set =
      R"({"jsonrpc":"2.0","id":1,"method":"settings.set","params":{"settings":{"unit":"c"}}})";
  EXPECT_EQ(answer(rt, context, set),
            std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"});
  // Read straight after the reply: a successful answer means that the block is already on disk.
  auto saved = Json::parse(testing::read_file(root / "config.json"));
  EXPECT_EQ(saved["plugins"]["demo"], (Json{{"unit", "c"}}));
  EXPECT_TRUE(changes.try_recv().has_value());
  // Saving the same block again changes nothing and announces nothing.
  answer(rt, context, set);
  // The receive above took the first change, so anything found here would come from the second,
  // equal write.
  EXPECT_FALSE(changes.try_recv().has_value());
  EXPECT_EQ(
      answer(rt, context, R"({"jsonrpc":"2.0","id":2,"method":"settings.get"})"),
      std::vector<std::string>{R"({"id":2,"jsonrpc":"2.0","result":{"settings":{"unit":"c"}}})"});
}

}  // namespace
}  // namespace korvel::plugins
