// The store commands' own rules, without windows: the progress throttle, the store-changed
// payload, and the theme preview against a catalog and theme files the client already holds.
#include "app/commands/store_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/config/watcher.hpp"
#include "core/store_install/theme.hpp"
#include "core/themes/bundled.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

using Json = nlohmann::json;
using store::InstallPhase;
using store::InstallProgress;
using store::ItemKind;

// The two halves use separate callbacks. Of the first five reports, 0 goes out and so does
// 100,000: a report of zero bytes does not hold back the next one. From there the distance counts
// from the last report sent, so 300,000 (200,000 further) is dropped, 400,000 (300,000 further)
// goes out and 500,000 (100,000 further) is dropped.
TEST(StoreInstallProgress, SendsTheFirstDownloadReportThenOnePer256KiBAndEveryLaterPhase) {
  std::vector<std::string> sent;
  auto report = report_store_install_progress([&](std::string p) { sent.push_back(p); });
  auto downloading = [](std::uint64_t received) {
    return InstallProgress{ItemKind::kPlugin, "clock", InstallPhase::kDownloading, received,
                           1000000};
  };
  // 300,000 is within 256 KiB of 100,000; 500,000 of 400,000.
  for (std::uint64_t received : {0, 100000, 300000, 400000, 500000}) report(downloading(received));
  // A phase change right after a dropped report goes out all the same.
  for (auto phase : {InstallPhase::kVerifying, InstallPhase::kInstalling, InstallPhase::kStarting,
                     InstallPhase::kDone})
    report(InstallProgress{ItemKind::kPlugin, "clock", phase, 0, std::nullopt});

  // The payload is compared as text, not as parsed JSON, so the order of the keys and the bare
  // number for `total` are part of what is checked.
  auto download = [](int received) {
    return R"({"kind":"plugin","id":"clock","phase":"downloading","received":)" +
           std::to_string(received) + R"(,"total":1000000})";
  };
  // The later reports carry no total, which has to appear as a JSON null and not be left out.
  auto later = [](std::string_view phase) {
    return R"({"kind":"plugin","id":"clock","phase":")" + std::string(phase) +
           R"(","received":0,"total":null})";
  };
  EXPECT_EQ(sent, (std::vector<std::string>{download(0), download(100000), download(400000),
                                            later("verifying"), later("installing"),
                                            later("starting"), later("done")}));

  // Exactly 256 KiB more goes out; one byte less does not.
  sent.clear();
  // A callback remembers what it last sent, so the boundary needs a new one. Of 1, 262144, 262145,
  // 524288 and 524289, the second and the fourth lie 262,143 bytes past the last one sent and are
  // dropped; the other three go out.
  auto fresh = report_store_install_progress([&](std::string p) { sent.push_back(p); });
  for (std::uint64_t received : {1, 1 + 262143, 1 + 262144, 262145 + 262143, 262145 + 262144})
    fresh(downloading(received));
  // Fatal on purpose: the next two lines index into `sent` and would read past its end if fewer
  // reports had gone out.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Json::parse(sent[1])["received"], 262145);
  EXPECT_EQ(Json::parse(sent[2])["received"], 262145 + 262144);
}

