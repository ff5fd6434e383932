/*
 * Runs the two capture tools through their registered routes against a coroutine that plays the
 * bar. A test sets the reply with answer(), calls a tool with items() and reads back what was sent
 * with requests(). The recorded requests and the reply sit in one guarded FakeCaptureTask, shared
 * by the test and the coroutine. The cases cover argument handling, the exact text of the answers,
 * failures of the channel and replies of the wrong kind; the last test runs without the fake.
 */
#include "core/mcp/capture_tools.hpp"

#include <gtest/gtest.h>

#include "core/base/guarded.hpp"
#include "core/mcp/test_tools.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;

// A stand-in for the application's capture task: it records every request and answers it
// with the reply set last.
struct FakeCaptureTask {
  // Grows for the life of the fixture, so a test can show that a refused call sent nothing by
  // comparing sizes.
  std::vector<capture::CaptureKind> requests;
  capture::CaptureResult reply = capture::Targets{};
};

// Replaces the base fixture's capture sender with one whose receiver is served by a coroutine on
// rt.
struct CaptureFixture : testing::ToolFixture {
  std::shared_ptr<base::Guarded<FakeCaptureTask>> task =
      std::make_shared<base::Guarded<FakeCaptureTask>>();
  base::TaskHandle runner;

  CaptureFixture() {
    auto [tx, rx] = base::make_queue<capture::CaptureRequest>(capture::kCaptureQueueCapacity);
    // Has to happen before the first tool call, because ask() takes its sender from the server.
    server.capture = std::move(tx);
    auto queue = std::make_shared<capture::CaptureReceiver>(std::move(rx));
    runner = base::spawn(rt, "fake capture task",
                         [queue, task = task]() -> boost::asio::awaitable<void> {
                           for (;;) {
                             auto request = co_await queue->recv();
                             if (!request) co_return;
                             // Locked after the await and released at the end of the round, so the
                             // lock is not held while waiting for the next request.
                             auto held = task->lock_ignoring_poison();
                             held->requests.push_back(request->kind);
                             // The reply stays stored, so one answer() serves each later request
                             // until it is replaced.
                             request->reply.send(held->reply);
                           }
                         });
  }
  // The loop ends by itself when the queue closes; aborting here stops it before the base
  // fixture's members are destroyed.
  ~CaptureFixture() { runner.abort(); }

  void answer(capture::CaptureResult reply) { task->lock_ignoring_poison()->reply = reply; }
  // Returns a copy made under the lock, so a test can read it while the fake goes on.
  std::vector<capture::CaptureKind> requests() { return task->lock_ignoring_poison()->requests; }

  // The content items of a result, or the error.
  std::expected<Json, McpError> items(const std::string& tool, Json arguments) {
    // Going through the route means the JSON arguments are parsed into the parameter record first,
    // which is how the tests get to see deserialization errors.
    const ToolRoute* route = server.tools->find(tool);
    CallContext ctx{&server, &rt, json::Value(arguments)};
    auto answer = korvel::testing::block_on(rt, [&]() { return route->handler(ctx); });
    if (!answer) return std::unexpected(answer.error());
    EXPECT_FALSE(answer->structured_content) << tool;
    return answer->content.tree();
  }
};

capture::Shot shot(bool expanded, bool clipped, std::vector<std::string> targets) {
  capture::Shot s;
  // Five bytes leave two over after the first group of three, so the base64 text ends in one "=":
  // iVBORw0=.
  s.png = {0x89, 'P', 'N', 'G', 0x0d};
  s.width = 240;
  s.height = 66;
  // The order is x, y, w, h; the text turns this into "80x22 at (-4, 12)".
  s.rect = {-4, 12, 80, 22};
  s.targets = std::move(targets);
  s.expanded = expanded;
  s.clipped = clipped;
  return s;
}

