// The store commands and the plugin ZIP import as the settings page calls them, in real web
// views under a virtual display: a test HTTPS server plays the store endpoint and GitHub's
// hosts with a catalog signed at test time, and the real plugin supervisor runs the fake exec
// plugin. What the pages hear (store-progress, store-changed) is read back from the pages,
// and the store page itself is used through its buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/commands/store_commands.hpp"
#include "app/commands/test_shell.hpp"
#include "app/listeners/listeners.hpp"
#include "app/platform/shortcut_platform.hpp"
#include "app/store_http/client.hpp"
#include "app/webshell/page_eval.hpp"
#include "core/base/sha256.hpp"
#include "core/config/model.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/shortcuts/service.hpp"
#include "core/store/client.hpp"
#include "core/store/receipts.hpp"
#include "core/store/test_zip.hpp"
#include "core/store_views/store_views.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using surfaces::SurfaceKind;
using testing::quoted;
using testing::run;

// An upper limit, not a pause: the waits look at their condition again and again and end as soon
// as it holds, so a passing test is not slowed by it.
constexpr auto kStorePagesDeadline = std::chrono::seconds(20);
// Compared with the whole error a command answers, so the wording and the arrow sign have to match
// exactly.
const std::string kTermsText =
    "the terms of use are not accepted yet; accept them under Settings \u203a Legal, then install "
    "again";

// An exec plugin running the fake plugin program, which renders "fake" into its tile; with
// `mode` "hang-init" it never answers its start.
std::string exec_manifest(const std::string& id, const std::string& version,
                          const std::string& mode = "") {
  // The program's path comes from the build as a macro. `mode`, when given, becomes its first
  // command-line argument.
  Json command = Json::array({KORVEL_FAKE_PLUGIN});
  if (!mode.empty()) command.push_back(mode);
  // The indented text is what gets committed, zipped and hashed, so its bytes must be made once
  // and reused. The extra braces around the tile make `tiles` an array holding one object.
  return Json{{"id", id},
              {"name", "Fake " + id},
              {"version", version},
              {"protocolVersion", 1},
              {"runtime", "exec"},
              {"command", command},
              {"tiles", {{{"id", "main"}, {"name", "Main"}}}}}
      .dump(2);
}

// One commit of a scratch repository "someone/<id>" holding the plugin in plugins/<id>, as
// the catalog lists it and GitHub's archive of it.
struct Release {
  // All four describe the same commit and are only useful together. `tree` is the git object id of
  // the plugin's own folder, not of the repository's root, and `manifest_sha256` is taken over the
  // exact manifest bytes inside `zip`.
  std::string commit, tree, manifest_sha256, zip;
};
Release commit_plugin(const fs::path& repo, const std::string& id, const std::string& version,
                      const std::string& mode = "") {
  // The path is quoted because each of these commands goes through a shell, and a scratch folder's
  // path may hold characters the shell would split on.
  const std::string git = "git -C " + quoted(repo) + " ";
  run("git init -q " + quoted(repo));
  const std::string manifest = exec_manifest(id, version, mode);
  testing::write_file(repo / "plugins" / id / "korvel.json", manifest);
  run(git + "add -A");
  // The name and address are given on the command line, so the commit also works on a machine
  // where git has no identity configured.
  run(git + "-c user.name=t -c user.email=t@t.test commit -q -m release");
  Release r;
  r.commit = run(git + "rev-parse HEAD");
  // The form `HEAD:<path>` names the object at that path in the commit; for a folder it is the
  // tree id, which covers each file name and content below it.
  r.tree = run(git + "rev-parse HEAD:plugins/" + id);
  r.manifest_sha256 = base::sha256_hex(manifest);
  // Written inside `.git`, so the archive is not part of the work tree and a later `add -A` in the
  // same repository would not commit it.
  const fs::path zip = repo / ".git" / "archive.zip";
  // GitHub's archives put everything into one enclosing folder named after the repository and the
  // commit; the prefix does the same. For `clock` the manifest ends up at
  // `clock-<commit>/plugins/clock/korvel.json`.
  run(git + "archive --format=zip --prefix=" + id + "-" + r.commit + "/ -o " + quoted(zip) +
      " HEAD");
  r.zip = testing::read_file(zip);
  return r;
}

Json plugin_item(const std::string& id, const std::string& version, const Release& release) {
  Json item = Json::parse(testing::catalog_item_json({.id = id, .version = version}));
  // Replaces the fixture's whole source block, so none of its placeholder hashes is left beside
  // the real ones. The path of the archive address has to match the route that `publish_plugin`
  // serves.
  item["source"] = {
      {"commit", release.commit},
      {"ref", "main"},
      {"archiveUrl", "https://github.com/someone/" + id + "/archive/" + release.commit + ".zip"},
      {"treeOid", release.tree},
      {"manifestSha256", release.manifest_sha256}};
  return item;
}

// The ZIP of a local plugin "weather" at `version`, inside its enclosing folder.
std::string weather_zip(const std::string& version) {
  // Holds nothing but the manifest, so two versions differ only in the version text. That is
  // enough to give the archives different hashes, which the changed-file check below relies on.
  return store::testzip::write({{"weather-main/korvel.json", exec_manifest("weather", version)}});
}

// The phases of the progress payloads, each run of the same phase once.
std::vector<std::string> phases(const Json& payloads) {
  // How many download reports arrive depends on the archive, so runs are folded: downloading,
  // downloading, verifying becomes downloading, verifying. A phase that came back later would be
  // listed a second time, so a wrong order still shows.
  std::vector<std::string> out;
  for (const auto& p : payloads)
    if (out.empty() || out.back() != p["phase"]) out.push_back(p["phase"]);
  return out;
}

class StorePagesTest : public surfaces::TestShell {
 protected:
  // The same four names appear again in `start_store`, where the clients are told to connect to
  // this server for them. A new host has to be added in both places.
  StorePagesTest()
      : server_(server_dir_.path(),
                {"store.test", "github.com", "codeload.github.com", "raw.githubusercontent.com"}) {}

