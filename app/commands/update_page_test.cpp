// Application updates as the user meets them: the bar's update coordinator, the About page of
// the settings window and the update card of the notifications window, on real web views,
// against packages served by the test HTTPS server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <nlohmann/json.hpp>

#include "app/commands/test_shell.hpp"
#include "app/commands/update_commands.hpp"
#include "app/services/application.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/store_fixture.hpp"

namespace korvel::commands::update {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using surfaces::SurfaceKind;
constexpr auto kUpdatePageDeadline = std::chrono::seconds(30);

// Joins a local HTTPS server, a signing key, a scratch install directory and the update commands.
// A test calls offer_release, open_about_page and check_from_about_page in that order, since the
// check needs the routes served and the settings page listening.
class UpdatePage : public surfaces::TestShell {
 protected:
  // The server starts first because the update context takes its CA file and address from it.
  // connect_to leads the host updates.test to that server, and the CA file lets its certificate be
  // accepted.
  void SetUp() override {
    TestShell::SetUp();
    server_.emplace(server_dir_.path(), std::vector<std::string>{"updates.test"});
    services_.updater = std::make_shared<app::UpdaterSettings>(app::UpdaterSettings{
        .endpoints = {"https://updates.test/latest.json"}, .pubkey = signer_.public_key()});
    app_ = std::make_unique<app::Application>(
        shell_.get(), rt_, main_, services_,
        [this](app::ExitRequest request) { exits_.push_back(request); });
    // With 1.5.0 as the current version, the offered 1.6.0 counts as newer. The executable path
    // sends the install into the scratch directory instead of the place of the running test
    // binary.
    register_update_commands(*app_, [this](UpdateContext& context) {
      context.current_version = "1.5.0";
      context.ca_file = server_->ca_file();
      context.connect_to = {server_->connect_to("updates.test")};
      context.executable = [this]() -> std::expected<fs::path, app::ProcessError> {
        return install_ / "korvel";
      };
    });
    testing::write_file(install_ / "korvel", "#!/bin/sh\n");
    fs::create_directories(install_ / "resources");
  }
  // The supervisor exists only in a test that started a plugin. It is shut down before the base
  // class tears down the shell, with a minute to finish.
  void TearDown() override {
    if (supervisor_)
      testing::block_on(
          rt_, [&] { return plugins::shutdown_supervisor(*supervisor_); },
          std::chrono::seconds(60));
    TestShell::TearDown();
  }

  // A package of about 2 MiB made by the tar program, offered as 1.6.0; `tamper` changes its
  // bytes after signing.
  void offer_release(bool tamper) {
    const fs::path content = scratch_ / "content";
    // The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the
    // archive stays near 2 << 20 = 2,097,152 bytes and the download is long enough to report
    // progress several times.
    std::mt19937 random(3);
    std::string noise(2 << 20, '\0');
    for (auto& b : noise) b = static_cast<char>(random());
    testing::write_file(content / "korvel", "#!/bin/sh\necho new\n");
    fs::permissions(content / "korvel", fs::perms::owner_all);
    testing::write_file(content / "resources" / "noise.bin", noise);
    const fs::path archive = scratch_ / "korvel.tar.gz";
    // With -C the archive holds the names korvel and resources relative to the content directory,
    // without the scratch path. A non-zero exit status, such as from a missing tar, ends the
    // helper here.
    ASSERT_EQ(std::system(("tar czf '" + archive.string() + "' -C '" + content.string() +
                           "' korvel resources")
                              .c_str()),
              0);
    std::string package = testing::read_file(archive);
    // The signature covers the package as tar made it, so this must come before the tampering.
    // Signing afterwards would make the changed package valid.
    const std::string signature =
        signer_.sign(package, testing::SignatureForm::kPrehashed, "korvel 1.6.0 linux-x86_64");
    // Flips one bit in the middle byte. The length stays the same, so only the content differs
    // from what was signed.
    if (tamper) package[package.size() / 2] ^= 0x20;
    Json manifest = {{"version", "1.6.0"},
                     {"notes", "Faster tiles"},
                     {"pub_date", "2026-03-01T10:00:00Z"},
                     {"url", "https://updates.test/korvel.tar.gz"},
                     {"signature", signature}};
    server_->route("/latest.json",
                   testing::HttpsReply::text(200, "application/json", manifest.dump()));
    server_->route("/korvel.tar.gz", testing::HttpsReply::text(200, "application/gzip", package));
  }

