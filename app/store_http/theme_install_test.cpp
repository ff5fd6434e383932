// Theme installs from the store over the real store network access, against a test HTTPS
// server that plays the store endpoint and GitHub's raw host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/store_http/client.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/config/watcher.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "core/store/client.hpp"
#include "core/store/receipts.hpp"
#include "core/store_install/theme.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store_http {
namespace {

namespace fs = std::filesystem;
using store::StoreError;
using store_install::themes::ThemeInstallOutcome;

// Forty lower-case hex digits, the shape of a full Git commit id. serve() compares an edit's first
// half with this value to learn that a theme's file must sit under another commit.
const std::string kCommit(40, 'a');
// Written without spaces on purpose: the import lays the document out anew, so the downloaded
// bytes and the written bytes have different digests and a receipt that mixes the two up is
// caught.
const std::string kDocument = R"({"--kv-accent":"#123456"})";
// What the import writes for kDocument.
const std::string kWritten = "{\n  \"--kv-accent\": \"#123456\"\n}\n";

// One theme for serve(), which turns it into both a catalog item and a file on the raw host. Only
// `id` must be set; the defaults describe a listing that installs without complaint.
struct ListedTheme {
  std::string id;
  std::string body = kDocument;
  std::string version = "1.0.0";
  std::string sha256;  // empty: the body's digest
  // Text replacements in the listed item, applied in order (to spoil its addresses).
  std::vector<std::pair<std::string, std::string>> edits;
};

// Replaces every occurrence of `from`, which must not be empty, since an empty text is found at
// every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A digest set by the test is listed exactly as given, even when it does not fit the body; that is
// how a case gets a listing whose file fails the check.
std::string listed_sha256(const ListedTheme& theme) {
  return theme.sha256.empty() ? base::sha256_hex(theme.body) : theme.sha256;
}

std::string theme_item(const ListedTheme& theme) {
  auto item =
      testing::catalog_item_json({.kind = "theme", .id = theme.id, .version = theme.version});
  // The fixture's digest of 64 ones is swapped for the real one before the edits run, so the edits
  // work on the finished item and can still change any part of it.
  item = replace_all(item, std::string(64, '1'), listed_sha256(theme));
  for (const auto& [from, to] : theme.edits) item = replace_all(item, from, to);
  return item;
}

// The raw-host path the catalog fixture lists for a theme.
std::string raw_path(std::string_view id, std::string_view commit = kCommit) {
  // raw_path("night") gives "/someone/night/" + kCommit + "/themes/night.json". The owner is
  // fixed, so an edit that changes the owner in a listed address does not move the served file.
  return "/someone/" + std::string(id) + "/" + std::string(commit) + "/themes/" + std::string(id) +
         ".json";
}

// Each test describes the store with serve(), then opens a client on a data root of its own and
// acts through install() or fetch(). The server, the signer and the runtime are shared by all
// clients of one test, so the request counts add up across them.
class ThemeInstall : public ::testing::Test {
 protected:
  // One server answers for both host names; open() points the connections for each of them here.
  ThemeInstall() : server_(server_dir_.path(), {"store.test", "raw.githubusercontent.com"}) {}

  // Serves a catalog of these themes (plus `more` item texts) and their files.
  void serve(const std::vector<ListedTheme>& themes, const std::vector<std::string>& more = {},
             const std::vector<std::string>& blocklist = {},
             std::string_view generated_at = "2026-01-01T00:00:00Z") {
    std::string items;
    for (const auto& theme : themes) {
      // The comma goes in front of an item and only when the list already has one, so an empty
      // list stays "" and the catalog remains valid JSON.
      items += (items.empty() ? "" : ",") + theme_item(theme);
      // An edit that replaces the whole commit also moves the file, so the edited address still
      // leads to a served document and the refusal must come from the listing itself. Other edits
      // leave the file where it was.
      std::string commit = kCommit;
      for (const auto& [from, to] : theme.edits)
        if (from == kCommit) commit = to;
      server_.route(raw_path(theme.id, commit),
                    testing::HttpsReply::text(200, "text/plain", theme.body));
    }
    for (const auto& item : more) items += (items.empty() ? "" : ",") + item;
    std::string blocks;
    for (const auto& block : blocklist) blocks += (blocks.empty() ? "" : ",") + block;
    std::string catalog = "{\"schema\":1,\"generatedAt\":\"" + std::string(generated_at) +
                          "\",\"items\":[" + items + "],\"blocklist\":[" + blocks + "]}";
    // The signature covers the exact bytes of `catalog`, so the same string has to be signed and
    // served; building it a second time with any difference would break the check. Calling serve()
    // again puts a new catalog in place of the old one.
    testing::serve_catalog(server_, catalog, signer_.sign(catalog));
  }

