#include "app/surfaces/resize_pace.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace korvel::surfaces {
namespace {

BarGeometryReport report_of_width(std::uint32_t width) {
  return {.position = "bottom", .rect = {0, 0, width, 40}, .surface = {width, 48}};
}

std::uint32_t width_of(const std::optional<BarGeometryReport>& r) {
  return r ? r->surface.width : 0;
}

// A burst goes through at once; what comes faster than the pace waits, and of the reports
// that waited only the latest is applied, one per interval.
TEST(ResizePace, ABurstGoesThroughThenOnlyTheLatestHeldReportIsAppliedPerInterval) {
  auto clock = std::make_shared<base::ManualClock>();
  ResizePace pace(clock);
  for (std::uint32_t w : {100, 101, 102}) {
    auto a = pace.admit(report_of_width(w));
    EXPECT_EQ(width_of(a.now), w) << "a report of the burst is applied at once";
  }
  auto held = pace.admit(report_of_width(103));
  EXPECT_FALSE(held.now);
  EXPECT_TRUE(held.start_waiter) << "the first held report starts the waiter";
  auto replaced = pace.admit(report_of_width(104));
  EXPECT_FALSE(replaced.now);
  EXPECT_FALSE(replaced.start_waiter) << "one waiter at a time";
  EXPECT_EQ(pace.until_credit(), ResizePace::kInterval);

  clock->advance(ResizePace::kInterval / 2);
  EXPECT_EQ(pace.until_credit(), ResizePace::kInterval / 2);
  clock->advance(ResizePace::kInterval / 2);
  EXPECT_EQ(pace.until_credit(), base::Clock::duration::zero());
  EXPECT_EQ(width_of(pace.take_waiting()), 104u) << "the latest held report wins";
  EXPECT_EQ(pace.until_credit(), ResizePace::kInterval) << "taking it spent the credit";

  // While the waiter runs, a new report waits behind it even when credit came meanwhile.
  clock->advance(ResizePace::kInterval);
  EXPECT_FALSE(pace.admit(report_of_width(105)).now);
  EXPECT_EQ(width_of(pace.take_waiting()), 105u);
  EXPECT_FALSE(pace.take_waiting()) << "nothing held: the waiter ends";

  // Credit refills up to the burst and no further.
  clock->advance(ResizePace::kInterval * 10);
  for (std::uint32_t w : {106, 107, 108}) EXPECT_TRUE(pace.admit(report_of_width(w)).now);
  EXPECT_TRUE(pace.admit(report_of_width(109)).start_waiter) << "the last waiter had ended";
}

// A waiter whose task was cancelled leaves no pace stuck: the next held report starts one,
// and the report the gone waiter held is applied by it.
TEST(ResizePace, AReportHeldWhenTheWaiterWasCancelledStartsANewWaiter) {
  auto clock = std::make_shared<base::ManualClock>();
  ResizePace pace(clock);
  for (std::uint32_t w : {100, 101, 102}) ASSERT_TRUE(pace.admit(report_of_width(w)).now);
  ASSERT_TRUE(pace.admit(report_of_width(103)).start_waiter);
  pace.waiter_gone();
  auto next = pace.admit(report_of_width(104));
  EXPECT_FALSE(next.now) << "no credit yet";
  EXPECT_TRUE(next.start_waiter);
  clock->advance(ResizePace::kInterval);
  EXPECT_EQ(width_of(pace.take_waiting()), 104u);
}

}  // namespace
}  // namespace korvel::surfaces