  // The bar (which owns the update state) and the settings window at the About page, each
  // recording the update states the bar mirrors to it.
  void open_about_page() {
    ASSERT_TRUE(surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                       std::nullopt));
    ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kBar));
    ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "system/about"));
    ASSERT_TRUE(ready(SurfaceKind::kBar) && ready(SurfaceKind::kSettings));
    ASSERT_TRUE(page_shows("settings", "Check now"));
    // Listening starts before any click, so the first state of the update is not missed.
    record_mirrored_states("settings");
  }
  bool ready(SurfaceKind kind) {
    return gtk::spin_until(
        [&] {
          return surfaces::page_readiness(manager(), kind) == surfaces::PageReadiness::kReady;
        },
        kUpdatePageDeadline);
  }
  // Collects the state of each event named after the window's label, for example
  // app-update-settings. The script awaits listen, so the listener is registered when the call
  // returns. A second call for the same page would empty the list and add another listener.
  void record_mirrored_states(const std::string& label) {
    auto recorded = webshell::eval_in_page(shell_->window(label)->web_view(), R"(
        window.__updateStates = [];
        await window.__KORVEL_INTERNALS__.listen('app-update-)" + label + R"(',
            (m) => window.__updateStates.push(m.payload.updateStatus.state));
        return true;)");
    ASSERT_TRUE(recorded) << recorded.error();
  }
  std::vector<std::string> mirrored_states(const std::string& label) {
    auto states =
        webshell::eval_in_page(shell_->window(label)->web_view(), "return window.__updateStates;");
    return states ? states->get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  // Json::dump turns the selector into a quoted and escaped JavaScript string. A missing element
  // and a failed script both give an empty string, so callers can poll while the page is still
  // rendering.
  std::string text_of(const std::string& label, const std::string& selector) {
    auto text = webshell::eval_in_page(
        shell_->window(label)->web_view(),
        "return document.querySelector(" + Json(selector).dump() + ")?.textContent ?? '';");
    return text ? text->get<std::string>() : "";
  }
  bool page_shows(const std::string& label, const std::string& text) {
    return gtk::spin_until([&] { return text_of(label, "body").find(text) != std::string::npos; },
                           kUpdatePageDeadline);
  }
  // Clicks the first button whose text equals `text` exactly. The optional call keeps the script
  // from throwing without a match, and the returned flag turns that case into a test failure.
  void click(const std::string& label, const std::string& text) {
    auto clicked =
        webshell::eval_in_page(shell_->window(label)->web_view(),
                               "const b = [...document.querySelectorAll('button')]"
                               ".find((b) => b.textContent === " +
                                   Json(text).dump() + "); b?.click(); return b !== undefined;");
    ASSERT_TRUE(clicked) << clicked.error();
    ASSERT_EQ(*clicked, true) << "no button " << text;
  }
  // "Check now" in the settings window shows the offer there and the card in the
  // notifications window.
  void check_from_about_page() {
    click("settings", "Check now");
    ASSERT_TRUE(page_shows("settings", "Version 1.6.0 is available."));
    EXPECT_NE(text_of("settings", ".settings-update-notes"), "");
    ASSERT_NE(shell_->window("notifications"), nullptr);
    ASSERT_TRUE(ready(SurfaceKind::kNotifications));
    ASSERT_TRUE(page_shows("notifications", "korvel 1.6.0 is available"));
    record_mirrored_states("notifications");
  }

  testing::ScratchDir scratch_;
  testing::ScratchDir server_dir_;
  std::optional<testing::HttpsServer> server_;
  testing::CatalogSigner signer_;
  // Built from scratch_, so it must be declared after it: members are initialised in declaration
  // order.
  fs::path install_ = scratch_ / "opt" / "korvel";
  std::vector<app::ExitRequest> exits_;
  std::optional<plugins::PluginSupervisor> supervisor_;
  // Declared last, so it is destroyed before the members its callbacks use, such as exits_,
  // server_ and install_.
  std::unique_ptr<app::Application> app_;  // the shell is gone before it (TearDown)
};

