/*
 * Tests the capture port from request to result with a scripted page in place of real windows, and
 * the reader of the page's JSON replies. A port test scripts the answers, queues a request and
 * runs the port until its queue closes. The port emits an event, FakePage records it and passes it
 * to `answer`, and the reply goes back through deliver_bar_reply. Page and port share one
 * CaptureState, which holds the requests still waiting for a reply. Replies arrive while emit_to
 * is still running, so the port must register a request before it emits the event.
 */
#include "app/desktop/capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::app {
namespace {

using capture::CaptureError;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The payload is kept parsed, so dumping it gives one fixed text: this JSON type sorts object
// keys, whatever order the port wrote them in.
struct Emitted {
  std::string window, event;
  Json payload;
};

// Windows and pages the test scripts: `answer` decides how a page replies to each event.
class FakePage final : public CapturePage {
 public:
  explicit FakePage(CaptureState& state) : state_(state) {}

  std::set<std::string> windows{"bar", "overlay", "settings", "notifications"};
  // Labels listed here report kNotYet for as long as they stay in the set; other windows are ready
  // at once.
  std::set<std::string> not_ready;
  // Called for bar-capture and bar-ui-command; may answer through deliver_bar_reply.
  std::function<void(const Emitted&)> answer;
  // When set, restore_settings_visibility fails with this text, but the call is still counted in
  // `restored`.
  std::optional<std::string> restore_error;
  int restored = 0;

  // Returns a copy made under the lock, so a test can walk the list without holding it.
  std::vector<Emitted> emitted() {
    std::lock_guard lock(m_);
    return emitted_;
  }

  boost::asio::awaitable<bool> window_exists(std::string label) override {
    co_return windows.contains(label);
  }
  std::expected<void, DesktopError> emit_to(const std::string& label, const std::string& event,
                                            const std::string& payload) override {
    Emitted e{label, event, Json::parse(payload)};
    {
      std::lock_guard lock(m_);
      emitted_.push_back(e);
    }
    // A release carries a bare id and expects no reply, so the script never sees it. The script
    // runs after the lock is dropped, because a call to emitted() from inside it would lock the
    // same non-recursive mutex again.
    if (event != "bar-capture-release" && answer) answer(e);
    return {};
  }
  std::expected<PageReady, DesktopError> surface_ready(const std::string& label) override {
    return not_ready.contains(label) ? PageReady::kNotYet : PageReady::kReady;
  }
  boost::asio::awaitable<double> scale_factor(std::string) override { co_return 2.0; }
  boost::asio::awaitable<std::expected<CapturedImage, CaptureError>> capture_window(
      std::string, capture::Rect rect, double factor, std::uint8_t scale) override {
    // Matches the fixed value of scale_factor, which proves that the port reads the window's
    // factor and passes it on.
    EXPECT_EQ(factor, 2.0);
    // The size follows from the arguments, so a test can tell which rectangle and scale arrived:
    // 30 by 40 at scale 1 gives 30 by 40. The four bytes only stand for an image.
    co_return CapturedImage{{0x89, 'P', 'N', 'G'},
                            static_cast<std::uint32_t>(rect.w * scale),
                            static_cast<std::uint32_t>(rect.h * scale)};
  }
  std::expected<void, DesktopError> restore_settings_visibility() override {
    ++restored;
    if (restore_error) return std::unexpected(DesktopError::failed(*restore_error));
    return {};
  }

  // Answers under the id the event carried, so a script leaves `r.id` alone. `from` lets a test
  // answer in the name of another window; when empty, the window that was asked answers.
  void reply(const Emitted& to, BarReply r, std::string from = {}) {
    r.id = to.payload.is_object() ? to.payload["id"].get<std::uint64_t>() : 0;
    deliver_bar_reply(state_, from.empty() ? to.window : from, std::move(r));
  }

