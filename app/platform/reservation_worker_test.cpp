#include "app/platform/reservation_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tests/support/testing.hpp"

namespace korvel::platform {
namespace {

// Windows of other applications in memory. A window takes what it is asked for, except
// that it keeps at least its minimum height; failures are set per window.
struct FakeWindow {
  AppId app = 100;
  Frame frame;
  Adjustable adjustable = Adjustable::kYes;
  double min_height = 0;
  int set_error = 0;  // non-zero: set_frame fails with it
};

class FakeWindows : public ForeignWindows {
 public:
  bool is_trusted = true;
  bool buttons = false;
  int list_error = 0;
  std::map<ForeignWindow, FakeWindow> windows;
  std::vector<std::pair<ForeignWindow, Frame>> requests;  // every set_frame, in order

  bool trusted() override { return is_trusted; }
  std::vector<AppId> applications() override {
    std::vector<AppId> apps;
    for (const auto& [id, w] : windows)
      if (std::find(apps.begin(), apps.end(), w.app) == apps.end()) apps.push_back(w.app);
    return apps;
  }
  std::expected<void, int> observe_application(AppId) override { return {}; }
  void forget_application(AppId) override {}
  std::expected<std::vector<ForeignWindow>, int> windows_of(AppId app) override {
    if (list_error) return std::unexpected(list_error);
    std::vector<ForeignWindow> out;
    for (const auto& [id, w] : windows)
      if (w.app == app) out.push_back(id);
    return out;
  }
  std::expected<void, int> observe_window(ForeignWindow) override { return {}; }
  std::expected<Adjustable, int> is_adjustable(ForeignWindow id) override {
    auto it = windows.find(id);
    if (it == windows.end()) return std::unexpected(3);
    return it->second.adjustable;
  }
  std::expected<Frame, int> read_frame(ForeignWindow id) override {
    auto it = windows.find(id);
    if (it == windows.end()) return std::unexpected(3);
    return it->second.frame;
  }
  std::expected<void, int> set_frame(ForeignWindow id, const Frame&, const Frame& target) override {
    FakeWindow& w = windows.at(id);
    requests.emplace_back(id, target);
    if (w.set_error) return std::unexpected(w.set_error);
    w.frame = target;
    w.frame.h = std::max(target.h, w.min_height);
    return {};
  }
  bool buttons_pressed() override { return buttons; }
  void wait(std::chrono::milliseconds, std::atomic<bool>&) override {}
};

// A 1280 x 800 monitor at the origin, a second one to its right, and a bottom bar that
// leaves the top 760 pixels.
constexpr Frame kWorkerScreen{0, 0, 1280, 800};
const Strut kBottomBar{kWorkerScreen, {0, 0, 1280, 760}};
const Strut kTopBar{kWorkerScreen, {0, 40, 1280, 760}};

ReservationCommand apply(const Strut& s) { return {ReservationCommand::Kind::kApply, s}; }
const ReservationCommand kRelease{ReservationCommand::Kind::kRelease, {}};

// The worker with a clock the test moves: each step passes the rescan interval, so every
// cycle scans and adjusts as a change on the display would make it.
struct Harness {
  FakeWindows windows;
  std::chrono::steady_clock::time_point now{};
  ReservationWorker worker{windows, {}, [this] { return now; }};
  void cycle() {
    now += std::chrono::seconds(1);
    worker.cycle();
  }
};

TEST(ReservationWorker, FitsEachWindowIntoTheUsableAreaOnlyByMovingAndShortening) {
  struct Case {
    const char* name;
    FakeWindow window;
    Frame expected;
    std::size_t requests;
  };
  const Case cases[] = {
      {"taller than the usable area: top at its top, its height",
       {.frame = {100, 50, 600, 900}},
       {100, 0, 600, 760},
       1},
      {"over the band: moved up, height kept",
       {.frame = {10, 650, 400, 200}},
       {10, 560, 400, 200},
       1},
      {"already inside: untouched", {.frame = {10, 10, 400, 300}}, {10, 10, 400, 300}, 0},
      {"centred on the other monitor: untouched",
       {.frame = {1300, 700, 400, 200}},
       {1300, 700, 400, 200},
       0},
      {"minimized or full screen: untouched",
       {.frame = {10, 650, 400, 200}, .adjustable = Adjustable::kNo},
       {10, 650, 400, 200},
       0},
      {"no size: untouched", {.frame = {10, 700, 0, 200}}, {10, 700, 0, 200}, 0},
      {"refusing to shrink: asked once, then left alone",
       {.frame = {0, 0, 500, 900}, .min_height = 850},
       {0, 0, 500, 850},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.windows.windows[1] = c.window;
    ASSERT_EQ(h.worker.handle(apply(kBottomBar)), ReservationWorker::Flow::kContinue);
    h.cycle();
    h.cycle();  // a later pass asks nothing more of a window that is done or refused
    EXPECT_EQ(h.windows.windows[1].frame, c.expected);
    EXPECT_EQ(h.windows.requests.size(), c.requests);
  }
}

TEST(ReservationWorker, ReleaseRestoresOnlyWindowsStillAtKorvelsFrame) {
  Harness h;
  h.windows.windows[1] = {.frame = {0, 0, 500, 900}};
  h.windows.windows[2] = {.app = 200, .frame = {600, 650, 300, 200}};
  ASSERT_EQ(h.worker.handle(apply(kBottomBar)), ReservationWorker::Flow::kContinue);
  h.cycle();
  ASSERT_EQ(h.windows.windows[1].frame, (Frame{0, 0, 500, 760}));
  ASSERT_EQ(h.windows.windows[2].frame, (Frame{600, 560, 300, 200}));
  // The user drags the second window elsewhere: it stays there.
  h.windows.windows[2].frame = {700, 100, 300, 200};
  h.worker.handle(kRelease);
  EXPECT_EQ(h.windows.windows[1].frame, (Frame{0, 0, 500, 900}));
  EXPECT_EQ(h.windows.windows[2].frame, (Frame{700, 100, 300, 200}));
  EXPECT_FALSE(h.worker.active());
}

TEST(ReservationWorker, ANewStrutRestoresFirstAndTheSameStrutChangesNothing) {
  Harness h;
  h.windows.windows[1] = {.frame = {0, 0, 500, 900}};
  h.worker.handle(apply(kBottomBar));
  h.cycle();
  ASSERT_EQ(h.windows.windows[1].frame, (Frame{0, 0, 500, 760}));
  h.worker.handle(apply(kBottomBar));
  h.cycle();
  EXPECT_EQ(h.windows.requests.size(), 1u) << "the same strut asked again";
  // Bottom to top: the full height comes back before the window goes under the top bar.
  h.worker.handle(apply(kTopBar));
  EXPECT_EQ(h.windows.windows[1].frame, (Frame{0, 0, 500, 900}));
  h.cycle();
  EXPECT_EQ(h.windows.windows[1].frame, (Frame{0, 40, 500, 760}));
  // Released now, the window gets its own frame back, not the one of the first strut.
  h.worker.handle(kRelease);
  EXPECT_EQ(h.windows.windows[1].frame, (Frame{0, 0, 500, 900}));
}

TEST(ReservationWorker, AHeldButtonPostponesThePassUntilItsRelease) {
  Harness h;
  h.windows.windows[1] = {.frame = {10, 650, 400, 200}};
  h.worker.handle(apply(kBottomBar));
  h.windows.buttons = true;
  h.cycle();
  h.cycle();
  EXPECT_TRUE(h.windows.requests.empty());
  h.windows.buttons = false;
  h.cycle();
  EXPECT_EQ(h.windows.windows[1].frame, (Frame{10, 560, 400, 200}));
}

TEST(ReservationWorker, WaitsForTheWindowManagersSupportAndLogsEachChange) {
  testing::CaptureLogs logs;
  Harness h;
  h.windows.windows[1] = {.frame = {10, 650, 400, 200}};
  h.windows.is_trusted = false;
  h.worker.handle(apply(kBottomBar));
  h.cycle();
  h.cycle();
  EXPECT_TRUE(h.windows.requests.empty());
  h.windows.is_trusted = true;
  h.cycle();
  EXPECT_EQ(h.windows.windows[1].frame, (Frame{10, 560, 400, 200}));
  auto changes = logs.with_message("X11 screen reservation window manager support changed");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].field("granted"), "false");
  EXPECT_EQ(changes[1].field("granted"), "true");
}

TEST(ReservationWorker, ReportsAFailedOperationOncePerApplicationAndCode) {
  testing::CaptureLogs logs;
  Harness h;
  h.windows.windows[1] = {.frame = {10, 650, 400, 200}, .set_error = 8};
  h.windows.windows[2] = {.app = 200, .frame = {10, 650, 400, 200}, .set_error = 8};
  h.worker.handle(apply(kBottomBar));
  h.cycle();
  h.cycle();
  auto reports = logs.with_message(
      "X11 window reservation could not complete a window operation; check that a window "
      "manager is running");
  ASSERT_EQ(reports.size(), 2u) << "one per application";
  EXPECT_EQ(reports[0].target, "korvel::platform::x11::accessibility");
  EXPECT_EQ(reports[0].field("operation"), "resize window around the bar");
  EXPECT_EQ(reports[0].field("error"), "8");
}

TEST(ReservationWorker, AnUnusableStrutAdjustsNothing) {
  Harness h;
  h.windows.windows[1] = {.frame = {10, 650, 400, 200}};
  h.worker.handle(apply({kWorkerScreen, {0, 0, 1280, 0}}));
  h.cycle();
  EXPECT_TRUE(h.windows.requests.empty());
}

TEST(ReservationWorker, TheThreadTakesCommandsInOrderAndRestoresOnShutdown) {
  FakeWindows windows;
  windows.windows[1] = {.frame = {0, 0, 500, 900}};
  auto [tx, rx] = ReservationChannel::make();
  std::thread thread([&windows, rx = std::move(rx)]() mutable {
    run_reservation_worker(std::move(rx), windows, {.slice = std::chrono::milliseconds(0)});
  });
  ASSERT_TRUE(tx.send(apply(kTopBar)));
  ASSERT_TRUE(tx.send(apply(kBottomBar)));
  ASSERT_TRUE(tx.send({ReservationCommand::Kind::kShutdown, {}}));
  thread.join();
  EXPECT_FALSE(tx.send(kRelease)) << "the worker has gone";
  // Fitted under the top bar, given back, fitted above the bottom bar, given back at the end.
  const std::vector<std::pair<ForeignWindow, Frame>> expected = {
      {1, {0, 40, 500, 760}}, {1, {0, 0, 500, 900}}, {1, {0, 0, 500, 760}}, {1, {0, 0, 500, 900}}};
  EXPECT_EQ(windows.requests, expected);
}

TEST(ReservationWorker, EndsWhenEverySenderIsGone) {
  FakeWindows windows;
  auto [tx, rx] = ReservationChannel::make();
  std::thread thread(
      [&windows, rx = std::move(rx)]() mutable { run_reservation_worker(std::move(rx), windows); });
  { auto gone = std::move(tx); }
  thread.join();  // a worker that missed the end of its senders hangs here
  EXPECT_TRUE(windows.requests.empty());
}

// A receiver that waits on its windows learns of every command by one wake-up each, also of
// those sent before it asked, so none stays queued behind a wait without a time limit.
TEST(ReservationWorker, EveryCommandAndTheEndOfTheSendersWakeTheReceiver) {
  auto [tx, rx] = ReservationChannel::make();
  ASSERT_TRUE(tx.send({ReservationCommand::Kind::kApply, {}}));
  ASSERT_TRUE(tx.send({ReservationCommand::Kind::kRelease, {}}));
  auto wakes = std::make_shared<std::atomic<int>>(0);
  rx.set_wake([wakes] { ++*wakes; });
  EXPECT_EQ(wakes->load(), 2);
  ASSERT_TRUE(tx.send({ReservationCommand::Kind::kShutdown, {}}));
  EXPECT_EQ(wakes->load(), 3);
  { auto gone = std::move(tx); }
  EXPECT_EQ(wakes->load(), 4);
}

}  // namespace
}  // namespace korvel::platform
