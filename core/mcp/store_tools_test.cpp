/*
 * Runs the store tools against a store that fails each request as offline, so no test needs a
 * network. The fixture starts without a store client, and a test that wants one calls
 * attach_client first. The request counter then shows whether a call got as far as the network.
 * Checked are the answers without a client, the terms gate in front of installs, and the change
 * notices around the removal of a theme.
 */
#include "core/mcp/store_tools.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "core/mcp/test_tools.hpp"
#include "core/store/client.hpp"
#include "core/store/http.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;

// Used in both directions: before acceptance an install must fail with exactly this text, and
// afterwards with a different one.
constexpr std::string_view kTermsRefusal =
    "the terms of use are not accepted yet; accept them under Settings › Legal, then install "
    "again";

// A store that cannot be reached; counts what was asked of it.
class OfflineStore : public store::StoreHttp {
 public:
  // Atomic, so the count stays right if requests run on another thread than the test that reads
  // it.
  std::atomic<int> requests{0};
  boost::asio::awaitable<std::expected<store::StoreResponse, store::FetchError>> get(
      std::string, std::optional<std::string>, std::uint64_t) override {
    ++requests;
    co_return std::unexpected(offline());
  }
  // Fails without touching the target path, so no partial download is left behind.
  boost::asio::awaitable<std::expected<std::uint64_t, store::FetchError>> download(
      std::string, std::filesystem::path, std::uint64_t, store::DownloadProgress) override {
    ++requests;
    co_return std::unexpected(offline());
  }

 private:
  // The Offline kind is what the refresh test later sees as "no connection to " in `lastError`.
  static store::FetchError offline() {
    return {store::FetchError::Offline{"store.test", "unreachable in this test"}};
  }
};

struct StoreFixture : testing::ToolFixture {
  // Shared with the client, so the test can read the counter after the client has used it.
  std::shared_ptr<OfflineStore> http = std::make_shared<OfflineStore>();

  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this function, and
  // the server then stays without a client.
  void attach_client() {
    store::StoreClientSettings settings;
    settings.endpoint = "https://store.test/";
    settings.app_version = "1.0.0";
    // The client works with the supervisor's locks and not with a set of its own.
    settings.locks = server.supervisor.store_locks();
    auto client = store::StoreClient::open(root.path(), server.config, http, std::move(settings));
    ASSERT_TRUE(client) << client.error().message();
    // with_store_client takes the server by value and returns it with the client set, so it is
    // moved in and assigned back.
    server = with_store_client(std::move(server), *client);
  }
};

// Complete, well-formed arguments, so a refusal of these calls does not come from decoding.
const std::pair<std::string, Json> kInstalls[] = {
    {"store_install_plugin", {{"id", "clock"}, {"expectedVersion", "1.0.0"}}},
    {"store_install_theme", {{"name", "ocean"}, {"expectedVersion", "1.0.0"}}},
};

TEST(McpStoreTools, WithoutAClientEveryToolSaysSoAfterDecoding) {
  StoreFixture f;
  // All of these decode, even the unknown key `anything`, so each call gets as far as the check
  // for a client.
  const std::pair<std::string, Json> calls[] = {
      {"store_overview", {{"anything", 1}}},
      {"store_refresh", Json::object()},
      {"store_detail", {{"kind", "plugin"}, {"id", "clock"}}},
      kInstalls[0],
      kInstalls[1],
  };
  for (const auto& [tool, arguments] : calls)
    EXPECT_EQ(f.call(tool, arguments).error(),
              internal_error("the Zorevovar Uvevu client is not available"))
        << tool;
  // No client is attached here either, yet the decoding error is what comes back: arguments are
  // decoded first. The kind is case-sensitive, so "Plugin" is not "plugin".
  EXPECT_EQ(f.call("store_detail", Json{{"kind", "Plugin"}, {"id", "x"}}).error(),
            invalid_params("failed to deserialize parameters: unknown variant `Plugin`, expected "
                           "`plugin` or `theme`"));
  // The flag may be left out, as in kInstalls, but null does not stand for its absence.
  EXPECT_EQ(
      f.call("store_install_plugin",
             Json{{"id", "x"}, {"expectedVersion", "1"}, {"confirmModified", nullptr}})
          .error(),
      invalid_params("failed to deserialize parameters: invalid type: null, expected a boolean"));
}

