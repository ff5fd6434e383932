#include "app/autostart/autostart.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/services/application.hpp"
#include "core/config/watcher.hpp"
#include "tests/support/testing.hpp"

namespace korvel::app {
namespace {

struct FakeLoginItems : LoginItems {
  bool enabled = false;
  bool refuse = false;
  int enables = 0;
  std::expected<LoginState, std::string> state() override {
    return enabled ? LoginState::kEnabled : LoginState::kDisabled;
  }
  std::expected<void, std::string> enable() override {
    ++enables;
    if (refuse) return std::unexpected(std::string("login items are locked"));
    enabled = true;
    return {};
  }
  std::expected<void, std::string> disable() override {
    enabled = false;
    return {};
  }
};

AutostartStatus start_once(const std::filesystem::path& root,
                           std::shared_ptr<FakeLoginItems> items) {
  base::Runtime rt;
  base::ManualMainThread main;
  Services services;
  Application app(nullptr, rt, main, services, [](ExitRequest) {});
  set_autostart_manager_for_testing(app, items);
  auto config = config::ConfigWatcher::spawn(&rt, root);
  EXPECT_TRUE(config);
  initialize_autostart(app, *config);
  auto state = services.autostart;
  return (*state->lock())->status;
}

TEST(Autostart, FirstStartEnablesLaunchAtLoginAndLaterStartsOnlyRead) {
  testing::ScratchDir root;
  auto items = std::make_shared<FakeLoginItems>();
  EXPECT_EQ(start_once(root.path(), items), AutostartStatus::ready(true));
  EXPECT_EQ(items->enables, 1);
  EXPECT_NE(testing::read_file(root / "config.json").find("\"autostartInitialized\": true"),
            std::string::npos);

  // The user turned it off since: a later start respects that.
  items->enabled = false;
  EXPECT_EQ(start_once(root.path(), items), AutostartStatus::ready(false));
  EXPECT_EQ(items->enables, 1);
}

TEST(Autostart, AFailedFirstEnableIsLoggedReportedAndNotRetried) {
  testing::ScratchDir root;
  auto items = std::make_shared<FakeLoginItems>();
  items->refuse = true;
  testing::CaptureLogs logs;
  EXPECT_EQ(start_once(root.path(), items), AutostartStatus::failed(false));
  auto failed = logs.with_message(
      "autostart operation failed; retry in Settings > System or check your operating system's "
      "login settings");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("operation"), "initialize");
  EXPECT_EQ(failed[0].field("error"), "login items are locked");

  EXPECT_EQ(start_once(root.path(), items), AutostartStatus::ready(false));
  EXPECT_EQ(items->enables, 1);
}

TEST(Autostart, StatusTravelsTaggedByState) {
  for (auto status : {AutostartStatus::unavailable(), AutostartStatus::ready(true),
                      AutostartStatus::failed(std::nullopt), AutostartStatus::failed(false)}) {
    auto text = autostart_status_json(status);
    auto back = parse_autostart_status(nlohmann::json::parse(text));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, status) << text;
  }
  EXPECT_EQ(autostart_status_json(AutostartStatus::failed(std::nullopt)),
            R"({"registered":null,"state":"failed"})");
}

}  // namespace
}  // namespace korvel::app
