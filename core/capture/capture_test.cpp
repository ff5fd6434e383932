/*
 * Tests the capture channel from both ends: the wording and codes of its errors, the ways a
 * request can end, and the names and schema of the UI actions. The request test plays the
 * application's capture task itself: it takes a request off the queue and answers it, destroys it,
 * or holds it until a manual clock has passed the limit. Those steps share one queue and one
 * clock, so their order matters: the receiver is destroyed last, because no request can be taken
 * after that.
 */
#include "core/capture/capture.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/json/schema.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::capture {
namespace {

using namespace std::chrono_literals;

TEST(CaptureError, TextsAndCodes) {
  struct Case {
    CaptureError error;
    const char* text;
    int code;
  };
  const std::vector<Case> cases = {
      {CaptureError::unknown_target("clock", {"bar", "weather", "shortcut:a"}),
       "unknown target `clock` \u2014 available: bar, weather, shortcut:a", -32602},
      {CaptureError::unknown_target("", {}), "unknown target `` \u2014 available: ", -32602},
      {CaptureError::bar_failed("capture-failed"),
       "the bar could not complete the request: capture-failed", -32603},
      {CaptureError::not_running(), "the bar is not running or its window is gone", -32603},
      {CaptureError::timeout(10s), "the bar did not answer within 10s", -32603},
      {CaptureError::timeout(5s), "the bar did not answer within 5s", -32603},
      {CaptureError::timeout(1500ms), "the bar did not answer within 1.5s", -32603},
      {CaptureError::unsupported(), "screenshots are not supported on this platform", -32603},
  };
  // The MCP message must be the error's own text, so both are compared with the same string. The
  // text is printed with a wrong code because several cases share -32603.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    auto mcp = error_text(std::unexpected(c.error));
    ASSERT_FALSE(mcp);
    EXPECT_EQ(mcp.error().code, c.code) << c.text;
    EXPECT_EQ(mcp.error().message, c.text);
  }
  EXPECT_TRUE(error_text(Targets{{"bar"}}));
}

TEST(CaptureRequest, AnswersTimeOutsAndAGoneTask) {
  base::Runtime rt;
  auto clock = std::make_shared<base::ManualClock>();
  auto [tx, rx] = base::make_queue<CaptureRequest>(kCaptureQueueCapacity);
  // Starts a request on the runtime; its outcome arrives in the returned slot.
  auto start = [&](CaptureKind kind) {
    auto [out_tx, out_rx] = base::make_oneshot<CaptureResult>();
    // Through the shared_ptr the lambda stays copyable and can send from its const call operator.
    auto out = std::make_shared<base::OneshotSender<CaptureResult>>(std::move(out_tx));
    CaptureSender sender = tx;
    // The captures are by value because start returns while the coroutine may still be waiting.
    base::spawn(rt, "capture request",
                [sender, kind, clock, out]() -> boost::asio::awaitable<void> {
                  auto answer = co_await request(sender, kind, clock);
                  out->send(std::move(answer));
                });
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(out_rx);
  };
  auto take = [&] {
    const std::chrono::steady_clock::duration wait = std::chrono::seconds(10);
    auto got = testing::block_on(rt, [&] { return rx.recv_for(wait); });
    EXPECT_TRUE(got.has_value());
    return got ? std::optional<CaptureRequest>(std::move(*got)) : std::nullopt;
  };

  auto answered = start(Capture{"weather", 2});
  auto first = take();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<Capture>(first->kind).target, "weather");
  EXPECT_EQ(std::get<Capture>(first->kind).scale, 2);
  first->reply.send(Targets{{"bar", "weather"}});
  auto outcome = answered.wait_blocking(20s);
  // There are two layers: the outer one says the slot delivered an outcome, the inner one that the
  // request succeeded.
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(std::get<Targets>(**outcome).targets, (std::vector<std::string>{"bar", "weather"}));

  // The request is taken and destroyed unanswered in the block below. Its reply sender dies with
  // it, which must end the wait as "not running" although the clock has not moved.
  auto dropped = start(UiCommand{UiAction::kOpenSettings});
  { auto second = take(); }
  outcome = dropped.wait_blocking(20s);
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(), "the bar is not running or its window is gone");

  auto late = start(UiCommand{UiAction::kCloseFlyout});
  // This request stays alive until the end of the test. If it were destroyed early, the outcome
  // would be a dropped answer, not a timeout.
  auto third = take();
  // Polls: an alarm set on the manual clock announces itself to no waiter.
  ASSERT_TRUE(testing::eventually([&] { return clock->pending_alarms() > 0; }));
  // The clock may move only after the alarm is set. A request that read the clock later would get
  // a deadline 10 s further on, which nothing here would reach.
  clock->advance(kRequestLimit);
  outcome = late.wait_blocking(20s);
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(), "the bar did not answer within 10s");
  EXPECT_FALSE(third->reply.send(Targets{}));  // nobody waits any more

  { auto gone = std::move(rx); }
  outcome = start(UiCommand{}).wait_blocking(20s);
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().kind, CaptureError::Kind::kNotRunning);
}

TEST(UiAction, NamesAndSchema) {
  for (auto a : {UiAction::kOpenFlyout, UiAction::kCloseFlyout, UiAction::kOpenOverlay,
                 UiAction::kCloseOverlay, UiAction::kOpenSettings, UiAction::kCloseSettings}) {
    EXPECT_EQ(parse_ui_action(ui_action_name(a)), a);
  }
  EXPECT_FALSE(parse_ui_action("Open_Flyout"));
  json::SchemaContext ctx;
  auto ref = ui_action_schema(ctx);
  EXPECT_EQ(ref, nlohmann::json({{"$ref", "#/$defs/UiAction"}}));
  // The definition is compared as text, so the order of the `oneOf` entries counts: the three
  // actions without a description share one enum entry ahead of the described ones.
  EXPECT_EQ(
      ctx.definitions()["UiAction"].dump(),
      R"({"description":"UI state an agent can set before taking a picture of it.",)"
      R"("oneOf":[{"enum":["close_overlay","open_settings","close_settings"],"type":"string"},)"
      R"({"const":"open_flyout","description":"Pin a tile's flyout open. Needs a tile id."},)"
      R"({"const":"close_flyout","description":"Close the flyout, whichever tile owns it."},)"
      R"({"const":"open_overlay","description":"Open the secondary row in the bar window )"
      R"((solo layout)."}]})");
}

}  // namespace
}  // namespace korvel::capture
