#include "app/tray/tray_menu.hpp"

#include <sys/types.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/services/application.hpp"
#include "core/base/process.hpp"
#include "core/config/watcher.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/providers/hub.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;
using Status = AutostartStatus;

nlohmann::json english() {
  return {{"tray.settings", "Settings"}, {"tray.about", "About korvel"},
          {"tray.tooltip", "korvel"},    {"tray.restart", "Restart"},
          {"tray.quit", "Quit"},         {"settings.system.autostart", "Launch at login"}};
}

TEST(TrayMenu, ListsTheFiveItemsInOrderWithTheCheckItemBetweenSeparators) {
  auto items = tray_menu_items(english(), {.enabled = true, .checked = true});
  ASSERT_TRUE(items) << items.error().message();
  std::vector<std::string> shape;
  for (const auto& item : *items)
    shape.push_back(item.separator ? "---" : item.id + ":" + item.label);
  EXPECT_EQ(shape, (std::vector<std::string>{"tray-settings:Settings", "tray-about:About korvel",
                                             "---", "tray-autostart:Launch at login", "---",
                                             "tray-restart:Restart", "tray-quit:Quit"}));
  EXPECT_TRUE((*items)[3].check);
  EXPECT_TRUE((*items)[3].checked);
}

TEST(TrayMenu, NamesTheFirstMissingLanguageKey) {
  struct Case {
    std::vector<std::string> drop;
    std::string error;
  } cases[] = {
      {{"tray.tooltip"}, "locale is missing tray.tooltip"},
      {{"tray.quit", "tray.about"},
       "locale is missing tray.about"},  // lookup order, not drop order
      {{"settings.system.autostart"}, "locale is missing settings.system.autostart"},
  };
  for (const auto& c : cases) {
    auto locale = english();
    for (const auto& key : c.drop) locale.erase(key);
    auto items = tray_menu_items(locale, {});
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message(), c.error);
  }
  auto empty = tray_menu_items(nlohmann::json::object(), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "locale is missing tray.settings");
}

TEST(TrayMenu, CheckItemFollowsTheAutostartStatus) {
  struct Case {
    Status status;
    CheckState expected;
  } cases[] = {
      {Status::unavailable(), {false, false}},        {Status::ready(true), {true, true}},
      {Status::ready(false), {true, false}},          {Status::failed(true), {true, true}},
      {Status::failed(std::nullopt), {false, false}},  // registration unknown
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_state(c.status), c.expected) << autostart_status_json(c.status);
}

// A tray that records what it was told.
class RecordingTray : public platform::Tray {
 public:
  std::vector<platform::TrayMenuItem> menu;
  std::string tooltip;
  void set_menu(const std::vector<platform::TrayMenuItem>& items) override { menu = items; }
  void set_tooltip(const std::string& text) override { tooltip = text; }
  void set_icon(const std::filesystem::path&) override {}
  std::expected<void, gtk::PlatformError> set_item_checked(const std::string& id,
                                                           bool checked) override {
    for (auto& i : menu)
      if (i.id == id) return (void)(i.checked = checked), std::expected<void, gtk::PlatformError>{};
    return std::unexpected(gtk::PlatformError::failed("no item " + id));
  }
  std::expected<void, gtk::PlatformError> set_item_enabled(const std::string& id,
                                                           bool enabled) override {
    for (auto& i : menu)
      if (i.id == id) return (void)(i.enabled = enabled), std::expected<void, gtk::PlatformError>{};
    return std::unexpected(gtk::PlatformError::failed("no item " + id));
  }
};

struct Harness {
  base::Runtime rt;
  base::ManualMainThread main;
  std::vector<ExitRequest> exits;
  std::mutex m;
  testing::Changes exited;
  Services services;
  Application app{nullptr, rt, main, services, [this](ExitRequest r) {
                    {
                      std::lock_guard lock(m);
                      exits.push_back(r);
                    }
                    exited.notify();
                  }};
  std::size_t exit_count() {
    std::lock_guard lock(m);
    return exits.size();
  }
};

TEST(TrayMenu, AutostartChangedPayloadsUpdateTheCheckItemAndBadOnesAreLogged) {
  RecordingTray tray;
  tray.set_menu(*tray_menu_items(english(), {}));
  on_autostart_changed(tray, R"({"state":"ready","registered":true})");
  EXPECT_TRUE(tray.menu[3].checked);
  EXPECT_TRUE(tray.menu[3].enabled);
  on_autostart_changed(tray, R"({"state":"failed","registered":null})");
  EXPECT_FALSE(tray.menu[3].checked);
  EXPECT_FALSE(tray.menu[3].enabled);

  testing::CaptureLogs logs;
  on_autostart_changed(tray, R"({"state":"sideways"})");
  auto warned = logs.with_message("could not refresh tray autostart; use Settings > System");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "korvel::tray");
}

TEST(TrayMenu, BuildingWithoutAnIconOrTrayHostFailsWithTheReason) {
  Harness h;
  auto make = [](const std::filesystem::path&, platform::TrayHandlers)
      -> std::expected<std::unique_ptr<platform::Tray>, gtk::PlatformError> {
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNoTrayHost));
  };
  auto no_icon = build_tray(h.app, english(), std::nullopt, make);
  ASSERT_FALSE(no_icon);
  EXPECT_EQ(no_icon.error().message(), "the application icon is unavailable for the tray");
  auto no_host = build_tray(h.app, english(), std::filesystem::path("/icon.png"), make);
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().message(), "failed to build the tray icon: no tray host is running");
}