  // Opens a client whose HTTP settings are the production ones except for the certificate
  // authority and the connection targets, so limits and other rules in those settings are tested
  // too.
  std::shared_ptr<store::StoreClient> open(const fs::path& root,
                                           std::shared_ptr<config::ConfigWatcher> config = {}) {
    // Takes the options by value and changes only the copy. Both host names are redirected for
    // either client, while the requests keep their real addresses.
    auto aimed = [&](http::ClientOptions o) {
      o.ca_file = server_.ca_file();
      o.connect_to = {server_.connect_to("store.test"),
                      server_.connect_to("raw.githubusercontent.com")};
      return *http::Client::build(std::move(o));
    };
    auto http = std::make_shared<StoreHttpClient>("store.test", aimed(store_client_config()),
                                                  aimed(download_client_config()));
    // The catalog key is the public half of this fixture's signer, so only catalogs signed in
    // serve() are accepted.
    auto client =
        store::StoreClient::open(root, std::move(config), http,
                                 {.endpoint = "https://store.test/",
                                  .app_version = "1.5.0",
                                  .catalog_key = *store::decode_catalog_key(signer_.public_key())});
    EXPECT_TRUE(client);
    return *client;
  }

  // Records acceptance of the current terms version under `root`. An install is refused without
  // it, so tests that install call this first.
  static void accept_terms(const fs::path& root) {
    testing::write_file(legal::acceptance_path(root),
                        legal::acceptance_text(legal::terms_version(), 1));
  }

  // Runs the install to its end on the fixture's runtime. Capturing by reference is fine because
  // block_on returns only when the work is done. The install refreshes the catalog itself, so no
  // refresh() is needed beforehand.
  std::expected<ThemeInstallOutcome, StoreError> install(store::StoreClient& client,
                                                         std::string name,
                                                         std::string version = "1.0.0") {
    return testing::block_on(
        rt_, [&] { return store_install::themes::install_store_theme(client, name, version); });
  }

  // Downloads or takes from the cache the file of a listed theme, as a preview does. It looks the
  // theme up in the catalog already held by the client, so a refresh() or an install must have
  // come first.
  std::expected<std::string, StoreError> fetch(store::StoreClient& client, std::string_view id) {
    std::optional<store::ThemeEntry> entry;
    // The kind is checked along with the id, because a plugin may be listed under the same id as a
    // theme.
    for (const auto& item : client.state().catalog->items)
      if (item.theme() && item.common().id == id) entry = *item.theme();
    EXPECT_TRUE(entry) << id;
    return testing::block_on(
        rt_, [&] { return store_install::themes::fetch_theme_file(client, *entry); });
  }

  // Counts the requests for the file at its default address. The whole target is compared, so a
  // file served under an edited commit is not counted here.
  std::size_t downloads(std::string_view id) const {
    auto requests = server_.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [&](const testing::HttpsRequest& r) { return r.target == raw_path(id); });
  }

  // The order of these members matters: the server is built from the path of server_dir_, so the
  // folder must come first, and as members are destroyed in reverse, the server goes before its
  // folder and the runtime goes last.
  base::Runtime rt_;
  testing::ScratchDir server_dir_;
  testing::HttpsServer server_;
  testing::CatalogSigner signer_;
};

// Every file under `folder` with its content, "" when the folder is missing.
std::string tree_of(const fs::path& folder) {
  std::string out;
  if (!fs::exists(folder)) return out;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory iteration has no fixed order, so the paths are sorted; otherwise two calls on an
  // unchanged folder could give different texts.
  std::sort(files.begin(), files.end());
  // Paths are taken relative to `folder`, one "path=content" entry per file. Comparing two results
  // therefore shows added, removed, renamed and changed files alike.
  for (const auto& f : files)
    out += fs::relative(f, folder).string() + "=" + testing::read_file(f) + "\n";
  return out;
}