  void TearDown() override {
    // The listeners use the shell and the fixture's services, so they end before anything they
    // touch is taken down. All are told to stop first and only then waited for, so they wind down
    // side by side.
    for (auto& task : tasks_) task.abort();
    for (auto& task : tasks_) task.wait_blocking(5s);
    services_.store.reset();
    // Several tests never start the store and have no supervisor to shut down.
    if (services_.supervisor) {
      // A handle of its own for the coroutine, which captures it by value and so does not depend
      // on the fixture's optional.
      plugins::PluginSupervisor supervisor = *services_.supervisor;
      testing::block_on(
          rt_, [supervisor] { return plugins::shutdown_supervisor(supervisor); }, 60s);
    }
    // Last, because the base class owns the shell that everything above was using.
    TestShell::TearDown();
  }

  void accept_terms() {
    // Writes the acceptance for the terms version of this build. The commands look at it anew on
    // each call: the first test writes it while its windows are already open, and the next call
    // passes the gate.
    testing::write_file(legal::acceptance_path(root()),
                        legal::acceptance_text(legal::terms_version(), 1));
  }

  // The supervisor, the store client aimed at the test server, and the two listeners that
  // carry their broadcasts to the pages, as start-up wires them.
  void start_store() {
    // The supervisor's waits cut down to fractions of a second or so, to keep installs, restarts
    // and the shutdown in `TearDown` quick.
    plugins::SupervisorTimings timings;
    timings.stop_limit = 1s;  // a plugin that never started is not waited for at the end
    timings.folder_quiet = 150ms;
    timings.runtime.backoff_unit = 20ms;
    timings.runtime.exit_wait = 300ms;
    timings.runtime.term_wait = 200ms;
    // Everything after this builds on the running supervisor: the store client shares its settings
    // and its locks, and the overview reads the plugins from it.
    auto started = testing::block_on(rt_, [&] {
      return plugins::start_plugin_supervisor(rt_, root(), plugins::SupervisorOptions{},
                                              providers::ProviderHub(rt_), timings);
    });
    ASSERT_TRUE(started) << started.error().message();
    plugins::PluginSupervisor supervisor = started->supervisor;
    services_.supervisor = supervisor;
    services_.list_plugins = [supervisor] { return plugins::plugin_records(supervisor); };
    plugins::PluginEventBus bus = supervisor.events();
    services_.plugin_ui = std::make_shared<plugin_ui::PluginUiRegistry>(bus);
    // Subscribed here and not inside the task, so events sent before the task first runs are
    // already waiting for it. The coroutine then moves the receiver out of the shared pointer, so
    // it can be run only once.
    auto plugin_rx = std::make_shared<plugins::PluginEventReceiver>(bus.subscribe());
    tasks_.push_back(base::spawn(rt_, "plugin event listener",
                                 [this, bus, plugin_rx]() -> boost::asio::awaitable<void> {
                                   co_await listeners::run_plugin_event_listener(
                                       *shell_, services_, std::move(*plugin_rx), bus);
                                 }));

    // Makes a client that asks for the real host names but connects to the test server, and that
    // checks the server's certificate against the test's own authority. Host names, redirects and
    // TLS are thus exercised as in normal use. The options come in by value, so the two clients
    // below do not share changes.
    auto aimed = [&](http::ClientOptions o) {
      o.ca_file = server_.ca_file();
      for (auto host :
           {"store.test", "github.com", "codeload.github.com", "raw.githubusercontent.com"})
        o.connect_to.push_back(server_.connect_to(host));
      return *http::Client::build(std::move(o));
    };
    // Two clients with different options, one for the store's documents and one for downloads;
    // both have to be aimed, or one of them would go out to the real network.
    auto http = std::make_shared<store_http::StoreHttpClient>(
        "store.test", aimed(store_http::store_client_config()),
        aimed(store_http::download_client_config()));
    // The client gets the public half of the key that `publish` signs with, so only catalogs
    // signed by this fixture verify. The locks are the supervisor's own, so that store work and
    // the supervisor's work on the same plugins exclude each other.
    auto client =
        store::StoreClient::open(root(), started->settings, http,
                                 {.endpoint = "https://store.test/",
                                  .app_version = "1.5.0",
                                  .catalog_key = *store::decode_catalog_key(signer_.public_key()),
                                  .locks = supervisor.store_locks()});
    ASSERT_TRUE(client) << client.error().message();
    services_.store = *client;
    // Built anew on each call from the catalog and the supervisor's present state, so an answer
    // given after an install already shows it.
    services_.store_overview = [client = *client, supervisor] {
      return store::view::serialize_store_overview(
          store::build_store_overview(*client, supervisor));
    };
    // As with the plugin events, the subscription is made before the task starts, so a change sent
    // in between is not missed.
    auto store_rx =
        std::make_shared<base::BroadcastReceiver<store::StoreChange>>((*client)->subscribe());
    tasks_.push_back(base::spawn(rt_, "store change listener",
                                 [this, store_rx]() -> boost::asio::awaitable<void> {
                                   co_await listeners::run_store_change_listener(
                                       *shell_, std::move(*store_rx), store_change_json);
                                 }));
  }

  // Lists `items` in the signed catalog.
  void publish(const std::vector<Json>& items) {
    // The list is replaced as a whole: the catalog then holds `items` and nothing else.
    Json doc = Json::parse(testing::catalog_json({}));
    doc["items"] = items;
    // Dumped once, and the same bytes are both signed and served. Dumping again for one of the two
    // would only be right as long as both texts came out identical.
    const std::string bytes = doc.dump();
    testing::serve_catalog(server_, bytes, signer_.sign(bytes));
  }

  // Lists plugin `id` 1.0.0 in the signed catalog and serves its archive on GitHub's hosts,
  // the web host redirecting to the archive host; with `detail`, that document as its details.
  void publish_plugin(const std::string& id, const std::string& mode = "",
                      const std::string& detail = "") {
    const Release release = commit_plugin(repo_.path(), id, "1.0.0", mode);
    const std::string codeload = "/someone/" + id + "/zip/" + release.commit;
    // The catalog names the web host, which answers only with a redirect, so the download has to
    // follow it to the archive host to get any bytes.
    server_.route("/someone/" + id + "/archive/" + release.commit + ".zip",
                  testing::HttpsReply::redirect(302, "https://codeload.github.com" + codeload));
    server_.route(codeload, testing::HttpsReply::text(200, "application/zip", release.zip));
    Json item = plugin_item(id, "1.0.0", release);
    if (!detail.empty()) {
      // The catalog carries the hash of the detail document, so the served text and this value
      // must come from the same string.
      item["detailSha256"] = base::sha256_hex(detail);
      server_.route("/items/plugin/" + id + ".json",
                    testing::HttpsReply::text(200, "application/json", detail));
    }
    publish({item});
  }