TEST(McpBarScreenshot, ScaleIsClampedAndTheTargetDefaultsToTheBar) {
  CaptureFixture f;
  f.answer(shot(false, false, {"bar"}));
  struct Case {
    Json arguments;
    std::string target;
    int scale;
  };
  // A null counts like an absent argument. 255 is the largest scale that fits the 8-bit parameter,
  // and it is still cut to 4.
  const Case cases[] = {
      {Json::object(), "bar", 1},
      {{{"target", nullptr}, {"scale", nullptr}}, "bar", 1},
      {{{"target", "bar"}, {"scale", 0}}, "bar", 1},
      {{{"scale", 1}}, "bar", 1},
      {{{"scale", 2}}, "bar", 2},
      {{{"scale", 3}}, "bar", 3},
      {{{"scale", 4}}, "bar", 4},
      {{{"scale", 9}}, "bar", 4},
      {{{"scale", 255}}, "bar", 4},
      // Passed through untouched, the empty name too.
      {{{"target", ""}}, "", 1},
      {{{"target", " plugin:clock:time"}}, " plugin:clock:time", 1},
  };
  for (const auto& c : cases) {
    auto answer = f.items("bar_screenshot", c.arguments);
    ASSERT_TRUE(answer) << c.arguments << ": " << answer.error().message;
    // Kept in a local because sent refers into it.
    const auto requests = f.requests();
    const auto& sent = std::get<capture::Capture>(requests.back());
    EXPECT_EQ(sent.target, c.target) << c.arguments;
    EXPECT_EQ(sent.scale, c.scale) << c.arguments;
    EXPECT_TRUE(
        answer->at(1).at("text").get<std::string>().starts_with("target: " + c.target + "\n"));
  }
  // A scale that is not an 8-bit count never reaches the bar.
  const std::size_t sent = f.requests().size();
  // Just above the 8-bit range, negative, fractional and a string: each fails while the parameters
  // are read, before the body runs.
  for (const Json& scale : {Json(256), Json(-1), Json(1.5), Json("2")}) {
    auto refused = f.items("bar_screenshot", {{"scale", scale}});
    ASSERT_FALSE(refused) << scale;
    EXPECT_EQ(refused.error().code, kInvalidParams);
    EXPECT_TRUE(refused.error().message.starts_with("failed to deserialize parameters: "));
  }
  // Still 11, one for each accepted case above.
  EXPECT_EQ(f.requests().size(), sent);
}

TEST(McpBarScreenshot, AnImageAndTheLinesOfTheShot) {
  CaptureFixture f;
  const std::string head = "target: plugin:clock:time\ncss rect: 80x22 at (-4, 12)\npng: 240x66\n";
  const std::string note =
      "note: scrollable content was expanded for this shot, so it shows the full content, not "
      "the scrolled-in-view part\n";
  const std::string warning =
      "warning: something in this subject still clips its content or reaches past its side "
      "edges, so the picture is incomplete — a fixed height on a scroll container, or a control "
      "wider than its box, will do that\n";
  struct Case {
    capture::Shot shot;
    std::string text;
  };
  // The four combinations of the two flags. With both set the note comes before the warning; with
  // no targets the last line ends after its label and a space.
  const Case cases[] = {
      {shot(false, false, {"bar", "plugin:clock:time"}),
       head + "available targets: bar, plugin:clock:time"},
      {shot(true, false, {"bar"}), head + note + "available targets: bar"},
      {shot(false, true, {"bar"}), head + warning + "available targets: bar"},
      {shot(true, true, {}), head + note + warning + "available targets: "},
  };
  for (const auto& c : cases) {
    f.answer(c.shot);
    auto answer = f.items("bar_screenshot", {{"target", "plugin:clock:time"}, {"scale", 3}});
    ASSERT_TRUE(answer) << answer.error().message;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*answer, (Json{{{"type", "image"}, {"data", "iVBORw0="}, {"mimeType", "image/png"}},
                             {{"type", "text"}, {"text", c.text}}}));
  }
}

