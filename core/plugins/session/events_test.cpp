/*
 * Exercises the bus through its public calls: what the cache keeps, what is broadcast, how pulls
 * are written, how checks are confirmed and how a lagging listener catches up. Most tests emit on
 * one thread and read with try_recv, so an empty result shows that nothing was sent. Expected
 * generations are compared with each other rather than with fixed numbers, apart from 0 for a
 * render that is not stored.
 */
#include "core/plugins/session/events.hpp"

#include <gtest/gtest.h>

#include "core/base/clock.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;

// Leaves parsed_us and generation at 0, so a generation other than 0 seen later was given by the
// bus.
PluginRender render(std::string plugin, std::string tile, RenderTarget target, std::string html) {
  return PluginRender{std::move(plugin), std::move(tile), target, std::move(html), std::nullopt};
}

// Builds a load event; of the descriptor, the bus store reads only the plugin id and the tile ids.
PluginAdded added(std::string plugin, std::vector<std::string> tiles) {
  PluginDescriptor d{std::move(plugin), "Name", std::nullopt, {}, {}};
  for (auto& t : tiles) d.tiles.push_back(PluginTileDef{.id = t, .name = t});
  return PluginAdded{std::move(d)};
}

TEST(RenderTargetNames, EachNameReadsBackAndNoOtherTextIsATarget) {
  for (auto target :
       {RenderTarget::kTile, RenderTarget::kFlyout, RenderTarget::kHover, RenderTarget::kPopup}) {
    EXPECT_EQ(parse_render_target(render_target_name(target)), target);
  }
  EXPECT_EQ(render_target_name(RenderTarget::kTile), "tile");
  // Covers an empty name, a different case, an unknown word, a trailing space and a longer word,
  // so neither trimming nor prefix matching would pass.
  for (std::string_view other : {"", "Tile", "bar", "tile ", "popups"}) {
    EXPECT_EQ(parse_render_target(other), std::nullopt) << other;
  }
}

TEST(PluginEventBus, CacheKeepsTheLatestRenderPerPluginTileAndTarget) {
  PluginEventBus bus;
  // Publishing with nobody listening works and still fills the cache.
  bus.emit(render("b", "z", RenderTarget::kTile, "old"));
  bus.emit(render("b", "z", RenderTarget::kTile, "new"));
  bus.emit(render("b", "y", RenderTarget::kHover, "h"));
  bus.emit(render("a", "z", RenderTarget::kFlyout, "f"));
  bus.emit(render("a", "z", RenderTarget::kPopup, "p"));  // popups are never cached
  // Entries compare by key and html only, so the expected ones can leave out the generation. They
  // are listed in key order, not in the order of emission.
  EXPECT_EQ(bus.snapshot(), (std::vector<PluginUiEntry>{{"a", "z", RenderTarget::kFlyout, "f"},
                                                        {"b", "y", RenderTarget::kHover, "h"},
                                                        {"b", "z", RenderTarget::kTile, "new"}}));

  // A failure keeps the last UI; a reload without tile z drops z's renders only.
  bus.emit(PluginStatusChanged{"b", PluginStatus::kFailed, "crashed"});
  // Tile y is still declared, so its hover render survives the reload; z is not, so its tile
  // render is erased. Plugin a is untouched.
  bus.emit(added("b", {"y"}));
  EXPECT_EQ(bus.snapshot(), (std::vector<PluginUiEntry>{{"a", "z", RenderTarget::kFlyout, "f"},
                                                        {"b", "y", RenderTarget::kHover, "h"}}));
  // A load that declares no tiles empties that plugin's part of the cache.
  bus.emit(added("a", {}));
  EXPECT_EQ(bus.snapshot(), (std::vector<PluginUiEntry>{{"b", "y", RenderTarget::kHover, "h"}}));
  bus.emit(PluginRemoved{"b"});
  EXPECT_TRUE(bus.snapshot().empty());
}

