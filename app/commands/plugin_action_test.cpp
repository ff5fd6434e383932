// remove_plugin with the real plugin supervisor running an exec plugin and a store client
// that tells its subscribers about removals.
#include "app/commands/plugin_action.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/services/services.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/catalog_key.hpp"
#include "core/store/client.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RemovePlugin : public ::testing::Test {
 protected:
  RemovePlugin() {
    fs::create_directories(root_ / "plugins" / "clock");
    json manifest = {{"id", "clock"},
                     {"name", "Clock"},
                     {"version", "1.0.0"},
                     {"protocolVersion", 1},
                     {"runtime", "exec"},
                     {"command", {KORVEL_FAKE_PLUGIN}},
                     {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
    testing::write_file(root_ / "plugins" / "clock" / "korvel.json", manifest.dump());
    auto started = testing::block_on(rt_, [&] {
      return plugins::start_plugin_supervisor(rt_, root_.path(), {}, providers::ProviderHub(rt_));
    });
    EXPECT_TRUE(started);
    services_.supervisor.emplace(started->supervisor);
    services_.config = started->settings;
    services_.store = *store::StoreClient::open(
        root_.path(), services_.config, nullptr,
        {.endpoint = "https://store.test/",
         .app_version = "1.5.0",
         .catalog_key = *store::decode_catalog_key(store::kEmbeddedCatalogKey),
         .locks = started->supervisor.store_locks()});
  }
  ~RemovePlugin() override {
    testing::block_on(
        rt_, [&] { return plugins::shutdown_supervisor(*services_.supervisor); },
        std::chrono::seconds(60));
  }
  webshell::CommandResult remove(json args) {
    return testing::block_on(rt_, [&] { return remove_plugin(services_, args); });
  }

  base::Runtime rt_;
  testing::ScratchDir root_;
  app::Services services_;
};

TEST_F(RemovePlugin, DeletesThePluginAndTellsTheStoreViews) {
  auto changes = services_.store->subscribe();
  auto done = remove({{"pluginId", "clock"}});
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(*done));
  EXPECT_TRUE(std::get<nlohmann::ordered_json>(*done).is_null());
  EXPECT_FALSE(fs::exists(root_ / "plugins" / "clock"));
  auto change = changes.try_recv();
  ASSERT_TRUE(change && *change);
  EXPECT_EQ((*change)->reason, store::StoreChangeReason::kRemove);
  EXPECT_EQ((*change)->catalog_state, store::CatalogState::kUnavailable);
}

TEST_F(RemovePlugin, ARefusalAnswersItsReasonAndChangesNothingMore) {
  auto changes = services_.store->subscribe();
  const std::pair<json, std::string> refused[] = {
      {json::object(),
       "invalid args `pluginId` for command `remove_plugin`: command remove_plugin missing "
       "required key pluginId"},
      {{{"pluginId", 3}},
       "invalid args `pluginId` for command `remove_plugin`: invalid type: integer `3`, expected "
       "a string"},
      {{{"pluginId", "Clock"}}, "plugin id \"Clock\" must be non-empty and contain only [a-z0-9-]"},
  };
  for (const auto& [args, text] : refused) {
    auto got = remove(args);
    ASSERT_FALSE(got) << args;
    EXPECT_EQ(got.error(), text) << args;
  }
  auto unknown = remove({{"pluginId", "nope"}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("no plugin \"nope\"")) << unknown.error();

  // An interrupted store install waits for its recovery: nothing may be deleted meanwhile.
  testing::write_file(root_ / "store" / "transaction.json", "{broken");
  auto pending = remove({{"pluginId", "clock"}});
  ASSERT_FALSE(pending);
  EXPECT_NE(pending.error().find("transaction.json"), std::string::npos) << pending.error();
  EXPECT_TRUE(fs::exists(root_ / "plugins" / "clock" / "korvel.json"));
  auto change = changes.try_recv();
  EXPECT_FALSE(change && *change);
}

}  // namespace
}  // namespace korvel::commands