TEST_F(UpdatePage, InstallFromTheAboutPageDownloadsInstallsAndAsksForTheRestart) {
  offer_release(false);
  open_about_page();
  check_from_about_page();

  click("settings", "Install now");
  ASSERT_TRUE(gtk::spin_until([&] { return !exits_.empty(); }, kUpdatePageDeadline));
  EXPECT_TRUE(exits_.front().restart);
  ASSERT_TRUE(page_shows("settings", "Verified — starting the installer…"));
  EXPECT_EQ(testing::read_file(install_ / "korvel"), "#!/bin/sh\necho new\n");

  // Settings followed every progress step; the notifications window only the start and the end.
  const auto settings = mirrored_states("settings");
  // The number of progress steps depends on how the data arrives, so only a lower bound is
  // checked.
  EXPECT_GE(std::count(settings.begin(), settings.end(), "downloading"), 3) << Json(settings);
  EXPECT_EQ(settings.back(), "installing") << Json(settings);
  const auto notifications = mirrored_states("notifications");
  EXPECT_EQ(notifications, (std::vector<std::string>{"downloading", "installing"}))
      << Json(notifications);
}

TEST_F(UpdatePage, ATamperedPackageShowsTheFailureAndThePluginKeepsRunning) {
  const Json plugin = {{"id", "kept"},
                       {"name", "Kept"},
                       {"version", "1.0"},
                       {"protocolVersion", 1},
                       {"runtime", "exec"},
                       {"command", {KORVEL_FAKE_PLUGIN}},
                       {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
  testing::write_file(root() / "plugins" / "kept" / "korvel.json", plugin.dump());
  auto started = testing::block_on(rt_, [&] {
    return plugins::start_plugin_supervisor(rt_, root(), plugins::SupervisorOptions{},
                                            providers::ProviderHub(rt_));
  });
  ASSERT_TRUE(started) << started.error().message();
  supervisor_.emplace(started->supervisor);
  services_.supervisor = *supervisor_;
  // A plugin missing from the snapshot counts as not running, so the same lambda serves for the
  // wait at the start and for the check after the failed update.
  auto running = [&] {
    for (const auto& s : plugins::snapshot_plugins(*supervisor_))
      if (s.id == "kept") return s.status == plugins::PluginStatus::kRunning;
    return false;
  };
  ASSERT_TRUE(gtk::spin_until(running, kUpdatePageDeadline));

  offer_release(true);
  open_about_page();
  check_from_about_page();
  click("settings", "Install now");
  ASSERT_TRUE(page_shows("settings",
                         "The update could not be installed — the package was "
                         "rejected or the download failed. Nothing was changed."));
  // The page text names the failure in general terms; the exact cause is in the alert's title. It
  // shows that the signature stopped the install, not a failed download.
  auto tooltip = webshell::eval_in_page(
      shell_->window("settings")->web_view(),
      "return document.querySelector('[role=\"alert\"]')?.getAttribute('title');");
  ASSERT_TRUE(tooltip) << tooltip.error();
  EXPECT_EQ(*tooltip,
            "the update package failed its signature check: signature verification failed");
  // The offer stays below the failure, to try again.
  EXPECT_TRUE(page_shows("settings", "Install now"));
  EXPECT_TRUE(running());
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(testing::read_file(install_ / "korvel"), "#!/bin/sh\n");
}

}  // namespace
}  // namespace korvel::commands::update