TEST(PluginEventBus, APullWritesTheStoredRendersInThePageFormWithWhatThePullerAdds) {
  PluginEventBus bus;
  bus.emit(render("p", "t", RenderTarget::kTile, "<b>\"1\"</b>"));
  bus.emit(render("p", "t", RenderTarget::kHover, "card"));
  // PullItem holds its key by reference, so the keys are named variables that outlive the pull
  // list.
  const PluginUiKey tile{"p", "t", RenderTarget::kTile}, hover{"p", "t", RenderTarget::kHover},
      gone{"p", "u", RenderTarget::kTile};
  // The missing key sits between two stored ones, which shows that skipping it leaves no stray
  // comma and does not disturb the lookup of the next item.
  std::vector<PullItem> pull{
      {hover, {.generation = 7}}, {gone, {}}, {tile, {.stamp = 5, .delivered = 6}}};
  // In the order asked for, a key no longer stored left out, the extras after the render.
  EXPECT_EQ(
      bus.ui_items_json(pull),
      R"([{"pluginId":"p","tileId":"t","target":"hover","html":"card","generation":7},)"
      R"({"pluginId":"p","tileId":"t","target":"tile","html":"<b>\"1\"</b>","stamp":5,"delivered":6}])");
  // A render anew is written anew, not from what the last pull encoded.
  bus.emit(render("p", "t", RenderTarget::kHover, "card 2"));
  // The first pull cached the encoded hover render, so this one would still show "card" if storing
  // did not clear it.
  EXPECT_EQ(bus.ui_items_json(std::span(pull).first(1)),
            R"([{"pluginId":"p","tileId":"t","target":"hover","html":"card 2","generation":7}])");
  // A popup has the same form, with its lifetime.
  EXPECT_EQ(page_item_json({"p", "t", RenderTarget::kPopup}, "hi", {.ttl_ms = 3000}),
            R"({"pluginId":"p","tileId":"t","target":"popup","html":"hi","ttlMs":3000})");
}

TEST(PluginEventBus, ARenderStoredBesideTheStreamKeepsItsGenerationWhileItsHtmlStays) {
  PluginEventBus bus;
  auto rx = bus.subscribe();
  // The receiver was taken before this call, so a broadcast from any of the store calls would be
  // waiting in it below.
  const auto first = bus.store(render("p", "t", RenderTarget::kTile, "a"));
  EXPECT_NE(first, 0u);
  EXPECT_EQ(bus.store(render("p", "t", RenderTarget::kTile, "a")), first);
  // A changed text takes the next number from the counter; the repeat before it used none up.
  EXPECT_GT(bus.store(render("p", "t", RenderTarget::kTile, "b")), first);
  EXPECT_EQ(bus.store(render("p", "t", RenderTarget::kPopup, "x")), 0u)
      << "popups are never stored";
  EXPECT_EQ(bus.html({"p", "t", RenderTarget::kTile}), "b");
  EXPECT_FALSE(rx.try_recv()) << "nothing was broadcast";
  // A broadcast render carries the generation the store gave it.
  bus.emit(render("p", "t", RenderTarget::kTile, "c"));
  auto next = rx.try_recv();
  ASSERT_TRUE(next && *next);
  // The popup was not stored, so the snapshot holds one entry and front is the tile just rendered.
  EXPECT_EQ(std::get<PluginRender>(***next).generation, bus.snapshot().front().generation);
}

TEST(PluginEventBus, TilesRenderedSinceATime) {
  PluginEventBus bus;
  // Read before the first emit from the same clock the bus uses; the inclusive bound lets the test
  // pass even when both fall in the same millisecond.
  auto before = base::wall_clock_ms();
  bus.emit(render("p", "t1", RenderTarget::kTile, "x"));
  bus.emit(render("p", "t2", RenderTarget::kFlyout, "x"));  // not a tile render
  bus.emit(render("q", "t3", RenderTarget::kTile, "x"));
  EXPECT_EQ(bus.tiles_rendered_since("p", before), std::vector<std::string>{"t1"});
  // A minute ahead of now is later than any stored time stamp, so nothing qualifies.
  EXPECT_TRUE(bus.tiles_rendered_since("p", base::wall_clock_ms() + 60000).empty());
}

