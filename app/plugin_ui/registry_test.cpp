// The plugin UI registry: what it signals, what each page takes, the flyout hand-over and
// the resynchronisation after lost events.
#include "app/plugin_ui/registry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/surfaces/surface_manager.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugin_ui {
namespace {

using nlohmann::ordered_json;

// Collects the keys in the object's own order. ordered_json keeps insertion order, so comparing
// the result checks the order of the fields as well as their names.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// A registry with a recorder of the signals it sends ("<window> <event> <payload>"), and a surface
// manager whose open flyout decides what the overlay may take.
struct RegistryFixture {
  // The registry is built on this bus, so the bus is declared first and destroyed last.
  plugins::PluginEventBus bus;
  surfaces::SurfaceManager surfaces{"Settings", std::nullopt};
  std::vector<std::pair<std::string, std::string>> signals;
  std::unique_ptr<PluginUiRegistry> registry;

  RegistryFixture() { registry = std::make_unique<PluginUiRegistry>(bus); }
  // Passes the events straight to the registry, not through bus.emit, and records each signal as
  // the pair of "<window> <event>" and its payload.
  void deliver(std::vector<plugins::PluginEvent> events) {
    registry->deliver(
        &surfaces,
        [this](std::string label, std::string event, std::string payload) {
          signals.emplace_back(label + " " + event, std::move(payload));
        },
        events);
  }
  // Renders for the plugin "clock". A parsed_us of 0 stands for an unknown parse time.
  void render(std::string tile, plugins::RenderTarget target, std::string html,
              std::uint64_t parsed_us = 0) {
    deliver({plugins::PluginRender{"clock", std::move(tile), target, std::move(html), std::nullopt,
                                   parsed_us}});
  }
  // Takes what the window still lacks and flattens each item to "<target>:<html>". Taking uses the
  // items up, so a second call is empty until something changes. EXPECT_TRUE does not stop the
  // test, hence the "[]" fallback for parsing.
  std::vector<std::string> take(std::string_view window) {
    auto items = registry->take_json(&surfaces, window);
    EXPECT_TRUE(items);
    std::vector<std::string> out;
    for (auto& item : ordered_json::parse(items.value_or("[]")))
      out.push_back(item["target"].get<std::string>() + ":" + item["html"].get<std::string>());
    return out;
  }
  // Opens the flyout on both sides: the surface manager holds the generation, and the accepted
  // hand-over commits the same one in the registry. The overlay gets later renders while the two
  // agree.
  void open_flyout(std::string tile_key, std::uint64_t generation) {
    (*surfaces.lock())->flyout =
        surfaces::FlyoutState{.tile_id = tile_key, .generation = generation};
    registry->hand_over_flyout(tile_key, generation, [](const FlyoutContent&) { return true; });
  }
  // Returns the signals as "<window> <event> <payload>" and clears them, so each check sees only
  // what came since the last call.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [event, payload] : signals) out.push_back(event + " " + payload);
    signals.clear();
    return out;
  }
};

using Names = std::vector<std::string>;

