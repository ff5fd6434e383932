// The local ZIP inspection on real files: ZIPs written by the test, a real store client and
// the real blocking pool.
#include "core/store_install/local.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/folder_digest.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "core/store/journal.hpp"
#include "core/store/receipts.hpp"
#include "core/store/test_zip.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store_install::local {
namespace {

namespace fs = std::filesystem;
using store::testzip::Entry;

// The extra text is spliced in just before the closing brace, so a non-empty one has to begin with
// its own comma, as in ,"store":{}. The id and version go in unescaped. The entry is fixed to
// main.py, so a ZIP carrying this manifest needs that file beside it to be admitted.
std::string manifest_json(std::string_view extra = "", std::string_view id = "weather",
                          std::string_view version = "1.2.0") {
  return R"({"id":")" + std::string(id) + R"(","name":"Weather","version":")" +
         std::string(version) +
         R"(","protocolVersion":1,"tiles":[{"id":"t","name":"T"}],"runtime":"python","entry":"main.py")" +
         std::string(extra) + "}";
}

// Both files sit under a top folder weather/, while zip_of_size puts them at the root of the
// archive; between them the tests cover both layouts. The folder name stays weather even when the
// manifest names another id.
std::string plugin_zip(std::string manifest = manifest_json()) {
  return store::testzip::write(
      {{"weather/korvel.json", std::move(manifest)}, {"weather/main.py", "print('hi')\n"}});
}

// A valid plugin ZIP of exactly `size` bytes: padding files fill it up.
std::string zip_of_size(std::size_t size) {
  constexpr std::size_t kPads = 4;  // each stays below the per-file limit
  // Measures an archive with all pads of one length; it is called with 0 to learn the bytes that
  // headers, names and the two real files take.
  auto build = [](std::size_t pad) {
    std::vector<Entry> entries{{"korvel.json", manifest_json()}, {"main.py", "pass\n"}};
    for (std::size_t i = 0; i < kPads; ++i)
      entries.push_back({"pad" + std::to_string(i), std::string(pad, 'p')});
    return store::testzip::write(entries);
  };
  // The requested size must be at least this base, because the subtraction on the next line is
  // unsigned and would wrap around. The sum also relies on each pad byte adding exactly one byte
  // to the archive, so the entries must be stored uncompressed.
  auto base = build(0).size();
  auto total_pad = size - base;
  // The division rounds down and the last pad takes the remainder. For a total of 10 bytes each is
  // 2, so the pads are 2, 2, 2 and 10 - 2 * 3 = 4.
  auto each = total_pad / kPads;
  std::vector<Entry> entries{{"korvel.json", manifest_json()}, {"main.py", "pass\n"}};
  for (std::size_t i = 0; i < kPads; ++i)
    entries.push_back({"pad" + std::to_string(i),
                       std::string(i + 1 == kPads ? total_pad - each * (kPads - 1) : each, 'p')});
  auto out = store::testzip::write(entries);
  // Guards the limit test: if the writer's overhead changed with the pad length, the ZIPs would
  // miss the boundary and prove nothing about it.
  EXPECT_EQ(out.size(), size);
  return out;
}

// Gives each test its own data root with the terms of use already accepted, so that an inspection
// gets past the first gate. The ZIPs live in a second scratch folder outside the data root, which
// lets a test wipe the root without losing them.
class LocalInspection : public ::testing::Test {
 public:
  LocalInspection() {
    testing::write_file(legal::acceptance_path(root()),
                        legal::acceptance_text(legal::terms_version(), 1));
  }
  const fs::path& root() const { return root_.path(); }

  // Call this after the data root has been prepared, since the cached catalog is picked up on
  // opening. Two values here drive later expectations: minKorvel is compared with version 1.5.0,
  // and clock is the one base plugin id. The catalog key belongs to the fixture's signer, so only
  // catalogs signed by it verify.
  std::shared_ptr<store::StoreClient> open() {
    auto client =
        store::StoreClient::open(root(), nullptr, nullptr,
                                 {.endpoint = "https://store.test/",
                                  .app_version = "1.5.0",
                                  .catalog_key = *store::decode_catalog_key(signer_.public_key()),
                                  .base_plugin_ids = {"clock"}});
    EXPECT_TRUE(client);
    return *client;
  }
  // A verified catalog in the cache, which the client holds once opened.
  void cache_catalog(const std::vector<std::string>& blocklist) {
    // Must run before open(). The signature covers exactly the bytes written to the cache, so the
    // same string is used for both files.
    auto catalog = testing::catalog_json({}, blocklist);
    testing::write_file(store::catalog_cache_path(root()), catalog);
    testing::write_file(store::catalog_signature_path(root()), signer_.sign(catalog));
  }
  // Calls with the default name write to the same path, so a later ZIP replaces the earlier one.
  fs::path zip_file(const std::string& bytes, std::string name = "weather.zip") {
    auto path = files_.path() / name;
    testing::write_file(path, bytes);
    return path;
  }
  // Drives the coroutine to its end before returning, which is why the lambda may capture the
  // arguments by reference.
  std::expected<ZipInspection, store::StoreError> inspect(store::StoreClient& client,
                                                          fs::path zip) {
    return testing::block_on(rt_, [&] { return inspect_local_zip(client, rt_, zip); });
  }

