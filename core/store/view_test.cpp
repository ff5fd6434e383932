// The store's views: their exact JSON, their schemas (checked by a real draft 2020-12
// validator), the version rules, and the overview built from a cached catalog, receipts and
// folders on disk.
#include "core/store/view.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/folder_digest.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/config/watcher.hpp"
#include "core/json/record_tree.hpp"
#include "core/store/overview.hpp"
#include "core/store/receipts.hpp"
#include "tests/support/schema_validator.hpp"
#include "tests/support/store_fixture.hpp"

namespace korvel::store {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Leaves the optional members, the lists, the description and the requirements at their defaults,
// so the written text shows what an absent value looks like.
StoreEntry bare_theme() {
  StoreEntry e;
  e.kind = ItemKind::kTheme;
  e.id = "dusk";
  e.name = "Dusk";
  e.version = "1.0.0";
  e.author = {"someone", "https://github.com/someone"};
  e.repo = {
      "https://github.com/someone/dusk", "someone/dusk", std::nullopt, 0, false, std::nullopt};
  e.path = "dusk.json";
  e.commit = "c1";
  e.ref = "main";
  e.updated_at = "2026-01-01T00:00:00Z";
  return e;
}

// Starts from the bare theme and fills the optional members. The name, path, commit and ref stay
// those of the theme, which does no harm because writing an entry does not compare its members
// with each other.
StoreEntry full_plugin() {
  StoreEntry e = bare_theme();
  e.kind = ItemKind::kPlugin;
  e.id = "clock";
  e.keywords = {"time"};
  e.icon = "https://github.com/i.png";
  e.screenshots = {"https://github.com/s.png"};
  e.repo.license = "MIT";
  // A negative count shows that the sign survives writing, since stars is a signed number.
  e.repo.stars = -3;
  e.repo.archived = true;
  e.repo.pushed_at = "2026-01-02T00:00:00Z";
  e.runtime = PluginRuntime::kExec;
  e.requirements = {"1.2.0", {"linux"}, {"ffmpeg"}};
  e.installed = InstalledView{"0.9.0", "c0", Origin::kStore, true, true, BlockView{"bad", "0.9.0"}};
  e.update = UpdateView{"0.9.0", "1.0.0", false};
  // Differs from the block on the installed copy in both reason and version, so a mix-up of the
  // two would show. Without a version it covers the null form too.
  e.blocked = BlockView{"worse", std::nullopt};
  e.incompatible = {Incompatibility::kOs, Incompatibility::kMinKorvel};
  return e;
}

TEST(StoreViews, WriteEveryKeyInOrderWithNullsForAbsentValues) {
  // Comparing the whole text pins the key order, the explicit nulls and the lack of white space at
  // once. A new field in the StoreEntry table has to be added here at the same place.
  EXPECT_EQ(
      *view::serialize_store_entry(bare_theme()),
      R"({"kind":"theme","id":"dusk","name":"Dusk","version":"1.0.0","description":"",)"
      R"("keywords":[],"icon":null,"screenshots":[],)"
      R"("author":{"login":"someone","url":"https://github.com/someone"},)"
      R"("repo":{"url":"https://github.com/someone/dusk","nameWithOwner":"someone/dusk",)"
      R"("license":null,"stars":0,"archived":false,"pushedAt":null},"runtime":null,)"
      R"("requires":{"korvel":null,"os":["linux","windows","macos"],"external":[]},)"
      R"("path":"dusk.json","commit":"c1","ref":"main","updatedAt":"2026-01-01T00:00:00Z",)"
      R"("installed":null,"update":null,"blocked":null,"incompatible":[],"installable":false})");
  // The ordered form keeps the keys as written, so the dump() comparisons below check their order
  // as well as their values.
  auto full = nlohmann::ordered_json::parse(*view::serialize_store_entry(full_plugin()));
  EXPECT_EQ(full["installed"],
            nlohmann::ordered_json::parse(
                R"({"version":"0.9.0","commit":"c0","origin":"store","modified":true,)"
                R"("deactivated":true,"blocked":{"reason":"bad","version":"0.9.0"}})"));
  EXPECT_EQ(full["update"].dump(),
            R"({"fromVersion":"0.9.0","toVersion":"1.0.0","contentChanged":false})");
  EXPECT_EQ(full["blocked"].dump(), R"({"reason":"worse","version":null})");
  EXPECT_EQ(full["incompatible"].dump(), R"(["os","minKorvel"])");
  EXPECT_EQ(full["repo"]["stars"], -3);
  EXPECT_EQ(full["runtime"], "exec");

  // The catalog state is left unset, so "unavailable" in the expected text comes from the default
  // in StoreOverview.
  StoreOverview empty{.app_version = "1.5.0", .host_os = "linux"};
  EXPECT_EQ(
      *view::serialize_store_overview(empty),
      R"({"catalogState":"unavailable","generatedAt":null,"fetchedAt":null,)"
      R"("lastError":null,"appVersion":"1.5.0","hostOs":"linux","entries":[],"pending":null})");
  EXPECT_EQ(view::serialize_install_progress(
                {ItemKind::kPlugin, "clock", InstallPhase::kVerifying, 12, std::nullopt}),
            R"({"kind":"plugin","id":"clock","phase":"verifying","received":12,"total":null})");
  EXPECT_EQ(view::serialize_catalog_state(CatalogState::kStale), R"("catalogState":"stale")");

  StoreDetail detail{bare_theme(), std::nullopt, std::nullopt, {{"1.0.0", "v1.0.0", "c1", {}}}};
  auto detail_json = nlohmann::ordered_json::parse(*view::serialize_store_detail(detail));
  EXPECT_EQ(detail_json["releases"].dump(),
            R"([{"version":"1.0.0","tag":"v1.0.0","commit":"c1","publishedAt":null}])");
  EXPECT_TRUE(detail_json["readme"].is_null() && detail_json["readmeHtml"].is_null());
  // The value form keeps the key order of the text.
  EXPECT_EQ(view::store_entry_to_value(bare_theme())->begin().key(), "kind");
}

TEST(StoreViews, SchemasDescribeTheFormsAndAcceptWhatIsWritten) {
  auto overview = view::store_overview_schema();
  EXPECT_EQ(overview["title"], "StoreOverview");
  EXPECT_EQ(overview["$schema"], "https://json-schema.org/draft/2020-12/schema");
  // Members declared with field() are missing from this list although the writer puts them out as
  // null. The schema therefore accepts a document that leaves them out, and gives them a type that
  // includes null.
  EXPECT_EQ(overview["required"], Json({"catalogState", "appVersion", "entries"}));
  EXPECT_EQ(overview["properties"]["fetchedAt"],
            Json::parse(R"({"type":["integer","null"],"format":"uint64","minimum":0,)"
                        R"("description":"Unix milliseconds of the last successful fetch."})"));
  // An optional record is described as a choice between a reference and null, while an optional
  // number such as fetchedAt gets null added to its type list.
  EXPECT_EQ(overview["properties"]["pending"],
            Json::parse(R"({"anyOf":[{"$ref":"#/$defs/InstallProgress"},{"type":"null"}]})"));
  const auto& defs = overview["$defs"];
  for (const char* name : {"StoreEntry", "Author", "RepoView", "Requires", "InstalledView",
                           "Origin", "UpdateView", "BlockView", "Incompatibility", "CatalogState",
                           "ItemKind", "InstallProgress", "InstallPhase", "PluginRuntime"})
    EXPECT_TRUE(defs.contains(name)) << name;
  // The root record is the document itself, so it has no entry of its own among the definitions.
  EXPECT_FALSE(defs.contains("StoreOverview"));
  // The table has 21 fields, of which icon, runtime, installed, update and blocked are declared
  // with field(), which leaves 16.
  EXPECT_EQ(defs["StoreEntry"]["required"].size(), 16u);
  for (const char* optional : {"icon", "runtime", "installed", "update", "blocked"})
    EXPECT_FALSE(defs["StoreEntry"]["required"].contains(optional)) << optional;
  // ViewTable turns schema defaults off for the views. Requires does show defaults below, so the
  // setting belongs to the single record and is not taken over from the record that holds it.
  EXPECT_FALSE(defs["StoreEntry"]["properties"]["icon"].contains("default"));
  EXPECT_FALSE(defs["Requires"].contains("required"));
  EXPECT_EQ(defs["Requires"]["properties"]["os"]["default"], Json({"linux", "windows", "macos"}));
  EXPECT_EQ(defs["Requires"]["properties"]["korvel"]["default"], nullptr);
  // Values with a description become a oneOf of constants, in table order, so index 1 is kLocal.
  // InstallPhase describes none of its values and becomes a plain enum list instead.
  EXPECT_EQ(
      defs["Origin"]["oneOf"][1],
      Json::parse(
          R"({"type":"string","const":"local",)"
          R"("description":"A folder or file the user placed; the store never replaces it."})"));
  EXPECT_EQ(defs["Origin"]["description"], "Who put the installed copy there.");
  EXPECT_EQ(defs["InstallPhase"]["enum"],
            Json({"downloading", "verifying", "installing", "starting", "done"}));
  EXPECT_EQ(defs["Incompatibility"]["description"],
            "One reason a listed item is not installable here. The shell turns each\n"
            "into a sentence; nothing here is user-facing text.");
  auto detail = view::store_detail_schema();
  EXPECT_EQ(detail["title"], "StoreDetail");
  EXPECT_EQ(detail["$defs"]["Release"]["properties"]["publishedAt"]["default"], nullptr);
  EXPECT_EQ(detail["$defs"]["Release"]["required"], Json({"version", "tag", "commit"}));

  // Fills the optional members so that the validator sees their non-null form, and puts a full
  // entry next to a bare one so that both forms of an entry are checked in one document.
  StoreOverview full{
      .catalog_state = CatalogState::kFresh,
      .generated_at = "2026-01-01T00:00:00Z",
      .fetched_at = 17,
      .last_error = "x",
      .app_version = "1.5.0",
      .host_os = "linux",
      .entries = {full_plugin(), bare_theme()},
      .pending = InstallProgress{ItemKind::kPlugin, "clock", InstallPhase::kDone, 5, 9}};
  auto written = Json::parse(*view::serialize_store_overview(full));
  auto bad_enum = written;
  // "windows" is a known os name but no Incompatibility value, so this breaks the enum and leaves
  // the rest of the document as it was.
  bad_enum["entries"][0]["incompatible"] = {"windows"};
  auto missing = written;
  // installable is declared with required_field, so an entry without it must not pass. The other
  // entry stays whole.
  missing["entries"][1].erase("installable");
  // The documents broken on purpose have names starting with "invalid_", and the run over the
  // whole set is still expected to end with status 0.
  const std::pair<fs::path, std::string> overview_docs[] = {
      {"schema.json", overview.dump(2)},
      {"empty.json", *view::serialize_store_overview({.app_version = "1.5.0"})},
      {"full.json", written.dump()},
      {"invalid_enum.json", bad_enum.dump()},
      {"invalid_missing.json", missing.dump()},
  };
  // The text for invalid_release.json is still a proper detail with an empty release list at this
  // point; the helper below breaks it just before writing it out.
  const std::pair<fs::path, std::string> detail_docs[] = {
      {"schema.json", detail.dump(2)},
      {"detail.json", *view::serialize_store_detail(
                          {full_plugin(), "# Hi", "<h1>Hi</h1>", {{"1.0.0", "v1", "c", "2026"}}})},
      {"invalid_release.json",
       *view::serialize_store_detail({bare_theme(), std::nullopt, std::nullopt, {}}) + ""},
  };
  // Writes one set of documents into a folder of its own and runs the validator over it. The
  // document named by break_last gets a faulty release first; an empty name matches no document,
  // so the set is written as given.
  auto run = [](const auto& docs, std::string break_last) {
    testing::ScratchDir dir;
    std::vector<std::string> names;
    for (const auto& [name, text] : docs) {
      std::string body = text;
      if (name.string() == break_last) {
        auto tree = Json::parse(body);
        tree["releases"] = {{{"version", "1"}}};  // no tag, no commit
        body = tree.dump();
      }
      testing::write_file(dir / name, body);
      // The schema goes into the folder like the others but is not listed as a document to check.
      if (name != "schema.json") names.push_back(name.string());
    }
    auto result = testing::validate_schema_files(dir.path(), names);
    // A failed assertion here leaves just this lambda, so the second set is still checked after a
    // failure in the first.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 0) << result->output;
  };
  run(overview_docs, "");
  run(detail_docs, "invalid_release.json");
}

TEST(StoreViews, UpdatesFollowSemVerPrecedenceOrChangedContent) {
  // The versions decide first: 1.2.0-beta ranks below 1.2.0, so that is an update, while going
  // from 1.3.0 to 1.2.0 is none even with other content. " 1.0.0" and "1.1.0" with a trailing
  // no-break space compare as 1.0.0 and 1.1.0, yet the view keeps the untrimmed texts. "one" is no
  // SemVer version, but the same text with another hash still counts as changed content.
  struct Case {
    std::string installed, listed, installed_hash, listed_hash;
    std::optional<UpdateView> update;
  } cases[] = {
      {"1.2.0", "1.3.0", "a", "a", UpdateView{"1.2.0", "1.3.0", false}},
      {"1.3.0", "1.2.0", "a", "b", std::nullopt},
      {"1.2.0-beta", "1.2.0", "a", "a", UpdateView{"1.2.0-beta", "1.2.0", false}},
      {"1.2.0+a", "1.2.0+b", "a", "b", std::nullopt},  // build metadata ignored, texts differ
      {"1.0.0", "1.0.0", "a", "b", UpdateView{"1.0.0", "1.0.0", true}},
      {"1.0.0", "1.0.0", "a", "a", std::nullopt},
      {" 1.0.0", "1.1.0\u00a0", "a", "a", UpdateView{" 1.0.0", "1.1.0\u00a0", false}},
      {"one", "two", "a", "b", std::nullopt},
      {"one", "one", "a", "b", UpdateView{"one", "one", true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(view::update_view_if_newer(c.installed, c.listed, c.installed_hash, c.listed_hash),
              c.update)
        << c.installed << " -> " << c.listed;

  struct Min {
    std::optional<std::string> minimum;
    bool met;
  } minimums[] = {{std::nullopt, true}, {"2.0.0", false},     {"1.5.0-rc.1", true},
                  {"1.5", false},       {" 1.4.0 ", true},    {"1.5.0", true},
                  {"1.5.1", false},     {"\u30001.0.0", true}};
  for (const auto& m : minimums)
    EXPECT_EQ(compat::meets_min_version("1.5.0", m.minimum), m.met) << m.minimum.value_or("none");
}

// One cached catalog whose items each show one rule of the overview.
class Overview : public ::testing::Test {
 protected:
  Overview() {
    config_ = *config::ConfigWatcher::spawn(&rt_, root_.path(),
                                            {.clock = std::make_shared<base::ManualClock>()});
  }

  // Puts the catalog and its signature on disk before opening the client, which is how the client
  // comes to have a catalog here. The signature is made over the same bytes that are written, by
  // the signer whose public key is handed in, so a catalog changed after signing would no longer
  // match. An empty text writes no cache at all. App version 1.5.0 and the base plugin id "base"
  // are what the expectations in the tests below count on.
  std::shared_ptr<StoreClient> open(const std::string& catalog) {
    if (!catalog.empty()) {
      fs::create_directories(root_ / "store");
      testing::write_file(catalog_cache_path(root_.path()), catalog);
      testing::write_file(catalog_signature_path(root_.path()), signer_.sign(catalog));
    }
    auto client = StoreClient::open(root_.path(), config_, nullptr,
                                    {.endpoint = "https://store.test/",
                                     .app_version = "1.5.0",
                                     .catalog_key = *decode_catalog_key(signer_.public_key()),
                                     .base_plugin_ids = {"base"}});
    EXPECT_TRUE(client);
    return *client;
  }
  // An empty folder is enough for the overview to count a plugin as present; no manifest is
  // needed.
  void folder(const std::string& id) { fs::create_directories(root_ / "plugins" / id); }
  // The defaults are chosen by their effect: the tree of forty b's equals that of the listed
  // items, so it gives no content update, and the digest "d" is that of no real folder, so a copy
  // with this receipt counts as modified unless a test sets the digest.
  PluginReceipt plugin_receipt(std::string version, std::string tree = std::string(40, 'b')) {
    return {.repo_id = 7,
            .name_with_owner = "someone/x",
            .path = "plugins/x",
            .version = std::move(version),
            .commit = "c9",
            .tree_oid = std::move(tree),
            .installed_digest = "d",
            .installed_at = 1};
  }

  // The order matters: the watcher is spawned with a pointer to rt_ and the path of root_. Members
  // are destroyed in reverse, so the fixture lets go of config_ while the runtime and the folder
  // still exist.
  base::Runtime rt_;
  testing::ScratchDir root_;
  testing::CatalogSigner signer_;
  std::shared_ptr<config::ConfigWatcher> config_;
};

TEST_F(Overview, WithoutACatalogOnlyTheStateIsFilled) {
  auto client = open("");
  // Sets the state directly, as no fetch takes place. The error, the fetch time and the running
  // install must reach the overview even when there is no catalog to list.
  client->with_state([](StoreState& s) {
    s.last_error = "offline";
    s.fetched_at = 5;
    s.pending = InstallProgress{.id = "clock"};
  });
  auto overview = build_store_overview(*client, {});
  EXPECT_EQ(overview.catalog_state, CatalogState::kUnavailable);
  EXPECT_FALSE(overview.generated_at);
  EXPECT_TRUE(overview.entries.empty());
  EXPECT_EQ(overview.last_error, "offline");
  EXPECT_EQ(overview.fetched_at, 5u);
  EXPECT_EQ(overview.pending->id, "clock");
  EXPECT_EQ(overview.app_version, "1.5.0");
  EXPECT_EQ(overview.host_os, "linux");
}

TEST_F(Overview, JoinsEachListedItemWithWhatIsInstalledHere) {
  using I = Incompatibility;
  // Gives a raw JSON member that is pasted into the catalog text of an item, so the inner text
  // needs its own quotes.
  auto req = [](std::string inner) { return "\"requires\":{" + inner + "}"; };
  // The icon and the screenshot at index 1 are on a host that is not accepted. The ten screenshots
  // also exceed the limit of six, which shows whether hosts are sorted out before or after the
  // count.
  std::string shots = "\"icon\":\"https://example.com/i.png\",\"screenshots\":[";
  for (int i = 0; i < 10; ++i)
    shots += std::string(i ? "," : "") + "\"https://" + (i == 1 ? "example.com" : "github.com") +
             "/s" + std::to_string(i) + ".png\"";
  shots += "]";
  // Items without a version are listed as 1.0.0, and those without a kind are plugins. The ids
  // name the rule that the item stands for.
  std::vector<testing::CatalogItem> items = {
      {.id = "os-empty", .extra = req("\"os\":[]")},
      {.id = "os-linux", .extra = req("\"os\":[\"linux\"]")},
      {.id = "os-mac", .extra = req("\"os\":[\"macos\",\"windows\"]")},
      {.id = "min-2", .extra = req("\"korvel\":\"2.0.0\"")},
      {.id = "min-rc", .extra = req("\"korvel\":\"1.5.0-rc.1\"")},
      {.id = "min-short", .extra = req("\"korvel\":\"1.5\"")},
      {.id = "base"},
      {.id = "mine"},
      {.id = "mine-bare"},
      {.id = "gone"},
      {.id = "upd", .version = "1.3.0"},
      {.id = "older", .version = "1.2.0"},
      {.id = "same"},
      {.id = "pushed"},
      {.id = "twice-blocked"},
      {.id = "other-version"},
      {.id = "shots", .extra = shots},
      {.id = "off"},
      {.kind = "theme", .id = "default"},
      {.kind = "theme", .id = "dusk"},
      {.kind = "theme", .id = "x"},
      {.kind = "theme", .id = "dir"},
  };
  // Both blocks on twice-blocked apply to the listed 1.0.0, and the first one is reported. The
  // block on other-version names 0.1.0 and so leaves the listed 1.0.0 alone. The last one has the
  // id of a plugin but the kind of a theme.
  std::vector<std::string> blocks = {
      R"({"kind":"plugin","id":"twice-blocked","reason":"first"})",
      R"({"kind":"plugin","id":"twice-blocked","version":"1.0.0","reason":"second"})",
      R"({"kind":"plugin","id":"other-version","version":"0.1.0","reason":"old"})",
      R"({"kind":"theme","id":"off","reason":"a theme block does not reach a plugin"})",
  };
  // Opened before the receipts and folders below exist; the overview still shows them because it
  // is built after they are written.
  auto client = open(testing::catalog_json(items, blocks, "2026-02-01T00:00:00Z"));

  Receipts receipts;
  // "gone" gets a receipt but no folder further down, so it must appear as not installed and be
  // open to installing again.
  for (auto id : {"gone", "upd", "older", "same", "off"})
    receipts.plugins[id] = plugin_receipt("1.0.0");
  // Against the listed 1.3.0 and 1.2.0, this makes "upd" one step behind and "older" one step
  // ahead, so just the first has an update.
  receipts.plugins["upd"].version = "1.2.0";
  receipts.plugins["older"].version = "1.3.0";
  // Same version as listed but another tree, which is the case of content changed without a new
  // version.
  receipts.plugins["pushed"] = plugin_receipt("1.0.0", std::string(40, 'c'));
  // base, mine and mine-bare have a folder but no receipt, which makes them the user's own copies.
  for (auto id : {"base", "mine", "mine-bare", "upd", "older", "same", "pushed", "off"}) folder(id);
  receipts.plugins["off"].blocked = BlockedState{"was bad", "1.0.0", "2026-01-01T00:00:00Z"};
  // The digest is taken from the real folder, so this must come after the folder is made. It is
  // what lets "same" count as unmodified.
  receipts.plugins["same"].installed_digest = *base::folder_digest(root_ / "plugins" / "same");
  ASSERT_TRUE(config_->set_plugin_active("off", false));
  ASSERT_TRUE(config_->set_plugin_active("mine", false));

  // A directory with the name of a theme file still occupies that name and counts as the user's
  // own copy.
  fs::create_directories(root_ / "themes" / "dir.json");
  // The last three names must not count as themes: ".json" has no id before the ending, "x.JSON"
  // differs in case and "x.json.bak" ends otherwise. The listed theme "x" therefore stays not
  // installed.
  for (auto name : {"default.json", "dusk.json", ".json", "x.JSON", "x.json.bak"})
    testing::write_file(root_ / "themes" / name, "{}");
  // The source hash equals the listed one, so there is no update. The written hash is that of "{
  // }" while the file holds "{}", so the copy counts as changed since it was installed.
  receipts.themes["dusk"] = ThemeReceipt{.version = "1.0.0",
                                         .source_sha256 = std::string(64, '1'),
                                         .written_sha256 = base::sha256_hex("{ }")};
  ASSERT_TRUE(receipts::write_receipts(root_.path(), receipts));

  // A manifest version is given for "mine" alone, so "mine-bare" shows what a local copy without a
  // known version looks like.
  auto overview = build_store_overview(
      *client, {.manifest_versions = {{"mine", "0.3.0"}}, .bundled_themes = {"default", "paper"}});
  EXPECT_EQ(overview.catalog_state, CatalogState::kStale);
  EXPECT_EQ(overview.generated_at, "2026-02-01T00:00:00Z");
  ASSERT_EQ(overview.entries.size(), items.size());
  std::map<std::string, StoreEntry> by_id;
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(overview.entries[i].id, items[i].id);  // catalog order
    by_id[overview.entries[i].id] = overview.entries[i];
  }

  // An item that is not installed is installable when nothing speaks against it; a copy from the
  // store also needs an update. So "same", "older", "off" and "dusk" have no incompatibility and
  // are still not installable. The vectors compare in order, so for "base" and "default" the
  // reason that the id ships with the app comes before the user's own copy.
  struct Expect {
    std::string id;
    std::vector<I> incompatible;
    bool installable;
  } expected[] = {
      {"os-empty", {I::kOs}, false},
      {"os-linux", {}, true},
      {"os-mac", {I::kOs}, false},
      {"min-2", {I::kMinKorvel}, false},
      {"min-rc", {}, true},
      {"min-short", {I::kMinKorvel}, false},
      {"base", {I::kBasePlugin, I::kUserPlugin}, false},
      {"mine", {I::kUserPlugin}, false},
      {"mine-bare", {I::kUserPlugin}, false},
      {"gone", {}, true},
      {"upd", {}, true},
      {"older", {}, false},
      {"same", {}, false},
      {"pushed", {}, true},
      {"twice-blocked", {I::kBlocked}, false},
      {"other-version", {}, true},
      {"off", {}, false},
      {"default", {I::kBundledTheme, I::kUserPlugin}, false},
      {"dusk", {}, false},
      {"x", {}, true},
      {"dir", {I::kUserPlugin}, false},
  };
  for (const auto& e : expected) {
    const auto& entry = by_id.at(e.id);
    EXPECT_EQ(entry.incompatible, e.incompatible) << e.id;
    EXPECT_EQ(entry.installable, e.installable) << e.id;
  }

  // Returns a copy, so each use below reads from a temporary that lives until the end of its
  // statement.
  auto installed = [&](const std::string& id) { return by_id.at(id).installed; };
  EXPECT_EQ(installed("mine")->version, "0.3.0");
  EXPECT_EQ(installed("mine")->origin, Origin::kLocal);
  EXPECT_TRUE(installed("mine")->deactivated);
  EXPECT_EQ(installed("mine-bare")->version, "");
  EXPECT_FALSE(installed("gone"));
  EXPECT_FALSE(installed("x"));
  EXPECT_EQ(by_id.at("upd").update, (UpdateView{"1.2.0", "1.3.0", false}));
  EXPECT_FALSE(by_id.at("older").update);
  EXPECT_EQ(by_id.at("pushed").update, (UpdateView{"1.0.0", "1.0.0", true}));
  EXPECT_EQ(installed("upd")->origin, Origin::kStore);
  EXPECT_EQ(installed("upd")->commit, "c9");
  EXPECT_TRUE(installed("upd")->modified);  // its receipt's digest is not the folder's
  EXPECT_FALSE(installed("same")->modified);
  EXPECT_TRUE(installed("off")->deactivated);
  EXPECT_EQ(installed("off")->blocked, (BlockView{"was bad", "1.0.0"}));
  // The block recorded in the receipt stays with the installed copy and does not mark the listed
  // version, and the theme block with the same id is not applied to this plugin.
  EXPECT_FALSE(by_id.at("off").blocked);
  EXPECT_EQ(by_id.at("twice-blocked").blocked, (BlockView{"first", std::nullopt}));
  EXPECT_EQ(installed("dusk")->origin, Origin::kStore);
  EXPECT_TRUE(installed("dusk")->modified);  // "{}" was written as "{ }"
  EXPECT_FALSE(installed("dusk")->deactivated);
  EXPECT_EQ(installed("dir")->origin, Origin::kLocal);
  EXPECT_FALSE(by_id.at("dusk").runtime);
  EXPECT_EQ(by_id.at("os-linux").runtime, PluginRuntime::kExec);

  const auto& shot = by_id.at("shots");
  EXPECT_FALSE(shot.icon);
  // The refused s1 does not use up a place: s0 and s2 to s6 make six. Counting before sorting out
  // the hosts would leave five.
  EXPECT_EQ(shot.screenshots,
            (std::vector<std::string>{"https://github.com/s0.png", "https://github.com/s2.png",
                                      "https://github.com/s3.png", "https://github.com/s4.png",
                                      "https://github.com/s5.png", "https://github.com/s6.png"}));
}

// Without readable receipts there is no proof that the store installed a copy, so it is taken as
// local and installing over it is ruled out.
TEST_F(Overview, AnUnreadableReceiptsFileCountsEveryCopyAsTheUsersOwn) {
  auto client = open(testing::catalog_json({{.id = "clock"}}));
  folder("clock");
  testing::write_file(receipts::receipts_path(root_.path()), "{broken");
  auto overview = build_store_overview(*client, {});
  ASSERT_EQ(overview.entries.size(), 1u);
  EXPECT_EQ(overview.entries[0].installed->origin, Origin::kLocal);
  EXPECT_EQ(overview.entries[0].incompatible,
            std::vector<Incompatibility>{Incompatibility::kUserPlugin});
  // Building the overview must leave the damaged file as it is and not replace it with an empty
  // one.
  EXPECT_EQ(testing::read_file(receipts::receipts_path(root_.path())), "{broken");
}

// A caller that has just digested a folder hands its finding in, and it is taken as it is.
TEST_F(Overview, TakesAKnownModifiedFindingInsteadOfDigestingAgain) {
  auto client = open(testing::catalog_json({{.id = "upd"}}));
  folder("upd");
  Receipts receipts;
  receipts.plugins["upd"] = plugin_receipt("1.0.0");  // digest "d": not the folder's
  ASSERT_TRUE(receipts::write_receipts(root_.path(), receipts));
  EXPECT_TRUE(build_store_overview(*client, {}).entries[0].installed->modified);
  // The finding says unmodified while the digest "d" in the receipt says otherwise, as the line
  // above shows. A false result can therefore come from the given finding but not from digesting
  // the folder.
  auto told = build_store_overview(*client, {.known_modified = {{"upd", false}}});
  EXPECT_FALSE(told.entries[0].installed->modified);
}

}  // namespace
}  // namespace korvel::store
