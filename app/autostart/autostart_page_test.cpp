// Launch at login set and read from a real settings page through the page commands.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/autostart/autostart.hpp"
#include "app/commands/autostart_commands.hpp"
#include "app/commands/test_shell.hpp"
#include "app/services/application.hpp"
#include "app/webshell/page_eval.hpp"

namespace korvel::app {
namespace {

using Json = nlohmann::json;
// Upper limit on waiting for the page to load, so a page that never gets ready fails the test
// instead of hanging it.
constexpr auto kAutostartPageDeadline = std::chrono::seconds(30);

class AutostartPage : public surfaces::TestShell {
 protected:
  // Waits for the settings page to report ready, then runs the call inside it and awaits the
  // promise. The text is pasted into the script as it stands, so it must be valid JavaScript, with
  // the command name in its own quotes. A failed evaluation fails the test but returns a null
  // Json, so the caller's comparison still runs.
  Json invoke(const std::string& call) {
    auto settings_ready = [&] {
      return surfaces::page_readiness(manager(), surfaces::SurfaceKind::kSettings) ==
             surfaces::PageReadiness::kReady;
    };
    EXPECT_TRUE(gtk::spin_until(settings_ready, kAutostartPageDeadline));
    auto r =
        webshell::eval_in_page(shell_->window("settings")->web_view(),
                               "return await window.__KORVEL_INTERNALS__.invoke(" + call + ");");
    EXPECT_TRUE(r) << r.error();
    return r.value_or(Json());
  }
};

TEST_F(AutostartPage, SetFromThePageWritesAndConfirmsTheEntryAndTheStatusReadsIt) {
  testing::ScratchDir config_home;
  const auto entry = config_home / "autostart" / "korvel.desktop";
  Application app(shell_.get(), rt_, main_, services_, [](ExitRequest) {});
  // Must come before initialize_autostart, so that start-up already works on the entry in the
  // scratch folder.
  set_autostart_manager_for_testing(app, make_xdg_login_items(config_home.path(), "/opt/k/korvel"));
  initialize_autostart(app, services_.config);
  commands::register_autostart_commands(app);
  ASSERT_TRUE(surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                     std::nullopt));
  // invoke waits for this page, so the window has to be open first.
  ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "system"));

  // Switching off first means that the entry found after the next call was written by that call
  // and not left by start-up.
  EXPECT_EQ(invoke("'set_autostart', {enabled: false}"),
            Json::parse(R"({"registered":false,"state":"ready"})"));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(invoke("'set_autostart', {enabled: true}"),
            Json::parse(R"({"registered":true,"state":"ready"})"));
  EXPECT_NE(testing::read_file(entry).find("Exec=\"/opt/k/korvel\""), std::string::npos);
  EXPECT_EQ(invoke("'get_autostart_status'"),
            Json::parse(R"({"registered":true,"state":"ready"})"));

  // A bad argument is refused with its text and changes nothing.
  auto refused = webshell::eval_in_page(
      shell_->window("settings")->web_view(),
      "try { await window.__KORVEL_INTERNALS__.invoke('set_autostart', {enabled: 'no'}); "
      "return 'accepted'; } catch (e) { return String(e.message ?? e); }");
  ASSERT_TRUE(refused) << refused.error();
  // The script catches the rejection itself, so the evaluation succeeds and carries the message;
  // the text "accepted" would fail this search.
  EXPECT_NE(refused->get<std::string>().find("expected a boolean"), std::string::npos) << *refused;
  EXPECT_TRUE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace korvel::app
