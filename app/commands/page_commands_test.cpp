// The page commands as the pages use them: every command the frontend can call has a native
// handler, and show_notice.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/commands/notice.hpp"
#include "app/commands/test_shell.hpp"
#include "app/commands/update_commands.hpp"
#include "app/services/application.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using surfaces::SurfaceKind;

// Not built yet. The pages call these only when the user does something (hovers or clicks a
// tile, opens settings, drops a file, picks a font, follows a link, picks a menu item, or a
// popup or a capture arrives) and show the failure then. Remove a name when its handler lands.
const std::set<std::string> kNotBuiltYet = {};

// Registered by the launch-at-login area, which builds on this folder and is tested with its
// own page (app/autostart/autostart_page_test.cpp).
const std::set<std::string> kRegisteredElsewhere = {
    "get_autostart_status",
    "set_autostart",
};

// Each command name the frontend's sources (tests aside) hand to a call of the bridge, with
// the first file that does.
std::map<std::string, std::string> frontend_commands() {
  static const std::regex call(
      R"((?:invokeCommand|nativeInvoke|overlayCommand|\.invoke)\s*(?:<[^()]*?>)?\(\s*['"`]([A-Za-z0-9_.]+)['"`])");
  const fs::path src = testing::source_dir() / "shell/src";
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string name = entry.path().filename().string();
    bool script = name.ends_with(".ts") || name.ends_with(".tsx");
    if (!entry.is_regular_file() || !script || name.find(".test.") != std::string::npos) continue;
    const std::string text = testing::read_file(entry.path());
    for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m)
      found.emplace((*m)[1].str(), fs::relative(entry.path(), src).string());
  }
  return found;
}

class PageCommandsTest : public surfaces::TestShell {
 protected:
  // The commands the application registers itself, beside the dispatcher's.
  void register_application_commands() {
    services_.updater = std::make_shared<app::UpdaterSettings>();
    app_ = std::make_unique<app::Application>(shell_.get(), rt_, main_, services_,
                                              [](app::ExitRequest) {});
    update::register_update_commands(*app_);
  }
  std::unique_ptr<app::Application> app_;  // the shell is gone before it (TearDown)
};

TEST_F(PageCommandsTest, EveryCommandThePagesCallHasANativeHandler) {
  register_application_commands();
  auto called = frontend_commands();
  // The reading works: commands of the start-up and of a wrapper are among them.
  ASSERT_TRUE(called.contains("get_ui_state") && called.contains("show_notice"))
      << called.size() << " commands found";
  std::vector<std::string> missing;
  for (const auto& [command, file] : called) {
    bool pending = kNotBuiltYet.contains(command) || kRegisteredElsewhere.contains(command);
    if (!shell_->has_command(command) && !pending) missing.push_back(command + " (" + file + ")");
  }
  EXPECT_TRUE(missing.empty()) << "called by the pages without a handler: "
                               << ::testing::PrintToString(missing);
  // The list holds only what is still missing, so a handler that lands shows here.
  for (const auto& command : kNotBuiltYet) {
    EXPECT_TRUE(called.contains(command)) << command << " is listed but no page calls it";
    EXPECT_FALSE(shell_->has_command(command)) << command << " has a handler now: unlist it";
  }
}

// The reverse: a command no page names would be granted to windows that never send it. Some
// names reach the bridge through a helper (a loader, a table of calls), so any quoted name in
// the page sources counts; the browser preview's stand-in answers them all, so it does not.
TEST(PageCommandRows, EveryRowIsNamedBySomePage) {
  const fs::path src = testing::source_dir() / "shell/src";
  std::string pages;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string name = entry.path().filename().string();
    bool script = name.ends_with(".ts") || name.ends_with(".tsx");
    bool preview = fs::relative(entry.path(), src).string().starts_with("preview/");
    if (!entry.is_regular_file() || !script || preview || name.find(".test.") != std::string::npos)
      continue;
    pages += testing::read_file(entry.path());
  }
  // Granted to the settings window, answered, and sent by none of its pages today (only the
  // browser preview answers them). A name leaves the list when a page sends it.
  const std::set<std::string> kSentByNoPage = {"export_theme", "get_theme_export_dir",
                                               "save_custom_theme"};
  for (const auto& row : command_table()) {
    const std::string command(row.name);
    bool named = false;
    for (char quote : {'\'', '"', '`'})
      named = named || pages.find(quote + command + quote) != std::string::npos;
    EXPECT_EQ(named, !kSentByNoPage.contains(command)) << command;
  }
}

TEST_F(PageCommandsTest, ShowNoticeChecksItsKeyAndWaitsForTheNotificationsPage) {
  auto notice = [&](nlohmann::json args) { return show_notice(manager(), *shell_, args); };
  auto buffered = [&] {
    auto n = (*manager().lock())->buffered_notice;
    return n ? nlohmann::json::parse(*n) : nlohmann::json();
  };
  ASSERT_TRUE(surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                     std::nullopt));
  const std::string bad_key = "notice key must be 1-128 ASCII key characters";
  for (const auto& key :
       {std::string(), std::string("two words"), std::string(129, 'k'), std::string("schlüssel")}) {
    auto refused = notice({{"key", key}});
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error().message(), bad_key) << key;
  }
  EXPECT_EQ(shell_->window("notifications"), nullptr) << "a refused notice made the window";

  // The durations: the default, and the bounds.
  struct Case {
    nlohmann::json ttl;
    int shown_ms;
  } cases[] = {{nullptr, 3000}, {10, 250}, {90000, 60000}, {1200, 1200}};
  for (const auto& c : cases) {
    nlohmann::json args = {{"key", "shortcuts.dropFailed"}};
    if (!c.ttl.is_null()) args["ttlMs"] = c.ttl;
    auto shown = notice(args);
    ASSERT_TRUE(shown) << args << ": " << shown.error().message();
    EXPECT_EQ(buffered(), (nlohmann::json{{"key", "shortcuts.dropFailed"}, {"ttlMs", c.shown_ms}}));
  }
  EXPECT_FALSE(notice({{"key", "a.b"}, {"ttlMs", -5}}));
  EXPECT_FALSE(notice({{"ttlMs", 100}}));

  // The window exists, hidden, and the latest notice waits for its page.
  webshell::Window* window = shell_->window("notifications");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->visible());
  ASSERT_TRUE(notice({{"key", "settings.system.runtimeFailedNotice"}}));
  EXPECT_EQ(buffered()["key"], "settings.system.runtimeFailedNotice");
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        return surfaces::page_readiness(manager(), SurfaceKind::kNotifications) ==
               surfaces::PageReadiness::kReady;
      },
      std::chrono::seconds(90)));
  EXPECT_FALSE((*manager().lock())->buffered_notice) << "the ready page was not given the notice";
  // Once the page is ready a notice goes to it at once.
  ASSERT_TRUE(notice({{"key", "shortcuts.dropFailed"}}));
  EXPECT_FALSE((*manager().lock())->buffered_notice);
  EXPECT_FALSE(window->visible());
}

}  // namespace
}  // namespace korvel::commands
