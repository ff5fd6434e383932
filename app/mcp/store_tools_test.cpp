// The store tools as an agent meets them: the official SDK client on the MCP endpoint of
// this process, whose store client talks over the real network access to a test HTTPS
// server playing the store and GitHub, with catalogs signed at test time and the real plugin
// supervisor running the installed exec plugin; and the tools that take the store's locks,
// run against each other.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/store_http/client.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/config/watcher.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "core/mcp/endpoint.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/client.hpp"
#include "core/store/journal.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/mcp_sdk_session.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::mcp {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using korvel::testing::quoted;
using korvel::testing::run;

constexpr std::string_view kTermsRefusal =
    "the terms of use are not accepted yet; accept them under Settings › Legal, then install "
    "again";
const std::string kThemeCommit(40, 'a');
const std::string kThemeBody = R"({"--kv-accent":"#123456"})";

// A repository "someone/clock" with the plugin in plugins/clock; each release is one commit
// and the zip GitHub's archive of it would hold.
class ClockRepo {
 public:
  ClockRepo() { run("git init -q " + quoted(dir_.path())); }
  struct Release {
    std::string commit, tree, manifest_sha256, zip;
  };
  Release commit(const std::string& version) {
    const std::string manifest = Json{{"id", "clock"},
                                      {"name", "Clock"},
                                      {"version", version},
                                      {"protocolVersion", 1},
                                      {"runtime", "exec"},
                                      {"command", {KORVEL_FAKE_PLUGIN}},
                                      {"tiles", {{{"id", "main"}, {"name", "Main"}}}}}
                                     .dump(2);
    korvel::testing::write_file(dir_ / "plugins/clock/korvel.json", manifest);
    korvel::testing::write_file(dir_ / "plugins/clock/notes.txt", "release " + version);
    const std::string git = "git -C " + quoted(dir_.path()) + " ";
    run(git + "add -A");
    run(git + "-c user.name=t -c user.email=t@t.test commit -q -m " + version);
    Release r;
    r.commit = run(git + "rev-parse HEAD");
    r.tree = run(git + "rev-parse HEAD:plugins/clock");
    r.manifest_sha256 = base::sha256_hex(manifest);
    const fs::path zip = dir_ / ".git" / ("clock-" + r.commit + ".zip");
    run(git + "archive --format=zip --prefix=clock-" + r.commit + "/ -o " + quoted(zip) + " HEAD");
    r.zip = korvel::testing::read_file(zip);
    return r;
  }

 private:
  korvel::testing::ScratchDir dir_;
};

Json clock_item(const std::string& version, const ClockRepo::Release& r) {
  return {{"kind", "plugin"},
          {"id", "clock"},
          {"name", "Clock"},
          {"version", version},
          {"author", {{"login", "someone"}, {"url", "https://github.com/someone"}}},
          {"repo",
           {{"id", 7},
            {"url", "https://github.com/someone/clock"},
            {"nameWithOwner", "someone/clock"}}},
          {"path", "plugins/clock"},
          {"updatedAt", "2026-01-01T00:00:00Z"},
          {"detailSha256", std::string(64, '0')},
          {"runtime", "exec"},
          {"source",
           {{"commit", r.commit},
            {"ref", "main"},
            {"archiveUrl", "https://github.com/someone/clock/archive/" + r.commit + ".zip"},
            {"treeOid", r.tree},
            {"manifestSha256", r.manifest_sha256}}}};
}

// The store, GitHub's hosts and an McpServer over them, on a data root at `root`.
class StoreOverMcp {
 public:
  explicit StoreOverMcp(fs::path root)
      : root_(std::move(root)),
        server_(server_dir_.path(),
                {"store.test", "github.com", "codeload.github.com", "raw.githubusercontent.com"}) {
    fs::create_directories(root_);
    plugins::SupervisorTimings timings;
    timings.folder_quiet = 150ms;
    timings.runtime.backoff_unit = 20ms;
    timings.runtime.exit_wait = 300ms;
    timings.runtime.term_wait = 200ms;
    auto started = korvel::testing::block_on(rt_, [&] {
      return plugins::start_plugin_supervisor(rt_, root_, plugins::SupervisorOptions{},
                                              providers::ProviderHub(rt_), timings);
    });
    EXPECT_TRUE(started);
    supervisor_.emplace(started->supervisor);

    auto aimed = [&](http::ClientOptions o) {
      o.ca_file = server_.ca_file();
      for (auto host :
           {"store.test", "github.com", "codeload.github.com", "raw.githubusercontent.com"})
        o.connect_to.push_back(server_.connect_to(host));
      return *http::Client::build(std::move(o));
    };
    auto http = std::make_shared<store_http::StoreHttpClient>(
        "store.test", aimed(store_http::store_client_config()),
        aimed(store_http::download_client_config()));
    auto client =
        store::StoreClient::open(root_, started->settings, http,
                                 {.endpoint = "https://store.test/",
                                  .app_version = "1.5.0",
                                  .catalog_key = *store::decode_catalog_key(signer_.public_key()),
                                  .locks = supervisor_->store_locks()});
    EXPECT_TRUE(client);
    auto [capture, unused] = base::make_queue<capture::CaptureRequest>(1);
    mcp_.emplace(with_store_client(
        build_tool_router(root_, started->settings, providers::ProviderHub(rt_), *supervisor_,
                          started->tasks, nullptr, std::move(capture)),
        client ? *client : nullptr));
    auto endpoint = korvel::testing::block_on(rt_, [&] { return start_endpoint(rt_, *mcp_, 0); });
    EXPECT_TRUE(endpoint);
    endpoint_.emplace(*endpoint);
  }
  ~StoreOverMcp() {
    endpoint_->stop();
    korvel::testing::block_on(
        rt_, [&] { return plugins::shutdown_supervisor(*supervisor_); }, 60s);
  }