  // Lists the theme "night" (its document sets only the accent) with its detail document.
  // Answers the listed commit.
  std::string publish_night_theme() {
    const std::string document = R"({"--kv-accent":"#123456"})";
    // No repository stands behind this theme. The commit is made up and only has to agree between
    // the catalog's item, the file's route and what a test passes as the expected commit.
    const std::string commit(40, 'a');
    const std::string detail =
        R"({"kind":"theme","id":"night","version":"1.0.0","readme":"# Night","releases":[]})";
    std::string item = testing::catalog_item_json(
        {.kind = "theme", .id = "night", .detail_sha256 = base::sha256_hex(detail)});
    // Swaps the fixture's placeholder file hash, a run of 64 ones, for the real hash of the
    // document. Should the fixture stop using that run, `find` gives npos and `replace` throws, so
    // the mismatch cannot go by unnoticed.
    item.replace(item.find(std::string(64, '1')), 64, base::sha256_hex(document));
    // The path of a raw file: owner, repository, commit, then the path in the repository.
    server_.route("/someone/night/" + commit + "/themes/night.json",
                  testing::HttpsReply::text(200, "text/plain", document));
    server_.route("/items/theme/night.json",
                  testing::HttpsReply::text(200, "application/json", detail));
    publish({Json::parse(item)});
    return commit;
  }

  // The bar, and the settings window on `group`.
  void open_windows(const std::string& group = "plugins") {
    // A surface needs a monitor to be placed on, so the selection is made before the first window
    // is opened.
    ASSERT_TRUE(surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                       std::nullopt));
    ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kBar));
    ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, group));
    // Both pages must be ready before a test runs scripts in them or listens for events. The
    // assertions are fatal only to this method, so callers wrap it in `ASSERT_NO_FATAL_FAILURE` to
    // stop as well.
    for (auto kind : {SurfaceKind::kBar, SurfaceKind::kSettings})
      ASSERT_TRUE(gtk::spin_until(
          [&] {
            return surfaces::page_readiness(manager(), kind) == surfaces::PageReadiness::kReady;
          },
          kStorePagesDeadline));
  }
  std::expected<Json, webshell::WebshellError> js(const char* label, const std::string& body) {
    // The window has to exist already. The body runs as an async function: it may use `await`, and
    // its `return` value comes back as JSON.
    return webshell::eval_in_page(shell_->window(label)->web_view(), body);
  }
  // The page of `label` keeps the payload of every `event` it hears from now on.
  void listen(const char* label, const std::string& event) {
    // Starts an empty list for the event, then awaits the registration, so once this returns the
    // page misses nothing sent afterwards. Call it before the action whose events are wanted;
    // calling it again for the same event empties the list.
    ASSERT_TRUE(js(label, "window.__heard = window.__heard || {}; window.__heard['" + event +
                              "'] = []; await window.__KORVEL_INTERNALS__.listen('" + event +
                              "', (e) => window.__heard['" + event +
                              "'].push(e.payload)); return null;"));
  }
  Json heard(const char* label, const std::string& event) {
    // What has been heard up to now, without waiting. A script that fails gives a null value,
    // which compares unequal to an empty array, so it cannot pass for "heard nothing".
    auto v = js(label, "return window.__heard['" + event + "'];");
    return v ? *v : Json();
  }
  // Waits until the page of `label` heard `event` `count` times (at least); its payloads.
  Json await_heard(const char* label, const std::string& event, std::size_t count) {
    // When the deadline passes, this gives back whatever was heard so far and reports no failure
    // itself. The caller has to check the size or the contents.
    Json got;
    gtk::spin_until(
        [&] {
          got = heard(label, event);
          return got.is_array() && got.size() >= count;
        },
        kStorePagesDeadline);
    return got;
  }
  // Calls `command` from the page of `label`: {ok: value} or {error: text}.
  Json call(const char* label, const std::string& command, const Json& args,
            std::chrono::seconds deadline = kStorePagesDeadline) {
    // The script starts the command and returns at once; the answer is left in the page and polled
    // below. A long install is so bounded by `deadline` and not by one script run. The variable is
    // cleared first, or the previous answer would be taken for this one, and only one call per
    // page may be under way.
    EXPECT_TRUE(js(label, "window.__answer = null; window.__KORVEL_INTERNALS__.invoke('" + command +
                              "', " + args.dump() +
                              ").then((v) => { window.__answer = {ok: v}; }, (e) => { "
                              "window.__answer = {error: String(e && e.message || e)}; }); "
                              "return null;"));
    Json got;
    gtk::spin_until(
        [&] {
          // A command that answers null still ends the wait, because the page stores it as an
          // object with a null `ok`. If nothing arrives in time the result is a null value, on
          // which `contains` is false.
          auto v = js(label, "return window.__answer;");
          if (v && !v->is_null()) got = *v;
          return !got.is_null();
        },
        deadline);
    return got;
  }
  std::expected<Json, webshell::WebshellError> tile_text(std::string_view key) {
    // The plugin's markup sits in a shadow root, which an ordinary selector from the document does
    // not reach into. Each step may be missing and then gives null, so a tile that is not there
    // differs from a script that failed.
    return js("bar", "return document.querySelector('.plugin-markup-host[data-tile-id=\"" +
                         std::string(key) +
                         "\"]')?.shadowRoot?.querySelector('.kv-root')?.textContent ?? null;");
  }
  static const Json* entry(const Json& overview, std::string_view id) {
    // The pointer leads into `overview`, so the caller must keep that value alive and unchanged
    // while using it. Null means the id is not listed.
    for (const auto& e : overview["entries"])
      if (e["id"] == id) return &e;
    return nullptr;
  }

  // Declared before the server, since members are built in this order and the server is
  // constructed with the folder's path.
  testing::ScratchDir server_dir_, repo_, files_;
  testing::HttpsServer server_;
  testing::CatalogSigner signer_;
  std::vector<base::TaskHandle> tasks_;
};

