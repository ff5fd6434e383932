// list_plugins over a real supervisor on a scratch data root with store receipts and a cached
// catalog, its place off the main thread as the settings page sees it, and retry_provisioning.
#include "app/commands/plugin_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/test_shell.hpp"
#include "app/services/services.hpp"
#include "app/webshell/page_eval.hpp"
#include "core/base/folder_digest.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/python.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"
#include "core/store/receipts.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
// Bounds each wait for something asynchronous; a test that works goes on as soon as its condition
// holds.
constexpr auto kPluginListDeadline = std::chrono::seconds(30);

// Has no description, icon or settings schema, so the list must answer null for these unless a
// test adds them.
Json exec_manifest(const std::string& id, const std::string& version) {
  return {{"id", id},
          {"name", id + " name"},
          {"version", version},
          {"protocolVersion", 1},
          {"runtime", "exec"},
          {"command", {KORVEL_FAKE_PLUGIN}},
          {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
}

// The digest decides what the list says: the folder's real one makes the plugin unmodified, any
// other text makes it modified. The remaining fields are fixed values, of which "1.0.0" equals the
// version most test manifests carry.
store::PluginReceipt receipt(std::string digest, std::optional<std::string> blocked = {}) {
  store::PluginReceipt r{.repo_id = 7,
                         .name_with_owner = "someone/x",
                         .path = "plugins/x",
                         .version = "1.0.0",
                         .commit = std::string(40, 'a'),
                         .tree_oid = std::string(40, 'b'),
                         .installed_digest = std::move(digest),
                         .installed_at = 1};
  if (blocked) r.blocked = store::BlockedState{*blocked, std::nullopt, "2026-01-01T00:00:00Z"};
  return r;
}

// Starts the supervisor on `root`, whose plugins are all switched off: nothing runs, and
// every folder is still listed.
std::optional<plugins::SupervisorStart> start_supervisor(base::Runtime& rt, const fs::path& root,
                                                         plugins::SupervisorOptions options = {}) {
  auto started = testing::block_on(rt, [&] {
    return plugins::start_plugin_supervisor(rt, root, options, providers::ProviderHub(rt));
  });
  // The error is dropped, so callers only have to assert that a start came back.
  if (!started) return std::nullopt;
  return std::move(*started);
}

// Does nothing without a supervisor, which is the state when a test fails before it has set one.
void shut_down(base::Runtime& rt, std::optional<plugins::PluginSupervisor>& supervisor) {
  if (!supervisor) return;
  testing::block_on(
      rt, [&] { return plugins::shutdown_supervisor(*supervisor); }, std::chrono::seconds(60));
}

// Tests fill the scratch root with plugins and receipts first and call start() last, then read the
// list directly, without a page or command table in between.
class PluginList : public ::testing::Test {
 protected:
  // Awaited in the destructor's body, while the runtime and the scratch root are still there.
  ~PluginList() override { shut_down(rt_, services_.supervisor); }

  void write_plugin(const std::string& id, const Json& manifest) {
    testing::write_file(root_ / "plugins" / id / "korvel.json", manifest.dump());
    // The text contains the id, so two folders differ in more than their manifest. Calling this
    // again for the same id overwrites both files.
    testing::write_file(root_ / "plugins" / id / "main.txt", "the plugin's own file " + id);
  }
  // Digests the folder as it is now, so it has to be called after the last write to it; a later
  // change would make the plugin count as modified.
  std::string digest_of(const std::string& id) {
    auto digest = base::folder_digest(root_ / "plugins" / id);
    EXPECT_TRUE(digest);
    return digest.value_or("");
  }
  void start(const std::vector<std::string>& deactivated, const std::string& catalog) {
    // Config, catalog and signature are all in place before the supervisor starts and the client
    // opens, as neither is told of them later.
    testing::write_file(root_ / "config.json", Json{{"pluginsDeactivated", deactivated}}.dump());
    fs::create_directories(root_ / "store");
    testing::write_file(store::catalog_cache_path(root_.path()), catalog);
    // Signed over the very bytes that were written. The client below is given this signer's public
    // key, so the cached catalog can be verified.
    testing::write_file(store::catalog_signature_path(root_.path()), signer_.sign(catalog));
    auto started = start_supervisor(rt_, root_.path());
    ASSERT_TRUE(started);
    services_.supervisor.emplace(started->supervisor);
    services_.config = started->settings;
    auto client =
        store::StoreClient::open(root_.path(), services_.config, nullptr,
                                 {.endpoint = "https://store.test/",
                                  .app_version = "1.5.0",
                                  .catalog_key = *store::decode_catalog_key(signer_.public_key()),
                                  .base_plugin_ids = {"basic", "basic-store"},
                                  .locks = started->supervisor.store_locks()});
    ASSERT_TRUE(client);
    services_.store = *client;
  }
  // Parses into a tree that sorts its keys, which is enough to compare values but cannot show the
  // order in which the text has them.
  Json list() { return Json::parse(plugin_list_json(services_)); }

  base::Runtime rt_;
  testing::ScratchDir root_;
  testing::CatalogSigner signer_;
  app::Services services_;
};

// Each plugin stands for one combination: base without and with a receipt, the user's own, a
// community plugin that is intact and outdated, one that is changed and blocked, and a folder
// whose manifest is rejected.
TEST_F(PluginList, TellsOriginModifiedAndBlockedFromTheReceiptsAndUpdatesFromTheCatalog) {
  const std::vector<std::string> ids = {"basic", "basic-store", "mine", "shared", "tweaked"};
  for (const auto& id : ids) write_plugin(id, exec_manifest(id, "1.0.0"));
  // Replaces the plain manifest that the loop wrote for "mine" with a fuller one, whose version
  // also differs from the others.
  Json described = exec_manifest("mine", "0.4.0");
  described["description"] = "My own plugin";
  described["settingsSchema"] = {{"type", "object"}};
  described["tiles"][0]["tileScale"] = "l";
  write_plugin("mine", described);
  testing::write_file(root_ / "plugins/broken/korvel.json", "[]");

  store::Receipts receipts;
  receipts.plugins["basic-store"] = receipt("not its digest", "recalled by its author");
  // The real digest, taken after the folder's last write, so "shared" is the one receipt that
  // reads as unmodified.
  receipts.plugins["shared"] = receipt(digest_of("shared"));
  receipts.plugins["tweaked"] = receipt("not its digest", "unsafe");
  ASSERT_TRUE(store::receipts::write_receipts(root_.path(), receipts));
  // "shared" is listed at a newer version; "tweaked" at its own; "mine" is the user's own,
  // which the store never offers to update.
  start(ids, testing::catalog_json({{.id = "shared", .version = "1.2.0"},
                                    {.id = "tweaked"},
                                    {.id = "mine", .version = "2.0.0"}}));
  // Six are the five ids plus "broken". Waiting for the count is needed because the rejected
  // folder may be reported after the start has returned.
  ASSERT_TRUE(testing::eventually([&] { return list().size() == 6; },
                                  kPluginListDeadline))  // the rejected folder's status arrives
      << list();

  auto all = list();
  std::map<std::string, Json> by_id;
  std::vector<std::string> order;
  for (const auto& entry : all) {
    order.push_back(entry["id"]);
    by_id[entry["id"]] = entry;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"basic", "basic-store", "broken", "mine", "shared",
                                             "tweaked"}));
  std::vector<std::string> keys;
  // Checks which keys there are. Their order in the text is checked by the next test, which parses
  // without sorting.
  for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"blocked", "description", "error", "iconDataUrl", "id",
                                            "modified", "name", "origin", "settingsSchema",
                                            "status", "tiles", "update", "version"}));

  // Expected values by id. `blocked` and `update` are JSON values, so a row can ask for null or
  // for a text.
  struct Row {
    std::string id;
    std::string origin;
    bool modified;
    Json blocked;
    Json update;
  } rows[] = {
      {"basic", "base", false, nullptr, nullptr},
      // A base id wins the origin, while its receipt still says modified and blocked.
      {"basic-store", "base", true, "recalled by its author", nullptr},
      {"broken", "user", false, nullptr, nullptr},
      {"mine", "user", false, nullptr, nullptr},
      {"shared", "community", false, nullptr, "1.2.0"},
      {"tweaked", "community", true, "unsafe", nullptr},
  };
  for (const auto& r : rows) {
    const Json& entry = by_id[r.id];
    EXPECT_EQ(entry["origin"], r.origin) << r.id;
    EXPECT_EQ(entry["modified"], r.modified) << r.id;
    EXPECT_EQ(entry["blocked"], r.blocked) << r.id;
    EXPECT_EQ(entry["update"], r.update) << r.id;
  }

  // The manifest's own version, not the 2.0.0 under which the catalog lists the same id.
  EXPECT_EQ(by_id["mine"]["version"], "0.4.0");
  EXPECT_EQ(by_id["mine"]["status"], "deactivated");
  EXPECT_EQ(by_id["mine"]["description"], "My own plugin");
  EXPECT_EQ(by_id["mine"]["settingsSchema"], (Json{{"type", "object"}}));
  // The manifest says nothing of a flyout or the plugin's icon; both come out as false instead of
  // being left out.
  EXPECT_EQ(by_id["mine"]["tiles"], Json::parse(R"([{"hasFlyout":false,"id":"main","name":"Main",
                                        "tileScale":"l","usePluginIcon":false}])"));
  EXPECT_EQ(by_id["shared"]["description"], nullptr);
  EXPECT_EQ(by_id["shared"]["iconDataUrl"], nullptr);

  // A folder whose manifest was refused: listed with its reason and nothing of a manifest.
  const Json& broken = by_id["broken"];
  EXPECT_EQ(broken["status"], "failed");
  EXPECT_TRUE(broken["error"].is_string()) << broken;
  EXPECT_EQ(broken["name"], nullptr);
  // The version is taken from the manifest, so a rejected one leaves it null, like the name.
  EXPECT_EQ(broken["version"], nullptr);
  EXPECT_EQ(broken["tiles"], Json::array());
}

