// The catalog refresh over the real store network access, against a test HTTPS server.
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <nlohmann/json.hpp>

#include "app/store_http/client.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/config/watcher.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"
#include "core/store/receipts.hpp"
#include "core/store_views/store_views.hpp"
#include "core/themes/activation.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store_http {
namespace {

namespace fs = std::filesystem;
using store::CatalogState;
using testing::HttpsReply;

// The receipt of a store install of someone's `name` at version 1.0.0.
store::PluginReceipt store_receipt(const std::string& name) {
  // Both CatalogBlocks and SupervisedBlocks seed their receipts from here. Version 1.0.0 decides
  // which blocks apply: an entry that names no version hits this install, while one for 0.9.0
  // passes it by.
  return store::PluginReceipt{.repo_id = 7,
                              .name_with_owner = "someone/" + name,
                              .path = "plugins/" + name,
                              .version = "1.0.0",
                              .commit = std::string(40, 'a'),
                              .tree_oid = std::string(40, 'b'),
                              .installed_digest = "d",
                              .installed_at = 1};
}

// Base fixture: a local HTTPS server plays the store, `signer_` plays its signing key, and `open`
// builds a client aimed at both. Derived fixtures and tests fill `config_`, `locks_` and
// `activate_default_theme_` before they call `open`, because the client receives those members
// when it is built.
class CatalogRefresh : public ::testing::Test {
 protected:
  // `server_` takes its directory from `server_dir_`, so `server_dir_` has to stay declared above
  // it: members are built in declaration order.
  CatalogRefresh() : server_(server_dir_.path(), {"store.test"}) {}

  // Builds a new client over `root` from the fixture's present members. A second call on the same
  // root stands in for a restart, since the new client has just the files there to start from.
  std::shared_ptr<store::StoreClient> open(const fs::path& root) {
    // Takes the options the real config functions return and changes two things, the CA file and
    // where store.test connects to. Every other option stays as the program sets it.
    auto aimed = [&](http::ClientOptions o) {
      o.ca_file = server_.ca_file();
      o.connect_to = {server_.connect_to("store.test")};
      return *http::Client::build(std::move(o));
    };
    // Catalog requests and downloads have separate options, so both sets are pointed at the test
    // server.
    auto http = std::make_shared<StoreHttpClient>("store.test", aimed(store_client_config()),
                                                  aimed(download_client_config()));
    // The key handed over is the public half of `signer_`. A catalog signed by another
    // CatalogSigner therefore fails verification in this client.
    auto client =
        store::StoreClient::open(root, config_, http,
                                 {.endpoint = "https://store.test/",
                                  .app_version = "1.5.0",
                                  .catalog_key = *store::decode_catalog_key(signer_.public_key()),
                                  .locks = locks_,
                                  .clock = clock_,
                                  .activate_default_theme = activate_default_theme_});
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns one.
    // This records the failure and the dereference below follows regardless.
    EXPECT_TRUE(client);
    return *client;
  }
  // Runs one refresh to its end on `rt_`. No result is handed back: the tests read the outcome
  // from `state()`, the cache files, the receipts and the logs.
  void refresh(store::StoreClient& client) {
    testing::block_on(rt_, [&] { return client.refresh(); });
  }
  // The three cache files, "-" for a missing one.
  std::vector<std::string> cache_files(const fs::path& root) const {
    // The order is fixed as catalog, signature, meta, so index 0 is the catalog's bytes and index
    // 1 its signature. Comparing two of these lists compares contents, not write times.
    std::vector<std::string> out;
    for (const auto& p : {store::catalog_cache_path(root), store::catalog_signature_path(root),
                          store::catalog_meta_path(root)})
      out.push_back(fs::exists(p) ? testing::read_file(p) : "-");
    return out;
  }
  // The targets requested since the server started, in order, with the tag after a space when one
  // was sent: a conditional request reads `/catalog-v1.json "v1"`. The list keeps growing over a
  // test, so expected counts are running totals.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      out.push_back(r.target + (r.header("If-None-Match") ? " " + *r.header("If-None-Match") : ""));
    return out;
  }

  // Declared first because members are destroyed in reverse order; a derived fixture's members go
  // before any of these.
  base::Runtime rt_;  // outlives everything that runs on it
  testing::ScratchDir root_;
  // Null in the plain CatalogRefresh and ItemDetail tests. CatalogBlocks and SupervisedBlocks set
  // it in their constructors.
  std::shared_ptr<config::ConfigWatcher> config_;
  testing::ScratchDir server_dir_;
  testing::HttpsServer server_;
  testing::CatalogSigner signer_;
  // Time stands still unless a test advances it, which lets `fetched_at` be compared exactly
  // instead of within a margin.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<store::StoreLocks> locks_;  // the client's own when none
  // The type is taken from the settings struct so the two cannot drift apart. It stays empty until
  // the blocked theme test assigns a rule.
  decltype(store::StoreClientSettings::activate_default_theme) activate_default_theme_;
  // One plugin, no blocks and a fixed publish time, for the tests that need a plain valid catalog.
  const std::string bytes_ = testing::catalog_json({{.id = "clock"}}, {}, "2026-02-01T00:00:00Z");
};