TEST(PluginUiRegistry, SignalsOnlyChangesAndHandsEachSurfaceWhatItLacksOnce) {
  RegistryFixture f;
  // What rendered before the registry existed is its start, and get_plugin_ui reads it all.
  f.bus.emit(
      plugins::PluginRender{"clock", "t", plugins::RenderTarget::kTile, "old", std::nullopt});
  f.bus.emit(plugins::PluginRender{"clock", "t", plugins::RenderTarget::kPopup, "dropped", 3000});
  f.registry = std::make_unique<PluginUiRegistry>(f.bus);
  auto loaded = ordered_json::parse(f.registry->get_json("bar"));
  // Just the tile is loaded: the popup emitted before the registry existed is not part of its
  // start.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(keys_of(loaded[0]), (std::vector<std::string>{"pluginId", "tileId", "target", "html"}));
  EXPECT_EQ(f.registry->get_json("overlay"), "[]");
  EXPECT_EQ(f.take("bar"), Names{}) << "get_plugin_ui marked what it sent";

  f.render("t", plugins::RenderTarget::kTile, "a");
  f.render("t", plugins::RenderTarget::kTile, "b");
  f.render("t", plugins::RenderTarget::kFlyout,
           "panel");  // no flyout open: kept, no overlay signal
  f.render("t", plugins::RenderTarget::kPopup, "p");
  EXPECT_EQ(f.names(), (Names{"bar plugin-ui-bar {}", "bar plugin-ui-bar {}",
                              "bar plugin-ui-bar {}", "bar plugin-ui-bar {}"}));
  // Both tile renders share one key, so the bar takes only the later html, "b", although each
  // render was a change.
  EXPECT_EQ(f.take("bar"), Names{"tile:b"});
  EXPECT_EQ(f.take("bar"), Names{});
  // The same HTML again: nothing to take, nothing signalled.
  f.render("t", plugins::RenderTarget::kTile, "b");
  EXPECT_EQ(f.names(), Names{});
  EXPECT_EQ(f.take("overlay"), Names{});
  EXPECT_EQ(f.take("notifications"), Names{});

  // The flyout of clock:t opens at generation 4: its hover card goes to both surfaces.
  f.open_flyout("plugin:clock:t", 4);
  f.render("t", plugins::RenderTarget::kHover, "card");
  EXPECT_EQ(f.names(),
            (Names{"bar plugin-ui-bar {}", R"(overlay plugin-ui-overlay {"generation":4})"}));
  EXPECT_EQ(f.take("bar"), Names{"hover:card"});
  // The bar has already taken this card, yet the overlay still gets it, since taking is tracked
  // per window. "panel" is not in the list because the hand-over in open_flyout delivered it.
  auto overlay = ordered_json::parse(*f.registry->take_json(&f.surfaces, "overlay"));
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay[0]["generation"], 4);
  EXPECT_EQ(f.take("overlay"), Names{});
  // Another flyout opened without a hand-over: the old generation gets nothing.
  (*f.surfaces.lock())->flyout->generation = 5;
  f.render("t", plugins::RenderTarget::kFlyout, "panel 2");
  EXPECT_EQ(f.names(), Names{});
  EXPECT_EQ(f.take("overlay"), Names{});

  // The plugin comes back with another tile: the old tile's entries go, the rest is new again.
  f.render("u", plugins::RenderTarget::kTile, "u1");
  // Drains the pending items and signals, so that the checks after PluginAdded see its effects
  // alone. "u1" is taken here and must still come again below.
  f.take("bar");
  f.names();
  plugins::PluginDescriptor clock{.plugin_id = "clock", .name = "Clock"};
  clock.tiles.push_back({.id = "u", .name = "U"});
  f.deliver({plugins::PluginAdded{clock}});
  EXPECT_EQ(f.names(), Names{"bar plugin-ui-bar {}"});
  EXPECT_EQ(f.take("bar"), Names{"tile:u1"});
  f.deliver({plugins::PluginRemoved{"clock"}});
  // get_json lists everything stored, not just what is pending, so "[]" shows that the removal
  // dropped the entries themselves.
  EXPECT_EQ(f.registry->get_json("bar"), "[]");
}

TEST(PluginUiRegistry, TakenItemsCarryTheirParseStampOnlyWhileRenderTimingIsLogged) {
  RegistryFixture f;
  // Takes the window's items and gives each stamp as text, with "-" where the item has no such
  // key.
  auto stamps = [&](std::string_view window) {
    std::vector<std::string> out;
    for (auto& item : ordered_json::parse(*f.registry->take_json(&f.surfaces, window)))
      out.push_back(item.contains("stamp") ? item["stamp"].dump() : "-");
    return out;
  };
  f.render("t", plugins::RenderTarget::kTile, "a", 111);
  EXPECT_EQ(stamps("bar"), Names{"-"}) << "no stamp while the timing target is not at DEBUG";

  testing::CaptureLogs logs;  // records every level, the timing target's DEBUG included
  f.render("t", plugins::RenderTarget::kTile, "b", 222);
  f.render("t", plugins::RenderTarget::kTile, "b",
           333);  // the same html: the pages keep the first render's item
  f.render("u", plugins::RenderTarget::kTile, "c");  // a render with no known parse time
  // Tile "t" keeps 222, not 333, because the unchanged html did not replace the stored render.
  // Tile "u" was rendered with parsed_us 0 and so has no stamp, even with the timing target
  // enabled.
  EXPECT_EQ(stamps("bar"), (Names{"222", "-"}));
  f.open_flyout("plugin:clock:t", 2);
  f.render("t", plugins::RenderTarget::kFlyout, "panel", 444);
  EXPECT_EQ(stamps("overlay"), Names{"444"});

  // The delivery stamp is the steady time the registry took the render in.
  const auto before = plugins::steady_clock_us();
  f.render("t", plugins::RenderTarget::kTile, "d", 555);
  const auto after = plugins::steady_clock_us();
  auto taken = ordered_json::parse(*f.registry->take_json(&f.surfaces, "bar"));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]["stamp"], 555);
  const auto delivered = taken[0]["delivered"].get<std::uint64_t>();
  EXPECT_GE(delivered, before);
  EXPECT_LE(delivered, after);

  // Elapsed time is commit minus parse stamp, 4500 - 1000 = 3500, and time since delivery is 4500
  // - 3000 = 1500. In the next call both stamps lie after the commit, and the result must be 0,
  // not a wrapped unsigned difference.
  log_render_commit("clock/t/tile", 1'000, 3'000, 4'500);
  log_render_commit("clock/t/tile", 9'000, 9'500, 4'500);  // stamps from the future count as 0
  log_render_commit("clock/t/tile", 1'000, std::nullopt, 4'500);
  auto lines = logs.with_message("plugin render committed");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, log::Level::kDebug);
  EXPECT_EQ(lines[0].target, kRenderTimingTarget);
  EXPECT_EQ(lines[0].field("key"), "clock/t/tile");
  EXPECT_EQ(lines[0].field("elapsed_us"), "3500");
  EXPECT_EQ(lines[0].field("since_delivery_us"), "1500");
  EXPECT_EQ(lines[0].field("committed_us"), "4500");
  EXPECT_EQ(lines[1].field("elapsed_us"), "0");
  EXPECT_EQ(lines[1].field("since_delivery_us"), "0");
  EXPECT_EQ(lines[2].field("elapsed_us"), "3500");
  // Without a delivery stamp the field is left out of the line, while elapsed_us is still logged.
  EXPECT_EQ(lines[2].field("since_delivery_us"), std::nullopt);
}