// The settings page draws a plugin's form in the order its schema lists the properties, so
// the list keeps that order, which a tree of sorted keys would lose.
TEST_F(PluginList, KeepsTheSchemasPropertiesInTheOrderTheManifestWritesThem) {
  write_plugin("formed", exec_manifest("formed", "1.0.0"));
  // The schema is added as text, because a Json object would sort the properties before they
  // reached the file. pop_back takes off the manifest's closing brace, and the last brace of the
  // added text puts it back.
  std::string text = exec_manifest("formed", "1.0.0").dump();
  text.pop_back();
  text += R"(,"settingsSchema":{"type":"object","properties":{"zone":{"type":"string"},)"
          R"("city":{"type":"string","title":"City"},"amount":{"type":"number"}},)"
          R"("required":["zone"]}})";
  testing::write_file(root_ / "plugins/formed/korvel.json", text);
  start({"formed"}, testing::catalog_json({}));
  nlohmann::ordered_json entry;
  ASSERT_TRUE(testing::eventually(
      [&] {
        // Parsed into the order-keeping type; the sorting one would hide exactly what is tested
        // here.
        auto all = nlohmann::ordered_json::parse(plugin_list_json(services_));
        if (all.size() != 1) return false;
        entry = all[0];
        return true;
      },
      kPluginListDeadline));
  const auto& schema = entry["settingsSchema"];
  std::vector<std::string> names;
  for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it)
    names.push_back(it.key());
  // Sorted keys would give amount, city, zone, so this order can only come from the manifest.
  EXPECT_EQ(names, (std::vector<std::string>{"zone", "city", "amount"}));
  EXPECT_EQ(schema["properties"]["city"]["title"], "City");
  EXPECT_EQ(schema["required"], nlohmann::ordered_json::array({"zone"}));
  std::vector<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
  // Only the properties follow the manifest; the entry's own keys stay sorted.
  EXPECT_TRUE(std::ranges::is_sorted(keys)) << entry.dump();
}