// One client refreshes three times: a full fetch with a signature, a 304, and then a full answer
// that carries no tag. Each step relies on the tag and files left by the one before.
TEST_F(CatalogRefresh, FetchesVerifiesAndCachesThenConfirmsWithTheTag) {
  testing::serve_catalog(server_, bytes_, signer_.sign(bytes_), "\"v1\"");
  auto client = open(root_.path());
  // Subscribed before the refresh, so that the change it announces is waiting for `try_recv`
  // below.
  auto changes = client->subscribe();
  {
    testing::CaptureLogs logs;
    refresh(*client);
    auto info = logs.with_message("fetched and verified the Community Catalog");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].level, log::Level::kInfo);
    EXPECT_EQ(info[0].target, "korvel_core::store::refresh");
    EXPECT_EQ(info[0].field("items"), "1");
    EXPECT_EQ(info[0].field("blocked"), "0");
    EXPECT_EQ(info[0].field("generated_at"), "2026-02-01T00:00:00Z");
  }
  // The manual clock has not moved since the refresh, so this is exactly the time the fetch was
  // stamped with.
  auto first_fetch = base::wall_clock_ms(*clock_);
  auto state = client->state();
  EXPECT_EQ(state.catalog_state, CatalogState::kFresh);
  ASSERT_TRUE(state.catalog);
  EXPECT_EQ(state.catalog->items.size(), 1u);
  EXPECT_EQ(state.etag, "\"v1\"");
  EXPECT_EQ(state.fetched_at, first_fetch);
  auto change = changes.try_recv();
  // Two layers are checked, whether something was received and whether it holds a change, because
  // the next line dereferences both.
  ASSERT_TRUE(change && *change);
  EXPECT_EQ((*change)->catalog_state, CatalogState::kFresh);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/catalog-v1.json", "/catalog-v1.json.sig"}));
  auto cached = cache_files(root_.path());
  EXPECT_EQ(cached[0], bytes_);
  EXPECT_EQ(cached[1], signer_.sign(bytes_));
  // What a later start reads back.
  auto reopened = open(root_.path())->state();
  // The second client has asked the server nothing. The tag and time come from disk, and the
  // catalog counts as stale until this client confirms it itself.
  EXPECT_EQ(reopened.etag, "\"v1\"");
  EXPECT_EQ(reopened.fetched_at, first_fetch);
  EXPECT_EQ(reopened.catalog_state, CatalogState::kStale);

  // 304: nothing more is fetched or written, the time moves on.
  clock_->advance(std::chrono::seconds(5));
  refresh(*client);
  // A signature request would come after the catalog request and be last in the list, so checking
  // the last entry also rules that out.
  EXPECT_EQ(targets().back(), "/catalog-v1.json \"v1\"");
  // The clock was advanced by 5 seconds and `fetched_at` counts milliseconds, hence 5000.
  EXPECT_EQ(client->state().fetched_at, first_fetch + 5000);
  // The meta file is part of this comparison too, so a 304 moves the time in the client's state
  // without writing it to that file.
  EXPECT_EQ(cache_files(root_.path()), cached);

  // The same bytes from a server that ignores the tag: no signature request, no write, and
  // the held tag survives an answer without one.
  testing::serve_catalog(server_, bytes_, signer_.sign(bytes_));
  refresh(*client);
  // Two requests from the first refresh, one from the 304 and one now make 4. Asking for the
  // signature again would make 5.
  EXPECT_EQ(targets().size(), 4u);
  EXPECT_EQ(cache_files(root_.path()), cached);
  EXPECT_EQ(client->state().etag, "\"v1\"");
  EXPECT_EQ(client->state().catalog_state, CatalogState::kFresh);
}