// While a tool waits for the bar's check of a plugin's tiles, the bar's tile items carry
// the number the bar confirms; nothing else does.
TEST(PluginUiRegistry, TileItemsCarryTheirGenerationWhileChecksAreRequested) {
  RegistryFixture f;
  // Gives each item the bar takes as "<plugin>/<target>:<generation>", with "-" where it carries
  // no generation.
  auto taken = [&] {
    std::vector<std::string> out;
    for (auto& item : ordered_json::parse(*f.registry->take_json(&f.surfaces, "bar")))
      out.push_back(item["pluginId"].get<std::string>() + "/" + item["target"].get<std::string>() +
                    ":" + (item.contains("generation") ? item["generation"].dump() : "-"));
    return out;
  };
  // Looks up the generation the bus holds for clock's entry of this target, so the test need not
  // assume a number. "none" differs from the "-" of taken, so a missing entry cannot pass as a
  // match. Both returns must be std::string for the lambda's return type to be deduced.
  auto stored = [&](std::string_view target) {
    for (const auto& e : f.bus.snapshot())
      if (e.plugin_id == "clock" && plugins::render_target_name(e.target) == target)
        return std::to_string(e.generation);
    return std::string("none");
  };
  f.render("t", plugins::RenderTarget::kTile, "a");
  EXPECT_EQ(taken(), Names{"clock/tile:-"});
  {
    // The request lasts as long as this object. When the block ends it is gone, and the next tile
    // item carries no number again.
    auto checks = f.bus.request_checks("clock");
    f.render("t", plugins::RenderTarget::kTile, "b");
    f.render("t", plugins::RenderTarget::kHover, "card");
    f.deliver(
        {plugins::PluginRender{"other", "t", plugins::RenderTarget::kTile, "o", std::nullopt}});
    // Only clock's tile has a number: the hover card is no tile, and the request does not name
    // "other". The hover card stands first although it was rendered after the tile, so the list
    // does not follow render order.
    EXPECT_EQ(taken(), (Names{"clock/hover:-", "clock/tile:" + stored("tile"), "other/tile:-"}));
  }
  f.render("t", plugins::RenderTarget::kTile, "c");
  EXPECT_EQ(taken(), Names{"clock/tile:-"});
}