 private:
  CaptureState& state_;
  std::mutex m_;
  std::vector<Emitted> emitted_;
};

class CaptureTest : public ::testing::Test {
 protected:
  // Puts one request through a fresh queue and a fresh port. `state_` and `page_` live as long as
  // the test, so request ids and recorded events carry on from one call to the next.
  capture::CaptureResult run(capture::CaptureKind kind) {
    auto [tx, rx] = base::make_queue<CaptureRequest>(kCaptureQueueCapacity);
    auto [reply_tx, reply_rx] = base::make_oneshot<capture::CaptureResult>();
    EXPECT_TRUE(tx.try_send(CaptureRequest{std::move(kind), std::move(reply_tx)}));
    { auto done = std::move(tx); }
    // The only sender is gone by now, so the port serves the one queued request, finds the queue
    // closed and returns. With the sender still alive, block_on would go on waiting.
    testing::block_on(rt_,
                      [&] { return run_capture_port(page_, state_, std::move(rx), timings_); });
    // The port has already ended here, so the reply should be there at once; the limit keeps a
    // lost reply from hanging the test.
    auto got = reply_rx.wait_blocking(1s);
    EXPECT_TRUE(got);
    return got ? std::move(*got) : std::unexpected(CaptureError::not_running());
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : page_.emitted())
      out.push_back(e.window + " " + e.event + " " + e.payload.dump());
    return out;
  }

  base::Runtime rt_;
  // Declared before `page_`, which keeps a reference to it.
  CaptureState state_;
  FakePage page_{state_};
  // A short reply limit: the tests that wait it out check the outcome, not the time.
  CaptureTimings timings_{.clock = base::real_clock(),
                          .reply_limit = std::chrono::milliseconds(50),
                          .attempt_pause = std::chrono::milliseconds(1),
                          .attempts = 30};
};

TEST_F(CaptureTest, UiCommandsGoToTheBarAndReturnItsTargets) {
  // Three kinds of reply and one silence: `ghost` is refused with the known targets, open_settings
  // fails, close_overlay gets no answer and runs into the 50 ms limit, and anything else succeeds.
  page_.answer = [&](const Emitted& e) {
    if (e.payload["action"] == "open_flyout" && e.payload["tileId"] == "ghost")
      page_.reply(e, {.error = "unknown-target", .targets = {"bar", "weather"}});
    else if (e.payload["action"] == "open_settings")
      page_.reply(e, {.error = "ui-action-failed"});
    else if (e.payload["action"] != "close_overlay")
      page_.reply(e, {.targets = {"bar", "flyout"}});
  };
  // `targets` set means success with that list; otherwise `error` is the exact text expected.
  struct Case {
    capture::UiCommand command;
    std::optional<std::vector<std::string>> targets;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{capture::UiAction::kOpenFlyout, "weather", std::nullopt},
       std::vector<std::string>{"bar", "flyout"},
       ""},
      {{capture::UiAction::kOpenFlyout, "ghost", std::nullopt},
       std::nullopt,
       "unknown target `ghost` \u2014 available: bar, weather"},
      {{capture::UiAction::kOpenSettings, std::nullopt, "plugins"},
       std::nullopt,
       "the bar could not complete the request: ui-action-failed"},
      {{capture::UiAction::kCloseOverlay, std::nullopt, std::nullopt},
       std::nullopt,
       "the bar did not answer within 0.05s"},
  };
  for (const auto& c : cases) {
    auto r = run(c.command);
    if (c.targets) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(std::get<capture::Targets>(*r).targets, *c.targets);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  // The ids run from 0 to 3 over the four separate runs, since the counter lives in the shared
  // state. Unset options are sent as null instead of being left out, and a UI command is followed
  // by no release event.
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          R"(bar bar-ui-command {"action":"open_flyout","group":null,"id":0,"tileId":"weather"})",
          R"(bar bar-ui-command {"action":"open_flyout","group":null,"id":1,"tileId":"ghost"})",
          R"(bar bar-ui-command {"action":"open_settings","group":"plugins","id":2,"tileId":null})",
          R"(bar bar-ui-command {"action":"close_overlay","group":null,"id":3,"tileId":null})",
      }));
  // The late answer to the one that timed out finds nothing.
  deliver_bar_reply(state_, "bar", BarReply{.id = 3});
  // Empty after the timeout as well, so a request that gave up leaves no entry behind.
  EXPECT_TRUE(state_.pending.lock_ignoring_poison()->empty());

  // With the window gone the port must fail before it emits, so the count below stays at 4.
  page_.windows.clear();
  auto r = run(capture::UiCommand{capture::UiAction::kCloseFlyout});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the bar is not running or its window is gone");
  EXPECT_EQ(page_.emitted().size(), 4u);
}