// One client holds a verified catalog and is then given a series of bad answers. After each the
// held catalog, its tag and its three files must be as before, with the reason in `last_error` and
// in one warning.
TEST_F(CatalogRefresh, ABadAnswerKeepsTheCatalogAndItsFilesAndSaysWhy) {
  testing::serve_catalog(server_, bytes_, signer_.sign(bytes_), "\"v1\"");
  auto client = open(root_.path());
  refresh(*client);
  const auto cached = cache_files(root_.path());
  const auto digest = client->state().catalog_digest;
  ASSERT_TRUE(digest);

  // Lists a second item so that its bytes differ from the held ones. Unchanged bytes are accepted
  // without asking for a signature, and the signature cases would then test nothing.
  const std::string newer = testing::catalog_json({{.id = "clock"}, {.id = "disk"}});
  std::string schema_2 = newer;
  // The text `"schema":1` is 10 characters long and is swapped in place. The result is signed
  // afterwards, so the signature holds and the schema number is what gets it refused.
  schema_2.replace(schema_2.find("\"schema\":1"), 10, "\"schema\":2");
  // A signer whose key the client was never given: its signatures are well formed but do not match
  // `catalog_key`.
  testing::CatalogSigner stranger;
  const std::string rejected = "catalog signature rejected (";
  // A case serves `catalog` with `signature`, then runs `tweak` to replace a route where the plain
  // pair cannot express the fault. The oversized signature has 4097 bytes, one more than the
  // limit.
  struct Case {
    std::string name;
    std::string catalog, signature;
    std::function<void()> tweak;  // changes the routes further
    std::string error;            // the whole text, or its start when it ends in "("
  } cases[] = {
      {"other key", newer, stranger.sign(newer), {}, rejected},
      {"changed byte", newer, signer_.sign(newer + " "), {}, rejected},
      {"legacy form", newer, signer_.sign(newer, testing::SignatureForm::kLegacy), {}, rejected},
      {"schema 2",
       schema_2,
       signer_.sign(schema_2),
       {},
       "catalog schema 2 is not supported (this korvel reads schema 1)"},
      {"not JSON", "{nope", signer_.sign("{nope"), {}, "catalog is not valid JSON: "},
      {"signature too large",
       newer,
       std::string(4097, 'x'),
       {},
       "the response is larger than the 4096-byte limit; refusing to read it"},
      {"signature 304", newer, "",
       [&] { server_.route("/catalog-v1.json.sig", HttpsReply{.status = 304}); },
       "the signature endpoint answered 304 to an unconditional request"},
      {"catalog announced too large", newer, "",
       [&] {
         auto r = HttpsReply::text(200, "application/json", "{}");
         // One byte over the 8388608 limit, while the body itself is just `{}`. The refusal can
         // therefore rest on the announced length alone.
         r.announced_length = 8388609;
         server_.route("/catalog-v1.json", r);
       },
       "the response is larger than the 8388608-byte limit; refusing to read it"},
      {"catalog chunked too large", newer, "",
       [&] {
         auto r = HttpsReply::text(200, "application/json", std::string(2796203, ' '));
         // A chunked answer announces no total length, so the limit has to be enforced on the
         // bytes as they arrive.
         r.chunked = true;
         // 3 times 2796203 is 8388609, again one byte over the limit.
         r.repeat = 3;  // 8388609 bytes
         server_.route("/catalog-v1.json", r);
       },
       "the response is larger than the 8388608-byte limit; refusing to read it"},
      {"catalog missing", newer, "",
       [&] { server_.route("/catalog-v1.json", HttpsReply::text(404, "text/plain", "no")); },
       "https://store.test/catalog-v1.json answered HTTP 404"},
  };
  for (const auto& c : cases) {
    // Sets both catalog routes anew, which undoes whatever the previous case's `tweak` had
    // replaced. The tweak has to run after it for the same reason.
    testing::serve_catalog(server_, c.catalog, c.signature);
    if (c.tweak) c.tweak();
    // A new capture for each case, so that the count of one warning below is not mixed with those
    // of earlier cases.
    testing::CaptureLogs logs;
    refresh(*client);
    auto state = client->state();
    // Stale rather than unavailable, because a verified catalog is still held from the first
    // refresh.
    EXPECT_EQ(state.catalog_state, CatalogState::kStale) << c.name;
    ASSERT_TRUE(state.last_error) << c.name;
    // A text ending in ": " is matched by its start as well, since the JSON parser's own message
    // follows it. The other texts must match in full.
    if (c.error.ends_with("(") || c.error.ends_with(": "))
      EXPECT_TRUE(state.last_error->starts_with(c.error)) << c.name << ": " << *state.last_error;
    else
      EXPECT_EQ(*state.last_error, c.error) << c.name;
    EXPECT_EQ(state.catalog_digest, digest) << c.name;
    // The tag belongs to the catalog still held. Losing it, or taking one from a refused answer,
    // would make the next conditional request ask about the wrong bytes.
    EXPECT_EQ(state.etag, "\"v1\"") << c.name;
    EXPECT_EQ(cache_files(root_.path()), cached) << c.name;
    auto warn =
        logs.with_message("could not refresh the Community Catalog; showing the last verified one");
    ASSERT_EQ(warn.size(), 1u) << c.name;
    // The warning carries the same text as the state, so the log and the interface give one
    // reason.
    EXPECT_EQ(warn[0].field("error"), state.last_error) << c.name;
  }

  // Without a held catalog the same failure reads unavailable.
  testing::ScratchDir empty;
  // The routes are still those of the last case, so this client, over a root with no cache, gets
  // the 404.
  auto fresh_client = open(empty.path());
  refresh(*fresh_client);
  EXPECT_EQ(fresh_client->state().catalog_state, CatalogState::kUnavailable);
  // A failed first refresh leaves no file behind, not even one of the three.
  EXPECT_EQ(cache_files(empty.path()), (std::vector<std::string>{"-", "-", "-"}));
}

TEST_F(CatalogRefresh, A304ConfirmsOnlyAHeldCatalog) {
  // Answers 304 whatever the request says. The client holds no catalog and sent no tag, so there
  // is nothing the answer could confirm.
  server_.route("/catalog-v1.json", HttpsReply{.status = 304});
  auto client = open(root_.path());
  refresh(*client);
  auto state = client->state();
  EXPECT_EQ(state.catalog_state, CatalogState::kUnavailable);
  EXPECT_EQ(state.last_error, "the catalog endpoint answered 304 to an unconditional request");
  // The target has no tag after it, which shows the request was unconditional, and no signature
  // was asked for.
  EXPECT_EQ(targets(), std::vector<std::string>{"/catalog-v1.json"});
}

TEST_F(CatalogRefresh, TwoRefreshesAtOnceRunInTurn) {
  testing::serve_catalog(server_, bytes_, signer_.sign(bytes_), "\"v1\"");
  auto client = open(root_.path());
  using namespace boost::asio::experimental::awaitable_operators;
  testing::block_on(rt_, [&]() -> boost::asio::awaitable<void> {
    // `&&` on awaitables starts both refreshes and completes when both have finished, so they
    // overlap unless the client itself puts them in order.
    co_await (client->refresh() && client->refresh());
  });
  // The second asked with the tag the first received.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/catalog-v1.json", "/catalog-v1.json.sig",
                                                 "/catalog-v1.json \"v1\""}));
  // Had the two overlapped, both would have asked without a tag and the signature could have been
  // fetched twice.
  EXPECT_EQ(client->state().catalog_state, CatalogState::kFresh);
}

// Installed store plugins under a catalog that blocks some of them, with real settings.
class CatalogBlocks : public CatalogRefresh {
 protected:
  // The base fixture is complete at this point, so `rt_` and `root_` can be used. Setting
  // `config_` here means that clients opened by the tests share these settings.
  CatalogBlocks() {
    // The settings' own clock never moves: an edit of the file on disk is only taken in
    // when the next change is made through the service.
    config_ = *config::ConfigWatcher::spawn(&rt_, root_.path(),
                                            {.clock = std::make_shared<base::ManualClock>()});
    store::Receipts receipts;
    for (const auto& id : {"clock", "disk"}) {
      // The folder has to exist along with the receipt: a refresh drops a receipt whose plugin
      // folder is gone.
      fs::create_directories(root_ / "plugins" / id);
      receipts.plugins[id] = store_receipt("x");
    }
    EXPECT_TRUE(store::receipts::write_receipts(root_.path(), receipts));
  }
  // Serves a catalog published at `generated_at` with these block entries.
  void publish(std::string_view generated_at, std::vector<std::string> blocks) {
    // The two items stay the same from call to call; the publish time and the blocks are what
    // vary. The bytes are signed correctly, so the outcome depends on those two alone.
    auto bytes = testing::catalog_json({{.id = "clock"}, {.id = "disk"}}, blocks, generated_at);
    testing::serve_catalog(server_, bytes, signer_.sign(bytes));
  }
  // Reads the file anew on each call, so it shows what a refresh has written rather than what a
  // client remembers. The entry is copied out before the temporary result goes away, and `at`
  // throws when the id has no receipt.
  store::PluginReceipt receipt(const std::string& id) const {
    return store::receipts::read_receipts(root_.path())->plugins.at(id);
  }
  // Asks the settings service, not the file on disk. The two can differ here, because the
  // service's clock stands still.
  bool deactivated(const std::string& id) const {
    auto list = config_->current().plugins_deactivated;
    return std::find(list.begin(), list.end(), id) != list.end();
  }