TEST_F(StorePagesTest, TheTermsComeFirstThenAZipPathMustBeAbsolute) {
  // The store is never started in this test: the terms gate and the path check both answer before
  // a command needs it.
  ASSERT_NO_FATAL_FAILURE(open_windows());
  // Each of these would be refused for its arguments too; the terms text comes first.
  const std::pair<std::string, Json> installs[] = {
      {"store_install_plugin",
       {{"id", "Not An Id!"}, {"expectedVersion", "1.0.0"}, {"confirmModified", false}}},
      {"store_install_theme", {{"name", "../up"}, {"expectedVersion", "1.0.0"}}},
      {"inspect_plugin_zip", {{"path", "relative.zip"}}},
      {"install_plugin_zip", {{"path", ""}, {"archiveSha256", "0"}, {"previousDigest", nullptr}}},
  };
  // Each argument set is wrong in its own way, so any check placed ahead of the gate would answer
  // with another text.
  for (const auto& [command, args] : installs)
    EXPECT_EQ(call("settings", command, args), (Json{{"error", kTermsText}})) << command;

  accept_terms();
  // A leading tilde is not expanded, so it counts as a relative path like the others. Both
  // commands are asked, because each has to make the check itself.
  for (std::string path : {"", "relative.zip", "~/plugin.zip", "./plugin.zip"}) {
    EXPECT_EQ(call("settings", "inspect_plugin_zip", {{"path", path}}),
              (Json{{"error", "Choose an absolute ZIP path"}}))
        << path;
    EXPECT_EQ(call("settings", "install_plugin_zip",
                   {{"path", path}, {"archiveSha256", "0"}, {"previousDigest", nullptr}}),
              (Json{{"error", "Choose an absolute ZIP path"}}))
        << path;
  }
}

TEST_F(StorePagesTest, AStoreChangeListenerThatLaggedSkipsTheLostChangesSilently) {
  ASSERT_NO_FATAL_FAILURE(open_windows());
  ASSERT_NO_FATAL_FAILURE(listen("bar", "store-changed"));
  testing::CaptureLogs logs;
  // Room for two undelivered changes. With five sent, only the last two, the install and the
  // remove, are still there when the listener starts.
  base::BroadcastSender<store::StoreChange> changes(2);
  auto rx = std::make_shared<base::BroadcastReceiver<store::StoreChange>>(changes.subscribe());
  // Five changes before the listener reads one: it misses the first three.
  using store::CatalogState;
  using store::StoreChangeReason;
  for (auto reason :
       {StoreChangeReason::kRefresh, StoreChangeReason::kRefresh, StoreChangeReason::kRefresh,
        StoreChangeReason::kInstall, StoreChangeReason::kRemove})
    ASSERT_TRUE(changes.send({reason, CatalogState::kStale}));
  // Started only after the five sends; a listener already running might read some of them, and
  // then nothing would be lost.
  auto listener =
      base::spawn(rt_, "store change listener", [this, rx]() -> boost::asio::awaitable<void> {
        co_await listeners::run_store_change_listener(*shell_, std::move(*rx), store_change_json);
      });
  // Wait for both before sending another: in a buffer of two, a sixth change sent too early could
  // push out the install before it was read.
  ASSERT_EQ(await_heard("bar", "store-changed", 2).size(), 2u);
  ASSERT_TRUE(changes.send({StoreChangeReason::kRefresh, CatalogState::kFresh}));
  EXPECT_EQ(await_heard("bar", "store-changed", 3),
            (Json{{{"reason", "install"}, {"catalogState", "stale"}},
                  {{"reason", "remove"}, {"catalogState", "stale"}},
                  {{"reason", "refresh"}, {"catalogState", "fresh"}}}));
  // The broadcast closing ends the listener.
  { auto closed = std::move(changes); }
  // Waits for the listener to end by itself, which is why its handle was not put in `tasks_` to be
  // aborted. The log is read only after this, so a late line would be in it too.
  EXPECT_TRUE(listener.wait_blocking(5s).has_value());
  for (const auto& event : logs.events())
    EXPECT_NE(event.target, "korvel::commands::store") << event.message;
}

TEST_F(StorePagesTest, AStoreInstallReportsItsPhasesToEveryWindowAndStartsThePlugin) {
  accept_terms();
  // Published before the store starts, so the catalog and the archive are there from the client's
  // first request on.
  publish_plugin("clock");
  ASSERT_NO_FATAL_FAILURE(start_store());
  ASSERT_NO_FATAL_FAILURE(open_windows());
  // Both pages listen before the install begins; the first download report would otherwise be
  // gone.
  for (auto label : {"bar", "settings"}) {
    ASSERT_NO_FATAL_FAILURE(listen(label, "store-progress"));
    ASSERT_NO_FATAL_FAILURE(listen(label, "store-changed"));
  }
  testing::CaptureLogs logs;

  // Sixty seconds instead of the usual limit, since this one call covers the catalog, the
  // download, the checks and the start of the plugin.
  Json answer =
      call("settings", "store_install_plugin",
           {{"id", "clock"}, {"expectedVersion", "1.0.0"}, {"confirmModified", false}}, 60s);
  ASSERT_TRUE(answer.contains("ok")) << answer;
  // The command answers the overview as it stands after the install, so no refresh is needed to
  // see the new version.
  const Json* clock = entry(answer["ok"], "clock");
  ASSERT_NE(clock, nullptr) << answer;
  EXPECT_EQ((*clock)["installed"]["version"], "1.0.0") << *clock;

  for (auto label : {"bar", "settings"}) {
    Json progress;
    gtk::spin_until(
        [&] {
          // The answer to the command and the events reach a page by separate ways, so the answer
          // being here does not mean that the last event is. The wait ends on the final phase, not
          // on a count, as the number of download reports is not fixed.
          progress = heard(label, "store-progress");
          return progress.is_array() && !progress.empty() && progress.back()["phase"] == "done";
        },
        kStorePagesDeadline);
    EXPECT_EQ(phases(progress), (std::vector<std::string>{"downloading", "verifying", "installing",
                                                          "starting", "done"}))
        << label << ": " << progress;
    EXPECT_EQ(progress[0]["kind"], "plugin") << label;
    EXPECT_EQ(progress[0]["id"], "clock") << label;
    // The install refreshes the catalog first, then tells of itself.
    Json changed = await_heard(label, "store-changed", 2);
    // Two changes are expected, and the last must be the install, sent with the catalog still
    // fresh from the refresh before it.
    EXPECT_EQ(changed.back(), (Json{{"reason", "install"}, {"catalogState", "fresh"}})) << label;
  }
  // The status table follows the status broadcast the install waited for, a moment later;
  // nothing announces that step, so this polls.
  bool running = gtk::spin_until(
      [&] {
        for (const auto& snapshot : plugins::snapshot_plugins(*services_.supervisor))
          if (snapshot.id == "clock") return snapshot.status == plugins::PluginStatus::kRunning;
        return false;
      },
      kStorePagesDeadline);
  EXPECT_TRUE(running);
  // The plugin settled within the wait: the command has nothing to add to the log.
  EXPECT_TRUE(logs.with_message("installed from the store; the plugin is still starting (a "
                                "first python run provisions its toolchain)")
                  .empty());
}

