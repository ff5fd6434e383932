// The overlay's items and the bar's placement as the surface manager keeps them: which item
// a newer one displaces, which generation a late answer must carry, and when a bar move
// counts as done.
#include "app/surfaces/surface_manager.hpp"

#include <gtest/gtest.h>

namespace korvel::surfaces {
namespace {

using config::BarPosition;

// Each test runs on its own manager, with no shell or window behind it. The two rectangles differ
// only in x, 10 against 60, and stand for two different elements under the pointer.
struct Overlay : ::testing::Test {
  SurfaceManager m{"Settings", std::nullopt};
  const ScreenRect tile{10, 0, 40, 30};
  const ScreenRect other{60, 0, 40, 30};
  const FlyoutLayout placed{.rect = {0, 40, 200, 100}};

  // Returns a copy, and the guard from lock() is gone when the statement ends, so a test can call
  // the manager again straight away.
  SurfaceState state() { return **m.lock(); }
};

TEST_F(Overlay, EachOpeningTakesTheNextGenerationAndDisplacesTheTooltip) {
  auto tip = m.open_tooltip("hint", tile);
  // Two layers: the outer value says that the call worked, the inner one that a tooltip was
  // opened. The refusal at the end of this test has the first without the second.
  ASSERT_TRUE(tip && *tip);
  EXPECT_TRUE((*tip)->fresh);
  ASSERT_EQ(m.place_tooltip((*tip)->generation, {}), LayoutTaken::kTaken);

  // The same element keeps its generation and place; another element starts over.
  auto again = m.open_tooltip("hint, longer", tile);
  EXPECT_EQ((*again)->generation, (*tip)->generation);
  EXPECT_FALSE((*again)->fresh);
  EXPECT_TRUE(state().tooltip_layout);
  // The text is back to the first "hint" but the rectangle is new, so the rectangle decides that
  // this is another element. The layout placed for the old one goes with it.
  auto moved = m.open_tooltip("hint", other);
  EXPECT_GT((*moved)->generation, (*tip)->generation);
  EXPECT_FALSE(state().tooltip_layout);

  auto flyout = m.open_flyout("plugin:p:t", FlyoutMode::kPeek, tile);
  ASSERT_TRUE(flyout);
  EXPECT_TRUE(flyout->tooltip_dropped);
  // Tooltips and flyouts draw their generations from one rising counter, so they can be compared
  // across kinds.
  EXPECT_GT(flyout->generation, (*moved)->generation);
  EXPECT_FALSE(state().tooltip);

  // No tooltip over an open flyout.
  auto refused = m.open_tooltip("hint", tile);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
}

TEST_F(Overlay, ClosesOnlyTheItemOfTheGivenGeneration) {
  auto flyout = m.open_flyout("plugin:p:t", FlyoutMode::kPeek, tile);
  // A generation that does not match is no error: the call succeeds with an empty result and the
  // flyout stays open.
  auto stale = m.close_flyout(flyout->generation + 1);
  EXPECT_FALSE(*stale);
  EXPECT_TRUE(state().flyout);
  auto closed = m.close_flyout(flyout->generation);
  ASSERT_TRUE(*closed);
  EXPECT_EQ((*closed)->tile_id, "plugin:p:t");
  // Its generation is spent: a layout measured for it now comes too late.
  EXPECT_GT(state().overlay_generation, flyout->generation);
  EXPECT_EQ(m.place_flyout(flyout->generation, placed), LayoutTaken::kStale);

  auto menu = m.open_menu("[]", {5, 5}, false);
  EXPECT_FALSE(*m.close_menu(menu->menu.generation + 1));
  EXPECT_TRUE(*m.close_menu(std::nullopt));  // without a generation: whatever is open
  EXPECT_FALSE(state().context_menu);
}

TEST_F(Overlay, PinningKeepsThePlacedContentUnlessAskedToReplaceIt) {
  // Content survives pinning only if a layout was placed and no replacement was asked for. Without
  // a placed layout there is nothing to keep, as the third row shows.
  struct Case {
    bool placed_first, replace, preserved;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    // The rounds share one manager, so each opens the tile over the flyout that the round before
    // left pinned, and must get one that can be pinned again.
    auto flyout = m.open_flyout("plugin:p:t", FlyoutMode::kPeek, tile);
    if (c.placed_first) {
      ASSERT_EQ(m.place_flyout(flyout->generation, placed), LayoutTaken::kTaken);
    }
    auto pinned = m.pin_flyout(flyout->generation, c.replace);
    ASSERT_TRUE(pinned && *pinned);
    EXPECT_EQ((*pinned)->mode, FlyoutMode::kPinned);
    EXPECT_EQ((*pinned)->preserve_content, c.preserved);
    EXPECT_EQ(state().flyout_layout.has_value(), c.preserved);
    EXPECT_FALSE(*m.pin_flyout(flyout->generation, c.replace)) << "pinned twice";
  }
}

TEST_F(Overlay, AMenuTakesTheFlyoutAlongUnlessItKeepsIt) {
  auto flyout = m.open_flyout("plugin:p:t", FlyoutMode::kPinned, tile);
  // The last argument keeps the flyout open under the menu; closing the menu then reports that a
  // flyout is still there.
  auto kept = m.open_menu("[1]", {5, 5}, true);
  EXPECT_FALSE(kept->flyout_dropped);
  EXPECT_TRUE((*m.close_menu(kept->menu.generation))->flyout_open);

  auto taken = m.open_menu("[2]", {5, 5}, false);
  ASSERT_TRUE(taken->flyout_dropped);
  // The flyout still carries the generation of its opening: neither the first menu nor its closing
  // renewed it.
  EXPECT_EQ(taken->flyout_dropped->generation, flyout->generation);
  EXPECT_EQ(state().context_menu->items_json, "[2]");
  EXPECT_FALSE((*m.close_menu(taken->menu.generation))->flyout_open);
}

TEST_F(Overlay, AFocusLossDismissesOnlyWhatTheFocusWasGainedFor) {
  using Outcome = FocusLossDismissal::Outcome;

  auto peek = m.open_flyout("plugin:p:t", FlyoutMode::kPeek, tile);
  EXPECT_EQ(m.dismiss_after_focus_loss()->outcome, Outcome::kNotHeld);

  ASSERT_TRUE(m.pin_flyout(peek->generation, true));
  // Focus is gained and not lost again, so the dismissal finds it held and leaves everything open.
  ASSERT_TRUE(m.note_overlay_focus(true));
  EXPECT_EQ(m.dismiss_after_focus_loss()->outcome, Outcome::kRefocused);

  ASSERT_TRUE(m.note_overlay_focus(false));
  auto menu = m.open_menu("[]", {5, 5}, true);  // opened after the focus was gained
  auto stale = m.dismiss_after_focus_loss();
  EXPECT_EQ(stale->outcome, Outcome::kStale);
  EXPECT_EQ(stale->newest, menu->menu.generation);

  // Gaining the focus once more covers the menu too, so the next loss closes both items.
  ASSERT_TRUE(m.note_overlay_focus(true));
  ASSERT_TRUE(m.note_overlay_focus(false));
  auto gone = m.dismiss_after_focus_loss();
  EXPECT_EQ(gone->outcome, Outcome::kDismissed);
  EXPECT_TRUE(gone->menu_closed);
  ASSERT_TRUE(gone->flyout_closed);
  EXPECT_FALSE(state().flyout || state().context_menu);
  EXPECT_GT(state().overlay_generation, menu->menu.generation);
}

TEST(BarPlacement, ANewFrameStartsHiddenOnlyForAnAutoHidingBar) {
  SurfaceManager m{"Settings", std::nullopt};
  const Rect display{0, 0, 1920, 1080}, frame{0, 1040, 1920, 40};
  const BandRect band{0, 0, 1920, 40};
  (*m.lock())->bar.revealed = false;

  // The last argument tells whether the bar hides itself. With false the offset is 0 although
  // revealed was cleared above.
  auto first = m.place_bar(BarPosition::kBottom, band, frame, 1.0, display, false);
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(first->offset, 0u);
  EXPECT_FALSE(m.place_bar(BarPosition::kBottom, band, frame, 1.0, display, true)->changed);

  // The rectangles are the same and only the scale goes from 1.0 to 2.0. That counts as a new
  // frame, so the auto-hiding bar now starts with an offset.
  auto scaled = m.place_bar(BarPosition::kBottom, band, frame, 2.0, display, true);
  EXPECT_TRUE(scaled->changed);
  EXPECT_GT(scaled->offset, 0u);
  EXPECT_EQ((*m.lock())->bar.reported_edge, BarPosition::kBottom);
}

TEST(BarPlacement, OnlyTheNewestMoveToThePendingEdgeFinishes) {
  SurfaceManager m{"Settings", std::nullopt};
  EXPECT_FALSE(*m.begin_bar_relocation(BarPosition::kTop));  // no move pending

  ASSERT_TRUE(m.restore_bar_relocation(BarPosition::kTop));
  EXPECT_FALSE(*m.begin_bar_relocation(BarPosition::kBottom));
  auto older = m.begin_bar_relocation(BarPosition::kTop);
  auto newer = m.begin_bar_relocation(BarPosition::kTop);
  ASSERT_TRUE(*older && *newer);
  // The older ticket is turned down without clearing the pending edge, so the newer one can still
  // finish the move.
  EXPECT_EQ(*m.finish_bar_relocation(BarPosition::kTop, **older), RelocationFinished::kSuperseded);
  EXPECT_EQ(*m.finish_bar_relocation(BarPosition::kTop, **newer), RelocationFinished::kFinished);
  EXPECT_FALSE((*m.lock())->bar.pending_edge);
}

}  // namespace
}  // namespace korvel::surfaces