  static constexpr std::string_view kSwitchedOff =
      "blocked by the Zorevovar Uvevu; switched off, nothing deleted";
  // Names no version, so it applies to the installed 1.0.0.
  const std::string block_clock_ = R"({"kind":"plugin","id":"clock","reason":"leaks keys"})";
  // Names 0.9.0 while the receipt says 1.0.0, so it must leave the plugin alone.
  const std::string block_old_disk_ =
      R"({"kind":"plugin","id":"disk","version":"0.9.0","reason":"old"})";
};

// Follows one block through its life: set, repeated, overridden by hand, missing from a catalog of
// the same time, and lifted by a newer one.
TEST_F(CatalogBlocks, ABlockSwitchesThePluginOffUntilANewerCatalogLiftsIt) {
  auto client = open(root_.path());
  publish("2026-02-01T00:00:00Z", {block_clock_, block_old_disk_});
  {
    testing::CaptureLogs logs;
    refresh(*client);
    auto warn = logs.with_message(kSwitchedOff);
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].field("plugin"), "clock");
    EXPECT_EQ(warn[0].field("reason"), "leaks keys");
  }
  EXPECT_TRUE(deactivated("clock"));
  EXPECT_FALSE(deactivated("disk"));  // its block names another version
  auto blocked = receipt("clock");
  // The receipt keeps the reason, no version since the entry named none, and the publish time of
  // the catalog that set the block.
  EXPECT_EQ(blocked.blocked,
            (store::BlockedState{"leaks keys", std::nullopt, "2026-02-01T00:00:00Z"}));
  // Records that the refresh did the switching off. Lifting the block turns the plugin back on
  // when this is set and leaves it off when it is not.
  EXPECT_TRUE(blocked.deactivated_by_store);
  EXPECT_FALSE(receipt("disk").blocked);
  EXPECT_TRUE(fs::is_directory(root_ / "plugins" / "clock"));

  // The same catalog again writes nothing.
  auto receipts_text = testing::read_file(store::receipts::receipts_path(root_.path()));
  refresh(*client);
  // The whole text is compared, so a changed time or reordered entry would show as well.
  EXPECT_EQ(testing::read_file(store::receipts::receipts_path(root_.path())), receipts_text);

  // Switched back on by hand: the next refresh switches it off again.
  ASSERT_TRUE(config_->set_plugin_active("clock", true));
  {
    testing::CaptureLogs logs;
    refresh(*client);
    // The message appears again because the plugin really was on and had to be switched off; the
    // repeated refresh before this changed nothing.
    EXPECT_EQ(logs.with_message(kSwitchedOff).size(), 1u);
  }
  EXPECT_TRUE(deactivated("clock"));

  // A catalog of the same time without the block keeps it; a newer one lifts it.
  publish("2026-02-01T00:00:00Z", {});
  refresh(*client);
  // The catalog just served has no block entry at all, but its time equals that of the one that
  // set the block. Absence counts once the catalog is newer, not merely different.
  EXPECT_TRUE(receipt("clock").blocked);
  EXPECT_TRUE(deactivated("clock"));
  publish("2026-03-01T00:00:00Z", {});
  refresh(*client);
  EXPECT_FALSE(receipt("clock").blocked);
  EXPECT_FALSE(receipt("clock").deactivated_by_store);
  // The plugin comes back on by itself because its receipt said the store had switched it off.
  EXPECT_FALSE(deactivated("clock"));
}

// Steers the race without threads: the service still believes the plugin is on while the file
// already has it off. The refresh decides on the old view, and its own change then meets the
// user's edit.
TEST_F(CatalogBlocks, AUserSwitchOffThatRacesTheRefreshStaysTheUsers) {
  auto client = open(root_.path());
  // The user switches the plugin off in the file after the settings were read, before the
  // refresh's own switch-off: that one then changes nothing.
  auto path = root_ / "config.json";
  // The service wrote this file when it was spawned, with the empty list that the edit replaces.
  auto text = testing::read_file(path);
  auto at = text.find(R"("pluginsDeactivated": [])");
  ASSERT_NE(at, std::string::npos) << text;
  // The replaced text `"pluginsDeactivated": []` is 24 characters long: 20 for the quoted name,
  // then the colon, the space and the two brackets.
  text.replace(at, 24, R"("pluginsDeactivated": ["clock"])");
  // Written straight to disk, past the service. Going through `config_` would update its view and
  // there would be no race.
  testing::write_file(path, text);

  publish("2026-02-01T00:00:00Z", {block_clock_});
  testing::CaptureLogs logs;
  refresh(*client);
  EXPECT_TRUE(deactivated("clock"));
  EXPECT_TRUE(receipt("clock").blocked);
  // The block is recorded, but the switch-off is not claimed for the store since the refresh
  // changed nothing. That is what keeps the plugin off once the block is lifted.
  EXPECT_FALSE(receipt("clock").deactivated_by_store);
  EXPECT_TRUE(logs.with_message(kSwitchedOff).empty());

  // So lifting the block leaves it off.
  publish("2026-03-01T00:00:00Z", {});
  refresh(*client);
  EXPECT_FALSE(receipt("clock").blocked);
  EXPECT_TRUE(deactivated("clock"));
}

