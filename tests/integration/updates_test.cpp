// korvel as a release is built, with its update key taken from a key file at build time, on
// a virtual display: its About page checks a loopback update server (reached through the
// endpoint variable and trusted through SSL_CERT_FILE) whose release is signed by that key,
// and shows the server's offer. Built with a key file the updater cannot read, the same page
// says that the updater could not be set up, not that the connection failed.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tests/support/https_server.hpp"
#include "tests/support/settings_window.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kUnavailable =
    "Updates cannot be checked — this korvel's updater could not be set up (its signing key or "
    "server address is unusable). Reinstall korvel from a release.";
constexpr std::string_view kNoConnection =
    "Could not check for updates — no connection, or the update server did not answer.";

class Updates : public testing::SettingsWindowDesktop {
 protected:
  void SetUp() override {
    // A package signed by the tests' release key, as a release is signed.
    const fs::path fixtures = testing::source_dir() / "tests/fixtures/updater";
    const fs::path package = server_dir_.path() / "korvel-99.0.0.tar.gz";
    testing::write_file(package, "package bytes");
    const std::string sign = "minisign -S -s '" + (fixtures / "test-release.sec").native() +
                             "' -m '" + package.native() +
                             "' -t 'korvel 99.0.0 linux-x86_64' >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0) << sign;
    const std::string url = "https://localhost:" + std::to_string(server_.port());
    nlohmann::json manifest = {{"version", "99.0.0"},
                               {"notes", "Signed by the test release key"},
                               {"pub_date", "2026-03-01T10:00:00Z"},
                               {"url", url + "/korvel-99.0.0.tar.gz"},
                               {"signature", testing::read_file(package.native() + ".minisig")}};
    server_.route("/latest.json",
                  testing::HttpsReply::text(200, "application/json", manifest.dump()));
    env_ = {"RODAZO_RURERE_VUVAZARU=" + url + "/latest.json",
            "SSL_CERT_FILE=" + server_.ca_file().native()};
    write_config(test_config());
  }

  // Opens the About page and presses its check button.
  void check_now() {
    ASSERT_NO_FATAL_FAILURE(open_settings(env_));
    ASSERT_NO_FATAL_FAILURE(open("System", "About & Updates"));
    ASSERT_NO_FATAL_FAILURE(press("Check now"));
  }

  testing::ScratchDir server_dir_;
  testing::HttpsServer server_{server_dir_.path()};
  std::vector<std::string> env_;
};

TEST_F(Updates, TheReleaseKeysBuildChecksTheServerAndShowsItsOffer) {
  binary_ = KORVEL_TEST_KEY_BINARY;
  ASSERT_NO_FATAL_FAILURE(check_now());
  auto offered = testing::wait_for_texts(
      bus_, display_.env(), {"Version 99.0.0 is available.", "Signed by the test release key"},
      60s);
  EXPECT_TRUE(offered.ok) << offered.tree << korvel_->log();
  EXPECT_FALSE(server_.requests().empty());
  EXPECT_TRUE(testing::log_fields(*korvel_,
                                  "the updater could not be set up; no update can be "
                                  "checked or installed")
                  .empty());
}

TEST_F(Updates, AnUnreadableKeyIsShownAsAnUpdaterThatCouldNotBeSetUp) {
  binary_ = KORVEL_UNREADABLE_KEY_BINARY;
  ASSERT_NO_FATAL_FAILURE(check_now());
  auto shown = testing::wait_for_texts(bus_, display_.env(), {std::string(kUnavailable)}, 60s);
  EXPECT_TRUE(shown.ok) << shown.tree << korvel_->log();
  EXPECT_TRUE(testing::wait_until_gone(bus_, display_.env(), {std::string(kNoConnection)}, 1s).ok);
  constexpr std::string_view kSetUp =
      "the updater could not be set up; no update can be checked or installed";
  EXPECT_TRUE(korvel_->wait_for_log(kSetUp, 10s, R"("level":"WARN")")) << korvel_->log();
  // The first background check may have logged it once more.
  auto logged = testing::log_fields(*korvel_, kSetUp);
  ASSERT_FALSE(logged.empty()) << korvel_->log();
  EXPECT_TRUE(
      logged[0]["error"].get<std::string>().starts_with("the updater public key is unreadable"))
      << logged[0];
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace korvel
