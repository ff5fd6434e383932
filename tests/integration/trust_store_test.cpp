// The real korvel against a loopback HTTPS store whose certificate only a test authority
// vouches for: with SSL_CERT_FILE naming that authority the TLS step passes (and the catalog,
// signed by a key the build does not carry, is refused for its signature); without it the
// connection fails on the certificate. An agent's store_refresh starts each refresh, so that
// the test need not wait for the background one 90 s after start-up.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/mcp_home.hpp"
#include "tests/support/mcp_sdk_session.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kRefreshFailed =
    "could not refresh the Community Catalog; showing the last verified one";

TEST(TrustStore, TheEnvironmentsAuthorityLetsTheStoreReachAServerOnlyItVouchesFor) {
  testing::ScratchDir server_dir;
  testing::HttpsServer server(server_dir.path());
  testing::CatalogSigner signer;  // not the build's key
  const std::string bytes = testing::catalog_json({{.id = "clock"}});
  testing::serve_catalog(server, bytes, signer.sign(bytes));
  const std::string endpoint =
      "KORVEL_STORE_ENDPOINT=https://localhost:" + std::to_string(server.port()) + "/";

  testing::VirtualDisplay display;
  testing::ScratchDir trusting_home, plain_home;
  const std::uint16_t trusting_port = testing::free_port();
  const std::uint16_t plain_port = testing::free_port();
  testing::write_config_with_mcp(trusting_home.path(), true, trusting_port);
  testing::write_config_with_mcp(plain_home.path(), true, plain_port);
  testing::KorvelProcess trusting(
      trusting_home.path(),
      {.display = &display,
       .env = {endpoint, "SSL_CERT_FILE=" + server.ca_file().string(), "KORVEL_LOG=debug"}});
  testing::KorvelProcess plain(
      plain_home.path(),
      {.display = &display, .env = {endpoint, "SSL_CERT_FILE=", "SSL_CERT_DIR="}});
  for (auto [korvel, port] : {std::pair{&trusting, trusting_port}, std::pair{&plain, plain_port}}) {
    ASSERT_TRUE(korvel->wait_for_log(testing::mcp_listening(port), 90s)) << korvel->log();
  }

  const auto trusted_answer = testing::SdkSession(trusting_port).call("store_refresh").structured();
  EXPECT_NE(trusted_answer.value("lastError", "").find("signed by another key"), std::string::npos)
      << trusted_answer;
  ASSERT_TRUE(trusting.wait_for_log(kRefreshFailed, 60s)) << trusting.log();
  auto trusted = testing::log_fields(trusting, kRefreshFailed);
  ASSERT_FALSE(trusted.empty());
  EXPECT_NE(trusted[0]["error"].get<std::string>().find("signed by another key"), std::string::npos)
      << trusted[0];
  auto source = testing::log_fields(trusting, "HTTPS trust source");
  ASSERT_FALSE(source.empty()) << trusting.log();
  EXPECT_EQ(source[0]["source"], "SSL_CERT_FILE");

  const auto refused_answer = testing::SdkSession(plain_port).call("store_refresh").structured();
  EXPECT_NE(refused_answer.value("lastError", "").find("certificate"), std::string::npos)
      << refused_answer;
  ASSERT_TRUE(plain.wait_for_log(kRefreshFailed, 60s)) << plain.log();
  auto refused = testing::log_fields(plain, kRefreshFailed);
  ASSERT_FALSE(refused.empty());
  const std::string error = refused[0]["error"];
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  EXPECT_EQ(error.find("signed by another key"), std::string::npos) << error;

  for (auto* korvel : {&trusting, &plain}) {
    ASSERT_TRUE(korvel->signal(SIGTERM));
    auto status = korvel->wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << korvel->log();
    EXPECT_EQ(status->code, 0);
  }
}

}  // namespace
}  // namespace korvel