TEST_F(CatalogBlocks, AReceiptWhosePluginFolderVanishedIsDroppedUnlessAnInstallRuns) {
  auto client = open(root_.path());
  publish("2026-02-01T00:00:00Z", {});
  fs::remove_all(root_ / "plugins" / "disk");
  {
    // The guard lives to the end of this block, so the refresh inside runs as if an install were
    // under way.
    auto install = client->locks().install.try_lock();
    ASSERT_TRUE(install);
    // The refresh must skip the cleanup rather than wait for the lock: the guard is held by this
    // very test until the refresh returns.
    refresh(*client);
    EXPECT_TRUE(store::receipts::read_receipts(root_.path())->plugins.contains("disk"));
  }
  // A theme receipt whose file is gone goes too; each drop says so.
  {
    // Reads the receipts back and adds to them, so that the two plugin receipts survive the write.
    auto receipts = *store::receipts::read_receipts(root_.path());
    // An empty receipt will do, as no themes/dusk.json was ever created in this root.
    receipts.themes["dusk"] = store::ThemeReceipt{};
    ASSERT_TRUE(store::receipts::write_receipts(root_.path(), receipts));
  }
  testing::CaptureLogs logs;
  // The install lock has been released by now, so the same missing folder leads to a drop this
  // time.
  refresh(*client);
  auto left = store::receipts::read_receipts(root_.path())->plugins;
  EXPECT_FALSE(left.contains("disk"));
  EXPECT_TRUE(left.contains("clock"));
  EXPECT_FALSE(store::receipts::read_receipts(root_.path())->themes.contains("dusk"));
  auto plugin_line = logs.with_message("its folder is gone; dropped the store receipt");
  ASSERT_EQ(plugin_line.size(), 1u);
  EXPECT_EQ(plugin_line[0].level, log::Level::kInfo);
  EXPECT_EQ(plugin_line[0].target, "korvel_core::store::refresh");
  EXPECT_EQ(plugin_line[0].field("plugin"), "disk");
  auto theme_line = logs.with_message("its file is gone; dropping the store receipt");
  ASSERT_EQ(theme_line.size(), 1u);
  EXPECT_EQ(theme_line[0].level, log::Level::kInfo);
  EXPECT_EQ(theme_line[0].field("theme"), "dusk");
}

// A validly signed catalog older than the held one (a replay, or a mirror behind) must not
// undo what the newer one said: its blocks stay and the held catalog is kept.
TEST_F(CatalogBlocks, AnOlderSignedCatalogIsRefusedAndTheBlocksStay) {
  auto client = open(root_.path());
  publish("2026-03-01T00:00:00Z", {block_clock_});
  refresh(*client);
  ASSERT_TRUE(receipt("clock").blocked);
  // Taken before the older catalog is served, to show later that the refused bytes did not replace
  // the cached ones.
  auto cached = testing::read_file(store::catalog_cache_path(root_.path()));

  // Older and without the block. Were it accepted, the held catalog would go back a month and no
  // longer list the block.
  publish("2026-02-01T00:00:00Z", {});
  testing::CaptureLogs logs;
  refresh(*client);
  auto refused = logs.with_message(
      "refusing a catalog older than the one held; keeping the last verified one");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, log::Level::kWarn);
  EXPECT_EQ(refused[0].field("generated_at"), "2026-02-01T00:00:00Z");
  EXPECT_EQ(refused[0].field("held_generated_at"), "2026-03-01T00:00:00Z");
  auto state = client->state();
  ASSERT_TRUE(state.catalog);
  EXPECT_EQ(state.catalog->generated_at, "2026-03-01T00:00:00Z");
  // A refused catalog counts as a failed refresh: the held one stays in use but is marked stale.
  EXPECT_EQ(state.catalog_state, CatalogState::kStale);
  EXPECT_EQ(state.last_error,
            "the store sent a catalog generated at 2026-02-01T00:00:00Z, older than the held one "
            "of 2026-03-01T00:00:00Z");
  EXPECT_EQ(testing::read_file(store::catalog_cache_path(root_.path())), cached);
  EXPECT_TRUE(receipt("clock").blocked);
  EXPECT_TRUE(deactivated("clock"));

  // The replay is refused after a restart as well, against the cached catalog.
  auto reopened = open(root_.path());
  // The server still offers the older catalog. This client has seen no newer one over the network,
  // so the publish time it compares with must come from the cache.
  refresh(*reopened);
  EXPECT_EQ(reopened->state().catalog->generated_at, "2026-03-01T00:00:00Z");
  EXPECT_TRUE(receipt("clock").blocked);
}