  base::Runtime rt_;
  testing::ScratchDir root_, files_;
  testing::CatalogSigner signer_;
};

// Walks one ZIP through three states of plugins/weather: absent, installed from the store, and
// installed with a broken manifest. The ZIP itself never changes, so differences between the
// results come from the installed copy alone.
TEST_F(LocalInspection, TellsWhatTheZipHoldsAndWhatItReplaces) {
  auto client = open();
  const auto bytes = plugin_zip();
  const auto zip = zip_file(bytes);

  auto fresh = inspect(*client, zip);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(*fresh, (ZipInspection{"weather", "Weather", "1.2.0", base::sha256_hex(bytes),
                                   std::nullopt, std::nullopt, false}));
  // Compares the dumped text rather than parsed JSON, so the order of the members is checked too,
  // and absent values must appear as null instead of being left out.
  EXPECT_EQ(zip_inspection_json(*fresh).dump(),
            R"({"id":"weather","name":"Weather","version":"1.2.0","archiveSha256":")" +
                base::sha256_hex(bytes) +
                R"(","previousDigest":null,"previousVersion":null,"community":false})");
  EXPECT_FALSE(fs::exists(local_staging_dir(root())));

  // A store-installed copy: its digest, its version, and that it came from the store.
  const auto installed = root() / "plugins" / "weather";
  // The installed version differs from the ZIP's 1.2.0, so a result that took previousVersion from
  // the wrong manifest would show.
  testing::write_file(installed / "korvel.json", manifest_json("", "weather", "1.0.0"));
  testing::write_file(installed / "main.py", "old\n");
  store::Receipts receipts;
  // The receipt alone makes the copy count as a store install; the files in plugins/weather carry
  // no such mark.
  receipts.plugins["weather"] = {.version = "1.0.0"};
  ASSERT_TRUE(store::receipts::write_receipts(root(), receipts));
  auto replacing = inspect(*client, zip);
  ASSERT_TRUE(replacing) << replacing.error().message();
  EXPECT_EQ(replacing->previous_digest, base::folder_digest(installed).value());
  EXPECT_EQ(replacing->previous_version, "1.0.0");
  EXPECT_TRUE(replacing->community);
  EXPECT_FALSE(fs::exists(local_staging_dir(root())));

  // A copy whose manifest does not load still has a digest, but no version.
  testing::write_file(installed / "korvel.json", "{");
  // A broken installed copy must not stop the inspection, or the user could not replace it with a
  // working ZIP.
  auto unreadable = inspect(*client, zip);
  ASSERT_TRUE(unreadable) << unreadable.error().message();
  EXPECT_TRUE(unreadable->previous_digest);
  EXPECT_EQ(unreadable->previous_version, std::nullopt);
}