TEST(PluginUiRegistry, TheFlyoutHandOverCollectsTheTilesContentAndCommitsOnlyWhenSent) {
  RegistryFixture f;
  // The tile id itself holds a colon, so the hand-over must read "plugin:clock:a:b" as plugin
  // "clock" and tile "a:b".
  f.render("a:b", plugins::RenderTarget::kHover, "h");
  f.render("a:b", plugins::RenderTarget::kFlyout, "f");
  // Another tile's panel, which must not end up in the content collected for "a:b".
  f.render("other", plugins::RenderTarget::kFlyout, "x");
  (*f.surfaces.lock())->flyout =
      surfaces::FlyoutState{.tile_id = "plugin:clock:a:b", .generation = 9};
  FlyoutContent got;
  // The callback sees the full content and then reports that sending failed. The hand-over must
  // return false and commit nothing, so the same generation can be tried again below.
  EXPECT_FALSE(f.registry->hand_over_flyout("plugin:clock:a:b", 9, [&](const FlyoutContent& c) {
    got = c;
    return false;
  }));
  EXPECT_EQ(got.hover, "h");
  EXPECT_EQ(got.flyout, "f");
  EXPECT_EQ(f.take("overlay"), Names{}) << "no generation was committed";
  EXPECT_TRUE(f.registry->hand_over_flyout("plugin:clock:a:b", 9,
                                           [](const FlyoutContent&) { return true; }));
  EXPECT_EQ(f.take("overlay"), Names{}) << "handed over with the flyout";
  // Once the generation is committed, a later change reaches the overlay through an ordinary take.
  f.render("a:b", plugins::RenderTarget::kFlyout, "f2");
  EXPECT_EQ(f.take("overlay"), Names{"flyout:f2"});
}

TEST(PluginUiRegistry, ResynchronisingKeepsTheSnapshotAndReplaysBarAndOpenFlyout) {
  RegistryFixture f;
  // This tile is absent from the snapshot below, so the resynchronisation has to drop it.
  f.render("gone", plugins::RenderTarget::kTile, "stale");
  f.take("bar");
  f.open_flyout("plugin:clock:t", 7);
  f.names();
  std::vector<plugins::PluginUiEntry> snapshot{
      {"clock", "t", plugins::RenderTarget::kFlyout, "panel"},
      {"clock", "t", plugins::RenderTarget::kHover, "card"},
      {"clock", "t", plugins::RenderTarget::kTile, "now"}};
  // resynchronise is given its own emitter, which records into the fixture's list so that names()
  // covers these signals too.
  auto emit = [&](std::string label, std::string event, std::string payload) {
    f.signals.emplace_back(label + " " + event, std::move(payload));
  };
  std::vector<std::string> sent;
  // The send callback captures this by reference, so changing it between the two calls turns a
  // failed replay into a successful one.
  bool accept = false;
  auto send = [&](const surfaces::FlyoutState& flyout, const FlyoutContent& c) {
    sent.push_back(std::to_string(flyout.generation) + " " + c.hover.value_or("-") + " " +
                   c.flyout.value_or("-"));
    return accept;
  };
  // A failed replay leaves the flyout without content from the registry.
  EXPECT_FALSE(f.registry->resynchronise(&f.surfaces, emit, snapshot, send));
  EXPECT_EQ(f.take("overlay"), Names{});
  accept = true;
  ASSERT_TRUE(f.registry->resynchronise(&f.surfaces, emit, snapshot, send));
  // Both attempts offer the same content for generation 7: the failed one used nothing up.
  EXPECT_EQ(sent, (std::vector<std::string>{"7 card panel", "7 card panel"}));
  // Each call signals the bar once, whether or not its replay succeeded. The overlay gets no
  // signal, as its content goes through send.
  EXPECT_EQ(f.names(), (Names{"bar plugin-ui-bar {}", "bar plugin-ui-bar {}"}));
  // The bar takes the hover card and the tile but not the flyout panel, and "stale" is gone.
  EXPECT_EQ(f.take("bar"), (Names{"hover:card", "tile:now"}));
  EXPECT_EQ(f.take("overlay"), Names{}) << "the replay handed the flyout its content";
  // The successful replay committed generation 7, so a new panel now signals the overlay with that
  // number.
  f.render("t", plugins::RenderTarget::kFlyout, "panel 2");
  EXPECT_EQ(f.names(), Names{R"(overlay plugin-ui-overlay {"generation":7})"});
}

// After "plugin:", the plugin id ends at the next colon and the rest is the tile id, further
// colons included. "plugin:clock:a:b" gives "clock" and "a:b" and matches; "plugin:clock:a:b:"
// leaves "a:b:" and does not. A name with no second colon or another prefix never matches.
TEST(PluginUiRegistry, NamespacedTileKeysSplitAtTheFirstColonAfterThePrefix) {
  PluginUiKey key{"clock", "a:b", plugins::RenderTarget::kTile};
  struct Case {
    std::string_view name;
    bool matches;
  } cases[] = {{"plugin:clock:a:b", true}, {"plugin:clock:a", false}, {"plugin:", false},
               {"plugin:clock", false},    {"tile:clock:a:b", false}, {"plugin:clock:a:b:", false}};
  for (const auto& c : cases) EXPECT_EQ(matches_namespaced_tile(key, c.name), c.matches) << c.name;
}

}  // namespace
}  // namespace korvel::plugin_ui