// Two clients see the same blocked theme. The first has no activation rule and can only report the
// problem; the second has one and switches to the default theme.
TEST_F(CatalogBlocks, ABlockedActiveThemeGivesWayToDefault) {
  store::Receipts receipts = *store::receipts::read_receipts(root_.path());
  receipts.themes["dusk"] = store::ThemeReceipt{.repo_id = 7,
                                                .name_with_owner = "someone/dusk",
                                                .path = "themes/dusk.json",
                                                .version = "1.0.0",
                                                .commit = std::string(40, 'a'),
                                                .source_sha256 = std::string(64, '1'),
                                                .written_sha256 = std::string(64, '1'),
                                                .installed_at = 1};
  ASSERT_TRUE(store::receipts::write_receipts(root_.path(), receipts));
  // The file has to exist, or the refresh would drop the receipt as one whose theme is gone.
  testing::write_file(root_ / "themes" / "dusk.json", R"({"tokens":{}})");
  // Selects a theme through the settings service, as a change made in the program would be. A
  // failed assertion in here leaves the lambda, not the test.
  auto pick = [&](std::string name) {
    ASSERT_TRUE(config_->update([&](config::KorvelConfig& c) { c.theme = name; }));
  };
  auto bytes = testing::catalog_json({{.kind = "theme", .id = "dusk"}},
                                     {R"({"kind":"theme","id":"dusk","reason":"tracks you"})"});
  testing::serve_catalog(server_, bytes, signer_.sign(bytes));
  constexpr std::string_view kSwitched =
      "the active theme is blocked by the store; switched to default";
  constexpr std::string_view kStuck =
      "the active theme is blocked by the store but could not be switched; pick another theme "
      "in Settings › Design";

  // Without the activation rule the switch cannot be made, and the log says what to do.
  pick("dusk");
  {
    testing::CaptureLogs logs;
    // The client is a temporary that lives until the end of this statement, long enough because
    // `refresh` returns only when the work is done. `activate_default_theme_` is still empty when
    // it is built.
    refresh(*open(root_.path()));
    EXPECT_EQ(logs.with_message(kStuck).size(), 1u);
    EXPECT_EQ(config_->current().theme, "dusk");
  }

  // Must be assigned before `open`, which passes the rule on to the client. It turns the current
  // settings into those with the default theme active, or returns the reason it could not.
  activate_default_theme_ =
      [root = root_.path()](
          const config::KorvelConfig& now) -> std::expected<config::KorvelConfig, std::string> {
    auto activated = themes::apply_activation_settings(root, now, "theme", "default");
    if (!activated) return std::unexpected(activated.error().message());
    // The activation returns a pair, of which the rule hands on the settings.
    return activated->first;
  };
  auto client = open(root_.path());
  // Subscribed after "dusk" was picked, so the first change waiting here is the refresh's own
  // switch.
  auto changes = config_->subscribe();
  {
    testing::CaptureLogs logs;
    // The server offers the same bytes the first client fetched, so the block is applied without a
    // new catalog being needed.
    refresh(*client);
    auto warn = logs.with_message(kSwitched);
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].level, log::Level::kWarn);
    EXPECT_EQ(warn[0].target, "korvel_core::store::refresh");
    EXPECT_EQ(warn[0].field("theme"), "dusk");
  }
  EXPECT_EQ(config_->current().theme, "default");
  // Checks the file too: the switch must be saved, not just take effect in memory.
  EXPECT_NE(testing::read_file(root_ / "config.json").find(R"("theme": "default")"),
            std::string::npos);
  auto change = changes.try_recv();
  ASSERT_TRUE(change && *change);
  EXPECT_EQ((*change)->current.theme, "default");
  EXPECT_TRUE(store::receipts::read_receipts(root_.path())->themes.at("dusk").blocked);
  // As with plugins, a block switches the item off and notes it on the receipt but deletes
  // nothing.
  EXPECT_TRUE(fs::exists(root_ / "themes" / "dusk.json"));

  // Left on default, later refreshes do nothing; picked again, it is switched off again.
  {
    testing::CaptureLogs logs;
    refresh(*client);
    EXPECT_TRUE(logs.with_message(kSwitched).empty());
  }
  pick("dusk");
  {
    testing::CaptureLogs logs;
    refresh(*client);
    // The block is checked against the active theme on each refresh, so picking the theme again
    // does not get around it.
    EXPECT_EQ(logs.with_message(kSwitched).size(), 1u);
  }
  EXPECT_EQ(config_->current().theme, "default");
}

// Item details fetched through the real store network access.
class ItemDetail : public CatalogRefresh {
 protected:
  // Publishes a catalog listing plugin "clock" and theme "dusk" whose detail digests are
  // those of `clock_detail` and `dusk_detail`, unless `digest` says otherwise.
  std::shared_ptr<store::StoreClient> listed(const std::string& clock_detail,
                                             std::optional<std::string> digest = std::nullopt) {
    // The body served here and the digest listed below normally agree. A test breaks the link by
    // passing its own `digest`.
    server_.route("/items/plugin/clock.json",
                  HttpsReply::text(200, "application/json", clock_detail));
    auto bytes = testing::catalog_json(
        {{.id = "clock", .detail_sha256 = digest ? *digest : base::sha256_hex(clock_detail)},
         {.kind = "theme", .id = "dusk"}});
    testing::serve_catalog(server_, bytes, signer_.sign(bytes));
    auto client = open(root_.path());
    // A detail can be fetched only for an item of a held catalog, so the catalog has to be in
    // before the client is returned.
    refresh(*client);
    return client;
  }
  std::expected<store::StoreDetail, store::StoreError> detail(
      const std::shared_ptr<store::StoreClient>& client, store::ItemKind kind, std::string id) {
    // The lambda captures the parameters by reference, which works because `block_on` returns only
    // after the fetch has finished. The last argument is an empty function, so no overview inputs
    // are supplied.
    return testing::block_on(rt_, [&] {
      return store::fetch_detail(client, kind, std::move(id),
                                 std::function<store::OverviewInputs()>{});
    });
  }
  std::size_t detail_requests() const {
    std::size_t n = 0;
    // `starts_with` gives a bool that adds 0 or 1. Catalog and signature requests do not begin
    // with /items/ and are left out.
    for (const auto& r : server_.requests()) n += r.target.starts_with("/items/");
    return n;
  }
};