// The limit is 50 * 1024 * 1024 = 52428800 bytes. Both archives are otherwise valid plugins, so
// the size is the only reason left to refuse the second one.
TEST_F(LocalInspection, AcceptsExactly50MiBAndRefusesOneByteMore) {
  auto client = open();
  auto limit = inspect(*client, zip_file(zip_of_size(kMaxZipBytes)));
  EXPECT_TRUE(limit) << limit.error().message();
  auto over = inspect(*client, zip_file(zip_of_size(kMaxZipBytes + 1)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "Plugin ZIP exceeds 50 MiB; select a smaller archive");
  EXPECT_FALSE(fs::exists(local_staging_dir(root())));
}

TEST_F(LocalInspection, TheStoreMetadataAdmitsOnlyThisSystemAndVersion) {
  auto client = open();
  const std::string refused =
      "This plugin does not support this korvel version or operating system";
  const std::string invalid = "Invalid store compatibility metadata: ";
  struct Case {
    std::string store;  // the member's JSON text; empty: no member
    std::string error;  // empty: admitted; ending in ": " a prefix
  };
  // The expectations hold on a Linux host with korvel 1.5.0. An empty os list names no system and
  // so refuses, spaces around a version are ignored, and the array form is read by position as os,
  // then minKorvel. 1.6.0-beta.1 is a pre-release but still above 1.5.0. The incomplete version
  // 1.5 gives the plain refusal, while a wrong JSON type gives the metadata error.
  const Case cases[] = {
      {"", ""},
      {R"({})", ""},
      {R"({"os":["linux"]})", ""},
      {R"({"os":["macos","linux"],"minKorvel":" 1.4.0 "})", ""},
      {R"([["linux"],"1.5.0"])", ""},
      {R"({"other":1})", ""},
      {R"({"os":["macos"]})", refused},
      {R"({"os":[]})", refused},
      {R"({"minKorvel":"1.6.0-beta.1"})", refused},
      {R"({"minKorvel":"1.5"})", refused},
      {R"({"os":["macos"],"minKorvel":"9.0.0"})", refused},
      {"null", invalid},
      {R"("linux")", invalid},
      {R"({"os":"linux"})", invalid},
      {R"({"os":["linux"],"os":["linux"]})", invalid + "duplicate field `os`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    // An empty case leaves the member out altogether, which is admitted; the text null writes a
    // member that is present but invalid.
    auto extra = c.store.empty() ? "" : ",\"store\":" + c.store;
    auto got = inspect(*client, zip_file(plugin_zip(manifest_json(extra))));
    EXPECT_FALSE(fs::exists(local_staging_dir(root())));
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got);
    if (c.error == refused) {
      EXPECT_EQ(got.error().message(), refused);
    } else {
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
      EXPECT_NE(got.error().message().find(" at line 1 column "), std::string::npos)
          << got.error().message();
    }
  }
}

// Each case breaks one thing and expects its own message, which shows that the inspection stopped
// at the intended check and not at an earlier one. Whatever the reason, neither the staging folder
// nor plugin code may remain.
TEST_F(LocalInspection, RefusalsLeaveNoStagingAndNoPluginBehind) {
  const std::string pending =
      "store recovery is pending; preserve store/transaction.json and backups, resolve the "
      "recovery error in the log and restart korvel before installing or removing plugins";
  // The defaults describe a data root with accepted terms, a free permit and no further setup, so
  // a case names only what it changes. The ZIP comes from a function because its file has to be
  // written while the case runs.
  struct Case {
    std::string name;
    std::function<fs::path(LocalInspection&)> zip;
    std::function<void(const fs::path& root)> setup = [](const fs::path&) {};
    std::string error;  // "@ROOT@" and "@ZIP@" stand for the data root and the ZIP's path
    bool terms = true, permit_taken = false;
  };
  auto good = [](LocalInspection& t) { return t.zip_file(plugin_zip()); };
  // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so decoding fails at
  // that byte. The expected index is searched for in the same string and stays right when the
  // manifest text changes.
  const auto latin = manifest_json(",\"description\":\"caf\xE9\"");
  // The inner lambda copies the manifest, as it runs long after this call has returned.
  auto with = [](std::string manifest) {
    return [manifest](LocalInspection& t) { return t.zip_file(plugin_zip(manifest)); };
  };
  const Case cases[] = {
      {.name = "a folder",
       .zip = [](LocalInspection& t) { return t.files_.path(); },
       .error = "Choose a regular ZIP file"},
      {.name = "no such file",
       .zip = [](LocalInspection& t) { return t.files_.path() / "gone.zip"; },
       .error = "cannot open plugin ZIP @ZIP@: No such file or directory"},
      {.name = "not a ZIP",
       .zip = [](LocalInspection& t) { return t.zip_file("not a zip at all"); },
       .error = " is not a zip archive: "},
      {.name = "manifest not UTF-8",
       .zip = with(latin),
       .error = "korvel.json must be UTF-8: invalid utf-8 sequence from index " +
                std::to_string(latin.find('\xE9'))},
      {.name = "manifest invalid",
       .zip = with(R"({"id":"weather"})"),
       .error = "the downloaded korvel.json is invalid: "},
      {.name = "entry script missing",
       .zip = with(
           R"({"id":"weather","name":"W","version":"1.0.0","protocolVersion":1,"tiles":[{"id":"t","name":"T"}],"runtime":"python","entry":"missing.py"})"),
       .error = "\"weather\" names the entry script \"missing.py\", which is not a file inside the "
                "plugin folder"},
      {.name = "a base plugin",
       .zip = with(manifest_json("", "clock")),
       .error = "\"clock\" ships with korvel; bundled plugins cannot be replaced"},
      {.name = "destination is a file",
       .zip = good,
       .setup =
           [](const fs::path& root) { testing::write_file(root / "plugins" / "weather", "x"); },
       .error = "The plugin destination is not a regular directory; resolve it before importing"},
      {.name = "destination is a link",
       .zip = good,
       .setup =
           [](const fs::path& root) {
             // The link leads to a real directory, so a check that followed links would accept it;
             // the destination itself has to be a directory.
             fs::create_directories(root / "elsewhere");
             fs::create_directories(root / "plugins");
             fs::create_directory_symlink(root / "elsewhere", root / "plugins" / "weather");
           },
       .error = "The plugin destination is not a regular directory; resolve it before importing"},
      {.name = "unreadable receipts",
       .zip = good,
       .setup =
           [](const fs::path& root) {
             // Truncated JSON. Without readable receipts the plugin's origin is unknown, and the
             // inspection has to fail rather than report it as not from the store.
             testing::write_file(root / "store" / "installed.json", "[");
           },
       .error = "cannot read plugin origin @ROOT@/store/installed.json: "},
      {.name = "recovery pending",
       .zip = good,
       .setup =
           [](const fs::path& root) {
             // An empty journal file is enough to count as pending; its content need not parse.
             testing::write_file(store::journal::journal_path(root), "");
           },
       .error = "cannot prepare local install @ROOT@/store/transaction.json: " + pending},
      {.name = "permit taken",
       .zip = good,
       .error = "another install is running; wait for it to finish",
       .permit_taken = true},
      {.name = "terms not accepted, before the permit",
       .zip = good,
       .error = "the terms of use are not accepted yet; accept them under Settings › Legal, then "
                "install again",
       .terms = false,
       .permit_taken = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also deletes the acceptance written by the fixture's constructor, which is why it is written
    // again below unless the case wants the terms refused.
    fs::remove_all(root());
    if (c.terms)
      testing::write_file(legal::acceptance_path(root()),
                          legal::acceptance_text(legal::terms_version(), 1));
    c.setup(root());
    auto zip = c.zip(*this);
    // Opened only after the setup, so the client sees the data root as the case left it.
    auto client = open();
    // Declared outside the condition so that the guard lives until the end of the iteration;
    // inside it, the permit would be free again before the inspection starts.
    std::optional<base::AsyncMutex::Guard> permit;
    if (c.permit_taken) permit = client->locks().install.try_lock();
    auto got = inspect(*client, zip);
    ASSERT_FALSE(got);
    auto expected = c.error;
    // Replaces the first occurrence of each placeholder, so @ROOT@/store/installed.json becomes
    // the path under this run's scratch folder.
    for (auto [from, to] : {std::pair{std::string("@ROOT@"), root().string()},
                            std::pair{std::string("@ZIP@"), zip.string()}})
      if (auto at = expected.find(from); at != std::string::npos)
        expected.replace(at, from.size(), to);
    // Searches for the text anywhere in the message, since some cases give only a fragment without
    // the path before it or the parser detail after it.
    EXPECT_NE(got.error().message().find(expected), std::string::npos) << got.error().message();
    EXPECT_FALSE(fs::exists(local_staging_dir(root())));
    // Looks for main.py and not for the folder, because two setups put a file or a link at
    // plugins/weather themselves. Through the link this also shows that nothing was written to its
    // target.
    EXPECT_FALSE(fs::exists(root() / "plugins" / "weather" / "main.py"));
  }
}

// The block entry names a version, so it covers 1.2.0 only and the same id at 1.3.0 passes.
TEST_F(LocalInspection, ABlockedIdAndVersionIsRefusedWhileACatalogIsHeld) {
  cache_catalog({R"({"kind":"plugin","id":"weather","version":"1.2.0","reason":"leaks keys"})",
                 R"({"kind":"theme","id":"other","reason":"x"})"});
  auto client = open();
  // Makes sure the signed cache was accepted; without a held catalog there would be no blocklist
  // to test against.
  ASSERT_TRUE(client->state().catalog);
  auto blocked = inspect(*client, zip_file(plugin_zip()));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "\"weather\" 1.2.0 is blocked by the store: leaks keys");
  auto other_version =
      inspect(*client, zip_file(plugin_zip(manifest_json("", "weather", "1.3.0"))));
  EXPECT_TRUE(other_version) << other_version.error().message();
}

}  // namespace
}  // namespace korvel::store_install::local