// Follows one successful install through everything it leaves behind: the outcome, the file, the
// receipt, the log line and the change events. The settings already name the theme, which is why
// the outcome says it is active.
TEST_F(ThemeInstall, WritesTheThemeAndItsReceiptAndLeavesTheSettingsAlone) {
  serve({{.id = "night"}});
  testing::ScratchDir root;
  accept_terms(root.path());
  auto config = config::ConfigWatcher::spawn(&rt_, root.path());
  ASSERT_TRUE(config);
  ASSERT_TRUE((*config)->update([](config::KorvelConfig& c) { c.theme = "night"; }));
  // Read after the update above, so the later comparison covers the install alone.
  const auto settings = testing::read_file(root.path() / "config.json");
  auto client = open(root.path(), *config);
  // Subscribed before the install, since the events checked at the end are those sent while it
  // runs.
  auto changes = client->subscribe();

  testing::CaptureLogs logs;
  auto outcome = install(*client, "night");
  ASSERT_TRUE(outcome) << outcome.error().message();
  const auto file = root.path() / "themes" / "night.json";
  EXPECT_EQ(*outcome, (ThemeInstallOutcome{"night", "1.0.0", file, true}));
  EXPECT_EQ(
      store_install::themes::theme_install_outcome_json(*outcome).dump(),
      R"({"name":"night","version":"1.0.0","path":")" + file.string() + R"(","active":true})");
  EXPECT_EQ(testing::read_file(file), kWritten);
  EXPECT_EQ(testing::read_file(root.path() / "config.json"), settings);

  auto receipts = store::receipts::read_receipts(root.path());
  ASSERT_TRUE(receipts);
  ASSERT_EQ(receipts->themes.count("night"), 1u);
  const auto& receipt = receipts->themes.at("night");
  EXPECT_EQ(receipt.repo_id, 7);
  EXPECT_EQ(receipt.name_with_owner, "someone/night");
  EXPECT_EQ(receipt.path, "themes/night.json");
  EXPECT_EQ(receipt.version, "1.0.0");
  EXPECT_EQ(receipt.commit, kCommit);
  // The source digest belongs to the bytes as downloaded and the written digest to the bytes as
  // laid out by the import. Later installs compare the source digest with the listing.
  EXPECT_EQ(receipt.source_sha256, base::sha256_hex(kDocument));
  EXPECT_EQ(receipt.written_sha256, base::sha256_hex(kWritten));
  EXPECT_GT(receipt.installed_at, 0u);
  EXPECT_FALSE(receipt.blocked);
  EXPECT_FALSE(fs::exists(root.path() / "store" / "staging" / "night.json"));

  auto line = logs.with_message("installed a theme from the Zorevovar Uvevu");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].level, log::Level::kInfo);
  EXPECT_EQ(line[0].target, "korvel_core::store::themes");
  EXPECT_EQ(line[0].field("theme"), "night");
  EXPECT_EQ(line[0].field("version"), "1.0.0");
  // The install's own refresh, then the install.
  std::vector<store::StoreChangeReason> reasons;
  // Drains what has queued up without waiting. An entry that carries no change is passed over, and
  // the order of the rest is checked.
  while (auto change = changes.try_recv())
    if (*change) reasons.push_back((*change)->reason);
  EXPECT_EQ(reasons,
            (std::vector{store::StoreChangeReason::kRefresh, store::StoreChangeReason::kInstall}));
}

// Three uses of one file cost two downloads. The preview fetches it and the install takes it from
// the cache, even though the install refreshes, because that refresh brings the same catalog. Only
// a changed catalog clears the cache.
TEST_F(ThemeInstall, APreviewAndTheInstallDownloadTheFileOnceUntilANewCatalog) {
  serve({{.id = "night"}});
  testing::ScratchDir root;
  accept_terms(root.path());
  auto client = open(root.path());
  testing::block_on(rt_, [&] { return client->refresh(); });

  auto preview = fetch(*client, "night");
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(*preview, kDocument);
  ASSERT_TRUE(install(*client, "night"));
  EXPECT_EQ(downloads("night"), 1u);

  // The install's refresh found the same catalog; a new one empties the cache.
  serve({{.id = "night"}}, {}, {}, "2026-02-01T00:00:00Z");
  testing::block_on(rt_, [&] { return client->refresh(); });
  EXPECT_TRUE(client->state().theme_file_cache.empty());
  ASSERT_TRUE(fetch(*client, "night"));
  EXPECT_EQ(downloads("night"), 2u);
}

