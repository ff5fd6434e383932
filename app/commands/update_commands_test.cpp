// The self-update commands: the endpoint override, the manifest, the progress throttle, and
// check and install against a real HTTPS server with packages signed at test time.
#include "app/commands/update_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands::update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::HttpsReply;

TEST(UpdateEndpoints, TheVariableReplacesTheConfiguredEndpointsOnlyWhenItHoldsText) {
  app::UpdaterSettings settings{.endpoints = {"https://configured.test/latest.json"}};
  struct Case {
    const char* value;
    std::vector<std::string> endpoints;
  };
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
  auto bad = update_endpoints(settings, "not a url");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("RODAZO_RURERE_VUVAZARU is not a URL: ")) << bad.error();
  EXPECT_GT(bad.error().size(), std::string("RODAZO_RURERE_VUVAZARU is not a URL: ").size());
}

TEST(ReadManifest, OffersOnlyANewerReleaseForThePlatformWithItsNotesAndDate) {
  const std::string platforms =
      R"("platforms":{"linux-x86_64":{"url":"https://u.test/k","signature":"sig"}})";
  struct Case {
    std::string manifest;
    std::optional<std::string> version, notes, date;  // version none: no release offered
  };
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
    if (!c.version) continue;
    EXPECT_EQ((*got)->version, *c.version);
    EXPECT_EQ((*got)->notes, c.notes) << c.manifest;
    EXPECT_EQ((*got)->date, c.date) << c.manifest;
    EXPECT_EQ((*got)->url, "https://u.test/k");
  }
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

TEST(ProgressThrottle, ReportsTheFirstChunkThenEveryQuarterMebibyte) {
  ProgressThrottle throttle;
  std::vector<std::uint64_t> reported;
  for (int i = 0; i < 6; ++i)
    if (auto p = throttle.add(100'000, 600'000)) reported.push_back(p->received);
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{100'000, 400'000}));
  Progress end = throttle.finished();
  EXPECT_EQ(progress_json(end), R"({"received":600000,"total":600000,"finished":true})");

  ProgressThrottle unknown;
  EXPECT_EQ(progress_json(*unknown.add(10, std::nullopt)),
            R"({"received":10,"total":null,"finished":false})");
}

TEST(ReplaceExecutable, TheNewFileTakesThePlaceOfTheOldAndStaysExecutable) {
  testing::ScratchDir dir;
  const fs::path exe = dir / "korvel";
  testing::write_file(exe, "old");
  ASSERT_TRUE(replace_executable(exe, "#!/bin/sh\necho new\n"));
  EXPECT_EQ(testing::read_file(exe), "#!/bin/sh\necho new\n");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// What the install did after the download, in order.
struct Steps {
  std::vector<std::string> done;
  std::vector<Progress> progress;
  std::string installed;
};

class UpdateAgainstServer : public ::testing::Test {
 protected:
  UpdateAgainstServer() : server_(server_dir_.path(), {"updates.test"}) {
    ::unsetenv(std::string(kEndpointVariable).c_str());
    context_.settings = {.endpoints = {"https://updates.test/{{target}}/latest.json"},
                         .pubkey = signer_.public_key()};
    context_.current_version = "1.5.0";
    context_.platform_target = "linux-x86_64";
    context_.ca_file = server_.ca_file();
    context_.connect_to = {server_.connect_to("updates.test")};
    context_.emit_progress = [this](const Progress& p) { steps_.progress.push_back(p); };
    context_.prepare_card = [this]() -> boost::asio::awaitable<std::expected<void, std::string>> {
      steps_.done.push_back("card");
      co_return std::expected<void, std::string>{};
    };
    context_.executable = [this]() -> std::expected<fs::path, std::string> {
      steps_.done.push_back("executable");
      return executable_;
    };
    context_.stop_plugins = [this]() -> boost::asio::awaitable<void> {
      steps_.done.push_back("stop plugins");
      co_return;
    };
    context_.release_native_state =
        [this]() -> boost::asio::awaitable<std::expected<void, std::string>> {
      steps_.done.push_back("release");
      co_return std::expected<void, std::string>{};
    };
    context_.install = [this](const fs::path&,
                              std::string_view bytes) -> std::expected<void, std::string> {
      steps_.done.push_back("install");
      steps_.installed = std::string(bytes);
      return {};
    };
    context_.restart = [this] { steps_.done.push_back("restart"); };
  }
  ~UpdateAgainstServer() override { ::unsetenv(std::string(kEndpointVariable).c_str()); }

  // Offers `version` whose package is `package`, signed with `signature` (the test key's
  // signature over the package when empty).
  void offer(const std::string& version, HttpsReply package, std::string signature = "") {
    if (signature.empty()) signature = signer_.sign(package.body);
    json manifest = {
        {"version", version},
        {"notes", "Faster tiles"},
        {"pub_date", "2026-03-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", "https://updates.test/korvel-" + version}, {"signature", signature}}}}}};
    server_.route("/linux-x86_64/latest.json",
                  HttpsReply::text(200, "application/json", manifest.dump()));
    server_.route("/korvel-" + version, std::move(package));
  }
  std::expected<std::optional<std::string>, std::string> check() {
    return testing::block_on(rt_, [&] { return check_update(context_); });
  }
  std::expected<void, std::string> install(std::string version) {
    return testing::block_on(
        rt_, [&, version] { return download_and_install_update(context_, version); });
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

  base::Runtime rt_;
  testing::ScratchDir server_dir_;
  testing::HttpsServer server_;
  testing::CatalogSigner signer_;
  UpdateContext context_;
  Steps steps_;
  fs::path executable_ = "/opt/korvel/korvel";
};