TEST_F(ItemDetail, IsProvedByItsListedDigestAndKeptForThatCatalog) {
  // Another kind and id than asked for, and members this reader does not know: the listed
  // digest alone vouches for the file.
  const std::string body =
      R"x({"kind":"theme","id":"other","version":"0.1.0","x":1,"readme":"# Clock\n\n![s](shot.png)",)x"
      R"("releases":[{"version":"1.0.0","tag":"v1.0.0","commit":"c1","publishedAt":"2026-01-05"},)"
      R"(["0.9.0","v0.9.0","c0"]]})";
  auto client = listed(body);
  auto got = detail(client, store::ItemKind::kPlugin, "clock");
  ASSERT_TRUE(got) << got.error().message();
  // The body calls itself "other"; the entry comes from the catalog, under the id that was asked
  // for.
  EXPECT_EQ(got->entry.id, "clock");
  EXPECT_EQ(got->readme, "# Clock\n\n![s](shot.png)");
  ASSERT_TRUE(got->readme_html);
  // Relative images point into the item's folder at the listed commit.
  EXPECT_NE(got->readme_html->find("https://raw.githubusercontent.com/someone/clock/" +
                                   std::string(40, 'a') + "/plugins/clock/shot.png"),
            std::string::npos)
      << *got->readme_html;
  // The body gives one release as an object and one as an array of version, tag and commit; both
  // forms are read. The array ends before a publish date, so that release has none.
  ASSERT_EQ(got->releases.size(), 2u);
  EXPECT_EQ(got->releases[0].published_at, "2026-01-05");
  EXPECT_EQ(got->releases[1].tag, "v0.9.0");
  EXPECT_FALSE(got->releases[1].published_at);
  EXPECT_EQ(detail_requests(), 1u);

  // Asked again: from memory. After a refresh that installs another catalog: fetched anew.
  ASSERT_TRUE(detail(client, store::ItemKind::kPlugin, "clock"));
  EXPECT_EQ(detail_requests(), 1u);
  // Lists the same detail digest as before, and only the catalog around it is new. The second
  // request below thus shows that a kept detail is tied to its catalog, not to its digest.
  auto newer = testing::catalog_json({{.id = "clock", .detail_sha256 = base::sha256_hex(body)}}, {},
                                     "2026-05-01T00:00:00Z");
  testing::serve_catalog(server_, newer, signer_.sign(newer));
  refresh(*client);
  ASSERT_TRUE(detail(client, store::ItemKind::kPlugin, "clock"));
  EXPECT_EQ(detail_requests(), 2u);
}

TEST_F(ItemDetail, AShortFileGivesNoReadmeAndNoReleases) {
  // The array form ends after the version, so the members for the readme and the releases are
  // absent, which is not an error.
  const std::string body = R"([1,"plugin","clock","1.0.0"])";
  auto client = listed(body);
  auto got = detail(client, store::ItemKind::kPlugin, "clock");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->readme);
  EXPECT_FALSE(got->readme_html);
  EXPECT_TRUE(got->releases.empty());
}

TEST_F(ItemDetail, FailuresSayWhyAndLeaveTheCacheEmpty) {
  // A root where no refresh has ever run, so there is no catalog to look the item up in.
  testing::ScratchDir empty;
  auto without = open(empty.path());
  EXPECT_EQ(detail(without, store::ItemKind::kPlugin, "clock").error().message(),
            "no catalog is available yet; refresh the store while online");

  // A complete detail: the optional members may be left out. Cases that use it fail for another
  // reason than its content.
  const std::string good = R"({"kind":"plugin","id":"clock","version":"1.0.0"})";
  const std::string mismatch =
      "the detail file of \"clock\" does not match its listed SHA-256; refresh and try again";
  // An empty `digest` lists the real digest of `body`, so the file passes that check and the case
  // must fail elsewhere. The oversized body has 1048577 bytes, one over the limit.
  struct Case {
    std::string name, body;
    std::optional<std::string> digest;
    store::ItemKind kind;
    std::string error;  // the whole text, or its start for the reader's messages
  } cases[] = {
      {"theme of a plugin's id", good, std::nullopt, store::ItemKind::kTheme,
       "\"clock\" is not listed in the catalog; refresh the store"},
      {"upper-case digest", good,
       [&] {
         // The right digest in capital letters is refused like a wrong one: the comparison is
         // exact, not by value.
         auto d = base::sha256_hex(good);
         // `toupper` is defined for values of unsigned char, so a plain char, which may be
         // negative, is converted first.
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return d;
       }(),
       store::ItemKind::kPlugin, mismatch},
      {"changed body", good, base::sha256_hex(good + " "), store::ItemKind::kPlugin, mismatch},
      {"too large", std::string(1048577, ' '), std::nullopt, store::ItemKind::kPlugin,
       "the response is larger than the 1048576-byte limit; refusing to read it"},
      {"not a detail", R"({"kind":"plugin","id":"clock"})", std::nullopt, store::ItemKind::kPlugin,
       "catalog is not valid JSON: missing field `version` at line 1 column "},
      {"repeated member", R"({"kind":"plugin","kind":"plugin"})", std::nullopt,
       store::ItemKind::kPlugin, "catalog is not valid JSON: duplicate field `kind`"},
  };
  for (const auto& c : cases) {
    // Every case gets a client of its own, so its detail cache starts empty and the check at the
    // end concerns this fetch alone.
    auto client = listed(c.body, c.digest);
    auto got = detail(client, c.kind, "clock");
    ASSERT_FALSE(got) << c.name;
    auto text = got.error().message();
    if (c.error.starts_with("catalog is not valid JSON: "))
      EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
    else
      EXPECT_EQ(text, c.error) << c.name;
    // Nothing of a failed fetch may be kept, or the next request would be answered with it from
    // memory.
    EXPECT_TRUE(client->state().detail_cache.empty()) << c.name;
  }
}