// The cache holds 32 files, and the next one does not push out a single entry but clears them all
// before it is stored.
TEST_F(ThemeInstall, The33rdFileEmptiesTheCache) {
  std::vector<ListedTheme> themes;
  // The bodies run from "#123410" to "#123442", so each is a valid six-digit colour and no two
  // files share a digest.
  for (int i = 0; i < 33; ++i)
    themes.push_back({.id = "t" + std::to_string(i),
                      .body = R"({"--kv-accent":"#1234)" + std::to_string(10 + i) + "\"}"});
  serve(themes);
  testing::ScratchDir root;
  // No terms are accepted here: fetching a file for a preview works without them, unlike an
  // install.
  auto client = open(root.path());
  testing::block_on(rt_, [&] { return client->refresh(); });

  for (int i = 0; i < 32; ++i) ASSERT_TRUE(fetch(*client, "t" + std::to_string(i)));
  // Asking for the first file again shows that filling all 32 places dropped nothing. Its download
  // count stays at 1.
  ASSERT_TRUE(fetch(*client, "t0"));
  EXPECT_EQ(downloads("t0"), 1u) << "32 files fit";
  // The file that no longer fits leaves itself as the only entry, so the size is 1 and "t0" has to
  // be downloaded a second time.
  ASSERT_TRUE(fetch(*client, "t32"));
  EXPECT_EQ(client->state().theme_file_cache.size(), 1u);
  auto again = fetch(*client, "t0");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, themes[0].body);
  EXPECT_EQ(downloads("t0"), 2u);
}

// Pins the size limit to the byte: 524288 (512 × 1024) passes and 524289 does not. The larger file
// has a matching digest and valid content, so its size is the only cause for refusal.
TEST_F(ThemeInstall, AFileOfExactly512KiBInstallsAndOneByteMoreIsRefused) {
  // Pads the value so that the whole document has exactly `size` bytes. The head takes 11 and the
  // tail 2, so 524288 leaves 524275 letters. `size` must be at least 13, or the subtraction wraps
  // around.
  auto document = [](std::size_t size) {
    const std::string head = R"({"--my-x":")", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  serve({{.id = "fits", .body = document(524288)}, {.id = "over", .body = document(524289)}});
  testing::ScratchDir root;
  accept_terms(root.path());
  auto client = open(root.path());
  auto fits = install(*client, "fits");
  EXPECT_TRUE(fits) << fits.error().message();
  auto over = install(*client, "over");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is<StoreError::Fetch>()) << over.error().message();
  EXPECT_FALSE(fs::exists(root.path() / "themes" / "over.json"));
}