TEST(McpBarUiState, SendsTheActionAsGivenAndListsTheTargets) {
  CaptureFixture f;
  f.answer(capture::Targets{{"bar", "flyout"}});
  // A single space is not empty, so it passes the tileId check and arrives unchanged.
  auto opened = f.items("bar_ui_state", {{"action", "open_flyout"}, {"tileId", " "}});
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, (Json{{{"type", "text"},
                            {"text", "applied. screenshot targets now available: bar, flyout"}}}));
  // close_flyout needs neither tileId nor group, yet both are forwarded.
  auto closed =
      f.items("bar_ui_state", {{"action", "close_flyout"}, {"tileId", "x"}, {"group", "about"}});
  ASSERT_TRUE(closed);
  f.answer(capture::Targets{});
  auto none = f.items("bar_ui_state", {{"action", "open_settings"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->at(0).at("text"), "applied. screenshot targets now available: ");

  const auto requests = f.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto& first = std::get<capture::UiCommand>(requests[0]);
  EXPECT_EQ(first.action, capture::UiAction::kOpenFlyout);
  EXPECT_EQ(first.tile_id, " ");
  const auto& second = std::get<capture::UiCommand>(requests[1]);
  EXPECT_EQ(second.action, capture::UiAction::kCloseFlyout);
  EXPECT_EQ(second.tile_id, "x");
  EXPECT_EQ(second.group, "about");
  EXPECT_FALSE(std::get<capture::UiCommand>(requests[2]).group);

  // Without a tile, or with an unknown action, nothing is sent.
  const McpError needs_tile =
      invalid_params("OpenFlyout needs a tileId — take one from bar_get_state");
  // Missing, null and empty all fail the same check in the body, so the three share one error.
  for (const Json& arguments :
       {Json{{"action", "open_flyout"}}, Json{{"action", "open_flyout"}, {"tileId", nullptr}},
        Json{{"action", "open_flyout"}, {"tileId", ""}}})
    EXPECT_EQ(f.items("bar_ui_state", arguments).error(), needs_tile) << arguments;
  // Action names are matched by case, and the action itself is required.
  EXPECT_EQ(f.items("bar_ui_state", {{"action", "Open_Flyout"}}).error().code, kInvalidParams);
  EXPECT_EQ(f.items("bar_ui_state", Json::object()).error().code, kInvalidParams);
  // The five refused calls add nothing to the three sent before.
  EXPECT_EQ(f.requests().size(), 3u);
}

TEST(McpCaptureTools, CaptureFailuresAndMismatchedAnswers) {
  CaptureFixture f;
  const Json shoot = {{"target", "weather"}};
  const Json open = {{"action", "open_overlay"}};
  struct Case {
    capture::CaptureResult reply;
    McpError error;
  };
  // The fake returns these whatever was asked, so each error can be run through both tools. The
  // target named in the first one comes from the reply, not from the request.
  const Case cases[] = {
      {std::unexpected(capture::CaptureError::unknown_target("weather", {"bar", "flyout"})),
       invalid_params("unknown target `weather` — available: bar, flyout")},
      {std::unexpected(capture::CaptureError::bar_failed("no such tile")),
       internal_error("the bar could not complete the request: no such tile")},
      {std::unexpected(capture::CaptureError::unsupported()),
       internal_error("screenshots are not supported on this platform")},
      {std::unexpected(capture::CaptureError::timeout(capture::kRequestLimit)),
       internal_error("the bar did not answer within 10s")},
  };
  for (const auto& c : cases) {
    f.answer(c.reply);
    EXPECT_EQ(f.items("bar_screenshot", shoot).error(), c.error) << c.error.message;
    EXPECT_EQ(f.items("bar_ui_state", open).error(), c.error) << c.error.message;
  }
  // Each tool now gets the other's kind of reply: ask() succeeds, and the body's check of the
  // alternative fails.
  f.answer(capture::Targets{{"bar"}});
  EXPECT_EQ(f.items("bar_screenshot", shoot).error(),
            internal_error("the bar answered a screenshot request with something else"));
  f.answer(shot(false, false, {}));
  EXPECT_EQ(f.items("bar_ui_state", open).error(),
            internal_error("the bar answered a ui state request with something else"));
}

TEST(McpCaptureTools, AClosedQueueAnswersAtOnce) {
  // The plain fixture's queue has no receiver: the capture task is gone.
  testing::ToolFixture f;
  const McpError gone = internal_error("the bar is not running or its window is gone");
  // Both argument sets are valid, so the calls get as far as the channel before they fail.
  for (const auto& [tool, arguments] :
       {std::pair{"bar_screenshot", Json::object()},
        std::pair{"bar_ui_state", Json{{"action", "close_settings"}}}}) {
    const ToolRoute* route = f.server.tools->find(tool);
    CallContext ctx{&f.server, &f.rt, json::Value(arguments)};
    auto answer = korvel::testing::block_on(f.rt, [&]() { return route->handler(ctx); });
    ASSERT_FALSE(answer) << tool;
    EXPECT_EQ(answer.error(), gone) << tool;
  }
}

}  // namespace
}  // namespace korvel::mcp