// Each case pairs another reason with another state, so the three rows together cover three names
// of each. Comparing strings also fixes the key order, which a comparison of parsed objects would
// not see.
TEST(StoreChangeEvent, CarriesTheReasonThenTheCatalogState) {
  struct Case {
    store::StoreChange change;
    std::string payload;
  } cases[] = {
      {{store::StoreChangeReason::kRefresh, store::CatalogState::kFresh},
       R"({"reason":"refresh","catalogState":"fresh"})"},
      {{store::StoreChangeReason::kInstall, store::CatalogState::kStale},
       R"({"reason":"install","catalogState":"stale"})"},
      {{store::StoreChangeReason::kRemove, store::CatalogState::kUnavailable},
       R"({"reason":"remove","catalogState":"unavailable"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(store_change_json(c.change), c.payload);
}

TEST(StoreDetailArguments, TakeTheKindAsANameOrAnObjectOfThatOneName) {
  // Gives back the decoder's whole result, so the same helper serves the accepted forms, read
  // through the arrow, and the refused ones, read through `error()` or as false.
  auto kind = [](Json value) {
    return decode_arguments<args::StoreDetail>("store_detail", {{"kind", value}, {"id", "x"}});
  };
  EXPECT_EQ(kind("plugin")->kind, StoreKind::kPlugin);
  EXPECT_EQ(kind({{"theme", nullptr}})->kind, StoreKind::kTheme);
  EXPECT_EQ(kind("Theme").error().message(),
            "invalid args `kind` for command `store_detail`: unknown variant `Theme`, expected "
            "`plugin` or `theme`");
  // The object form must have exactly one key, and its value must be null; a second kind or any
  // other value is refused.
  EXPECT_FALSE(kind({{"theme", nullptr}, {"plugin", nullptr}}));
  EXPECT_FALSE(kind({{"theme", 1}}));
}

// A network that must never be asked: every theme file the tests need is in the client's cache.
class NoNetwork : public store::StoreHttp {
 public:
  // Atomic because the coroutines below raise it while the test's own thread reads it.
  std::atomic<int> requests{0};
  boost::asio::awaitable<std::expected<store::StoreResponse, store::FetchError>> get(
      std::string, std::optional<std::string>, std::uint64_t) override {
    // Counted before it fails, so a request shows up even if the client swallows the error and
    // answers from elsewhere.
    ++requests;
    co_return std::unexpected(offline());
  }
  boost::asio::awaitable<std::expected<std::uint64_t, store::FetchError>> download(
      std::string, std::filesystem::path, std::uint64_t, store::DownloadProgress) override {
    ++requests;
    co_return std::unexpected(offline());
  }

 private:
  static store::FetchError offline() {
    return {store::FetchError::Offline{"store.test", "not in this test"}};
  }
};

// Forty hex digits, the length of a full SHA-1 commit id.
const std::string kCommit(40, 'a');

class StoreThemePreview : public ::testing::Test {
 protected:
  // The client is opened with the watcher, so the watcher comes first. No catalog is fetched here:
  // the client starts without one, and `hold` puts one into its state when a test wants it. A
  // fatal failure in this method keeps the test body from running.
  void SetUp() override {
    auto watcher = config::ConfigWatcher::spawn(&rt_, root_.path());
    ASSERT_TRUE(watcher) << watcher.error().message();
    config_ = *watcher;
    auto client = store::StoreClient::open(
        root_.path(), config_, http_, {.endpoint = "https://store.test/", .app_version = "1.5.0"});
    ASSERT_TRUE(client) << client.error().message();
    client_ = *client;
  }

  // Lists the theme `id` with `file` as its content, held in the client's cache.
  void list_theme(store::Listing& listing, const std::string& id, const std::string& file) {
    store::ThemeEntry theme;
    theme.common.id = id;
    theme.common.version = "1.0.0";
    theme.common.repo.name_with_owner = "someone/" + id;
    theme.common.path = "themes/" + id + ".json";
    theme.source.commit = kCommit;
    theme.source.sha256 = base::sha256_hex(file);
    // Worked out from the entry itself, so it comes after the id, repository, path and commit have
    // been filled in.
    theme.source.file_url = store_install::themes::expected_theme_file_url(theme);
    listing.items.push_back({theme});
    // Keyed by the same hash that the listing names, which is how the client finds the file
    // without the network. The file reaches the client only with the next `hold`, so each theme
    // has to be listed before that call.
    files_.insert_or_assign(theme.source.sha256, file);
  }
  void hold(store::Listing listing) {
    auto shared = std::make_shared<const store::Listing>(std::move(listing));
    // The catalog and the cached files are swapped in within one call on the state, so there is
    // never a catalog whose files are not there yet. Both replace what was held before.
    client_->with_state([&](store::StoreState& s) {
      s.catalog = shared;
      s.theme_file_cache = files_;
    });
  }
  std::expected<themes::ThemePreview, store::StoreError> preview(std::string name,
                                                                 std::string commit = kCommit) {
    // Blocks the test's thread until the coroutine has its result, which is why the lambda may
    // take the parameters by reference.
    return testing::block_on(rt_, [&] { return preview_store_theme(*client_, name, commit); });
  }

  // Members are destroyed in reverse order, so the fixture lets go of the client and the watcher
  // before the folder and the runtime they were given.
  base::Runtime rt_;
  testing::ScratchDir root_;
  std::shared_ptr<NoNetwork> http_ = std::make_shared<NoNetwork>();
  std::shared_ptr<config::ConfigWatcher> config_;
  std::shared_ptr<store::StoreClient> client_;
  std::map<std::string, std::string> files_;
};

TEST_F(StoreThemePreview, RefusesEachBadListingOrFileWithItsText) {
  // Asked before the first `hold`, while the client has no catalog at all; that has its own text,
  // apart from a name the catalog does not list.
  EXPECT_EQ(preview("night").error().message(),
            "no catalog is available yet; refresh the store while online");

  store::Listing listing;
  list_theme(listing, "night", R"({"--kv-accent":"#123456"})");
  list_theme(listing, "withdrawn", R"({"--kv-accent":"#000000"})");
  // A lone Latin-1 byte. The brace, the quoted 11-character token, the colon and the opening quote
  // take indexes 0 to 15, `caf` takes 16 to 18, so the bad byte is at 19, the index the expected
  // text names.
  list_theme(listing, "latin", "{\"--kv-accent\":\"caf\xe9\"}");
  list_theme(listing, "listy", R"([{"--kv-accent":"#123456"}])");
  // A valid JSON object, but with neither tokens nor a settings block, so it fails as a theme
  // document and not as JSON.
  list_theme(listing, "meta-only", R"({"meta":{"name":"Meta only"}})");
  store::PluginEntry plugin;
  plugin.common.id = "clock";
  plugin.common.version = "1.0.0";
  listing.items.push_back({plugin});
  listing.blocklist.push_back({ItemKind::kTheme, "withdrawn", "it hides the bar", std::nullopt});
  // A block of the plugin kind, or of another version, leaves the theme alone.
  listing.blocklist.push_back({ItemKind::kPlugin, "night", "not this one", std::nullopt});
  // The listed version is 1.0.0, so this block must not match. The stale-commit case below proves
  // it: `night` gets as far as the commit comparison instead of the blocked text.
  listing.blocklist.push_back({ItemKind::kTheme, "night", "an old one", "0.9.0"});
  hold(std::move(listing));

  const std::string stale(40, 'b');
  struct Case {
    std::string name;
    std::string commit;
    std::string text;
  } cases[] = {
      {"ghost", kCommit, R"("ghost" is not listed in the catalog; refresh the store)"},
      // Listed, but as a plugin.
      {"clock", kCommit, R"("clock" is not listed in the catalog; refresh the store)"},
      {"withdrawn", kCommit, R"("withdrawn" 1.0.0 is blocked by the store: it hides the bar)"},
      {"night", stale,
       R"(the listing of "night" changed since you looked (expected )" + stale + ", now " +
           kCommit + "); refresh and try again"},
      {"latin", kCommit,
       R"(the listing of "latin" violates the catalog contract (theme is not UTF-8: invalid utf-8 sequence from index 19); refresh, and report this if it persists)"},
      {"listy", kCommit, "invalid theme document: not a JSON object: found sequence"},
      {"meta-only", kCommit,
       R"(the listing of "meta-only" violates the catalog contract (not a theme document); refresh, and report this if it persists)"},
  };
  for (const auto& c : cases) {
    auto refused = preview(c.name, c.commit);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), c.text) << c.name;
  }
  // Each refusal came from the held catalog and the cached files alone.
  EXPECT_EQ(http_->requests, 0);
}

TEST_F(StoreThemePreview, ShowsTheThemeOverTheDefaultTokensAndTheCurrentSettings) {
  store::Listing listing;
  list_theme(listing, "night",
             R"({"--kv-accent":"#123456","--kv-font-sans-source":"google:inter"})");
  list_theme(listing, "high", R"({"settings":{"layout.position":"top"}})");
  hold(std::move(listing));
  // A margin set on purpose, so that a preview built on the current settings can be told from one
  // that does not start from them.
  ASSERT_TRUE(config_->update([](config::KorvelConfig& c) { c.layout.margin = 7; }));
  // Read after the margin was changed, so a difference at the end could only come from the
  // previews.
  const std::string settings_file = testing::read_file(root_.path() / "config.json");

  auto night = preview("night");
  ASSERT_TRUE(night) << night.error().message();
  const auto& tokens = night->appearance.tokens;
  EXPECT_EQ(tokens.at("--kv-accent"), "#123456");
  // The default theme's other tokens stay, and the font source became its stack.
  for (const auto& [token, value] : themes::default_theme_tokens())
    if (token != "--kv-accent" && !token.starts_with("--kv-font-sans"))
      EXPECT_EQ(tokens.at(token), value) << token;
  EXPECT_TRUE(tokens.at("--kv-font-sans").starts_with("'Inter'")) << tokens.at("--kv-font-sans");
  // This theme has no settings block, so the layout is the current one unchanged.
  EXPECT_EQ(night->layout.margin, 7u);

  // Only a settings block: the default theme's tokens, the block applied over the settings.
  auto high = preview("high");
  ASSERT_TRUE(high) << high.error().message();
  EXPECT_EQ(high->appearance.tokens, themes::default_theme_tokens());
  EXPECT_EQ(high->layout.position, config::BarPosition::kTop);
  // The block names only the position; the margin beside it must survive, which shows the block is
  // laid over the settings and does not replace the layout.
  EXPECT_EQ(high->layout.margin, 7u);
  // Nothing of it reached the settings.
  EXPECT_EQ(config_->current().layout.position, config::BarPosition::kBottom);
  EXPECT_EQ(testing::read_file(root_.path() / "config.json"), settings_file);

  auto text = serialize_theme_preview(*high);
  ASSERT_TRUE(text) << text.error();
  // The ordered type keeps the keys as written. The plain `Json` sorts them by name and would show
  // `appearance` first whatever the text said.
  auto page = nlohmann::ordered_json::parse(*text);
  EXPECT_EQ(page.size(), 2u);
  EXPECT_EQ(page.begin().key(), "layout");
  EXPECT_EQ(page["layout"]["position"], "top");
  EXPECT_EQ(page["appearance"]["tokens"]["--kv-accent"],
            themes::default_theme_tokens().at("--kv-accent"));
}

}  // namespace
}  // namespace korvel::commands