// Each case gets a new data root but shares the catalog served here. The full message is compared,
// and the theme folder and the receipts must be the same before and after.
TEST_F(ThemeInstall, RefusalsNameTheirCauseAndWriteNothing) {
  // Still 40 hex digits, so only the letter case is out of order. The edit replaces the commit
  // throughout the item, which is why both addresses in the expected message read the same.
  const std::string upper_commit = "ABCDEF" + std::string(34, 'a');
  // One character over the 64 that the import keeps, so the imported name differs from the listed
  // one.
  const std::string long_name(65, 'x');
  // The right digest in capitals. The check compares text, so this must be refused although the
  // bytes are the expected ones.
  std::string shouty_sha = base::sha256_hex(kDocument);
  std::transform(shouty_sha.begin(), shouty_sha.end(), shouty_sha.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  // "paper" and "banned" are both on the blocklist, but "paper" is also compiled in, and "clock"
  // is present only as a plugin.
  serve({{.id = "night"},
         {.id = "paper"},
         {.id = "banned"},
         {.id = "casey",
          .edits = {{"githubusercontent.com/someone/", "githubusercontent.com/Someone/"}}},
         {.id = "upper", .edits = {{kCommit, upper_commit}}},
         {.id = "shouty", .sha256 = shouty_sha},
         {.id = "a--b"},
         {.id = "-lead"},
         {.id = long_name},
         {.id = "hollow", .body = R"({"meta":{"name":"x"}})"}},
        {testing::catalog_item_json({.id = "clock"})},
        {R"({"kind":"theme","id":"paper","reason":"old"})",
         R"({"kind":"theme","id":"banned","reason":"stolen"})"});

  // Writes a receipt for "night" that matches own_file apart from the given version and source
  // digest. The ASSERT leaves only this lambda when it fails, which is why the lambda returns
  // nothing.
  auto write_receipt = [](const fs::path& root, std::string version, std::string sha256) {
    store::Receipts receipts;
    receipts.themes["night"] = {.repo_id = 7,
                                .name_with_owner = "someone/night",
                                .path = "themes/night.json",
                                .version = std::move(version),
                                .commit = kCommit,
                                .source_sha256 = std::move(sha256),
                                .written_sha256 = base::sha256_hex(kWritten)};
    ASSERT_TRUE(store::receipts::write_receipts(root, receipts));
  };
  auto own_file = [](const fs::path& root) {
    testing::write_file(root / "themes" / "night.json", kWritten);
  };
  const auto listed = base::sha256_hex(kDocument);
  const std::string url = "https://raw.githubusercontent.com/";
  // One refusal: what is asked for, the state to prepare and the expected message. The defaults
  // mean accepted terms, a free permit, a reachable store and an untouched root.
  struct Case {
    std::string name, theme, version = "1.0.0";
    std::function<void(const fs::path&)> setup = [](const fs::path&) {};
    std::string error;  // "ROOT" stands for the data root
    bool terms = true, permit_taken = false, offline = false;
  };
  // Some cases carry two causes to pin which is reported first: compiled-in before blocked, a
  // taken permit before an invalid id, and missing terms before a taken permit. Reordering the
  // checks in the install changes these messages.
  const Case cases[] = {
      {.name = "empty name",
       .theme = "",
       .error = "\"\" is not a valid id; ids contain only [a-z0-9-]"},
      {.name = "capital letter",
       .theme = "Night",
       .error = "\"Night\" is not a valid id; ids contain only [a-z0-9-]"},
      {.name = "underscore",
       .theme = "my_theme",
       .error = "\"my_theme\" is not a valid id; ids contain only [a-z0-9-]"},
      {.name = "listed only as a plugin",
       .theme = "clock",
       .error = "\"clock\" is not listed in the catalog; refresh the store"},
      {.name = "version compared as text",
       .theme = "night",
       .version = "1.0",
       .error = "the listing of \"night\" changed since you looked (expected 1.0, now 1.0.0); "
                "refresh and try again"},
      {.name = "compiled-in, also blocked",
       .theme = "paper",
       .error = "\"paper\" is a theme compiled into korvel; it cannot be installed from the store"},
      {.name = "blocked",
       .theme = "banned",
       .error = "\"banned\" 1.0.0 is blocked by the store: stolen"},
      {.name = "the user's own file",
       .theme = "night",
       .setup = own_file,
       .error = "a theme named \"night\" exists in ROOT/themes/night.json without a store "
                "receipt; the store never replaces it — delete it first"},
      {.name = "unreadable receipts count as none",
       .theme = "night",
       .setup =
           [&](const fs::path& root) {
             // Half a JSON document makes the receipts unreadable. The theme file then counts as
             // the user's own, and the broken receipts file must stay as it is.
             own_file(root);
             testing::write_file(root / "store" / "installed.json", "{");
           },
       .error = "a theme named \"night\" exists in ROOT/themes/night.json without a store "
                "receipt; the store never replaces it — delete it first"},
      {.name = "same version, same file",
       .theme = "night",
       .setup =
           [&](const fs::path& root) {
             own_file(root);
             write_receipt(root, "1.0.0", listed);
           },
       .error = "\"night\" is already installed; the catalog has no newer or changed version to "
                "install"},
      {.name = "listed version older",
       .theme = "night",
       .setup =
           [&](const fs::path& root) {
             // The digest differs too, yet that does not count: a receipt with a newer version
             // than the listing is never taken back to the older one.
             own_file(root);
             write_receipt(root, "2.0.0", std::string(64, 'f'));
           },
       .error = "\"night\" is already installed; the catalog has no newer or changed version to "
                "install"},
      {.name = "fileUrl differs in case",
       .theme = "casey",
       .error = "the listing of \"casey\" violates the catalog contract (fileUrl " + url +
                "Someone/casey/" + kCommit + "/themes/casey.json is not " + url + "someone/casey/" +
                kCommit + "/themes/casey.json); refresh, and report this if it persists"},
      {.name = "commit in upper case",
       .theme = "upper",
       .error = "the listing of \"upper\" violates the catalog contract (fileUrl " + url +
                "someone/upper/" + upper_commit + "/themes/upper.json is not " + url +
                "someone/upper/" + upper_commit +
                "/themes/upper.json); refresh, and report this if it persists"},
      {.name = "digest listed in upper case",
       .theme = "shouty",
       .error = "the theme file of \"shouty\" does not match its listed SHA-256; refresh and try "
                "again"},
      {.name = "name with a double dash",
       .theme = "a--b",
       .error = "the listing of \"a--b\" violates the catalog contract (the theme file imported "
                "under the name \"a-b\"); refresh, and report this if it persists"},
      {.name = "name with a leading dash",
       .theme = "-lead",
       .error = "the listing of \"-lead\" violates the catalog contract (the theme file imported "
                "under the name \"lead\"); refresh, and report this if it persists"},
      {.name = "name of 65 characters",
       .theme = long_name,
       .error = "the listing of \"" + long_name +
                "\" violates the catalog contract (the theme file imported under the name \"" +
                std::string(64, 'x') + "\"); refresh, and report this if it persists"},
      {.name = "a document the import refuses",
       .theme = "hollow",
       .error = "invalid theme document: the file contains no theme tokens and no settings "
                "block — not a theme document"},
      {.name = "another install holds the permit",
       .theme = "Not_Valid",
       .error = "another install is running; "
                "wait for it to finish",
       .permit_taken = true},
      {.name = "terms not accepted, before the permit",
       .theme = "night",
       .error = "the terms of use are not accepted yet; accept them under Settings › Legal, then "
                "install again",
       .terms = false,
       .permit_taken = true},
      {.name = "store unreachable",
       .theme = "night",
       .error = "the store could not be reached (https://store.test/catalog-v1.json answered "
                "HTTP 503); installing needs a fresh catalog — try again",
       .offline = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir root;
    if (c.terms) accept_terms(root.path());
    c.setup(root.path());
    // The snapshots come after setup, so files placed by the case itself belong to the expected
    // state.
    const auto themes_before = tree_of(root.path() / "themes");
    const auto receipts_file = root.path() / "store" / "installed.json";
    const auto receipts_before = fs::exists(receipts_file) ? testing::read_file(receipts_file) : "";
    auto client = open(root.path());
    std::optional<base::AsyncMutex::Guard> permit;
    // The guard lives in `permit` until the reset below, so the install meets a permit that is
    // truly held.
    if (c.permit_taken) permit = client->locks().install.try_lock();
    if (c.offline) server_.route("/catalog-v1.json", testing::HttpsReply{.status = 503});

    auto got = install(*client, c.theme, c.version);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), replace_all(c.error, "ROOT", root.path().string()));
    EXPECT_EQ(tree_of(root.path() / "themes"), themes_before);
    EXPECT_EQ(fs::exists(receipts_file) ? testing::read_file(receipts_file) : "", receipts_before);
    // The test's own guard must go first, or the next check would fail because of the test and not
    // because the install kept the permit.
    permit.reset();
    EXPECT_TRUE(client->locks().install.try_lock()) << "the permit is released";
    if (c.offline) {
      // Puts a working catalog back after the 503 route, since the server outlives the case. It
      // lists only "night" and "clock", so a case that needs another theme belongs before the
      // offline one.
      serve({{.id = "night"}}, {testing::catalog_item_json({.id = "clock"})});
    }
  }
}