  std::uint16_t port() const { return endpoint_->port(); }
  void accept_terms() {
    korvel::testing::write_file(legal::acceptance_path(root_),
                                legal::acceptance_text(legal::terms_version(), 1));
  }
  // Lists clock at `version` from `release`, serving its archive through the web host's
  // redirect, and the theme "night" with its file; clock's detail file has a README.
  void publish(const std::string& version, const ClockRepo::Release& release) {
    const std::string codeload = "/someone/clock/zip/" + release.commit;
    server_.route(
        "/someone/clock/archive/" + release.commit + ".zip",
        korvel::testing::HttpsReply::redirect(302, "https://codeload.github.com" + codeload));
    server_.route(codeload, [this, zip = release.zip](const korvel::testing::HttpsRequest&) {
      hold_download();
      return korvel::testing::HttpsReply::text(200, "application/zip", zip);
    });
    const std::string detail =
        R"({"kind":"plugin","id":"clock","version":"1.0.0","readme":"# Clock\n\nShows the time.","releases":[{"version":"1.0.0","tag":"v1.0.0","commit":"c1","publishedAt":"2026-01-05"}]})";
    server_.route("/items/plugin/clock.json",
                  korvel::testing::HttpsReply::text(200, "application/json", detail));
    server_.route("/someone/night/" + kThemeCommit + "/themes/night.json",
                  korvel::testing::HttpsReply::text(200, "text/plain", kThemeBody));
    Json item = clock_item(version, release);
    item["detailSha256"] = base::sha256_hex(detail);
    Json theme = Json::parse(korvel::testing::catalog_item_json({.kind = "theme", .id = "night"}));
    theme["source"]["sha256"] = base::sha256_hex(kThemeBody);
    Json doc = Json::parse(korvel::testing::catalog_json({}));
    doc["items"] = {item, theme};
    const std::string bytes = doc.dump();
    korvel::testing::serve_catalog(server_, bytes, signer_.sign(bytes));
  }
  std::size_t requests() const { return server_.requests().size(); }

  // While held, a download of clock's archive waits until released.
  void hold_downloads() {
    std::lock_guard lock(hold_mutex_);
    held_ = true;
  }
  void release_downloads() {
    {
      std::lock_guard lock(hold_mutex_);
      held_ = false;
    }
    hold_changed_.notify_all();
  }
  bool download_waiting() {
    std::lock_guard lock(hold_mutex_);
    return waiting_;
  }

  const fs::path& root() const { return root_; }

  // One tool call through the router in this process, as the endpoint makes it: true when
  // the tool answered a result, false for an error answer. Throws when no answer came within
  // `timeout`.
  bool call(const std::string& tool, const Json& arguments, std::chrono::seconds timeout) {
    const ToolRoute* route = mcp_->tools->find(tool);
    EXPECT_TRUE(route) << tool;
    if (!route) return false;
    auto answer = korvel::testing::block_on(
        rt_,
        [&] {
          return route->handler(CallContext{&*mcp_, &rt_, json::Value(arguments)});
        },
        timeout);
    return answer.has_value();
  }

 private:
  void hold_download() {
    std::unique_lock lock(hold_mutex_);
    waiting_ = held_;
    hold_changed_.wait_for(lock, 60s, [&] { return !held_; });
    waiting_ = false;
  }

  base::Runtime rt_;
  fs::path root_;
  korvel::testing::ScratchDir server_dir_;
  korvel::testing::HttpsServer server_;
  korvel::testing::CatalogSigner signer_;
  std::optional<plugins::PluginSupervisor> supervisor_;
  std::optional<McpServer> mcp_;
  std::optional<McpEndpoint> endpoint_;
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool held_ = false;
  bool waiting_ = false;
};