// The settings page's call while a plugin folder is being digested: the main thread answers
// the page's other calls meanwhile, and the list arrives once the digest is done.
class PluginListPage : public surfaces::TestShell {
 protected:
  // Holds every digest until released (or 20 s, so that a digest on the main thread lets
  // the test go on and fail instead of hanging).
  struct HeldDigest {
    // May be set once only, since a second set_value throws; `released_` records whether a test
    // has done it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Stays true once a digest has begun, while `holding` falls back to false when it ends. The
    // two together tell a digest in progress from one that is over. They are atomic because the
    // digest and the test run on different threads.
    std::atomic<bool> entered{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> on_main_thread{false};
  };

  void TearDown() override {
    // Comes before the shutdown, so that a digest still waiting after a failed test is let go
    // first. The shell is torn down last, after the supervisor.
    if (!released_) held_->release.set_value();
    shut_down(rt_, services_.supervisor);
    TestShell::TearDown();
  }
  std::expected<Json, webshell::WebshellError> js(const std::string& body) {
    return webshell::eval_in_page(shell_->window("settings")->web_view(), body);
  }
  // Starts a call from the settings page; answer(slot) gives {ok: value} or {error: text}.
  void start(const std::string& slot, const std::string& command) {
    // The slot is cleared first, so an earlier answer is not taken for the new one. The script
    // returns null without awaiting the promise, so this call ends while the command is still
    // running and the answer lands in the slot later.
    ASSERT_TRUE(js("window." + slot + " = null; window.__KORVEL_INTERNALS__.invoke('" + command +
                   "', {}).then((v) => { window." + slot + " = {ok: v}; }, (e) => { window." +
                   slot + " = {error: String(e && e.message || e)}; }); return null;"));
  }
  void open_settings() {
    ASSERT_TRUE(surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                       std::nullopt));
    ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "system"));
    // Waits until the settings page reports itself ready, because the tests go on to run their
    // calls inside it.
    ASSERT_TRUE(gtk::spin_until(
        [&] {
          return surfaces::page_readiness(manager(), surfaces::SurfaceKind::kSettings) ==
                 surfaces::PageReadiness::kReady;
        },
        kPluginListDeadline));
  }
  Json answer(const std::string& slot) {
    Json got;
    gtk::spin_until(
        [&] {
          auto v = js("return window." + slot + ";");
          // Null means that no answer is there yet. A command that answers null is still seen,
          // since its slot then holds the object {ok: null}. After the deadline the result is
          // null, which fails the caller's comparison.
          if (v && !v->is_null()) got = *v;
          return !got.is_null();
        },
        kPluginListDeadline);
    return got;
  }

  testing::ScratchDir plugins_root_;
  // Shared with the seam's closure, so the state stays valid for a digest that is still running on
  // another thread.
  std::shared_ptr<HeldDigest> held_ = std::make_shared<HeldDigest>();
  bool released_ = false;
};