// The bar's confirmations of its checks: only one of the stored render counts, and a plugin
// loaded again renders its unchanged tile as a new render, which the bar checks anew.
TEST(PluginEventBus, OnlyACheckOfTheStoredTileRenderCountsAndEachLoadRendersAnew) {
  base::Runtime rt;
  PluginEventBus bus;
  auto rx = bus.subscribe();
  const PluginUiKey tile{"p", "t", RenderTarget::kTile};
  // Reads the stored number of the tile under test, or 0 when it is absent.
  auto generation = [&] {
    for (const auto& e : bus.snapshot())
      if (e.plugin_id == "p" && e.tile_id == "t" && e.target == RenderTarget::kTile)
        return e.generation;
    return std::uint64_t{0};
  };
  using Ids = std::vector<std::string>;
  bus.emit(render("p", "t", RenderTarget::kTile, "a"));
  bus.emit(render("p", "u", RenderTarget::kTile, ""));     // mounts nothing: nothing to check
  bus.emit(render("p", "t", RenderTarget::kFlyout, "f"));  // not a tile
  EXPECT_EQ(bus.tiles_unchecked("p"), Ids{"t"});
  // The three renders above took the numbers 1, 2 and 3, so this is 1.
  const auto first = generation();
  // Number 2 belongs to tile u, so it does not match what is stored for t. The next call gives
  // number 1 for the flyout, whose own number is 3, and is ignored too.
  bus.note_checked(tile, first + 1);
  bus.note_checked({"p", "t", RenderTarget::kFlyout}, first);
  EXPECT_EQ(bus.tiles_unchecked("p"), Ids{"t"}) << "another number or target is no check of it";
  bus.note_checked(tile, first);
  EXPECT_EQ(bus.tiles_unchecked("p"), Ids{});
  // An unchanged render keeps generation 1, so the confirmation already given still holds.
  bus.emit(render("p", "t", RenderTarget::kTile, "a"));
  EXPECT_EQ(bus.tiles_unchecked("p"), Ids{}) << "the same markup is the same render";
  // This takes number 4 while the confirmed number is still 1, which makes the tile unchecked
  // again.
  bus.emit(render("p", "t", RenderTarget::kTile, "b"));
  EXPECT_EQ(bus.tiles_unchecked("p"), Ids{"t"});
  bus.note_checked(tile, first);  // a late check of the markup before
  EXPECT_EQ(bus.tiles_unchecked("p"), Ids{"t"});
  bus.note_checked(tile, generation());

  // Empties the queue so that the reads below see only what follows the reload.
  while (rx.try_recv()) {
  }
  // Both tiles stay declared, so their renders are kept but marked as from the earlier load. The
  // read after it takes the load event itself off the queue.
  bus.emit(added("p", {"t", "u"}));
  (void)rx.try_recv();
  // The same html as stored, yet it is sent and numbered anew, so the earlier confirmation no
  // longer covers it.
  bus.emit(render("p", "t", RenderTarget::kTile, "b"));
  auto again = rx.try_recv();
  ASSERT_TRUE(again && *again) << "the new load's first render goes out";
  EXPECT_GT(std::get<PluginRender>(***again).generation, first);
  EXPECT_EQ(bus.tiles_unchecked("p"), Ids{"t"});
  // The render before this one cleared the reload mark, so the ordinary unchanged rule applies
  // again.
  bus.emit(render("p", "t", RenderTarget::kTile, "b"));
  EXPECT_FALSE(rx.try_recv()) << "only the first one";
}

TEST(PluginEventBus, ChecksAreRequestedWhileARequestIsHeld) {
  PluginEventBus bus;
  EXPECT_FALSE(bus.checks_requested("p"));
  {
    auto one = bus.request_checks("p");
    // An optional lets the second request be released before the scope ends.
    std::optional<PluginEventBus::CheckRequest> two(bus.request_checks("p"));
    EXPECT_TRUE(bus.checks_requested("p"));
    EXPECT_FALSE(bus.checks_requested("q"));
    two.reset();
    EXPECT_TRUE(bus.checks_requested("p")) << "one is still held";
    // The source gives up its hold, so when both objects are destroyed the count drops once, from
    // 1 to 0, and the plugin's entry is gone after the scope.
    auto moved = std::move(one);
    EXPECT_TRUE(bus.checks_requested("p"));
  }
  EXPECT_FALSE(bus.checks_requested("p"));
}

