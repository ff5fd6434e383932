// plugin_action and remove_plugin with the real plugin supervisor running an exec plugin, a
// store client that tells its subscribers about removals and the desktop services' popup
// queue.
#include "app/commands/plugin_action.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "app/desktop/desktop_services.hpp"
#include "app/services/services.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/catalog_key.hpp"
#include "core/store/client.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Every test gets a real supervisor over a scratch root that holds one plugin, "clock", with the
// single tile "main", and a store client over the same root. The client takes its settings and its
// locks from the started supervisor, so both work on one state.
class PluginCommands : public ::testing::Test {
 protected:
  // The folder and its manifest are written before the supervisor starts, because the tests
  // address "clock" straight after construction without waiting for it to appear.
  PluginCommands() {
    fs::create_directories(root_ / "plugins" / "clock");
    // In the last entry the outer pair of braces makes the tile list and the inner one the tile,
    // an object with "id" and "name"; with one pair fewer, "tiles" would be an object instead of a
    // list.
    Json manifest = {{"id", "clock"},
                     {"name", "Clock"},
                     {"version", "1.0.0"},
                     {"protocolVersion", 1},
                     {"runtime", "exec"},
                     {"command", {KORVEL_FAKE_PLUGIN}},
                     {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
    testing::write_file(root_ / "plugins" / "clock" / "korvel.json", manifest.dump());
    auto started = testing::block_on(rt_, [&] {
      return plugins::start_plugin_supervisor(rt_, root_.path(), {}, providers::ProviderHub(rt_));
    });
    // A constructor cannot use the ASSERT macros, since they return from the function they stand
    // in.
    EXPECT_TRUE(started);
    services_.supervisor.emplace(started->supervisor);
    services_.config = started->settings;
    services_.store = *store::StoreClient::open(
        root_.path(), services_.config, nullptr,
        {.endpoint = "https://store.test/",
         .app_version = "1.5.0",
         .catalog_key = *store::decode_catalog_key(store::kEmbeddedCatalogKey),
         .locks = started->supervisor.store_locks()});
  }
  // Shutdown is awaited here because the runtime, the root and the services still exist while the
  // destructor's body runs. A derived fixture's destructor has already run by then.
  ~PluginCommands() override {
    testing::block_on(
        rt_, [&] { return plugins::shutdown_supervisor(*services_.supervisor); },
        std::chrono::seconds(60));
  }
  // The arguments go in undecoded, so errors of decoding come back as the command's own answer and
  // can be compared like any other refusal.
  webshell::CommandResult remove(Json args) {
    return testing::block_on(rt_, [&] { return remove_plugin(services_, args); });
  }

  // Declared first and therefore destroyed last: the supervisor inside `services_` was started on
  // this runtime and goes before it, as does the scratch folder.
  base::Runtime rt_;
  testing::ScratchDir root_;
  app::Services services_;
};

using RemovePlugin = PluginCommands;

// The subscription is taken before the removal and read with try_recv, which does not wait: the
// change has to be out by the time the command answers. No catalog is written to this root, and
// the change is expected to say kUnavailable.
TEST_F(RemovePlugin, DeletesThePluginAndTellsTheStoreViews) {
  auto changes = services_.store->subscribe();
  auto done = remove({{"pluginId", "clock"}});
  ASSERT_TRUE(done) << done.error();
  // The alternative is checked first because std::get throws when the variant holds another one.
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(*done));
  EXPECT_TRUE(std::get<nlohmann::ordered_json>(*done).is_null());
  EXPECT_FALSE(fs::exists(root_ / "plugins" / "clock"));
  auto change = changes.try_recv();
  ASSERT_TRUE(change && *change);
  EXPECT_EQ((*change)->reason, store::StoreChangeReason::kRemove);
  EXPECT_EQ((*change)->catalog_state, store::CatalogState::kUnavailable);
}

// One subscription spans all five refusals, so a change sent by any of them would still be waiting
// at the end.
TEST_F(RemovePlugin, ARefusalAnswersItsReasonAndChangesNothingMore) {
  auto changes = services_.store->subscribe();
  // Three ways to fail before any plugin is looked up: the key is missing, it has the wrong type,
  // or the id has a character outside the allowed set (the capital C of "Clock").
  const std::pair<Json, std::string> refused[] = {
      {Json::object(),
       "invalid args `pluginId` for command `remove_plugin`: command remove_plugin missing "
       "required key pluginId"},
      {{{"pluginId", 3}},
       "invalid args `pluginId` for command `remove_plugin`: invalid type: integer `3`, expected "
       "a string"},
      {{{"pluginId", "Clock"}}, "plugin id \"Clock\" must be non-empty and contain only [a-z0-9-]"},
  };
  for (const auto& [args, text] : refused) {
    auto got = remove(args);
    ASSERT_FALSE(got) << args;
    EXPECT_EQ(got.error(), text) << args;
  }
  // Well formed but unknown. Only the start of the sentence is compared, so its remainder may
  // change without breaking this test.
  auto unknown = remove({{"pluginId", "nope"}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("no plugin \"nope\"")) << unknown.error();

  // An interrupted store install waits for its recovery: nothing may be deleted meanwhile.
  testing::write_file(root_ / "store" / "transaction.json", "{broken");
  // The same request succeeds in the test above; the unreadable transaction file is the only
  // difference, and the refusal has to name it.
  auto pending = remove({{"pluginId", "clock"}});
  ASSERT_FALSE(pending);
  EXPECT_NE(pending.error().find("transaction.json"), std::string::npos) << pending.error();
  EXPECT_TRUE(fs::exists(root_ / "plugins" / "clock" / "korvel.json"));
  auto change = changes.try_recv();
  EXPECT_FALSE(change && *change);
}

// One plugin session whose output the test reads, as the desktop services keep it.
struct Session {
  plugins::PluginSessionContext context;
  std::shared_ptr<plugins::OutboundReceiver> out;

  // The two ends of one RPC channel are split: the client goes into the context, where the popup
  // queue finds it, and the receiver stays with the test. The generation starts at 1; a test with
  // several sessions of one plugin gives the later ones their own.
  static Session make(std::string plugin_id) {
    auto [client, rx] = plugins::make_rpc_client();
    return {{.plugin_id = std::move(plugin_id),
             .tile_ids = {"main"},
             .handle = {plugins::StopToken(), std::move(client)},
             .generation = 1},
            std::make_shared<plugins::OutboundReceiver>(std::move(rx))};
  }
  // What the plugin would read next; none when nothing was sent.
  std::optional<Json> sent() const {
    // Takes the line off the queue without waiting, so a second call gives the next message and
    // not the same one again.
    auto line = out->try_recv();
    if (!line) return std::nullopt;
    return Json::parse(*line);
  }
};

class PluginAction : public PluginCommands {
 protected:
  PluginAction() {
    // The receiving end is kept in `audio_rx_` for as long as the fixture lives, so the sender
    // given to the desktop services has a counterpart although no test reads from it.
    auto [audio_tx, audio_rx] = base::make_queue<audio::AudioRequest>(audio::kAudioQueueCapacity);
    audio_rx_ = std::make_shared<audio::AudioReceiver>(std::move(audio_rx));
    services_.desktop = std::make_shared<app::DesktopServices>(std::move(audio_tx), nullptr, rt_,
                                                               app::DesktopDeps{});
  }
  // Runs before the base destructor, so the hand-made registrations, which have an empty task
  // handle, are gone when the supervisor is shut down.
  ~PluginAction() override {
    for (const auto& id : injected_) plugins::unregister_plugin(*services_.supervisor, id);
  }

  // Decodes the way a page's call is decoded and then runs the command on the runtime. Arguments
  // that do not decode fail the test and also come back as an error, so the caller's comparison
  // shows the text.
  webshell::CommandResult act(const Json& args) {
    auto decoded = decode_arguments<args::PluginAction>("plugin_action", args);
    EXPECT_TRUE(decoded) << args;
    if (!decoded) return std::unexpected(decoded.error().message());
    return testing::block_on(rt_, [&] { return plugin_action(services_, std::move(*decoded)); });
  }
  // Turns the result into one string, so a table can compare it directly; an action taken by
  // mistake shows up as "accepted" against the expected sentence.
  std::string refusal(const Json& args) {
    auto got = act(args);
    return got ? std::string("accepted") : got.error();
  }

  // Registers `id` with the given tiles and a control queue of `capacity` that the test holds:
  // what reaches it is what the supervisor queued for the plugin.
  plugins::ControlReceiver inject(std::string id, std::vector<std::string> tiles,
                                  std::size_t capacity = 8) {
    // The sender goes into the registry and the receiver to the caller. No task stands behind the
    // instance, so nothing but the test takes items out and a filled queue stays full.
    auto [tx, rx] = base::make_queue<plugins::PluginControl>(capacity);
    plugins::LoadedPlugin loaded;
    loaded.manifest.id = id;
    for (auto& tile : tiles) loaded.manifest.tiles.push_back({.id = std::move(tile)});
    // The registry's lock is held for this one statement only. `id` is still needed as the key and
    // in the path, which is why it is moved away last, on the next line.
    services_.supervisor->state().registry.lock_ignoring_poison()->insert_or_assign(
        id, plugins::PluginInstance{root_ / "plugins" / id, loaded, tx, base::TaskHandle{}});
    injected_.push_back(std::move(id));
    return std::move(rx);
  }

  // Shows a popup of `session` for its tile "main" and returns its instance id.
  std::uint64_t show(const Session& session) {
    // The popup id is "p" for every session, so only the session and the returned instance id tell
    // two popups of one plugin apart.
    auto locked = services_.desktop->popups().lock_ignoring_poison();
    return app::upsert_popup(*locked, session.context,
                             {.tile_id = "main", .popup_id = "p", .html = "<p>hi</p>"})
        .instance_id;
  }

  std::shared_ptr<audio::AudioReceiver> audio_rx_;
  std::vector<std::string> injected_;
};

TEST_F(PluginAction, TheTileRoadChecksTheRegistryThenTheTileThenTheQueue) {
  (void)inject("blank", {});
  // Capacity 1 and the one StopPlugin sent below leave no room for the action. The receiver is
  // held in `full` to the end of the test, so the queue is full and not closed. For "blank" the
  // receiver can be dropped at once, since its missing tile is reported before the queue matters.
  auto full = inject("full", {"main"}, 1);
  ASSERT_TRUE(
      services_.supervisor->state().registry.lock_ignoring_poison()->at("full").control.try_send(
          plugins::StopPlugin{}));
  // Each row stops at one check. "Main" is the name of clock's tile and "main" its id, so the
  // second row also shows that names do not count and that case matters.
  const std::pair<Json, std::string> cases[] = {
      // The registry comes first: the tile is unknown too, but that is not what is said.
      {{{"pluginId", "nobody"}, {"tileId", "nope"}, {"action", "a"}},
       "no plugin with id \"nobody\" is registered"},
      {{{"pluginId", "clock"}, {"tileId", "Main"}, {"action", "a"}},
       "plugin \"clock\" has no tile \"Main\"; declared tiles: main"},
      // A plugin without tiles lists nothing after the colon.
      {{{"pluginId", "blank"}, {"tileId", "main"}, {"action", "a"}},
       "plugin \"blank\" has no tile \"main\"; declared tiles: "},
      {{{"pluginId", "full"}, {"tileId", "main"}, {"action", "a"}},
       "plugin \"full\" is busy and did not accept the action; try again"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(refusal(args), text) << args;
}

TEST_F(PluginAction, APopupsActionGoesToTheSessionThatShowedItWithItsValueAsGiven) {
  // The popup's plugin is not registered at all: only the popup queue is consulted.
  auto session = Session::make("gone");
  const std::uint64_t instance = show(session);
  const Json base = {
      {"pluginId", "gone"}, {"tileId", "main"}, {"action", "pick"}, {"popupInstanceId", instance}};
  // An empty optional leaves the key out of the arguments and Json(nullptr) sends it as null; both
  // must lead to a notification without "value". The other rows are values that a plain truth test
  // would drop, and an object that must arrive whole.
  const std::pair<std::optional<Json>, Json> cases[] = {
      {std::nullopt, {{"tileId", "main"}, {"action", "pick"}}},
      {Json(nullptr), {{"tileId", "main"}, {"action", "pick"}}},
      {Json(false), {{"tileId", "main"}, {"action", "pick"}, {"value", false}}},
      {Json(0), {{"tileId", "main"}, {"action", "pick"}, {"value", 0}}},
      {Json(""), {{"tileId", "main"}, {"action", "pick"}, {"value", ""}}},
      {Json{{"n", 1}}, {{"tileId", "main"}, {"action", "pick"}, {"value", {{"n", 1}}}}},
  };
  for (const auto& [value, params] : cases) {
    // A fresh copy for each row, so that the value of the previous one is not carried over.
    Json args = base;
    if (value) args["value"] = *value;
    ASSERT_EQ(refusal(args), "accepted") << args;
    auto sent = session.sent();
    ASSERT_TRUE(sent) << args;
    // The whole message is compared: an "id", which would turn the notification into a request, or
    // a forwarded popupInstanceId would fail here.
    EXPECT_EQ(*sent, (Json{{"jsonrpc", "2.0"}, {"method", "event"}, {"params", params}})) << args;
  }
}

// Four popup addresses are refused although "clicky" is registered, declares the tile and has room
// in its queue. A command that fell back to the tile road would therefore succeed and be noticed.
TEST_F(PluginAction, APopupThatIsGoneOrWhosePluginStoppedTakesNoAction) {
  // A running plugin that declares the tile, whose queue the test holds.
  auto queue = inject("clicky", {"main"});
  auto session = Session::make("clicky");
  const std::uint64_t dismissed = show(session);
  {
    // The block ends the lock before show() takes the same one again.
    auto locked = services_.desktop->popups().lock_ignoring_poison();
    ASSERT_TRUE(app::remove_instance(*locked, dismissed));
  }
  auto stopped = Session::make("clicky");
  // The sessions share plugin id, tile and popup id and differ in generation. The popup of this
  // one must still be found after the live one is shown, or its row would get the "no longer
  // active" sentence.
  stopped.context.generation = 2;
  const std::uint64_t orphan = show(stopped);
  // Cancelled after the popup was shown, so the refusal depends on the session's state at the time
  // of the action.
  stopped.context.handle.stop.cancel();
  auto live = Session::make("clicky");
  live.context.generation = 3;
  const std::uint64_t shown = show(live);

  auto on = [](std::uint64_t instance, std::string plugin, std::string tile) {
    return Json{
        {"pluginId", plugin}, {"tileId", tile}, {"action", "a"}, {"popupInstanceId", instance}};
  };
  const std::pair<Json, std::string> cases[] = {
      {on(dismissed, "clicky", "main"), "popup is no longer active"},
      // Instance, plugin and tile must all match the popup.
      {on(shown, "clicky", "other"), "popup is no longer active"},
      {on(shown, "clock", "main"), "popup is no longer active"},
      {on(orphan, "clicky", "main"), "popup's plugin session ended; open its current tile"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(refusal(args), text) << args;
  EXPECT_FALSE(queue.try_recv()) << "a popup's action was queued as a tile action";
  EXPECT_FALSE(session.sent() || stopped.sent() || live.sent());

  // A holder of the popup queue failed half-way: nothing in it can be trusted.
  try {
    // The exception leaves while the lock is held, and the unwinding releases it in that state.
    auto locked = services_.desktop->popups().lock_ignoring_poison();
    throw std::runtime_error("failed while holding the popups");
  } catch (const std::runtime_error&) {
  }
  // This address matches a live popup with a running session, so the failed holder is the only
  // reason left for a refusal.
  EXPECT_EQ(refusal(on(shown, "clicky", "main")), "popup state unavailable");
}

}  // namespace
}  // namespace korvel::commands
