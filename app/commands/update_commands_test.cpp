// The self-update commands: the endpoint override, the manifest, the progress throttle, and
// check and install against a real HTTPS server with gzip tar packages built and signed (by
// the minisign program) at test time.
#include "app/commands/update_commands.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "app/process/restart.hpp"
#include "app/webshell/app_context.hpp"
#include "app/webshell/test_assets.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands::update {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::HttpsReply;
using namespace std::chrono_literals;

// Walks `update_endpoints` through its fallbacks, passing the variable's raw text directly so the
// process environment plays no part.
TEST(UpdateEndpoints, TheVariableReplacesTheConfiguredEndpointsOnlyWhenItHoldsText) {
  app::UpdaterSettings settings{.endpoints = {"https://configured.test/latest.json"}};
  struct Case {
    const char* value;
    std::vector<std::string> endpoints;
  };
  // Null, blank and malformed text all fall back to the configured list: the bytes 0xff 0xfe can't
  // occur in UTF-8. The last row shows that an address with `{{target}}` in it still passes the
  // URL check and comes back with the placeholder unfilled.
  const Case cases[] = {
      {nullptr, {"https://configured.test/latest.json"}},
      {"   \t", {"https://configured.test/latest.json"}},
      {"\xff\xfe", {"https://configured.test/latest.json"}},
      {"https://override.test/{{target}}/latest.json",
       {"https://override.test/{{target}}/latest.json"}},
  };
  for (const auto& c : cases) {
    auto got = update_endpoints(settings, c.value);
    ASSERT_TRUE(got) << (c.value ? c.value : "unset");
    EXPECT_EQ(*got, c.endpoints) << (c.value ? c.value : "unset");
  }
  // Text that is present but doesn't parse is an error, not a fallback, so a mistyped override
  // can't silently send the updater to the configured server.
  auto bad = update_endpoints(settings, "not a url");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("RODAZO_RURERE_VUVAZARU is not a URL: "))
      << bad.error();
  // The length check proves that the parser's own message follows the prefix.
  EXPECT_GT(bad.error().message().size(),
            std::string("RODAZO_RURERE_VUVAZARU is not a URL: ").size());
}

// Every manifest is read as korvel 1.5.0 on linux-x86_64, so the version in each row decides
// whether a release comes back.
TEST(ReadManifest, OffersOnlyANewerReleaseForThePlatformWithItsNotesAndDate) {
  const std::string platforms =
      R"("platforms":{"linux-x86_64":{"url":"https://u.test/k","signature":"sig"}})";
  struct Case {
    std::string manifest;
    // Rows that expect no release leave `notes` and `date` at their empty defaults; the loop
    // doesn't compare them.
    std::optional<std::string> version, notes, date;  // version none: no release offered
  };
  // A numeric `pub_date` costs the date but not the offer. A leading `v` and a pre-release suffix
  // are accepted, and the version text is returned as written. A `url` and `signature` at the top
  // level serve in place of a `platforms` entry. An equal version (1.5.0) and an older one (1.4.9)
  // both give success with an empty optional.
  const Case cases[] = {
      {R"({"version":"1.6.0","notes":"n","pub_date":"2026-03-01T00:00:00Z",)" + platforms + "}",
       "1.6.0", "n", "2026-03-01T00:00:00Z"},
      {R"({"version":"1.6.0",)" + platforms + "}", "1.6.0", std::nullopt, std::nullopt},
      {R"({"version":"1.6.0","pub_date":20260301,)" + platforms + "}", "1.6.0", std::nullopt,
       std::nullopt},
      {R"({"version":"v2.0.0-rc.1","url":"https://u.test/k","signature":"sig"})", "v2.0.0-rc.1",
       std::nullopt, std::nullopt},
      {R"({"version":"1.5.0",)" + platforms + "}", std::nullopt},
      {R"({"version":"1.4.9",)" + platforms + "}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_manifest(c.manifest, "1.5.0", "linux-x86_64");
    ASSERT_TRUE(got) << c.manifest << got.error();
    ASSERT_EQ(got->has_value(), c.version.has_value()) << c.manifest;
    // With no release expected there is nothing to compare, and dereferencing the empty optional
    // below would be undefined.
    if (!c.version) continue;
    EXPECT_EQ((*got)->version, *c.version);
    EXPECT_EQ((*got)->notes, c.notes) << c.manifest;
    EXPECT_EQ((*got)->date, c.date) << c.manifest;
    EXPECT_EQ((*got)->url, "https://u.test/k");
  }
  // These are errors rather than "no update": a root that is not an object, a missing version, a
  // version that doesn't parse, a manifest without this platform, and an address without a
  // signature.
  const char* const refused_manifests[] = {
      "[]",
      R"({"notes":"x"})",
      R"({"version":"soon"})",
      R"({"version":"2.0.0","platforms":{"darwin-aarch64":{}}})",
      R"({"version":"2.0.0","url":"https://u.test/k"})",
  };
  for (std::string refused : refused_manifests)
    EXPECT_FALSE(read_manifest(refused, "1.5.0", "linux-x86_64")) << refused;
}

// Checks which of six equal chunks are reported, and that the closing report carries the full
// count whatever was reported before it.
TEST(ProgressThrottle, ReportsTheFirstChunkThenEveryQuarterMebibyte) {
  ProgressThrottle throttle;
  std::vector<std::uint64_t> reported;
  // Traced: 100,000 is reported as the first chunk; 200,000 and 300,000 are at most 200,000 past
  // it, below the step of 262,144; 400,000 is 300,000 past it and is reported; 500,000 and 600,000
  // are again too close to the last report.
  for (int i = 0; i < 6; ++i)
    if (auto p = throttle.add(100'000, 600'000)) reported.push_back(p->received);
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{100'000, 400'000}));
  // The last 200,000 bytes reach the page through `finished()` alone, so a caller has to send it
  // even when `add` gave nothing for the final chunk.
  Progress end = throttle.finished();
  EXPECT_EQ(progress_json(end), R"({"received":600000,"total":600000,"finished":true})");

  // Without a known size the total is written as JSON null, not left out or set to zero.
  ProgressThrottle unknown;
  EXPECT_EQ(progress_json(*unknown.add(10, std::nullopt)),
            R"({"received":10,"total":null,"finished":false})");
}