// Two calls from the same page overlap: the list is held inside its digest while a second call has
// to be answered. Were the digest on the main thread, the second answer could only come after the
// hold had ended.
TEST_F(PluginListPage, ADigestInProgressDoesNotHoldTheMainThread) {
  const fs::path big = plugins_root_ / "plugins/big";
  testing::write_file(big / "korvel.json", exec_manifest("big", "1.0.0").dump());
  store::Receipts receipts;
  // The receipt is what makes the list digest this folder at all; without it the seam would never
  // be called. Its text does not matter, since the seam ignores it.
  receipts.plugins["big"] = receipt("not its digest");
  ASSERT_TRUE(store::receipts::write_receipts(plugins_root_.path(), receipts));
  testing::write_file(plugins_root_ / "config.json", R"({"pluginsDeactivated": ["big"]})");
  auto started = start_supervisor(rt_, plugins_root_.path());
  ASSERT_TRUE(started);
  services_.supervisor.emplace(started->supervisor);

  const std::thread::id main_thread = std::this_thread::get_id();
  auto held = held_;
  register_plugin_list_commands(
      *shell_, services_,
      {.folder_modified = [held, main_thread](const fs::path&, std::string_view, std::string_view) {
        // The thread and `holding` are recorded before `entered` is set, because the test goes on
        // as soon as it sees `entered`.
        held->on_main_thread = std::this_thread::get_id() == main_thread;
        held->holding = true;
        held->entered = true;
        // The 20 seconds are shorter than the 30 of kPluginListDeadline, so a digest on the main
        // thread ends in time for the expectations below to report it.
        held->released.wait_for(std::chrono::seconds(20));
        held->holding = false;
        return true;
      }});
  // An ASSERT inside the helper only leaves the helper; this wrapper makes the test stop as well.
  ASSERT_NO_FATAL_FAILURE(open_settings());

  start("__list", "list_plugins");
  ASSERT_TRUE(gtk::spin_until([&] { return held->entered.load(); }, kPluginListDeadline));
  // The settings page asks something else of the main thread meanwhile.
  start("__context", "get_surface_context");
  const Json context = answer("__context");
  EXPECT_TRUE(context.contains("ok")) << context;
  // Read after the second call was answered: if it is still true, the answer came during the
  // digest and not after it.
  EXPECT_TRUE(held->holding) << "the digest held the main thread until it gave up";
  EXPECT_FALSE(held->on_main_thread);

  // Setting the flag next keeps TearDown from setting the promise a second time.
  held->release.set_value();
  released_ = true;
  const Json listed = answer("__list");
  ASSERT_TRUE(listed.contains("ok")) << listed;
  ASSERT_EQ(listed["ok"].size(), 1u) << listed;
  EXPECT_EQ(listed["ok"][0]["id"], "big");
  // The seam's return value, so the list really used the replaced check.
  EXPECT_EQ(listed["ok"][0]["modified"], true);
}