// The refresh beside the real plugin supervisor, which runs a store-installed exec plugin.
class SupervisedBlocks : public CatalogRefresh {
 protected:
  // The order matters: manifests and receipts are written first, so the supervisor finds them when
  // it starts. Its settings and locks are then taken over for the clients that `open` builds.
  SupervisedBlocks() {
    for (auto [id, version] : {std::pair{"clock", "1.0.0"}, std::pair{"mine", "0.3.0"}}) {
      fs::create_directories(root_ / "plugins" / id);
      // The extra braces around the tile make `tiles` an array with one object in it, and
      // `command` likewise an array with one string.
      nlohmann::json manifest = {{"id", id},
                                 {"name", std::string("Fake ") + id},
                                 {"version", version},
                                 {"protocolVersion", 1},
                                 {"runtime", "exec"},
                                 {"command", {KORVEL_FAKE_PLUGIN}},
                                 {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
      testing::write_file(root_ / "plugins" / id / "korvel.json", manifest.dump());
    }
    store::Receipts receipts;
    // "mine" gets no receipt on purpose. It stands for a plugin the user put there, which the
    // store must report as local.
    receipts.plugins["clock"] = store_receipt("clock");
    EXPECT_TRUE(store::receipts::write_receipts(root_.path(), receipts));
    auto started = testing::block_on(rt_, [&] {
      return plugins::start_plugin_supervisor(rt_, root_.path(), {}, providers::ProviderHub(rt_));
    });
    EXPECT_TRUE(started);
    supervisor_.emplace(started->supervisor);
    // The supervisor's own settings service, so a switch-off made by the refresh reaches the
    // supervisor that has to stop the plugin.
    config_ = started->settings;
    // The client and the supervisor must use the same locks, or each could change the receipts
    // while the other is at it.
    locks_ = supervisor_->store_locks();
  }
  // Shuts the supervisor down while the base fixture is still whole: this body runs before `rt_`
  // and `root_` are destroyed. The check covers a constructor that did not get as far as setting
  // it.
  ~SupervisedBlocks() override {
    if (supervisor_)
      testing::block_on(
          rt_, [&] { return plugins::shutdown_supervisor(*supervisor_); },
          std::chrono::seconds(60));
  }
  // Polls: a plugin snapshot takes its status from a tracker whose update announces nothing.
  bool reaches(std::string_view id, plugins::PluginStatus status) {
    // Tries again for up to 15 seconds. An id missing from the snapshot counts as not there yet,
    // not as a failure.
    return testing::eventually(
        [&] {
          for (const auto& s : plugins::snapshot_plugins(*supervisor_))
            if (s.id == id) return s.status == status;
          return false;
        },
        std::chrono::seconds(15));
  }
  // Goes through `refresh_catalog` with the supervisor instead of the client's bare `refresh`, and
  // returns the overview made after it.
  store::StoreOverview refresh_with_overview(const std::shared_ptr<store::StoreClient>& client) {
    return testing::block_on(rt_, [&] { return store::refresh_catalog(client, *supervisor_); });
  }
  void publish(std::string_view generated_at, std::vector<std::string> blocks) {
    auto bytes = testing::catalog_json({{.id = "clock"}, {.id = "mine"}}, blocks, generated_at);
    testing::serve_catalog(server_, bytes, signer_.sign(bytes));
  }

  // Optional because the supervisor exists only once the constructor's body has started it.
  std::optional<plugins::PluginSupervisor> supervisor_;
};

TEST_F(SupervisedBlocks, ABlockedPluginIsStoppedAndKeptAndANewerCatalogStartsItAgain) {
  // Waits until the plugin is really running; otherwise the deactivated status below would not
  // show that anything was stopped.
  ASSERT_TRUE(reaches("clock", plugins::PluginStatus::kRunning));
  auto client = open(root_.path());
  publish("2026-02-01T00:00:00Z", {R"({"kind":"plugin","id":"clock","reason":"leaks keys"})"});
  store::StoreOverview overview;
  {
    testing::CaptureLogs logs;
    overview = refresh_with_overview(client);
    EXPECT_EQ(
        logs.with_message("blocked by the Zorevovar Uvevu; switched off, nothing deleted").size(),
        1u);
  }
  EXPECT_TRUE(reaches("clock", plugins::PluginStatus::kDeactivated));
  EXPECT_TRUE(fs::exists(root_ / "plugins" / "clock" / "korvel.json"));
  // The unblocked plugin beside it keeps running, so the block stops one plugin and not the
  // supervisor's whole set.
  EXPECT_TRUE(reaches("mine", plugins::PluginStatus::kRunning));

  // The overview the refresh returns already shows the switch-off and the block.
  EXPECT_EQ(overview.catalog_state, CatalogState::kFresh);
  ASSERT_EQ(overview.entries.size(), 2u);
  // A reference into `overview`, as is `mine` below. Assigning the second overview replaces the
  // entries, so the checks after that index them afresh.
  const auto& clock = overview.entries[0];
  ASSERT_TRUE(clock.installed);
  EXPECT_TRUE(clock.installed->deactivated);
  EXPECT_EQ(clock.installed->blocked, (store::BlockView{"leaks keys", std::nullopt}));
  EXPECT_EQ(clock.incompatible,
            std::vector<store::Incompatibility>{store::Incompatibility::kBlocked});
  // The user's own plugin shows the version of the manifest the supervisor holds.
  const auto& mine = overview.entries[1];
  ASSERT_TRUE(mine.installed);
  // There is no receipt for "mine", so it counts as local although the catalog lists an item of
  // the same id.
  EXPECT_EQ(mine.installed->origin, store::Origin::kLocal);
  EXPECT_EQ(mine.installed->version, "0.3.0");

  publish("2026-03-01T00:00:00Z", {});
  overview = refresh_with_overview(client);
  // Nobody switched it on by hand: lifting the block changed the settings, and the supervisor
  // started the plugin again.
  EXPECT_TRUE(reaches("clock", plugins::PluginStatus::kRunning));
  EXPECT_FALSE(overview.entries[0].installed->deactivated);
  EXPECT_FALSE(overview.entries[0].installed->blocked);
}

}  // namespace
}  // namespace korvel::store_http