TEST_F(CaptureTest, AScreenshotRetriesUntilTheTargetAppears) {
  int asked = 0;
  page_.answer = [&](const Emitted& e) {
    // The first three requests are refused as unknown and the fourth is answered, so the port must
    // treat an unknown target as not there yet.
    if (++asked <= 3)
      page_.reply(e, {.error = "unknown-target", .targets = {"bar"}});
    else
      page_.reply(e, {.rect = capture::Rect{10, 2, 120.5f, 28},
                      .expanded = true,
                      .targets = {"bar", "weather"}});
  };
  auto r = run(capture::Capture{"weather", 2});
  ASSERT_TRUE(r) << r.error().text();
  const auto& shot = std::get<capture::Shot>(*r);
  // 120.5 times 2 is 241 and 28 times 2 is 56, while the rectangle in the result stays in CSS
  // pixels, 120.5 wide.
  EXPECT_EQ(shot.width, 241u);
  EXPECT_EQ(shot.height, 56u);
  EXPECT_EQ(shot.rect.w, 120.5f);
  EXPECT_TRUE(shot.expanded);
  EXPECT_FALSE(shot.clipped);
  EXPECT_EQ(shot.targets, (std::vector<std::string>{"bar", "weather"}));
  std::vector<std::string> expected;
  // Each attempt takes a new id and is released under that same id before the next one starts,
  // also when the page refused it.
  for (int id = 0; id < 4; ++id) {
    expected.push_back("bar bar-capture {\"id\":" + std::to_string(id) +
                       ",\"target\":\"weather\"}");
    expected.push_back("bar bar-capture-release " + std::to_string(id));
  }
  EXPECT_EQ(events(), expected);
  EXPECT_TRUE(state_.pending.lock_ignoring_poison()->empty());
}

TEST_F(CaptureTest, ScreenshotFailures) {
  using Answer = std::function<void(FakePage&, const Emitted&)>;
  // `not_ready` keeps windows from becoming ready, and a null `answer` leaves the page silent.
  struct Case {
    const char* why;
    std::string target;
    Answer answer;
    std::set<std::string> not_ready;
    std::string error;
    std::size_t events;  // emitted, releases included
  };
  // Only an unknown target is retried after a reply: 30 attempts of one request and one release
  // make 60 events. An empty reply, a page error or silence ends the capture after a single pair.
  // A window that never gets ready is sent nothing, and its message gives 30 pauses of 1 ms as
  // 0.03s.
  const std::vector<Case> cases = {
      {"never there",
       "ghost",
       [](FakePage& p, const Emitted& e) {
         p.reply(e, {.error = "unknown-target", .targets = {"bar", "x"}});
       },
       {},
       "unknown target `ghost` \u2014 available: bar, x",
       60},
      {"measured nothing",
       "bar",
       [](FakePage& p, const Emitted& e) { p.reply(e, {}); },
       {},
       "the bar could not complete the request: the shell measured no rectangle",
       2},
      {"page error",
       "popup",
       [](FakePage& p, const Emitted& e) { p.reply(e, {.error = "capture-failed"}); },
       {},
       "the bar could not complete the request: capture-failed",
       2},
      {"never ready", "flyout", nullptr, {"overlay"}, "the bar did not answer within 0.03s", 0},
      {"silent page", "bar", nullptr, {}, "the bar did not answer within 0.05s", 2},
  };
  for (const auto& c : cases) {
    // Each case gets its own state and page, so event counts start from zero and no pending entry
    // can come from an earlier case.
    CaptureState state;
    FakePage page(state);
    page.not_ready = c.not_ready;
    if (c.answer) page.answer = [&page, answer = c.answer](const Emitted& e) { answer(page, e); };
    auto [tx, rx] = base::make_queue<CaptureRequest>(kCaptureQueueCapacity);
    auto [reply_tx, reply_rx] = base::make_oneshot<capture::CaptureResult>();
    ASSERT_TRUE(tx.try_send(CaptureRequest{capture::Capture{c.target, 1}, std::move(reply_tx)}));
    { auto done = std::move(tx); }
    testing::block_on(rt_, [&] { return run_capture_port(page, state, std::move(rx), timings_); });
    auto got = reply_rx.wait_blocking(1s);
    ASSERT_TRUE(got) << c.why;
    ASSERT_FALSE(*got) << c.why;
    EXPECT_EQ(got->error().text(), c.error) << c.why;
    EXPECT_EQ(page.emitted().size(), c.events) << c.why;
    EXPECT_TRUE(state.pending.lock_ignoring_poison()->empty()) << c.why;
  }
}