TEST_F(PluginListPage, RetryProvisioningAnswersNullAndTheAttemptReachesTheBroadcast) {
  // The attempt is pointed at the uv in the source tree's test folder and at an install folder
  // inside the scratch root.
  auto started = start_supervisor(rt_, plugins_root_.path(),
                                  {.uv_override = testing::source_dir() / "tests/uv-standin/uv",
                                   .python_install_dir = plugins_root_ / "tools"});
  ASSERT_TRUE(started);
  services_.supervisor.emplace(started->supervisor);
  // Subscribed before the command is sent, so the attempt's first state cannot be missed. The
  // lambda below shares the receiver by value.
  auto states = std::make_shared<base::BroadcastReceiver<plugins::RuntimeStatus>>(
      services_.supervisor->subscribe_runtime_status());
  ASSERT_NO_FATAL_FAILURE(open_settings());

  start("__retry", "retry_provisioning");
  EXPECT_EQ(answer("__retry"), (Json{{"ok", nullptr}}));
  std::vector<std::string> seen;
  // Goes on while the newest state is an "installing" one. Only the beginning is compared, so such
  // states may carry further fields and there may be several; the first other state ends the loop.
  while (seen.empty() || seen.back().starts_with(R"({"state":"installing")")) {
    auto next = testing::block_on(rt_, [states] { return states->recv_for(kPluginListDeadline); });
    ASSERT_TRUE(next) << "no state after " << ::testing::PrintToString(seen);
    seen.push_back(next->to_json());
  }
  EXPECT_EQ(seen.back(), R"({"state":"ready"})") << ::testing::PrintToString(seen);
  // One finished attempt: the command started it exactly once, and the supervisor's start had not
  // completed one of its own.
  EXPECT_EQ(services_.supervisor->python()->completed_attempts(), 1u);
}

}  // namespace
}  // namespace korvel::commands