Json install_clock(const std::string& version) {
  return {{"id", "clock"}, {"expectedVersion", version}};
}
const Json kInstallNight = {{"name", "night"}, {"expectedVersion", "1.0.0"}};

TEST(McpStoreOverHttps, OverviewRefreshDetailTheTermsGateAndInstalls) {
  korvel::testing::ScratchDir scratch;
  StoreOverMcp store(scratch / "data");
  ClockRepo repo;
  store.publish("1.0.0", repo.commit("1.0.0"));
  korvel::testing::SdkSession agent(store.port());

  // Nothing cached yet, and the overview asks the network for nothing.
  auto offline = agent.call("store_overview");
  EXPECT_EQ(offline.structured().at("catalogState"), "unavailable");
  EXPECT_TRUE(offline.structured().at("entries").empty());
  EXPECT_EQ(offline.structured().at("pending"), nullptr);
  EXPECT_EQ(store.requests(), 0u);

  auto refreshed = agent.call("store_refresh", {{"ignored", true}});
  EXPECT_EQ(refreshed.structured().at("catalogState"), "fresh");
  EXPECT_EQ(refreshed.structured().at("lastError"), nullptr);
  std::vector<std::string> ids;
  for (const auto& entry : refreshed.structured().at("entries")) ids.push_back(entry.at("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"clock", "night"}));

  auto detail = agent.call("store_detail", {{"kind", "plugin"}, {"id", "clock"}});
  EXPECT_EQ(detail.structured().at("entry").at("id"), "clock");
  EXPECT_EQ(detail.structured().at("readme"), "# Clock\n\nShows the time.");
  EXPECT_EQ(detail.structured().at("releases")[0].at("tag"), "v1.0.0");
  auto unlisted = agent.call("store_detail", {{"kind", "theme"}, {"id", "dawn"}});
  EXPECT_EQ(unlisted.code, -32602);

  // The terms are not accepted: both installs are refused before any request.
  const auto before = store.requests();
  auto refused = agent.call_all(
      {{"store_install_plugin", install_clock("1.0.0")}, {"store_install_theme", kInstallNight}});
  for (const auto& answer : refused) {
    EXPECT_EQ(answer.code, -32602);
    EXPECT_EQ(answer.message, kTermsRefusal);
  }
  EXPECT_EQ(store.requests(), before);

  // Accepted: two installs at once. One waits in its download while the other is refused.
  store.accept_terms();
  store.hold_downloads();
  agent.send({{"store_install_plugin", install_clock("1.0.0")},
              {"store_install_plugin", install_clock("1.0.0")}});
  auto busy = agent.next();
  EXPECT_EQ(busy.code, -32602);
  EXPECT_EQ(busy.message, "another install is running; wait for it to finish");
  // Polls: the fake store notes a waiting download and announces nothing.
  ASSERT_TRUE(korvel::testing::eventually([&] { return store.download_waiting(); }));
  store.release_downloads();
  auto first = agent.next();
  EXPECT_NE(first.index, busy.index);
  EXPECT_EQ(first.structured(), (Json{{"backup", nullptr},
                                      {"error", nullptr},
                                      {"id", "clock"},
                                      {"replacedVersion", nullptr},
                                      {"settled", true},
                                      {"status", "running"},
                                      {"version", "1.0.0"}}));

  auto theme = agent.call("store_install_theme", kInstallNight);
  const Json& outcome = theme.structured();
  std::vector<std::string> keys;
  for (const auto& [key, unused] : outcome.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "name", "path", "version"}));
  EXPECT_EQ(outcome.at("path"), (store.root() / "themes/night.json").string());
  EXPECT_TRUE(fs::exists(store.root() / "themes/night.json"));

  // An update replaces the running version and keeps the old folder.
  store.publish("2.0.0", repo.commit("2.0.0"));
  auto update = agent.call("store_install_plugin", install_clock("2.0.0"));
  EXPECT_EQ(update.structured().at("replacedVersion"), "1.0.0");
  EXPECT_EQ(update.structured().at("status"), "running");
  EXPECT_EQ(update.structured().at("backup"),
            store::journal::backup_dir(store.root(), "clock").string());
  EXPECT_EQ(korvel::testing::read_file(store.root() / "plugins/clock/notes.txt"), "release 2.0.0");
  auto overview = agent.call("store_overview");
  for (const auto& entry : overview.structured().at("entries"))
    if (entry.at("id") == "clock") {
      EXPECT_EQ(entry.at("installed").at("version"), "2.0.0") << entry.dump();
    }
}