TEST(PluginEventBus, SnapshotAndStreamNeitherLoseNorRepeatARender) {
  base::Runtime rt;
  PluginEventBus bus;
  bus.emit(render("p", "t", RenderTarget::kTile, "before"));
  // "before" was emitted earlier than the subscription, so it may appear only in the snapshot, and
  // "after" only on the receiver.
  auto [rx, snapshot] = bus.subscribe_with_snapshot();
  EXPECT_EQ(snapshot, (std::vector<PluginUiEntry>{{"p", "t", RenderTarget::kTile, "before"}}));
  bus.emit(render("p", "t", RenderTarget::kTile, "after"));
  auto first = rx.try_recv();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(std::get<PluginRender>(***first).html, "after");
  // An event left here would be a render delivered twice.
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(PluginEventBus, AnUnchangedRenderIsNotSentAgain) {
  base::Runtime rt;
  PluginEventBus bus;
  auto rx = bus.subscribe();
  struct Case {
    PluginRender render;
    bool sent;
  };
  // The cases run in order on one bus, so each expectation depends on what the rows above it
  // stored.
  const Case cases[] = {
      {render("p", "t", RenderTarget::kTile, "12:00"), true},
      {render("p", "t", RenderTarget::kTile, "12:00"), false},
      {render("p", "t", RenderTarget::kHover, "12:00"), true},  // another target is another key
      {render("p", "t", RenderTarget::kHover, "12:00"), false},
      {render("p", "u", RenderTarget::kFlyout, "12:00"), true},
      {render("p", "u", RenderTarget::kFlyout, "12:00"), false},
      {render("p", "t", RenderTarget::kTile, "12:01"), true},
      {render("p", "t", RenderTarget::kTile, "12:00"), true},  // back to an older text is a change
      {render("p", "t", RenderTarget::kPopup, "hi"), true},    // popups always go out
      {render("p", "t", RenderTarget::kPopup, "hi"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(render_target_name(c.render.target)) + " " + c.render.html);
    bus.emit(c.render);
    // One read per emit keeps the queue empty between cases, so a result belongs to the render
    // just emitted.
    auto got = rx.try_recv();
    EXPECT_EQ(got.has_value(), c.sent);
    if (got && *got) {
      EXPECT_EQ(std::get<PluginRender>(***got).html, c.render.html);
    }
  }
  // The cache still counts the dropped render as a render of its tile.
  auto later = base::wall_clock_ms();
  // The last tile render above was also "12:00", so this one is dropped from the stream but still
  // moves the time stamp to later or beyond.
  bus.emit(render("p", "t", RenderTarget::kTile, "12:00"));
  EXPECT_EQ(bus.tiles_rendered_since("p", later), std::vector<std::string>{"t"});
  // A render after a reload that dropped the tile is new again.
  bus.emit(added("p", {}));
  (void)rx.try_recv();
  // The reload declared no tiles, so the stored "12:00" was erased and there is nothing to compare
  // this render with.
  bus.emit(render("p", "t", RenderTarget::kTile, "12:00"));
  EXPECT_TRUE(rx.try_recv().has_value());
}

TEST(PluginEventBus, LaggingListenerLearnsWhatItMissedAndResynchronises) {
  base::Runtime rt;
  PluginEventBus bus;
  auto rx = bus.subscribe();
  // Each of the 70 renders has its own html, so none is dropped as unchanged. The stream holds 64,
  // which pushes out the first 6, numbers 0 to 5.
  for (int i = 0; i < 70; ++i)
    bus.emit(render("p", "t" + std::to_string(i % 3), RenderTarget::kTile, std::to_string(i)));
  auto got = testing::block_on(rt, [&]() -> asio::awaitable<std::pair<std::uint64_t, std::string>> {
    // The first receive reports the loss as an error instead of an event; the second goes on with
    // the oldest event still held.
    auto lag = co_await rx.recv();
    auto next = co_await rx.recv();
    co_return std::pair{lag ? 0 : lag.error().missed,
                        next ? std::get<PluginRender>(**next).html : ""};
  });
  EXPECT_EQ(got.first, 6u);
  EXPECT_EQ(got.second, "6");  // the oldest event still held
  // The cache is unaffected by the lag and holds the last render of each tile: 69 for t0, 67 for
  // t1 and 68 for t2.
  EXPECT_EQ(collect_plugin_ui_snapshot(bus),
            (std::vector<PluginUiEntry>{{"p", "t0", RenderTarget::kTile, "69"},
                                        {"p", "t1", RenderTarget::kTile, "67"},
                                        {"p", "t2", RenderTarget::kTile, "68"}}));
}

TEST(PluginEventBus, DrainAfterLagTakesWhatIsQueuedAndTheCacheOfTheSameMoment) {
  base::Runtime rt;
  PluginEventBus bus;
  auto rx = bus.subscribe();
  for (int i = 0; i < 70; ++i) bus.emit(render("p", "t", RenderTarget::kTile, std::to_string(i)));
  // A removal of a plugin with no renders leaves the cache alone but takes a place in the stream,
  // so 71 events were sent and 7 are lost.
  bus.emit(PluginRemoved{"q"});
  testing::CaptureLogs logs;
  auto drained = bus.drain_with_snapshot(rx);
  EXPECT_EQ(drained.skipped, 7u);
  // What remains is the 63 renders "7" to "69" and the removal, in the order they were sent.
  ASSERT_EQ(drained.events.size(), 64u);
  EXPECT_EQ(std::get<PluginRender>(*drained.events.front()).html, "7");
  EXPECT_TRUE(std::holds_alternative<PluginRemoved>(*drained.events.back()));
  EXPECT_EQ(drained.snapshot, (std::vector<PluginUiEntry>{{"p", "t", RenderTarget::kTile, "69"}}));
  // Draining used up the queue, so the listener does not meet again what the snapshot already
  // covers.
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_EQ(logs.with_message("plugin events were lost before UI resynchronization").size(), 1u);
}

}  // namespace
}  // namespace korvel::plugins