TEST(McpStoreTools, InstallsWaitForTheTermsWhileTheViewsStayOpen) {
  StoreFixture f;
  f.attach_client();
  for (const auto& [tool, arguments] : kInstalls)
    EXPECT_EQ(f.call(tool, arguments).error(), invalid_params(std::string(kTermsRefusal))) << tool;
  EXPECT_EQ(f.http->requests, 0);  // refused before any request

  auto overview = f.call("store_overview");
  ASSERT_TRUE(overview) << overview.error().message;
  // Nothing has been fetched from the store, yet the overview succeeds and reports that as a
  // state. The version is the one given in attach_client.
  EXPECT_EQ(overview->at("catalogState"), "unavailable");
  EXPECT_EQ(overview->at("appVersion"), "1.0.0");
  auto refreshed = f.call("store_refresh", Json{{"ignored", true}});
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  EXPECT_GT(f.http->requests, 0);
  // The failed connection is reported inside a successful answer.
  EXPECT_TRUE(refreshed->at("lastError").get<std::string>().starts_with("no connection to "))
      << refreshed->dump();
  // A detail has nothing to show without the store's answer, so here the call itself fails.
  auto detail = f.call("store_detail", Json{{"kind", "theme"}, {"id", "ocean"}});
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().code, kInvalidParams);

  // Once accepted, the gate lets the installs through to the store's own checks.
  // A record of a version no terms reach yet accepts whatever terms are built in.
  korvel::testing::write_file(f.root / "legal.json",
                              R"({"schema":1,"termsVersion":"9999-12-31","acceptedAt":1})");
  // The installs still fail, as the store stays offline; what counts is that the reason is no
  // longer the terms. The client was opened before the record was written, so acceptance takes
  // effect without opening it again.
  for (const auto& [tool, arguments] : kInstalls) {
    auto answer = f.call(tool, arguments);
    ASSERT_FALSE(answer) << tool;
    EXPECT_EQ(answer.error().code, kInvalidParams);
    EXPECT_NE(answer.error().message, kTermsRefusal) << tool;
  }
}

// Open store views learn of a theme removal from one store change; a refused removal sends
// none.
TEST(McpStoreTools, ARemovedThemeIsOneStoreChangeAndARefusalNone) {
  StoreFixture f;
  f.attach_client();
  // Subscribed before the first theme call, so a notice sent by any of the steps below would be
  // seen.
  auto changes = f.server.store->subscribe();
  // Empties the queue without waiting, so each use reports only the changes since the one before.
  auto reasons = [&] {
    std::vector<store::StoreChangeReason> out;
    while (auto change = changes.try_recv())
      if (*change) out.push_back((*change)->reason);
    return out;
  };
  ASSERT_TRUE(f.call("theme_write", Json{{"name", "ocean"}, {"tokens", Json::object()}}));
  f.set_setting([](config::KorvelConfig& c) { c.theme = "ocean"; });
  // Refused because the theme is in use; the next call is refused because no theme has that name.
  EXPECT_FALSE(f.call("theme_remove", Json{{"name", "ocean"}}));
  EXPECT_FALSE(f.call("theme_remove", Json{{"name", "gone"}}));
  // Neither the refusals nor the theme write and the setting change before them sent a store
  // change.
  EXPECT_TRUE(reasons().empty());
  // Choosing another theme lifts the refusal, so the same removal now succeeds.
  f.set_setting([](config::KorvelConfig& c) { c.theme = "default"; });
  ASSERT_TRUE(f.call("theme_remove", Json{{"name", "ocean"}}));
  // The whole list is compared, so a second notice for the same removal would fail here.
  EXPECT_EQ(reasons(), std::vector<store::StoreChangeReason>{store::StoreChangeReason::kRemove});
}

}  // namespace
}  // namespace korvel::mcp