TEST_F(CaptureTest, OnlyTheAskedWindowMayAnswer) {
  page_.answer = [&](const Emitted& e) {
    if (e.window == "bar") {  // the bar's own targets, asked after the overlay's shot
      page_.reply(e, {.error = "unknown-target", .targets = {"bar"}});
      return;
    }
    // The bar answers a request that went to the overlay, then the overlay itself does.
    page_.reply(e, {.rect = capture::Rect{0, 0, 1, 1}}, "bar");
    // Still pending after the bar's reply. This also shows that the request was registered before
    // its event went out.
    EXPECT_FALSE(state_.pending.lock_ignoring_poison()->empty());
    page_.reply(e, {.rect = capture::Rect{0, 0, 30, 40}});
  };
  auto r = run(capture::Capture{"flyout", 1});
  ASSERT_TRUE(r) << r.error().text();
  // 30 is the width the overlay sent; a width of 1 would mean that the bar's reply had been taken.
  EXPECT_EQ(std::get<capture::Shot>(*r).width, 30u);
}

// The overlay's page knows only its flyout; the bar and its tiles can still be shot.
TEST_F(CaptureTest, AShotOfAnotherWindowListsTheBarsTargetsToo) {
  page_.answer = [&](const Emitted& e) {
    if (e.window == "overlay")
      page_.reply(e, {.rect = capture::Rect{0, 0, 30, 40}, .targets = {"flyout"}});
    else
      page_.reply(e, {.error = "unknown-target", .targets = {"bar", "plugin:cpu:main"}});
  };
  auto r = run(capture::Capture{"flyout", 1});
  ASSERT_TRUE(r) << r.error().text();
  // The captured window's own targets come first, then the bar's. The bar lists them in an
  // unknown-target error, which must not fail a shot that already succeeded.
  EXPECT_EQ(std::get<capture::Shot>(*r).targets,
            (std::vector<std::string>{"flyout", "bar", "plugin:cpu:main"}));
  EXPECT_TRUE(state_.pending.lock_ignoring_poison()->empty());
}

TEST_F(CaptureTest, SettingsVisibilityIsRestoredAfterItsCapture) {
  page_.answer = [&](const Emitted& e) { page_.reply(e, {.rect = capture::Rect{0, 0, 5, 5}}); };
  // A failed restore is only logged as an error; the finished shot is still returned.
  page_.restore_error = "surface lifecycle lock poisoned";
  testing::CaptureLogs logs;
  auto r = run(capture::Capture{"settings", 1});
  ASSERT_TRUE(r);
  EXPECT_EQ(page_.restored, 1);
  auto events = logs.with_message("failed to restore settings visibility after capture");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kError);
  EXPECT_EQ(events[0].target, "korvel::capture");
  EXPECT_EQ(events[0].field("error"), "surface lifecycle lock poisoned");
  EXPECT_EQ(page_.emitted()[0].window, "settings");
  // Logged once, when the port ends because run() dropped the sender.
  EXPECT_EQ(logs.with_message("bar capture port closed").size(), 1u);
}

TEST(BarReply, ReadsTheArgument) {
  // A negative x is accepted, a null error reads as no error, and the unknown field `extra` is
  // ignored.
  auto full = read_bar_reply(Json::parse(
      R"({"id":7,"rect":{"x":-1,"y":2,"w":3,"h":4},"expanded":true,"error":null,"clipped":true,"targets":["bar"],"extra":1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->id, 7u);
  EXPECT_EQ(full->rect->x, -1.0f);
  EXPECT_EQ(full->rect->h, 4.0f);
  EXPECT_TRUE(full->expanded && full->clipped);
  EXPECT_FALSE(full->error);
  // Only `id` is required, and 0 is a valid one: it is the first id the port hands out.
  auto bare = read_bar_reply(Json::parse(R"({"id":0})"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->targets.empty());
  // A field of the wrong type or shape makes the whole reply invalid rather than being dropped or
  // converted. That covers a missing, negative or fractional id, an incomplete rectangle, a
  // fractional y and a negative width.
  for (const char* bad :
       {R"({})", R"({"id":-1})", R"({"id":1.5})", R"({"id":1,"rect":[1,2]})",
        R"({"id":1,"rect":{"x":1}})", R"({"id":1,"expanded":"yes"})", R"({"id":1,"targets":[1]})",
        R"({"id":1,"rect":{"x":0,"y":2.5,"w":3,"h":4}})",
        R"({"id":1,"rect":{"x":0,"y":0,"w":-3,"h":4}})"}) {
    EXPECT_FALSE(read_bar_reply(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace korvel::app