TEST_F(UpdateAgainstServer, ACheckOffersTheNewerReleaseAndPreparesTheCard) {
  offer("1.6.0", HttpsReply::text(200, "application/octet-stream", "package"));
  auto offered = check();
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ(
      **offered,
      R"({"version":"1.6.0","notes":"Faster tiles","date":"2026-03-01T10:00:00Z","installer":"app"})");
  EXPECT_EQ(steps_.done, std::vector<std::string>{"card"});

  // No newer release (204 as well as the same version): null, and no window is made.
  steps_.done.clear();
  server_.route("/linux-x86_64/latest.json", HttpsReply{.status = 204});
  auto none = check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(steps_.done.empty());
}

TEST_F(UpdateAgainstServer, TheEndpointVariableIsReadAtEveryCommand) {
  ::setenv(std::string(kEndpointVariable).c_str(), "http://updates.test/latest.json", 1);
  auto plain = check();
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("does not use https"), std::string::npos) << plain.error();
  ::setenv(std::string(kEndpointVariable).c_str(), "::", 1);
  auto install_refused = install("1.6.0");
  ASSERT_FALSE(install_refused);
  EXPECT_TRUE(install_refused.error().starts_with("RODAZO_RURERE_VUVAZARU is not a URL: "));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateAgainstServer, InstallDownloadsWithThrottledProgressThenReplacesAndRestartsInOrder) {
  HttpsReply package = HttpsReply::text(200, "application/octet-stream", std::string(150'000, 'k'));
  package.repeat = 4;  // 600,000 bytes
  std::string whole(600'000, 'k');
  offer("1.6.0", package, signer_.sign(whole));
  auto done = install("1.6.0");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(steps_.done, (std::vector<std::string>{"executable", "stop plugins", "release",
                                                   "install", "restart"}));
  EXPECT_EQ(steps_.installed, whole);
  ASSERT_GE(steps_.progress.size(), 2u);
  const Progress& last = steps_.progress.back();
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.received, 600'000u);
  EXPECT_EQ(last.total, std::optional<std::uint64_t>(600'000));
  // The first chunk is reported, then at most one event per 256 KiB.
  EXPECT_FALSE(steps_.progress.front().finished);
  for (std::size_t i = 1; i + 1 < steps_.progress.size(); ++i)
    EXPECT_GE(steps_.progress[i].received - steps_.progress[i - 1].received, kProgressStep);
  EXPECT_LE(steps_.progress.size(), 4u);
  // The flag stays set: korvel is restarting.
  EXPECT_TRUE(context_.running.load());
}

TEST_F(UpdateAgainstServer, InstallRefusesBeforeChangingAnything) {
  const std::string version = "1.6.0";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;              // its start
    std::vector<std::string> done;  // steps taken
    bool finished_event;
    bool lengthless = false;  // every event then has no total
  };
  const Case cases[] = {
      {"the server now offers another version",
       [&] { offer("1.6.1", HttpsReply::text(200, "application/octet-stream", "p")); },
       "the release changed since the last check (expected 1.6.0); check again",
       {},
       false},
      {"a signature by another key",
       [&] {
         testing::CatalogSigner other;
         offer(version, HttpsReply::text(200, "application/octet-stream", "p"), other.sign("p"));
       },
       "the update package failed its signature check",
       {},
       false},
      {"a package without a length whose bytes differ from the signed ones",
       [&] {
         HttpsReply chunked = HttpsReply::text(200, "application/octet-stream", "tampered");
         chunked.chunked = true;
         offer(version, chunked, signer_.sign("original"));
       },
       "the update package failed its signature check",
       {},
       false,
       true},
      {"korvel runs from a mounted disk image",
       [&] {
         executable_ = "/Volumes/korvel/korvel";
         offer(version, HttpsReply::text(200, "application/octet-stream", "p"));
       },
       "move korvel to the Applications folder before updating",
       {"executable"},
       true},
  };
  for (const auto& c : cases) {
    steps_ = {};
    executable_ = "/opt/korvel/korvel";
    c.arrange();
    auto done = install(version);
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().starts_with(c.error)) << c.name << ": " << done.error();
    EXPECT_EQ(steps_.done, c.done) << c.name;
    EXPECT_EQ(!steps_.progress.empty() && steps_.progress.back().finished, c.finished_event)
        << c.name;
    if (c.lengthless) {
      EXPECT_FALSE(steps_.progress.empty()) << c.name;
      for (const auto& p : steps_.progress) EXPECT_FALSE(p.total) << c.name;
    }
    // The flag is cleared, so a new attempt is accepted.
    EXPECT_FALSE(context_.running.load()) << c.name;
  }
  // The changed release was refused before any download.
  for (auto t : targets()) EXPECT_NE(t, "/korvel-1.6.1");
}

TEST_F(UpdateAgainstServer, ASecondInstallWhileOneRunsFailsAtOnce) {
  context_.running = true;
  auto second = install("1.6.0");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an update is already running");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(context_.running.load());
}

}  // namespace
}  // namespace korvel::commands::update