TEST_F(StorePagesTest, APluginStillStartingAfterTheWaitIsInstalledAndLogged) {
  accept_terms();
  // In this mode the fake plugin never answers its start, so the command's wait for it must run
  // out.
  publish_plugin("slow", "hang-init");
  ASSERT_NO_FATAL_FAILURE(start_store());
  ASSERT_NO_FATAL_FAILURE(open_windows());
  testing::CaptureLogs logs;
  Json answer =
      call("settings", "store_install_plugin",
           {{"id", "slow"}, {"expectedVersion", "1.0.0"}, {"confirmModified", false}}, 60s);
  // Running out of time is no failure: the plugin is on disk and listed with its version, and only
  // the log tells that it has not settled.
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const Json* slow = entry(answer["ok"], "slow");
  ASSERT_NE(slow, nullptr) << answer;
  EXPECT_EQ((*slow)["installed"]["version"], "1.0.0") << *slow;
  auto line = logs.with_message(
      "installed from the store; the plugin is still starting (a first python run provisions "
      "its toolchain)");
  // Exactly one line, so a command that logged on each turn of its wait would fail here.
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].level, log::Level::kInfo);
  EXPECT_EQ(line[0].target, "korvel::commands::store");
  EXPECT_EQ(line[0].field("plugin"), "slow");
}

TEST_F(StorePagesTest, ARefreshThatCannotReachTheStoreStillAnswersAnOverview) {
  // Neither the terms nor a catalog are in place. Refreshing is not behind the terms gate, and the
  // failed fetch shows in the overview's fields, not as a command error.
  ASSERT_NO_FATAL_FAILURE(start_store());
  ASSERT_NO_FATAL_FAILURE(open_windows());
  // The server knows no catalog: every fetch fails.
  Json answer = call("settings", "store_refresh", Json::object());
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"]["catalogState"], "unavailable");
  EXPECT_TRUE(answer["ok"]["lastError"].is_string()) << answer;
  // An empty array and not null, so a page can go through the entries without a special case.
  EXPECT_EQ(answer["ok"]["entries"], Json::array());
}