TEST(TrayMenu, ClicksOnTheIconReachTheIconHandler) {
  Harness h;
  platform::TrayHandlers handlers;
  auto make = [&](const std::filesystem::path&, platform::TrayHandlers given)
      -> std::expected<std::unique_ptr<platform::Tray>, gtk::PlatformError> {
    handlers = std::move(given);
    return std::make_unique<RecordingTray>();
  };
  ASSERT_TRUE(build_tray(h.app, english(), std::filesystem::path("/icon.png"), make));
  ASSERT_TRUE(handlers.on_icon);
  testing::CaptureLogs logs;
  constexpr std::string_view kNoBar =
      "cannot show the bar from the tray because window `bar` is missing";
  // Without windows here, each step shows in the log: a click looks for the bar.
  handlers.on_icon(TrayIconEvent::kLeftPress);
  handlers.on_icon(TrayIconEvent::kLeftRelease);
  EXPECT_EQ(logs.with_message(kNoBar).size(), 1u);
  // A double click opens the settings window at its bar group, and the release that ends
  // it does not look for the bar.
  handlers.on_icon(TrayIconEvent::kLeftDoubleClick);
  handlers.on_icon(TrayIconEvent::kLeftRelease);
  handlers.on_icon(TrayIconEvent::kOther);
  ASSERT_TRUE(logs.wait_for_message("failed to open settings from the tray", 10s));
  EXPECT_EQ(logs.with_message("failed to open settings from the tray")[0].field("section"), "bar");
  EXPECT_EQ(logs.with_message(kNoBar).size(), 1u);
}

TEST(TrayMenu, RefusedAutostartToggleLogsAndOpensSettingsAtSystem) {
  Harness h;
  struct Refusing : LoginItems {
    std::expected<LoginState, AutostartError> state() override { return LoginState::kDisabled; }
    std::expected<void, AutostartError> enable() override {
      return std::unexpected(AutostartError::of(AutostartError::Code::kFailed, {}, "refused"));
    }
    std::expected<void, AutostartError> disable() override { return {}; }
  };
  set_autostart_manager_for_testing(h.app, std::make_shared<Refusing>());
  testing::CaptureLogs logs;
  on_tray_menu_event(h.app, "tray-autostart");
  // Without a settings window here, opening it fails and names the group it was asked for.
  ASSERT_TRUE(logs.wait_for_message("failed to open settings from the tray", 10s));
  auto opened = logs.with_message("failed to open settings from the tray");
  EXPECT_EQ(opened[0].field("section"), "system");
  auto failed = logs.with_message(
      "autostart operation failed; retry in Settings > System or check your operating system's "
      "login settings");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), "refused");
}

TEST(TrayMenu, UnknownItemIdsAreIgnored) {
  Harness h;
  testing::CaptureLogs logs;
  on_tray_menu_event(h.app, "tray-quit-now");
  on_tray_menu_event(h.app, "TRAY-QUIT");
  h.main.run_pending();
  EXPECT_EQ(h.exit_count(), 0u);
  EXPECT_TRUE(logs.events().empty());
}

TEST(TrayMenu, QuitStopsEveryPluginBeforeAskingTheLoopToEndWithStatusZero) {
  Harness h;
  testing::ScratchDir root;
  // A plugin that ignores SIGTERM and never answers: only the supervisor's stop ends it.
  nlohmann::json manifest = {{"id", "stuck"},
                             {"name", "Stuck"},
                             {"version", "1.0"},
                             {"protocolVersion", 1},
                             {"runtime", "exec"},
                             {"command", {"/bin/sh", "-c", "trap '' TERM; sleep 600"}},
                             {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
  testing::write_file(root / "plugins/stuck/korvel.json", manifest.dump());
  plugins::SupervisorOptions options;
  auto start = testing::block_on(h.rt, [&]() {
    return plugins::start_plugin_supervisor(h.rt, root.path(), options,
                                            providers::ProviderHub(h.rt));
  });
  ASSERT_TRUE(start) << start.error().message();
  h.services.supervisor = start->supervisor;
  h.services.data_root = root.path();
  h.services.config = start->settings;
  h.services.supervisor_tasks = start->tasks;
  // Polls here and below: a child's start and its group's end announce themselves to no
  // waiter outside korvel's process table.
  ASSERT_TRUE(testing::eventually([] { return !base::live_process_groups().empty(); }, 10s));
  auto groups = base::live_process_groups();

  on_tray_menu_event(h.app, "tray-quit");
  ASSERT_TRUE(h.exited.wait_for([&] { return h.exit_count() == 1; }, 30s));
  EXPECT_EQ(h.exits[0].status, 0);
  EXPECT_FALSE(h.exits[0].restart);
  for (pid_t g : groups) {
    EXPECT_TRUE(testing::eventually([&] { return ::kill(-g, 0) != 0; }, 5s))
        << "group " << g << " outlived the quit";
  }
}

}  // namespace
}  // namespace korvel::app