// The counterpart to the refusal for an installed theme: each case breaks just one of its
// conditions, namely the same digest, a version not behind the listing, or the file being there,
// and each alone is enough to let the install go ahead.
TEST_F(ThemeInstall, AnUpdateProceedsWhereTheReceiptIsBehindOrItsFileIsGone) {
  serve({{.id = "night"}});
  struct Case {
    std::string name;
    bool file;
    std::string version, sha256;
  };
  const Case cases[] = {
      {"same version, other file", true, "1.0.0", std::string(64, 'e')},
      {"older version", true, "0.9.0", base::sha256_hex(kDocument)},
      {"file deleted by hand", false, "1.0.0", base::sha256_hex(kDocument)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir root;
    accept_terms(root.path());
    // The content is neither the old nor the new theme. With a receipt on record the file belongs
    // to the store and is replaced, whereas without one it would be refused as the user's own.
    if (c.file) testing::write_file(root.path() / "themes" / "night.json", "{}");
    store::Receipts receipts;
    // Only the two fields that decide about an update are filled in. After the install the receipt
    // must carry the listed version and digest.
    receipts.themes["night"] = {.version = c.version, .source_sha256 = c.sha256};
    ASSERT_TRUE(store::receipts::write_receipts(root.path(), receipts));
    auto client = open(root.path());
    auto got = install(*client, "night");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(testing::read_file(root.path() / "themes" / "night.json"), kWritten);
    auto after = store::receipts::read_receipts(root.path());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->themes.at("night").version, "1.0.0");
    EXPECT_EQ(after->themes.at("night").source_sha256, base::sha256_hex(kDocument));
  }
}

}  // namespace
}  // namespace korvel::store_http