TEST_F(StorePagesTest, AListedThemeIsPreviewedInstalledAndDeleted) {
  accept_terms();
  // Kept for the preview below, which has to name the commit the user looked at.
  const std::string commit = publish_night_theme();
  ASSERT_NO_FATAL_FAILURE(start_store());
  ASSERT_NO_FATAL_FAILURE(open_windows());
  ASSERT_NO_FATAL_FAILURE(listen("settings", "store-changed"));
  ASSERT_NO_FATAL_FAILURE(listen("settings", "store-progress"));

  Json refreshed = call("settings", "store_refresh", Json::object());
  ASSERT_TRUE(refreshed.contains("ok")) << refreshed;
  EXPECT_EQ(refreshed["ok"]["catalogState"], "fresh");
  ASSERT_NE(entry(refreshed["ok"], "night"), nullptr);

  // The kind in its object form.
  Json described =
      call("settings", "store_detail", {{"kind", {{"theme", nullptr}}}, {"id", "night"}});
  ASSERT_TRUE(described.contains("ok")) << described;
  EXPECT_EQ(described["ok"]["entry"]["kind"], "theme");
  EXPECT_EQ(described["ok"]["readme"], "# Night");

  // The accent comes from the theme and the position from the current settings, and no file
  // appears in the themes folder: previewing installs nothing.
  Json preview =
      call("settings", "store_theme_preview", {{"name", "night"}, {"expectedCommit", commit}});
  ASSERT_TRUE(preview.contains("ok")) << preview;
  EXPECT_EQ(preview["ok"]["appearance"]["tokens"]["--kv-accent"], "#123456");
  EXPECT_EQ(preview["ok"]["layout"]["position"], "bottom");
  EXPECT_FALSE(fs::exists(root() / "themes" / "night.json"));
  const std::string stale(40, 'b');
  // Same theme, other commit: the preview is refused and names both commits, so a user never sees
  // a document other than the one listed when they chose it.
  EXPECT_EQ(call("settings", "store_theme_preview", {{"name", "night"}, {"expectedCommit", stale}}),
            (Json{{"error", "the listing of \"night\" changed since you looked (expected " + stale +
                                ", now " + commit + "); refresh and try again"}}));

  Json installed =
      call("settings", "store_install_theme", {{"name", "night"}, {"expectedVersion", "1.0.0"}});
  ASSERT_TRUE(installed.contains("ok")) << installed;
  const Json* night = entry(installed["ok"], "night");
  ASSERT_NE(night, nullptr);
  EXPECT_EQ((*night)["installed"]["version"], "1.0.0") << *night;
  EXPECT_TRUE(fs::exists(root() / "themes" / "night.json"));

  // This is not one of the store's own commands, yet for a theme from the store it also has to
  // remove the receipt and announce the change; both are checked below.
  Json deleted = call("settings", "delete_theme", {{"name", "night"}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted;
  EXPECT_FALSE(fs::exists(root() / "themes" / "night.json"));
  EXPECT_FALSE(store::receipts::load_receipts(root()).themes.contains("night"));
  // Four is the full number expected, so the comparison of the reasons also catches an order other
  // than the one the steps above give.
  Json changed = await_heard("settings", "store-changed", 4);
  std::vector<std::string> reasons;
  for (const auto& c : changed) reasons.push_back(c["reason"]);
  // The refresh, the install's own refresh, the install, the removal.
  EXPECT_EQ(reasons, (std::vector<std::string>{"refresh", "refresh", "install", "remove"}));
  // A theme install reports no progress.
  EXPECT_EQ(heard("settings", "store-progress"), Json::array());
}

TEST_F(StorePagesTest, AZipIsInspectedAndInstalledWithItsProgressToTheSettingsWindowOnly) {
  accept_terms();
  ASSERT_NO_FATAL_FAILURE(start_store());
  ASSERT_NO_FATAL_FAILURE(open_windows());
  // The bar listens for progress as well, though it should hear none: without a listener its
  // silence would prove nothing.
  for (auto label : {"bar", "settings"}) {
    ASSERT_NO_FATAL_FAILURE(listen(label, "store-progress"));
    ASSERT_NO_FATAL_FAILURE(listen(label, "test-marker"));
  }
  const fs::path zip = files_.path() / "weather.zip";
  testing::write_file(zip, weather_zip("1.0.0"));

  Json inspected = call("settings", "inspect_plugin_zip", {{"path", zip.string()}});
  ASSERT_TRUE(inspected.contains("ok")) << inspected;
  EXPECT_EQ(inspected["ok"]["id"], "weather");
  // Nothing with this id is installed, so there is no digest to replace. The install below passes
  // the same null back, together with the archive's hash, as what the user confirmed.
  EXPECT_EQ(inspected["ok"]["previousDigest"], nullptr);
  EXPECT_EQ(inspected["ok"]["community"], false);

  Json outcome = call("settings", "install_plugin_zip",
                      {{"path", zip.string()},
                       {"archiveSha256", inspected["ok"]["archiveSha256"]},
                       {"previousDigest", nullptr}},
                      60s);
  ASSERT_TRUE(outcome.contains("ok")) << outcome;
  EXPECT_EQ(outcome["ok"]["id"], "weather");
  // The fake plugin answers its start, so the command sees it running before its wait ends and
  // reports it as settled.
  EXPECT_EQ(outcome["ok"]["status"], "running");
  EXPECT_EQ(outcome["ok"]["settled"], true);
  EXPECT_EQ(outcome["ok"]["replacedVersion"], nullptr);
  EXPECT_EQ(outcome["ok"]["backup"], nullptr);

  // A local ZIP has nothing to download, so there are just three reports. The whole payloads are
  // compared, with zero received and no total.
  Json progress = await_heard("settings", "store-progress", 3);
  Json expected = Json::array();
  for (auto phase : {"installing", "starting", "done"})
    expected.push_back({{"kind", "plugin"},
                        {"id", "weather"},
                        {"phase", phase},
                        {"received", 0},
                        {"total", nullptr}});
  EXPECT_EQ(progress, expected);
  // Sent after the progress, to every window: once the bar has it, the bar has had whatever
  // progress was sent to it.
  shell_->emit("test-marker", "1");
  ASSERT_EQ(await_heard("bar", "test-marker", 1).size(), 1u);
  EXPECT_EQ(heard("bar", "store-progress"), Json::array());

  std::expected<Json, webshell::WebshellError> tile;
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        tile = tile_text("plugin:weather:main");
        return tile && *tile == "fake";
      },
      kStorePagesDeadline))
      << (tile ? tile->dump() : tile.error().message());

  // The user confirms an update, but the file changed on disk before the install.
  testing::write_file(zip, weather_zip("2.0.0"));
  Json update = call("settings", "inspect_plugin_zip", {{"path", zip.string()}});
  ASSERT_TRUE(update.contains("ok")) << update;
  // Now the inspection finds the installed plugin and gives its version and digest, which the
  // install has to receive again unchanged.
  EXPECT_EQ(update["ok"]["previousVersion"], "1.0.0");
  // The hash confirmed belongs to 2.0.0 while the file on disk is now 3.0.0, so the install must
  // refuse it instead of putting in something the user never saw.
  testing::write_file(zip, weather_zip("3.0.0"));
  EXPECT_EQ(call("settings", "install_plugin_zip",
                 {{"path", zip.string()},
                  {"archiveSha256", update["ok"]["archiveSha256"]},
                  {"previousDigest", update["ok"]["previousDigest"]}}),
            (Json{{"error",
                   "The ZIP or installed plugin changed since confirmation; select the ZIP "
                   "again"}}));
  // The refusal came before anything was replaced: the installed manifest is still the first
  // version's.
  EXPECT_NE(testing::read_file(root() / "plugins" / "weather" / "korvel.json").find("\"1.0.0\""),
            std::string::npos);
}

TEST_F(StorePagesTest, ZipProgressWithoutASettingsWindowIsLoggedAndDropped) {
  testing::CaptureLogs logs;
  // No window is opened in this test, so the shell has none labelled `settings` and the report has
  // nowhere to go.
  auto report = report_zip_install_progress(*shell_);
  report({store::ItemKind::kPlugin, "weather", store::InstallPhase::kInstalling, 0, std::nullopt});
  // Polled, since the report may be delivered later than the call that made it; spinning lets the
  // main loop get to it.
  ASSERT_TRUE(gtk::spin_until(
      [&] { return !logs.with_message("could not report ZIP install progress").empty(); },
      kStorePagesDeadline));
  auto line = logs.with_message("could not report ZIP install progress");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].level, log::Level::kWarn);
  EXPECT_EQ(line[0].target, "korvel::commands::plugin_import");
  EXPECT_EQ(line[0].field("error"), "no window labelled settings");
}