// A data root whose path is not UTF-8: the finished update is answered as a success, its
// backup path written as lossy text.
TEST(McpStoreOverHttps, AnInstallUnderANonUtf8RootSucceedsWithALossyBackup) {
  korvel::testing::ScratchDir scratch;
  StoreOverMcp store(scratch / "data-\xff");
  store.accept_terms();
  ClockRepo repo;
  store.publish("1.0.0", repo.commit("1.0.0"));
  korvel::testing::SdkSession agent(store.port());
  ASSERT_TRUE(agent.call("store_install_plugin", install_clock("1.0.0")));
  store.publish("2.0.0", repo.commit("2.0.0"));
  auto update = agent.call("store_install_plugin", install_clock("2.0.0"));
  ASSERT_TRUE(update) << update.message;
  EXPECT_EQ(update.structured().at("status"), "running");
  EXPECT_EQ(update.structured().at("backup"),
            (scratch / "data-\xEF\xBF\xBD/store/backups/clock").string());
  EXPECT_TRUE(fs::is_directory(store::journal::backup_dir(store.root(), "clock")));
}

// The tools that take the store's locks, the settings lock and the theme-file lock, each in a
// loop of its own for 20 s against the others: theme removals, plugin removals (a folder
// plugin and the store-installed one with its receipt), settings changes and store installs.
// Any answer is fine, results or refusals; a hang is the fault. A watchdog ends the process
// when the loops have not finished long after their time, since a deadlocked thread can
// neither be joined nor end the test any other way.
TEST(McpStoreOverHttps, RemovalsSettingsAndInstallsAgainstEachOtherNeverDeadlock) {
  korvel::testing::ScratchDir scratch;
  StoreOverMcp store(scratch / "data");
  store.accept_terms();
  ClockRepo repo;
  store.publish("1.0.0", repo.commit("1.0.0"));
  const Json folder_plugin = {{"id", "gone"},
                              {"name", "Gone"},
                              {"version", "1.0.0"},
                              {"protocolVersion", 1},
                              {"runtime", "exec"},
                              {"command", {KORVEL_FAKE_PLUGIN}},
                              {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};

  const auto until = std::chrono::steady_clock::now() + 20s;
  const auto running = [&] { return std::chrono::steady_clock::now() < until; };
  std::mutex done_mutex;
  std::condition_variable done_changed;
  int finished = 0;
  // Calls answered with a result, per loop: theme, plugin, settings, install.
  std::atomic<int> answered[4] = {0, 0, 0, 0};
  std::atomic<int> rounds{0};
  // Each call may wait behind an install's download and start; a call that takes longer than
  // this is a hang.
  constexpr auto kCall = 90s;
  const auto loop = [&](auto body) {
    return std::thread([&, body] {
      try {
        for (int i = 0; running(); ++i) {
          body(i);
          ++rounds;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      std::lock_guard lock(done_mutex);
      ++finished;
      done_changed.notify_all();
    });
  };
  std::vector<std::thread> loops;
  loops.push_back(loop([&](int) {
    EXPECT_TRUE(store.call("theme_write", {{"name", "ocean"}, {"tokens", Json::object()}}, kCall));
    answered[0] += store.call("theme_remove", {{"name", "ocean"}}, kCall);
  }));
  loops.push_back(loop([&](int i) {
    if (i % 2) {
      answered[1] += store.call("plugin_remove", {{"id", "clock"}}, kCall);
      return;
    }
    korvel::testing::write_file(store.root() / "plugins/gone/korvel.json", folder_plugin.dump());
    answered[1] += store.call("plugin_remove", {{"id", "gone"}}, kCall);
  }));
  loops.push_back(loop([&](int i) {
    answered[2] += store.call("settings_set",
                              {{"path", "theme"}, {"value", i % 2 ? "paper" : "default"}}, kCall);
  }));
  loops.push_back(loop([&](int) {
    answered[3] += store.call("store_install_plugin", install_clock("1.0.0"), kCall);
  }));

  std::unique_lock lock(done_mutex);
  if (!done_changed.wait_for(lock, 20s + 2 * kCall, [&] { return finished == 4; })) {
    std::cerr << "the tool loops hang: " << finished << " of 4 finished after " << rounds
              << " calls\n";
    std::abort();
  }
  lock.unlock();
  for (auto& t : loops) t.join();
  // Each loop got through its locks, not only to a refusal.
  const char* names[] = {"theme_remove", "plugin_remove", "settings_set", "store_install_plugin"};
  for (int k = 0; k < 4; ++k) EXPECT_GT(answered[k], 0) << names[k] << " of " << rounds << " calls";
}

}  // namespace
}  // namespace korvel::mcp