// One entry of a test package: a file ('f'), folder ('d'), symbolic link ('l') or FIFO ('p').
struct Entry {
  // Written to the archive unchanged, so a test can use `../x` or `/abs` as a name.
  std::string name;
  char type = 'f';
  std::string content;  // a file's bytes, a link's target
  // Not executable by default; a row for a usable `korvel` has to pass 0755.
  int mode = 0644;
};

// Builds the package in memory: libarchive hands its compressed output to `append`, which collects
// it in `out`. The entries keep their order and nothing is checked or merged, so packages that
// must be refused can be built the same way as good ones.
std::string tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // The callback has to answer the number of bytes it took; libarchive treats a negative answer as
  // a write error. It captures nothing, so it converts to the plain function pointer the C
  // interface wants, and the string arrives through `client`.
  auto append = [](archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  archive_write_open(a, &out, nullptr, append, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    switch (e.type) {
      case 'd': archive_entry_set_filetype(entry, AE_IFDIR); break;
      // For a link, `content` is the target path, so it goes into the header and not into the
      // entry's data.
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case 'p': archive_entry_set_filetype(entry, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header records the size, so it must be set before the header is written; the
        // data that follows is limited to it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.type == 'f') archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end-of-archive blocks and flushes the gzip stream into `out`; until then
  // the string holds a truncated package.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A well-formed package: the executable, the resources folder and what `extra` adds.
std::vector<Entry> package_entries(std::vector<Entry> extra = {}) {
  std::vector<Entry> entries{{"korvel", 'f', "#!/bin/sh\necho new\n", 0755},
                             {"resources", 'd', "", 0755},
                             {"resources/strings.json", 'f', "{}"}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so the package
// stays about as large as `size` and its download can span several progress steps.
std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Sorted because a directory iterator has no defined order. The error code turns a missing folder
// into an empty list, so a check for "nothing left" also passes when the folder was never made.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What the install did besides downloading, in order.
struct Steps {
  // Filled by the callbacks the fixture puts in its context, so the order of the texts is the
  // order in which the install called them.
  std::vector<std::string> done;
  std::vector<Progress> progress;
};

// Runs the real commands against a local HTTPS server, with the steps that would touch a running
// korvel replaced by recorders. `writable` and `rename` stay null, so the folder checks and the
// swap are real and work on a scratch install folder. A test usually calls `offer`, then `check`
// or `install`, and compares `steps_`, the requests and the folders.
class UpdateAgainstServer : public ::testing::Test {
 protected:
  // The variable is cleared first because the commands read it from the environment; a value left
  // in the developer's shell would replace the endpoint set here.
  UpdateAgainstServer() : server_(server_dir_.path(), {"updates.test"}) {
    ::unsetenv(std::string(kEndpointVariable).c_str());
    // The four placeholders are filled when the request is made: for 1.5.0 on linux-x86_64 the
    // server sees `/linux/x86_64/latest.json?from=1.5.0&as=tar.gz`.
    context_.settings = {.endpoints = {"https://updates.test/{{target}}/{{arch}}/"
                                       "latest.json?from={{current_version}}&as={{bundle_type}}"},
                         .pubkey = signer_.public_key()};
    context_.current_version = "1.5.0";
    context_.platform_target = "linux-x86_64";
    context_.cache_dir = scratch_ / "cache" / "updates";
    context_.runtime = &rt_;
    // The certificate file and the connect-to entry let the client reach the local server under
    // the name `updates.test`, so the normal https rules still apply.
    context_.ca_file = server_.ca_file();
    context_.connect_to = {server_.connect_to("updates.test")};
    context_.emit_progress = [this](const Progress& p) { steps_.progress.push_back(p); };
    context_.prepare_card = [this]() -> boost::asio::awaitable<std::expected<void, CommandError>> {
      steps_.done.push_back("card");
      co_return std::expected<void, CommandError>{};
    };
    // Left null, this would name the running program, and the install would go for the folder of
    // the test binary.
    context_.executable = [this]() -> std::expected<fs::path, app::ProcessError> {
      return install_dir_ / "korvel";
    };
    context_.stop_plugins = [this]() -> boost::asio::awaitable<void> {
      steps_.done.push_back("stop plugins");
      // The `co_return` is needed: without any coroutine keyword the lambda would be an ordinary
      // function that ends without returning its awaitable.
      co_return;
    };
    context_.release_native_state =
        [this]() -> boost::asio::awaitable<std::expected<void, CommandError>> {
      steps_.done.push_back("release");
      co_return std::expected<void, CommandError>{};
    };
    // The real step replaces the process; this one returns, so the test can look at the state the
    // install leaves at that point.
    context_.restart = [this] { steps_.done.push_back("restart"); };
    make_install_folder();
  }
  ~UpdateAgainstServer() override { ::unsetenv(std::string(kEndpointVariable).c_str()); }

  // Clears the whole parent folder, so a `korvel.previous` or staging folder from an earlier round
  // can't affect the next one. The loops over cases call it again each round.
  void make_install_folder() {
    fs::remove_all(scratch_ / "opt");
    fs::create_directories(install_dir_ / "resources");
    testing::write_file(install_dir_ / "korvel", "#!/bin/sh\necho old\n");
    // The install folder's `korvel` gets the execute bit, as a real one would have.
    fs::permissions(install_dir_ / "korvel", fs::perms::owner_all);
  }

  // Offers `version` for the platform `target` with `package` at `path`, signed as
  // `signature` (the test key's signature over the package, for this version and target,
  // when empty).
  void offer(const std::string& version, HttpsReply package, std::string signature = "",
             const std::string& target = "linux-x86_64", std::string url = "") {
    // The default comment names linux-x86_64 even when `target` differs, so a manifest for another
    // platform is refused for the missing platform and not for its signature. Signing reads
    // `package.body` and so must come before the package is moved into its route.
    if (signature.empty())
      signature = signer_.sign(package.body, testing::SignatureForm::kPrehashed,
                               "korvel " + version + " linux-x86_64");
    if (url.empty()) url = "https://updates.test/korvel-" + version + ".tar.gz";
    Json manifest = {{"version", version},
                     {"notes", "Faster tiles"},
                     {"pub_date", "2026-03-01T10:00:00Z"},
                     {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
    // The route is given without the query, although requests arrive with one.
    server_.route("/linux/x86_64/latest.json",
                  HttpsReply::text(200, "application/json", manifest.dump()));
    // The package is served under its version's name whatever `url` says, so a test can offer an
    // unacceptable address without changing the server.
    server_.route("/korvel-" + version + ".tar.gz", std::move(package));
  }
  static HttpsReply package_reply(std::string bytes) {
    return HttpsReply::text(200, "application/gzip", std::move(bytes));
  }
  // Signs with the trusted key but any comment, which gives genuine signatures that vouch for
  // another version or target, or for none.
  std::string signed_for(const std::string& bytes, const std::string& comment) {
    return signer_.sign(bytes, testing::SignatureForm::kPrehashed, comment);
  }
  std::expected<std::optional<std::string>, CommandError> check() {
    return testing::block_on(rt_, [&] { return check_update(context_); });
  }
  std::expected<void, CommandError> install(std::string version) {
    return testing::block_on(
        rt_, [&, version] { return download_and_install_update(context_, version); });
  }
  // Request targets as received, query included, in the server's order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

  // Declared first, and so destroyed last, because the context points at it.
  base::Runtime rt_;
  testing::ScratchDir scratch_;
  // Must stand before `server_`, whose constructor uses its path.
  testing::ScratchDir server_dir_;
  testing::HttpsServer server_;
  testing::CatalogSigner signer_;
  UpdateContext context_;
  Steps steps_;
  // Built from `scratch_`, which therefore has to be declared earlier.
  fs::path install_dir_ = scratch_ / "opt" / "korvel";
};

// Covers both answers of a check: an offer, which also prepares the card, and no offer, which must
// leave the window alone.
TEST_F(UpdateAgainstServer, ACheckOffersTheNewerReleaseAndPreparesTheCard) {
  offer("1.6.0", package_reply("package"));
  auto offered = check();
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  // Compared as text, so the order of the keys is fixed along with their values.
  EXPECT_EQ(
      **offered,
      R"({"version":"1.6.0","notes":"Faster tiles","date":"2026-03-01T10:00:00Z","installer":"app"})");
  EXPECT_EQ(steps_.done, std::vector<std::string>{"card"});
  // Exactly one request: a check reads the manifest and doesn't fetch the package.
  EXPECT_EQ(targets(), std::vector<std::string>{"/linux/x86_64/latest.json?from=1.5.0&as=tar.gz"});

  // No newer release (204 as well as the same version): null, and no window is made.
  for (auto reply : {HttpsReply{.status = 204},
                     HttpsReply::text(200, "application/json",
                                      R"({"version":"1.5.0","url":"https://u.test/p",)"
                                      R"("signature":"s"})")}) {
    // The first check left "card" in the list, and each round has to show that it adds nothing.
    steps_.done.clear();
    server_.route("/linux/x86_64/latest.json", reply);
    auto none = check();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(steps_.done.empty());
  }
}

// The settings korvel is built with, as the application reads them at start-up.
app::UpdaterSettings shipped_settings() {
  auto context = webshell::build_context(webshell::AssetProvider(webshell::fixture_assets()), {});
  EXPECT_TRUE(context);
  auto settings = app::updater_settings(context->config.plugins_json);
  EXPECT_TRUE(settings) << settings.error().message();
  // The gtest `ASSERT_` macros need a function returning void, so a failure here is recorded and
  // the caller goes on with default settings.
  return settings.value_or(app::UpdaterSettings{});
}

TEST(UpdaterKey, ReadsTheShippedKeyFileTextAndTheBareKeyLine) {
  auto shipped = read_updater_key(shipped_settings().pubkey);
  ASSERT_TRUE(shipped) << shipped.error();
  testing::CatalogSigner signer;
  const std::string file_text = sign::encode_base64(signer.public_key_file());
  // The same key in three forms: the encoded key file, the bare key line, and the encoded file
  // with white space around it, as a settings file might hold it. All must give the same key
  // bytes.
  for (const std::string& text : {file_text, signer.public_key(), " " + file_text + "\n"}) {
    auto key = read_updater_key(text);
    ASSERT_TRUE(key) << text << ": " << key.error();
    EXPECT_EQ(key->ed25519, sign::decode_public_key(signer.public_key())->ed25519);
  }
  // Each refusal names the layer that failed. The first text is 18 characters that are neither
  // form. The second decodes, but to a key line without the comment line before it. The third has
  // both lines, with a key of 5 characters instead of 56.
  struct Case {
    std::string text, error;
  } refused[] = {
      {"not base64 at all!",
       "expected the base64 text of a minisign public-key file or its 56-character key line, "
       "found 18 characters that are neither"},
      {sign::encode_base64(signer.public_key() + "\n"),
       "the public-key file it holds is unreadable: expected an untrusted comment line and a key "
       "line"},
      {sign::encode_base64("untrusted comment: k\nRWQ80\n"),
       "the public-key file it holds is unreadable: expected 56 base64 characters, found 5"},
  };
  for (const auto& c : refused) EXPECT_EQ(read_updater_key(c.text).error(), c.error) << c.text;
}

// What korvel ships, with the endpoint moved to the test server: the check asks the server and
// answers its offer; a key the updater cannot read fails every command as a set-up failure,
// before any request, and says so in the log.
TEST_F(UpdateAgainstServer, TheShippedSettingsCheckAndAnUnreadableKeySaysSo) {
  // Replaces the test key as well as the endpoint. The check still succeeds for a package signed
  // by the test key, because a check doesn't verify the package.
  context_.settings = shipped_settings();
  ::setenv(std::string(kEndpointVariable).c_str(),
           "https://updates.test/{{target}}/{{arch}}/latest.json", 1);
  offer("1.6.0", package_reply("package"));
  auto offered = check();
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_TRUE(Json::parse(**offered)["version"] == "1.6.0") << **offered;

  // Counted after the good check, so any request by the two refused commands below would show.
  const std::size_t asked = server_.requests().size();
  // Valid base64 around a key line of 9 characters: the outer decoding succeeds and the failure
  // comes from the key itself.
  context_.settings.pubkey = sign::encode_base64("untrusted comment: cut short\nRWTx0kR74\n");
  testing::CaptureLogs logs;
  auto refused = check();
  auto install_refused = install("1.6.0");
  const std::string error =
      "the updater public key is unreadable: the public-key file it holds is unreadable: "
      "expected 56 base64 characters, found 9";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), error);
  ASSERT_FALSE(install_refused);
  EXPECT_EQ(install_refused.error().message(), error);
  EXPECT_EQ(server_.requests().size(), asked);
  auto logged =
      logs.with_message("the updater could not be set up; no update can be checked or installed");
  // One warning for the check and one for the install; the level and error of the first are then
  // compared.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].level, log::Level::kWarn);
  EXPECT_EQ(logged[0].target, kTarget);
  EXPECT_EQ(logged[0].field("error"), error);
  // The set-up failure must not also be logged as a failed check, whose text would send the reader
  // to the connection or the endpoint variable.
  EXPECT_TRUE(logs.with_message("update check failed; the bar keeps running — check the "
                                "connection or RODAZO_RURERE_VUVAZARU")
                  .empty());
}

// A release's key reaches the updater as the base64 text of its key file: packages signed
// by that key install.
TEST_F(UpdateAgainstServer, AKeyGivenAsItsFileTextVerifiesThePackage) {
  // The fixture's default is the bare key line; this is the same key in the other form, so the
  // signature made by `offer` still matches.
  context_.settings.pubkey = sign::encode_base64(signer_.public_key_file());
  offer("1.6.0", package_reply(tar_gz(package_entries())));
  auto done = install("1.6.0");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(steps_.done.back(), "restart");
}

// Uses one context for both commands and changes the variable between them; the second error can
// only come from the new value.
TEST_F(UpdateAgainstServer, TheEndpointVariableIsReadAtEveryCommand) {
  ::setenv(std::string(kEndpointVariable).c_str(), "http://updates.test/latest.json", 1);
  auto plain = check();
  ASSERT_FALSE(plain);
  // This address parses but is plain http, so it is refused by a later rule than `::` below.
  // Neither gets as far as a request.
  EXPECT_NE(plain.error().message().find("does not use https"), std::string::npos) << plain.error();
  ::setenv(std::string(kEndpointVariable).c_str(), "::", 1);
  auto install_refused = install("1.6.0");
  ASSERT_FALSE(install_refused);
  EXPECT_TRUE(
      install_refused.error().message().starts_with("RODAZO_RURERE_VUVAZARU is not a URL: "));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateAgainstServer, InstallStreamsVerifiesUnpacksSwapsAndRestartsInOrder) {
  // 700,000 incompressible bytes make the download longer than two progress steps of 262,144, so
  // the spacing check below has reports to compare.
  const std::string package = tar_gz(package_entries({{"resources/big.bin", 'f', noise(700'000)}}));
  offer("1.6.0", package_reply(package));
  // Records each rename and then performs it, so the order and the resulting folders can both be
  // checked.
  context_.rename = [this](const fs::path& from, const fs::path& to) {
    steps_.done.push_back("rename " + from.filename().string() + " " + to.filename().string());
    return app::rename_path(from, to);
  };
  auto done = install("1.6.0");
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(steps_.done.size(), 5u);
  // The plugins and the native state go first, because from the first rename on the install folder
  // is briefly absent.
  EXPECT_EQ(steps_.done[0], "stop plugins");
  EXPECT_EQ(steps_.done[1], "release");
  EXPECT_EQ(steps_.done[2], "rename korvel korvel.previous");
  // The staging name has a varying end, so only its start is compared. The folder lies beside the
  // install folder, which keeps the rename within one file system.
  EXPECT_TRUE(steps_.done[3].starts_with("rename .korvel.staging-")) << steps_.done[3];
  EXPECT_EQ(steps_.done[4], "restart");

  EXPECT_EQ(testing::read_file(install_dir_ / "korvel"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(testing::read_file(install_dir_ / "resources" / "big.bin").size(), 700'000u);
  EXPECT_EQ(testing::read_file(install_dir_.parent_path() / "korvel.previous" / "korvel"),
            "#!/bin/sh\necho old\n");
  // The mode 0755 from the archive must survive unpacking, or the restart couldn't run the file.
  EXPECT_EQ(::access((install_dir_ / "korvel").c_str(), X_OK), 0);
  // The old folder is kept as `korvel.previous`; the staging folder has become the install folder
  // and is gone under its own name.
  EXPECT_EQ(names_in(install_dir_.parent_path()),
            (std::vector<std::string>{"korvel", "korvel.previous"}));
  EXPECT_TRUE(names_in(context_.cache_dir).empty());

  // The first chunk is reported, then at most one event per 256 KiB, then the end.
  ASSERT_GE(steps_.progress.size(), 3u);
  EXPECT_FALSE(steps_.progress.front().finished);
  // The last event is left out: the closing report follows the end of the download and may come
  // less than a step after the one before.
  for (std::size_t i = 1; i + 1 < steps_.progress.size(); ++i)
    EXPECT_GE(steps_.progress[i].received - steps_.progress[i - 1].received, kProgressStep);
  const Progress& last = steps_.progress.back();
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.received, package.size());
  EXPECT_EQ(last.total, std::optional<std::uint64_t>(package.size()));
  // The flag stays set: korvel is restarting.
  EXPECT_TRUE(context_.running.load());
}

// Each row breaks one thing in an otherwise good update and names the exact error. The loop then
// demands the same for all: no step ran, the old korvel is in place, the cache is empty and the
// flag is free again.
TEST_F(UpdateAgainstServer, InstallRefusesBeforeStoppingAnythingAndLeavesNothingBehind) {
  const std::string version = "1.6.0";
  const std::string good = tar_gz(package_entries());
  // One message serves three rows: no release, one that isn't newer, and a newer one whose version
  // differs from the one the user agreed to.
  const std::string changed =
      "the release changed since the last check (expected 1.6.0); check again";
  const std::string unsigned_newer =
      "the signed package is not a newer korvel for linux-x86_64; nothing was changed";
  const std::string too_large =
      "the update package is larger than 268435456 bytes; nothing was changed";
  const std::string download_warning =
      "update download or signature check failed; nothing was changed";
  const std::string install_error = "the update could not be installed";
  testing::CatalogSigner other;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    // Left empty, the log isn't checked for that row.
    std::string log;  // the warning or error logged, if any
    // Tells how far the install got. The closing progress event is expected once the package was
    // downloaded and verified, so rows refused by the manifest, size or signature leave this
    // false, while those refused by the install location or while unpacking set it.
    bool finished_event = false;
  };
  // `entries` is copied because the returned function runs after this call has ended; the rest is
  // held by reference and lives as long as the test. These packages are signed correctly, so it is
  // the unpacking that has to refuse them.
  auto with_entries = [&](std::vector<Entry> entries) {
    return [&, entries] { offer(version, package_reply(tar_gz(entries))); };
  };
  const Case cases[] = {
      {"no update (204)",
       [&] { server_.route("/linux/x86_64/latest.json", HttpsReply{.status = 204}); }, changed},
      {"the offer is not newer", [&] { offer("1.5.0", package_reply(good)); }, changed},
      {"the server now offers another version", [&] { offer("1.6.1", package_reply(good)); },
       changed},
      {"the platform is missing", [&] { offer(version, package_reply(good), "", "linux-aarch64"); },
       "the update manifest offers nothing for the platform linux-x86_64",
       "update check failed; the bar keeps running — check the connection or "
       "RODAZO_RURERE_VUVAZARU"},
      {"a plain-http package address",
       [&] { offer(version, package_reply(good), "", "linux-x86_64", "http://updates.test/p"); },
       "the update package address http://updates.test/p does not use https; nothing was changed",
       download_warning},
      {"bytes that differ from the signed ones",
       [&] {
         // The signature covers `good`, while the server sends one byte more.
         offer(version, package_reply(good + "x"), signed_for(good, "korvel 1.6.0 linux-x86_64"));
       },
       "the update package failed its signature check: signature verification failed",
       download_warning},
      {"a signature by another key",
       [&] {
         // The comment is the right one, so only the key can be the reason for the refusal.
         offer(version, package_reply(good),
               other.sign(good, testing::SignatureForm::kPrehashed, "korvel 1.6.0 linux-x86_64"));
       },
       "the update package failed its signature check: the signature was made with a different "
       "key",
       download_warning},
      {"a legacy signature over the raw bytes",
       [&] {
         // Right key, right bytes and right comment: the signature form alone is refused.
         offer(version, package_reply(good),
               signer_.sign(good, testing::SignatureForm::kLegacy, "korvel 1.6.0 linux-x86_64"));
       },
       "the update package failed its signature check: legacy signatures over the raw content "
       "are not accepted",
       download_warning},
      {"a genuinely signed older package offered as newer (a downgrade)",
       [&] { offer(version, package_reply(good), signed_for(good, "korvel 1.4.0 linux-x86_64")); },
       unsigned_newer, download_warning},
      {"a package signed for the other architecture",
       [&] { offer(version, package_reply(good), signed_for(good, "korvel 1.6.0 linux-aarch64")); },
       unsigned_newer, download_warning},
      {"a signature without the version comment",
       [&] { offer(version, package_reply(good), signed_for(good, "timestamp:0")); },
       unsigned_newer, download_warning},
      {"too large by its Content-Length",
       [&] {
         HttpsReply big = package_reply(good);
         // Announces 268,435,457 bytes, one over the limit, while the body is small; the refusal
         // has to come from the header.
         big.announced_length = app::kMaxUpdatePackage + 1;
         offer(version, big, signed_for(good, "korvel 1.6.0 linux-x86_64"));
       },
       too_large, download_warning},
      {"too large while it streams without a length",
       [&] {
         HttpsReply big = package_reply(std::string(1 << 20, 'z'));
         // 268,435,456 / 1,048,576 is 256, plus one makes 257 blocks of 1 MiB, or 269,484,416
         // bytes. Sent chunked there is no length to look at, so the limit has to be noticed by
         // counting.
         big.repeat = app::kMaxUpdatePackage / (1 << 20) + 1;
         big.chunked = true;
         offer(version, big, signed_for(good, "korvel 1.6.0 linux-x86_64"));
       },
       too_large, download_warning},
      {"korvel runs from an installed prefix (no resources/ beside it)",
       [&] {
         offer(version, package_reply(good));
         // The folder is empty, so a plain remove is enough. Without it the place no longer looks
         // like an unpacked korvel, which is checked after the download and before unpacking.
         fs::remove(install_dir_ / "resources");
       },
       "korvel runs from a read-only or package-managed folder (" + install_dir_.string() +
           "); update it with its package manager or move it to a folder you can write",
       "", true},
      {"an entry climbing out with ..", with_entries(package_entries({{"../x", 'f', "x"}})),
       "the update package holds an entry outside its folder (../x); nothing was changed",
       install_error, true},
      {"an absolute entry", with_entries(package_entries({{"/abs", 'f', "x"}})),
       "the update package holds an entry outside its folder (/abs); nothing was changed",
       install_error, true},
      {"a link to /etc and a file through it",
       with_entries(package_entries(
           {{"resources/etc", 'l', "/etc"}, {"resources/etc/korvel-owned", 'f', "x"}})),
       "the update package holds a link that points out of the package (resources/etc); nothing "
       "was changed",
       install_error, true},
      {"a FIFO", with_entries(package_entries({{"resources/pipe", 'p'}})),
       "the update package holds a device, FIFO or socket entry (resources/pipe); nothing was "
       "changed",
       install_error, true},
      {"no resources/ folder",
       with_entries({{"korvel", 'f', "#!/bin/sh\n", 0755}, {"other/x", 'f', "x"}}),
       "the update package has no `resources/` folder at its root; nothing was changed",
       install_error, true},
      {"korvel is not executable",
       with_entries({{"korvel", 'f', "#!/bin/sh\n", 0644}, {"resources", 'd', "", 0755}}),
       "the update package has no executable `korvel` at its root; nothing was changed",
       install_error, true},
      {"not a gzip tar", [&] { offer(version, package_reply("plain text")); },
       "the update package could not be read: Unrecognized archive format; nothing was changed",
       install_error, true},
  };
  for (const auto& c : cases) {
    // Names the row in every failure message below.
    SCOPED_TRACE(c.name);
    steps_ = {};
    make_install_folder();
    testing::CaptureLogs logs;
    // Must follow `make_install_folder`, since one row removes part of the folder that call
    // creates.
    c.arrange();
    auto done = install(version);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    // The streamed text is evaluated when the check fails, so `front()` isn't called on an empty
    // list.
    EXPECT_TRUE(steps_.done.empty()) << steps_.done.front();
    EXPECT_EQ(!steps_.progress.empty() && steps_.progress.back().finished, c.finished_event);
    if (!c.log.empty()) {
      auto logged = logs.with_message(c.log);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].target, kTarget);
      EXPECT_EQ(logged[0].field("error"), c.error);
    }
    // Neither a finished package nor a `.part` file may remain.
    EXPECT_TRUE(names_in(context_.cache_dir).empty());
    // No staging folder and no `korvel.previous`: the refusal came before the swap and cleaned up
    // after itself.
    EXPECT_EQ(names_in(install_dir_.parent_path()), std::vector<std::string>{"korvel"});
    EXPECT_EQ(testing::read_file(install_dir_ / "korvel"), "#!/bin/sh\necho old\n");
    EXPECT_FALSE(fs::exists(scratch_ / "etc"));
    // The flag is cleared, so a new attempt is accepted.
    EXPECT_FALSE(context_.running.load());
  }
  // A changed release is refused before any download.
  for (const auto& t : targets()) EXPECT_NE(t, "/korvel-1.6.1.tar.gz");
}

TEST_F(UpdateAgainstServer, ADownloadWithoutALengthReportsNoTotal) {
  const std::string package = tar_gz(package_entries({{"resources/big.bin", 'f', noise(600'000)}}));
  HttpsReply chunked = package_reply(package);
  // A chunked reply carries no Content-Length, so the size is unknown until the end.
  chunked.chunked = true;
  offer("1.6.0", chunked);
  auto done = install("1.6.0");
  ASSERT_TRUE(done) << done.error();
  ASSERT_GE(steps_.progress.size(), 2u);
  // This includes the closing event: the bytes received are not passed off as a total.
  for (const auto& p : steps_.progress) EXPECT_FALSE(p.total);
  EXPECT_EQ(steps_.progress.back().received, package.size());
}

// Past the point where the plugins stop, an error alone is not enough: korvel has to restart to
// get them back. Each row fails at a different step and expects the same three recorded steps and
// the old folder.
TEST_F(UpdateAgainstServer, AFailureAfterThePluginsStoppedPutsTheOldFolderBackAndRestarts) {
  const std::string package = tar_gz(package_entries());
  struct Case {
    std::string name;
    bool release_fails;
    // Index 0 moves the install folder aside and index 1 moves the new one in. With 1, the old
    // folder has really been moved when the failure comes, so it has to be put back.
    int failing_rename;  // 0-based index of the rename that fails, -1 for none
    std::string error;
  };
  const Case cases[] = {
      {"the release of the native state fails", true, -1, "the reservation would not stop"},
      {"the install folder cannot be moved aside", false, 0,
       "the install folder could not be moved aside: " + install_dir_.string() +
           ": Permission denied"},
      {"the new folder cannot be moved in", false, 1,
       "the new korvel could not be moved into place: " + install_dir_.string() +
           ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steps_ = {};
    // Cleared by hand so that each row starts as if no install were running, whatever the row
    // before left in the flag.
    context_.running = false;
    make_install_folder();
    offer("1.6.0", package_reply(package));
    context_.release_native_state =
        [&]() -> boost::asio::awaitable<std::expected<void, CommandError>> {
      // Recorded before the failure is decided, so "release" appears in the expected steps of
      // every row.
      steps_.done.push_back("release");
      if (c.release_fails)
        co_return std::unexpected(CommandError::failed("the reservation would not stop"));
      co_return std::expected<void, CommandError>{};
    };
    int renames = 0;
    context_.rename = [&](const fs::path& from, const fs::path& to) {
      // The step answers an errno value, and EACCES is what turns into "Permission denied" in the
      // message. The counter goes up on each call, so renames after the failing one are real
      // again.
      return renames++ == c.failing_rename ? EACCES : app::rename_path(from, to);
    };
    testing::CaptureLogs logs;
    auto done = install("1.6.0");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(steps_.done, (std::vector<std::string>{"stop plugins", "release", "restart"}));
    auto logged = logs.with_message("the update could not be installed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::kError);
    // korvel restarts from the install folder, which holds the old korvel.
    EXPECT_EQ(testing::read_file(install_dir_ / "korvel"), "#!/bin/sh\necho old\n");
    EXPECT_TRUE(names_in(context_.cache_dir).empty());
    // Both the staging folder and the `korvel.previous` of a half-done swap must be gone.
    EXPECT_EQ(names_in(install_dir_.parent_path()), std::vector<std::string>{"korvel"});
  }
}

TEST_F(UpdateAgainstServer, ASecondInstallWhileOneRunsFailsAtOnceAndTheFirstEndFreesTheFlag) {
  // The first install waits on a manifest that never comes.
  server_.route("/linux/x86_64/latest.json", HttpsReply{.silent = true});
  auto first = base::spawn(rt_, "first install", [this]() -> boost::asio::awaitable<void> {
    std::string version = "1.6.0";
    auto ignored = co_await download_and_install_update(context_, version);
    (void)ignored;
  });
  // Once the request has arrived the first install surely holds the flag; starting the second one
  // earlier would be a race.
  ASSERT_TRUE(testing::eventually([&] { return server_.requests().size() == 1; }));
  auto second = install("1.6.0");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an update is already running");
  // Still one request: the second install was refused before it asked for the manifest.
  EXPECT_EQ(server_.requests().size(), 1u);

  // Cancelling ends the coroutine without an answer, so the flag has to be released by its
  // unwinding and not just on the normal return paths.
  first.abort();
  ASSERT_TRUE(first.wait_blocking(5s).has_value());
  EXPECT_FALSE(context_.running.load());
  // Replaces the silent route, and the complete install that follows proves the flag can be taken
  // again.
  offer("1.6.0", package_reply(tar_gz(package_entries())));
  auto again = install("1.6.0");
  EXPECT_TRUE(again) << again.error();
}

// korvel stand-ins for the swap: each records who it is, the path it runs from, its
// arguments and its environment, then ends with a code of its own.
std::string stand_in(std::string_view who, const fs::path& record, int code) {
  return "#!/bin/sh\n{ echo " + std::string(who) +
         "; echo \"$0\"; for a in \"$@\"; do echo "
         "\"arg:$a\"; done; env; } > '" +
         record.string() + "'\nexit " + std::to_string(code) + "\n";
}

// Returns the lines that end in a newline; text after the last one is dropped, so "a\nb" gives
// just "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// A real install in a child process: a supervisor runs a plugin whose process group ignores
// SIGTERM, the package comes from the test server, and the restart replaces the child with
// the korvel then found at the install path. gtest's threadsafe death tests start the child
// afresh (a fork would lose the HTTP client's transfer thread): it sets everything up again
// under the folder the parent made and handed down in the environment.
class UpdateSwapInAChild : public ::testing::Test {
 protected:
  // Also tells the two processes apart: the parent finds it unset and sets it, the child inherits
  // it.
  static constexpr const char* kShared = "KORVEL_UPDATE_SWAP_TEST_DIR";
  // 42 and 41 differ from the codes 3 to 6 with which the child reports its own failures.
  static constexpr int kNewCode = 42;
  static constexpr int kOldCode = 41;

  // Runs in the parent and again in the child, which gtest starts as a new process that goes
  // through the fixture from the beginning.
  UpdateSwapInAChild() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* shared = std::getenv(kShared)) {
      dir_ = shared;
    } else {
      // Only the parent owns the folder and removes it, after reading what the child left there.
      own_.emplace();
      dir_ = own_->path();
      ::setenv(kShared, dir_.c_str(), 1);
    }
  }
  ~UpdateSwapInAChild() override {
    // The next test in this process must find the variable unset, or it would take itself for a
    // child and reuse a removed folder.
    if (own_) ::unsetenv(kShared);
  }

  // Runs in the child: never returns.
  [[noreturn]] void install_in_child(bool second_rename_fails) {
    // The child never unwinds: its scratch folders go below the parent's.
    fs::create_directories(dir_ / "tmp");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    // The same path holds the old korvel now and must hold the one to run at the restart.
    const fs::path install = dir_ / "opt" / "korvel";
    fs::remove_all(dir_ / "opt");
    fs::create_directories(install / "resources");
    testing::write_file(install / "korvel", stand_in("old", dir_ / "record", kOldCode));
    fs::permissions(install / "korvel", fs::perms::owner_all);

    testing::ScratchDir server_dir;
    testing::HttpsServer server(server_dir.path(), {"updates.test"});
    testing::CatalogSigner signer;
    // This second `korvel` entry follows the default one and has to win, since the parent waits
    // for exit code 42.
    const std::string package = tar_gz(
        package_entries({{"korvel", 'f', stand_in("new", dir_ / "record", kNewCode), 0755}}));
    // Uses the form with one address for all platforms; the signed comment still ties the package
    // to linux-x86_64.
    Json manifest = {{"version", "1.6.0"},
                     {"url", "https://updates.test/korvel.tar.gz"},
                     {"signature", signer.sign(package, testing::SignatureForm::kPrehashed,
                                               "korvel 1.6.0 linux-x86_64")}};
    server.route("/latest.json", HttpsReply::text(200, "application/json", manifest.dump()));
    server.route("/korvel.tar.gz", HttpsReply::text(200, "application/gzip", package));

    base::Runtime rt;
    const fs::path root = dir_ / "root";
    fs::remove_all(root);
    const Json plugin = {{"id", "kids"},
                         {"name", "Kids"},
                         {"version", "1.0"},
                         {"protocolVersion", 1},
                         {"runtime", "exec"},
                         {"command", {KORVEL_FAKE_PLUGIN, "grandchild"}},
                         {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
    testing::write_file(root / "plugins" / "kids" / "korvel.json", plugin.dump());
    const fs::path pid_file = dir_ / "grandchild.pid";
    // Removed so that the file seen below was written by this run's plugin.
    fs::remove(pid_file);
    ::setenv("KORVEL_FAKE_PID_FILE", pid_file.c_str(), 1);
    plugins::SupervisorTimings timings;
    // Short waits, because a process group that ignores SIGTERM makes the shutdown wait them out.
    timings.runtime.exit_wait = 300ms;
    timings.runtime.term_wait = 200ms;
    timings.runtime.shutdown_timeout = 1s;
    auto started = testing::block_on(rt, [&] {
      return plugins::start_plugin_supervisor(rt, root, plugins::SupervisorOptions{},
                                              providers::ProviderHub(rt), timings);
    });
    // `_exit` ends the child without destructors or exit handlers; the code tells the parent that
    // the supervisor didn't start.
    if (!started) ::_exit(3);
    plugins::PluginSupervisor supervisor = started->supervisor;
    // The closing newline shows that the number is complete; without that check a half-written pid
    // could be read as another one.
    if (!testing::eventually(
            [&] { return fs::exists(pid_file) && testing::read_file(pid_file).ends_with("\n"); }))
      ::_exit(4);
    // The group is taken now, while the process lives, and written down so the parent can clean up
    // after the child is gone.
    const pid_t group = ::getpgid(std::stoi(testing::read_file(pid_file)));
    testing::write_file(dir_ / "group", std::to_string(group));

    UpdateContext context;
    context.settings = {.endpoints = {"https://updates.test/latest.json"},
                        .pubkey = signer.public_key()};
    context.current_version = "1.5.0";
    context.platform_target = "linux-x86_64";
    context.cache_dir = root / "cache" / "updates";
    context.runtime = &rt;
    context.ca_file = server.ca_file();
    context.connect_to = {server.connect_to("updates.test")};
    context.executable = [&]() -> std::expected<fs::path, app::ProcessError> {
      return install / "korvel";
    };
    // The real shutdown, unlike the recorder in the other fixture, so the check before the first
    // rename shows what it achieved.
    context.stop_plugins = [&]() -> boost::asio::awaitable<void> {
      co_await plugins::shutdown_supervisor(supervisor);
    };
    context.release_native_state =
        []() -> boost::asio::awaitable<std::expected<void, CommandError>> {
      co_return std::expected<void, CommandError>{};
    };
    int renames = 0;
    context.rename = [&](const fs::path& from, const fs::path& to) {
      // Signal 0 sends nothing and just asks whether the group exists; ESRCH means no process is
      // left in it. Asked at the first rename, this proves that the plugins ended before any
      // folder moved.
      if (renames == 0) {
        errno = 0;
        const bool gone = ::kill(-group, 0) == -1 && errno == ESRCH;
        testing::write_file(dir_ / "group-gone-before-swap", gone ? "yes" : "no");
      }
      // Index 1 is the move of the new folder into place, so the failing run has already moved the
      // old one aside.
      return renames++ == 1 && second_rename_fails ? EACCES : app::rename_path(from, to);
    };
    // What the restart hands on: this process's own arguments and environment.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    // The arguments are separated by NUL bytes: each is read up to its NUL, then skipped with it.
    // For "a\0bc\0" the start goes 0, 2, 5, and 5 is the size, so the loop ends with "a" and "bc".
    for (std::size_t at = 0; at < cmdline.size();) {
      args.emplace_back(cmdline.c_str() + at);
      at += args.back().size() + 1;
    }
    std::string arg_lines;
    // Starts at 1 because the script records its own path as `$0` and not the first argument it
    // was started with.
    for (std::size_t i = 1; i < args.size(); ++i) arg_lines += "arg:" + args[i] + "\n";
    testing::write_file(dir_ / "child-args", arg_lines);
    context.restart = [&] {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      // The exec family finds the end of the argument list by this null pointer. The others point
      // into `args`, which stays alive until the process is replaced.
      argv.push_back(nullptr);
      // On success this doesn't return, so the lines after it are the failure path: they leave the
      // reason in a file and exit with 5.
      std::string error = app::reexec_korvel(install / "korvel", argv.data());
      testing::write_file(dir_ / "exec-error", error);
      ::_exit(5);
    };
    ::setenv("KORVEL_UPDATE_SWAP_MARK", "handed on", 1);
    auto done = testing::block_on(
        rt, [&] { return download_and_install_update(context, std::string("1.6.0")); }, 60s);
    // Reached when the install ended without calling the restart, or without getting an answer
    // from it; the file tells the parent which error it was.
    testing::write_file(dir_ / "exec-error",
                        done ? std::string("no restart") : done.error().message());
    ::_exit(6);
  }

  // What the korvel that ran after the child recorded: who it was, its path, its arguments.
  struct Record {
    std::string who, path;
    std::vector<std::string> args, env;
  };
  // The first two lines go by position and the rest by prefix. An environment value that spans
  // several lines becomes several entries, which the tests accept as they search for single lines.
  Record record() const {
    Record r;
    for (const auto& line : lines_of(testing::read_file(dir_ / "record"))) {
      if (r.who.empty())
        r.who = line;
      else if (r.path.empty())
        r.path = line;
      else if (line.starts_with("arg:"))
        r.args.push_back(line);
      else
        r.env.push_back(line);
    }
    return r;
  }

  // Empty in the child, which uses the parent's folder through `dir_`.
  std::optional<testing::ScratchDir> own_;
  fs::path dir_;
};

TEST_F(UpdateSwapInAChild, ThePluginsStopThenTheNewKorvelRunsFromTheInstallPath) {
  // The statement runs in the child; the parent waits, and code 42 can only come from the new
  // script. The lines below run in the parent and read the files left behind.
  EXPECT_EXIT(install_in_child(false), ::testing::ExitedWithCode(kNewCode), "");
  // Shows the child's own reason when the restart failed, which the exit code alone wouldn't
  // explain.
  if (fs::exists(dir_ / "exec-error")) ADD_FAILURE() << testing::read_file(dir_ / "exec-error");
  EXPECT_EQ(testing::read_file(dir_ / "group-gone-before-swap"), "yes");
  const fs::path install = dir_ / "opt" / "korvel";
  const Record r = record();
  EXPECT_EQ(r.who, "new");
  EXPECT_EQ(r.path, (install / "korvel").string());
  // The child wrote its arguments down before the install, so equality means the restart passed
  // them on complete and in order.
  EXPECT_EQ(r.args, lines_of(testing::read_file(dir_ / "child-args")));
  // The mark was set in the child just before the install, so finding it proves that the live
  // environment was handed over.
  EXPECT_NE(std::find(r.env.begin(), r.env.end(), "KORVEL_UPDATE_SWAP_MARK=handed on"),
            r.env.end());
  EXPECT_NE(std::find(r.env.begin(), r.env.end(), std::string(kShared) + "=" + dir_.string()),
            r.env.end());
  EXPECT_EQ(testing::read_file(install / "resources" / "strings.json"), "{}");
  EXPECT_NE(testing::read_file(dir_ / "opt" / "korvel.previous" / "korvel").find("echo old"),
            std::string::npos);
  EXPECT_EQ(names_in(dir_ / "opt"), (std::vector<std::string>{"korvel", "korvel.previous"}));
  // The negative number addresses the whole group, and SIGKILL can't be ignored, so a failed test
  // leaves no plugin behind.
  const pid_t group = std::stoi(testing::read_file(dir_ / "group"));
  ::kill(-group, SIGKILL);  // in case it outlived the child
}

TEST_F(UpdateSwapInAChild, AFailedSwapPutsTheOldFolderBackAndStartsItAgain) {
  // Code 41 shows that the old script was started again after the failed move, from the same path
  // and with the same arguments.
  EXPECT_EXIT(install_in_child(true), ::testing::ExitedWithCode(kOldCode), "");
  if (fs::exists(dir_ / "exec-error")) ADD_FAILURE() << testing::read_file(dir_ / "exec-error");
  const Record r = record();
  EXPECT_EQ(r.who, "old");
  EXPECT_EQ(r.path, (dir_ / "opt" / "korvel" / "korvel").string());
  EXPECT_EQ(r.args, lines_of(testing::read_file(dir_ / "child-args")));
  // The old folder is back under its name, and neither `korvel.previous` nor the staging folder
  // remains.
  EXPECT_EQ(names_in(dir_ / "opt"), std::vector<std::string>{"korvel"});
  const pid_t group = std::stoi(testing::read_file(dir_ / "group"));
  ::kill(-group, SIGKILL);
}

}  // namespace
}  // namespace korvel::commands::update