// The store page itself, used as a person would: its buttons are pressed in the page and what
// it shows is read from its markup. Links go to a test browser, the default of a scratch
// mimeapps.list, which writes the address it was handed to a file.
class StorePageUse : public StorePagesTest {
 protected:
  // GLib reads the XDG folders once per process, so they are set before GTK starts.
  static void SetUpTestSuite() {
    // Shared by the whole suite and not made per test, because the variables below are read only
    // once in the process.
    xdg_ = std::make_unique<testing::ScratchDir>();
    const fs::path& dir = xdg_->path();
    env_.emplace_back("XDG_DATA_HOME", (dir / "data").string());
    env_.emplace_back("XDG_CONFIG_HOME", (dir / "config").string());
    // The system's folder stays last for its MIME database.
    env_.emplace_back("XDG_DATA_DIRS", (dir / "share").string() + ":/usr/share");
    // Writes its first argument to a file named after the script itself, so the address ends up in
    // `browser.sh.out`, the path `browsed_file` gives.
    testing::write_file(dir / "browser.sh", "printf '%s\\n' \"$1\" > \"$0.out\"\n");
    // Started through `/bin/sh`, so the script needs no execute permission. The launcher puts the
    // address in place of `%u`.
    testing::write_file(dir / "share/applications/korvel-test-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=/bin/sh \"" +
                            (dir / "browser.sh").native() +
                            "\" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    testing::write_file(dir / "config/mimeapps.list",
                        "[Default Applications]\n"
                        "x-scheme-handler/http=korvel-test-browser.desktop\n"
                        "x-scheme-handler/https=korvel-test-browser.desktop\n");
    // After the variables are set: the base suite starts GTK, and from then on a change to them
    // would come too late.
    StorePagesTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    // The variables go first, so they never point to a folder that has already been deleted.
    env_.clear();
    xdg_.reset();
  }
  static fs::path browsed_file() { return xdg_->path() / "browser.sh.out"; }

  // The selector of the list entry `id`, as a JavaScript string.
  static std::string entry_selector(const std::string& id) {
    // Dumping as JSON adds the outer quotes and escapes the inner ones, so the result can be
    // pasted into a script as a string literal.
    return Json(".settings-store-entry[data-entry-id=\"" + id + "\"]").dump();
  }
  // The entry `id` of the list as shown: {state, badge, actions, enabled, progress}, or null.
  Json shown_entry(const std::string& id) {
    // Everything is read in one script run, so the fields belong to the same moment of the page.
    // `every` is true for an empty list: an entry with no buttons counts as enabled.
    auto v = js("settings", "const e = document.querySelector(" + entry_selector(id) + R"();
        if (!e) return null;
        const buttons = [...e.querySelectorAll('[data-store-action]')];
        return {
          state: e.dataset.state,
          badge: e.querySelector('.settings-store-state')?.textContent ?? null,
          actions: buttons.map((b) => b.textContent),
          enabled: buttons.every((b) => !b.disabled),
          progress: e.querySelector('.settings-store-progress') !== null,
        };)");
    return v ? *v : Json();
  }
  // Waits until the entry `id` is shown in `state` with every action button usable; the
  // entry as last shown, or the page's text when it never was.
  Json await_entry(const std::string& id, const std::string& state) {
    Json shown;
    const bool reached = gtk::spin_until(
        [&] {
          // The check for an object comes first because `value` throws on a null, which is what an
          // entry not yet shown gives.
          shown = shown_entry(id);
          return shown.is_object() && shown.value("state", "") == state &&
                 shown.value("enabled", false);
        },
        kStorePagesDeadline);
    // On a timeout the result has none of the usual fields, so the caller's comparisons fail and
    // print the last state and the page's text.
    if (!reached)
      shown = {{"last", shown},
               {"page", js("settings", "return document.body.innerText;").value_or(Json())}};
    return shown;
  }
  // Clicks the first element matching `selector` once it is there and enabled.
  bool press(const std::string& selector) {
    bool pressed = false;
    gtk::spin_until(
        [&] {
          // Looking up, checking and clicking happen in one script, so the page cannot disable or
          // replace the button in between. The wait stops at the first true, so the element is
          // clicked once.
          auto v = js("settings", "const b = document.querySelector(" + Json(selector).dump() +
                                      "); if (!b || b.disabled) return false; b.click(); "
                                      "return true;");
          pressed = v && *v == true;
          return pressed;
        },
        kStorePagesDeadline);
    return pressed;
  }
  // Presses the entry's action button, then the action of its confirm row.
  void run_action(const std::string& id, const std::string& action) {
    const std::string entry = ".settings-store-entry[data-entry-id=\"" + id + "\"] ";
    // This press only opens the confirm row; the command starts with the second. Installing and
    // uninstalling both go this way.
    ASSERT_TRUE(press(entry + "[data-store-action=\"" + id + ":" + action + "\"]")) << action;
    ASSERT_TRUE(press(entry + "[data-confirm-row] .kv-btn--danger")) << action;
  }
  // From now on the page records each phase its progress line shows for entry `id`.
  void record_progress(const std::string& id) {
    // An observer and not polling, since a phase may be shown too briefly for a poll from the test
    // to see it. Only a change from the last noted phase is added. Call this before the action
    // starts; it also empties the list of an earlier recording.
    ASSERT_TRUE(js("settings", "const entry = " + entry_selector(id) + R"(;
        window.__phases = [];
        const note = () => {
          const line = document.querySelector(entry + ' .settings-store-progress');
          const phase = line?.dataset.phase;
          if (phase && window.__phases.at(-1) !== phase) window.__phases.push(phase);
        };
        new MutationObserver(note).observe(document.body,
            { subtree: true, childList: true, attributes: true, characterData: true });
        return null;)"));
  }

  static std::unique_ptr<testing::ScratchDir> xdg_;
  // A list builds each element in place and never moves it afterwards, so growing it cannot
  // disturb a variable that is already set.
  static std::list<testing::ScopedEnv> env_;
};
std::unique_ptr<testing::ScratchDir> StorePageUse::xdg_;
std::list<testing::ScopedEnv> StorePageUse::env_;

TEST_F(StorePageUse, APluginInstalledFromThePageShowsItsProgressAndTileAndGoesAgain) {
  accept_terms();
  publish_plugin("clock");
  ASSERT_NO_FATAL_FAILURE(start_store());
  ASSERT_NO_FATAL_FAILURE(open_windows("plugins/store"));
  Json shown = await_entry("clock", "available");
  EXPECT_EQ(shown["actions"], Json::array({"Install 1.0.0"})) << shown;

  // Set up before the button is pressed, or the first phases could pass unrecorded.
  ASSERT_NO_FATAL_FAILURE(record_progress("clock"));
  ASSERT_NO_FATAL_FAILURE(run_action("clock", "install"));
  shown = await_entry("clock", "current");
  EXPECT_EQ(shown["badge"], "Installed") << shown;
  EXPECT_EQ(shown["actions"], Json::array({"Uninstall"})) << shown;
  // The line followed the install while it ran, never going back a phase (which of them a
  // frame showed depends on the pace), and is gone once it ended.
  EXPECT_EQ(shown["progress"], false) << shown;
  Json phases = js("settings", "return window.__phases;").value_or(Json());
  ASSERT_TRUE(phases.is_array() && !phases.empty()) << phases;
  const std::vector<std::string> order = {"downloading", "verifying", "installing", "starting",
                                          "done"};
  // Each phase is searched for from just after the one before, so gaps are allowed but no step
  // back. Downloading, installing, done is found at 0, 2 and 4; verifying after installing would
  // be searched for from 3 on and not found.
  auto at = order.begin();
  for (const auto& phase : phases) {
    at = std::find(at, order.end(), phase.get<std::string>());
    ASSERT_NE(at, order.end()) << phases;
    ++at;
  }
  std::expected<Json, webshell::WebshellError> tile;
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        tile = tile_text("plugin:clock:main");
        return tile && *tile == "fake";
      },
      kStorePagesDeadline))
      << (tile ? tile->dump() : tile.error().message());

  ASSERT_NO_FATAL_FAILURE(run_action("clock", "uninstall"));
  shown = await_entry("clock", "available");
  EXPECT_EQ(shown["badge"], nullptr) << shown;
  EXPECT_EQ(shown["actions"], Json::array({"Install 1.0.0"})) << shown;
  // Null from the page means that the tile's element is gone. A failed script would also give no
  // text, so the result must be present before it is tested for null.
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        tile = tile_text("plugin:clock:main");
        return tile && tile->is_null();
      },
      kStorePagesDeadline))
      << (tile ? tile->dump() : tile.error().message());
  EXPECT_FALSE(fs::exists(root() / "plugins" / "clock"));
}

TEST_F(StorePageUse, AThemeIsInstalledAndDeletedFromTheThemeStore) {
  accept_terms();
  // Only the catalog, the theme's file and its details are served; the theme needs no archive and
  // no plugin process.
  publish_night_theme();
  ASSERT_NO_FATAL_FAILURE(start_store());
  ASSERT_NO_FATAL_FAILURE(open_windows("bar/community"));
  Json shown = await_entry("night", "available");
  EXPECT_EQ(shown["actions"], Json::array({"Install 1.0.0"})) << shown;

  ASSERT_NO_FATAL_FAILURE(run_action("night", "install"));
  shown = await_entry("night", "current");
  EXPECT_EQ(shown["badge"], "Installed") << shown;
  EXPECT_TRUE(fs::exists(root() / "themes" / "night.json"));

  // Uninstalling through the page has to leave neither the file nor the receipt, the same as the
  // direct command in the earlier test.
  ASSERT_NO_FATAL_FAILURE(run_action("night", "uninstall"));
  shown = await_entry("night", "available");
  EXPECT_EQ(shown["actions"], Json::array({"Install 1.0.0"})) << shown;
  EXPECT_FALSE(fs::exists(root() / "themes" / "night.json"));
  EXPECT_FALSE(store::receipts::load_receipts(root()).themes.contains("night"));
}

TEST_F(StorePageUse, AReadmeLinkOpensInTheDefaultBrowserAndTheWindowStays) {
  // GLib keeps the folder it found first. If another suite in this process had asked before the
  // variables were set, the link would go to some other default browser, so the test stops here.
  ASSERT_EQ(fs::path(g_get_user_config_dir()), xdg_->path() / "config")
      << "run this test in a process of its own";
  const std::string link = "https://example.test/guide?from=readme";
  const Json detail = {{"kind", "plugin"},
                       {"id", "clock"},
                       {"version", "1.0.0"},
                       {"readme", "# Clock\n\nRead [the guide](" + link + ") first.\n"},
                       {"releases", Json::array()}};
  accept_terms();
  // The mode is left empty for a normal plugin; the dumped text is both the served document and
  // the source of its hash in the catalog.
  publish_plugin("clock", "", detail.dump());
  // Put into the services before the windows open. The platform gets the fixture's scratch home
  // and its main loop.
  auto service = std::make_shared<shortcuts::ShortcutService>(
      platform::make_shortcut_platform({.home = home_.path(), .main = &main_}),
      config::KorvelPaths::icon_cache_dir(root()));
  services_.shortcuts = service;
  ASSERT_NO_FATAL_FAILURE(start_store());
  ASSERT_NO_FATAL_FAILURE(open_windows("plugins/store"));
  await_entry("clock", "available");

  ASSERT_TRUE(press("[data-store-details=\"clock\"]"));
  const std::string anchor = ".settings-store-detail .settings-readme a[href]";
  // Remembered before the click, to show afterwards that the link did not navigate the settings
  // window itself.
  auto before = js("settings", "return location.href;");
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE(press(anchor))
      << js("settings", "return document.body.innerText;").value_or(Json("no page"));
  // The script ends the address with a newline, so the expected text has one too.
  const std::string browsed = link + "\n";
  EXPECT_TRUE(gtk::spin_until(
      [&] { return fs::exists(browsed_file()) && testing::read_file(browsed_file()) == browsed; },
      kStorePagesDeadline))
      << (fs::exists(browsed_file()) ? testing::read_file(browsed_file()) : "nothing browsed");
  // The window kept its page: the README is still shown there.
  EXPECT_EQ(js("settings", "return location.href;").value_or(Json()), *before);
  EXPECT_EQ(js("settings", "return document.querySelector('" + anchor + "')?.textContent;")
                .value_or(Json()),
            "the guide");
}

}  // namespace
}  // namespace korvel::commands
