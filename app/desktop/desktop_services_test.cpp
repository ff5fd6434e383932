/*
 * Drives the real run_desktop_services task with hand-made plugin sessions and checks what each
 * side gets: the plugin's answers and notification lines, the page's popup list, and the requests
 * that reach the audio queue. Calls enter through the fixture's sender_, a session's output is
 * read from its Plugin, and the test itself plays the audio worker. Sweeps follow a manual clock,
 * so a test has to tick before it can expect a cleanup. Instance ids start at 1 in each fixture,
 * which is why expected ids are plain numbers.
 */
#include "app/desktop/desktop_services.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One plugin session whose output the test reads line by line.
struct Plugin {
  // Goes into each request by copy. Cancelling ctx.handle.stop ends the session for those copies
  // too, including the ones the services already hold.
  plugins::PluginSessionContext ctx;
  std::shared_ptr<plugins::OutboundReceiver> out;

  // The client end goes into the session handle and the other end stays in `out`, so whatever is
  // sent to this session can be read there. Two calls with the same id give two separate sessions,
  // which is how a restart is played.
  static Plugin make(std::string id, std::uint64_t generation, std::vector<std::string> tiles) {
    auto [client, rx] = plugins::make_rpc_client();
    return Plugin{plugins::PluginSessionContext{.plugin_id = std::move(id),
                                                .plugin_dir = {},
                                                .data_dir = {},
                                                .tile_ids = std::move(tiles),
                                                .handle = {plugins::StopToken(), std::move(client)},
                                                .generation = generation},
                  std::make_shared<plugins::OutboundReceiver>(std::move(rx))};
  }
  // The next line the plugin would read, as JSON; null when none arrives in time.
  Json next(base::Runtime& rt) const {
    // Captured by value, so the coroutine shares ownership of the receiver and does not reach
    // through `this`.
    auto out = this->out;
    auto line =
        testing::block_on(rt, [out]() -> boost::asio::awaitable<std::optional<std::string>> {
          auto got = co_await out->recv_for(10s);
          if (!got) co_return std::nullopt;
          co_return std::move(*got);
        });
    return line ? Json::parse(*line) : Json(nullptr);
  }
};

// The whole line is compared, so an extra or missing field fails as well. Events without
// instanceId and reason have to be spelled out in the test.
Json popup_event(std::string tile, std::string popup, std::uint64_t instance, std::string state,
                 std::string reason) {
  return {{"jsonrpc", "2.0"},
          {"method", "ui.popup.event"},
          {"params",
           {{"tileId", tile},
            {"popupId", popup},
            {"instanceId", instance},
            {"state", state},
            {"reason", reason}}}};
}

class DesktopServicesTest : public ::testing::Test {
 protected:
  // Builds the services directly, without start_desktop_services, so there is no audio thread:
  // audio requests stay in the queue until a test reads audio_rx_.
  DesktopServicesTest() {
    auto [tx, rx] = base::make_queue<audio::AudioRequest>(audio::kAudioQueueCapacity);
    audio_rx_ = std::make_shared<audio::AudioReceiver>(std::move(rx));
    DesktopDeps deps;
    deps.ensure_notifications =
        [this]() -> boost::asio::awaitable<std::expected<void, DesktopError>> {
      // Counted before the failure check, so windows_made_ counts attempts, not successes.
      ++windows_made_;
      if (window_error_) co_return std::unexpected(DesktopError::failed(*window_error_));
      co_return std::expected<void, DesktopError>{};
    };
    deps.announce = [this]() -> std::expected<void, DesktopError> {
      // The count goes up before the notify, so a waiter that wakes finds the new value. Failed
      // announcements count too.
      ++announced_;
      announcements_.notify();
      if (announce_fails_) return std::unexpected(DesktopError::failed("no pages"));
      return {};
    };
    deps.popups_enabled = [this] { return enabled_.load(); };
    deps.clock = clock_;
    // There is no config watcher here; popups_enabled reads enabled_ instead.
    services_ = std::make_shared<DesktopServices>(std::move(tx), nullptr, rt_, std::move(deps));
    auto [req_tx, req_rx] = base::make_queue<plugins::DesktopRequest>(64);
    sender_ = std::move(req_tx);
    // Behind a shared_ptr the lambda can capture the receiver by copy. The task moves it out on
    // start, so the lambda is good for one run.
    auto requests =
        std::make_shared<base::QueueReceiver<plugins::DesktopRequest>>(std::move(req_rx));
    auto services = services_;
    base::spawn(rt_, "desktop services under test",
                [services, requests]() -> boost::asio::awaitable<void> {
                  co_await run_desktop_services(services, std::move(*requests));
                });
  }
  // The task ends when every request sender is gone, so the fixture's own is dropped before the
  // members are destroyed.
  ~DesktopServicesTest() override { sender_.reset(); }

  // Hands one request to the desktop task and waits for the plugin's answer.
  std::expected<Json, std::string> call(const Plugin& p, std::string method, Json params) {
    auto [tx, rx] = base::make_oneshot<std::expected<Json, plugins::HandlerError>>();
    // The braces are evaluated left to right: params is copied into the request first and must not
    // be moved, because params.dump() still reads it for the text form.
    EXPECT_TRUE(sender_->try_send(
        plugins::DesktopRequest{p.ctx, std::move(method), params, std::move(tx), params.dump()}));
    // Blocks the test thread until the task replies. A request that gets no reply comes back as a
    // "no answer" error, which CallsOfEndedSessionsAreNotExecuted relies on.
    auto got = rx.wait_blocking(20s);
    if (!got) return std::unexpected("no answer: " + std::to_string(static_cast<int>(got.error())));
    if (!*got) return std::unexpected(got->error().detail);
    return std::move(**got);
  }

  // Checks only that the call did not fail. A "suppressed" result passes too, so tests that care
  // compare the returned JSON.
  Json show(const Plugin& p, std::string tile, std::string popup, std::string html = "<p>hi</p>") {
    auto r = call(p, "ui.popup.show", {{"tileId", tile}, {"popupId", popup}, {"html", html}});
    // The streamed part runs only when the check fails, so error() is not read from a result that
    // holds a value.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  // Ids in queue order as the page sees them. An entry whose session has ended is missing here
  // even before a sweep removes it.
  std::vector<std::uint64_t> listed_ids() {
    auto list = get_managed_popups(*services_);
    std::vector<std::uint64_t> ids;
    for (const auto& m : *list) ids.push_back(m["instanceId"].get<std::uint64_t>());
    return ids;
  }

  std::expected<void, std::string> report(std::string window, std::uint64_t id, std::string state) {
    auto services = services_;
    // as_sentence turns the DesktopError into its text, so tests can compare plain strings.
    return base::as_sentence(testing::block_on(rt_, [services, window, id, state] {
      return popup_event_report(*services, window, id, state);
    }));
  }

  // Sweeps happen on the clock's ticks.
  void tick() {
    // Read before the clock moves, because the sweep may announce on the runtime as soon as it
    // does.
    announced_before_tick_ = announced_.load();
    clock_->advance(kPopupSweepPeriod);
  }

  // Declared first, so it exists before the services that take it and is destroyed after the other
  // members.
  base::Runtime rt_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<audio::AudioReceiver> audio_rx_;
  std::shared_ptr<DesktopServices> services_;
  // The counters are atomic because the task changes them on the runtime while the test thread
  // reads them.
  std::atomic<int> windows_made_{0};
  std::atomic<int> announced_{0};
  testing::Changes announcements_;
  int announced_before_tick_ = 0;
  std::atomic<bool> enabled_{true};
  // This and announce_fails_ are plain members: tests set them between calls, before the request
  // or tick that makes the task read them.
  std::optional<std::string> window_error_;
  bool announce_fails_ = false;
  // Optional so that the destructor can drop the sender early.
  std::optional<base::QueueSender<plugins::DesktopRequest>> sender_;
};

// The rows share one queue and run in order. Four are accepted and get ids 1 to 4, which also
// shows that a refused call uses up no id.
TEST_F(DesktopServicesTest, RefusesBadCallsWithTheirSentences) {
  auto p = Plugin::make("weather", 1, {"main"});
  const std::string bad_ref =
      "popup needs a declared tileId and a 1\u2013128 character popupId using letters, digits, "
      "'.', '_' or '-'";
  struct Case {
    const char* why;
    std::string method;
    Json params;
    std::optional<std::string> error;  // nullopt: accepted
  };
  // 512 KiB is 512 * 1024 = 524,288 bytes, so the first two rows sit on either side of an
  // inclusive limit, as do the 128 and 129 character ids. The array rows give the fields by
  // position, in the order tileId, popupId, html, ttlMs, sound, and may leave out the tail.
  const std::vector<Case> cases = {
      {"html of 512 KiB",
       "ui.popup.show",
       {{"tileId", "main"}, {"popupId", "a"}, {"html", std::string(524'288, 'x')}},
       std::nullopt},
      {"html over 512 KiB",
       "ui.popup.show",
       {{"tileId", "main"}, {"popupId", "b"}, {"html", std::string(524'289, 'x')}},
       "popup HTML exceeds 512 KiB; shorten the content"},
      {"popupId of 128",
       "ui.popup.show",
       {{"tileId", "main"}, {"popupId", std::string(128, 'p')}, {"html", ""}},
       std::nullopt},
      {"popupId of 129",
       "ui.popup.show",
       {{"tileId", "main"}, {"popupId", std::string(129, 'p')}, {"html", ""}},
       bad_ref},
      {"empty popupId",
       "ui.popup.show",
       {{"tileId", "main"}, {"popupId", ""}, {"html", ""}},
       bad_ref},
      {"space in popupId",
       "ui.popup.show",
       {{"tileId", "main"}, {"popupId", "a b"}, {"html", ""}},
       bad_ref},
      {"non-ASCII popupId",
       "ui.popup.show",
       {{"tileId", "main"}, {"popupId", "caf\u00e9"}, {"html", ""}},
       bad_ref},
      {"undeclared tile",
       "ui.popup.show",
       {{"tileId", "other"}, {"popupId", "a"}, {"html", ""}},
       bad_ref},
      {"a key in another case",
       "ui.popup.show",
       {{"tileId", "main"}, {"popupId", "a"}, {"html", ""}, {"ttlms", 5}},
       "unknown field `ttlms`, expected one of `tileId`, `popupId`, `html`, `ttlMs`, `sound`"},
      {"array of five", "ui.popup.show",
       Json::array({"main", "c", "<p/>", 1000, {{"root", "data"}, {"path", "a.wav"}}}),
       std::nullopt},
      {"array of three", "ui.popup.show", Json::array({"main", "d", "<p/>"}), std::nullopt},
      {"dismiss with an undeclared tile",
       "ui.popup.dismiss",
       {{"tileId", "x"}, {"popupId", "a"}},
       bad_ref},
      {"dismiss with another key",
       "ui.popup.dismiss",
       {{"tileId", "main"}, {"popupId", "a"}, {"html", ""}},
       "unknown field `html`, expected `tileId` or `popupId`"},
      {"another popup method", "ui.popup.update", Json::object(),
       "unknown popup method; use ui.popup.show or ui.popup.dismiss"},
  };
  for (const auto& c : cases) {
    auto r = call(p, c.method, c.params);
    if (c.error) {
      // Must stop the test here: the next line reads error(), which is undefined on a result that
      // holds a value.
      ASSERT_FALSE(r) << c.why;
      EXPECT_EQ(r.error(), *c.error) << c.why;
    } else {
      ASSERT_TRUE(r) << c.why << ": " << r.error();
      EXPECT_EQ((*r)["state"], "accepted") << c.why;
    }
  }
  EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  auto list = *get_managed_popups(*services_);
  // Index 2 is the row "array of five". Comparing the dumped text also pins the key order, which
  // comparing Json objects would ignore.
  EXPECT_EQ(list[2].dump(),
            R"({"instanceId":3,"generation":1,"pluginId":"weather","tileId":"main","popupId":"c",)"
            R"("html":"<p/>","ttlMs":1000,"sound":{"root":"data","path":"a.wav"}})");
  // Fields the plugin left out are listed as null, not omitted.
  EXPECT_EQ(list[0]["ttlMs"], nullptr);
  EXPECT_EQ(list[0]["sound"], nullptr);
}

// Popup pN gets id N + 1, so the 50 popups hold ids 1 to 50 and fill the queue.
TEST_F(DesktopServicesTest, TheFiftyFirstPopupEvictsTheOldestNeverShown) {
  auto a = Plugin::make("weather", 1, {"main"});
  auto b = Plugin::make("clock", 2, {"face"});
  for (int i = 0; i < 50; ++i) show(a, "main", "p" + std::to_string(i));
  // Marks p0 as shown, so the eviction below has to pass over the head of the queue and take p1,
  // id 2.
  ASSERT_TRUE(report("notifications", 1, "shown"));
  // Reading this line now leaves the "dropped" event as the next one in a's output.
  EXPECT_EQ(a.next(rt_), popup_event("main", "p0", 1, "shown", "surface"));

  // Showing an existing popup again updates it in place: no eviction, same id.
  EXPECT_EQ(show(a, "main", "p5", "<p>new</p>"), Json({{"state", "accepted"}, {"instanceId", 6}}));
  EXPECT_EQ((*get_managed_popups(*services_))[5]["html"], "<p>new</p>");
  EXPECT_EQ(listed_ids().size(), 50u);

  EXPECT_EQ(show(b, "face", "alarm"), Json({{"state", "accepted"}, {"instanceId", 51}}));
  EXPECT_EQ(a.next(rt_), popup_event("main", "p1", 2, "dropped", "queueFull"));
  auto ids = listed_ids();
  // Id 1 survives as shown and id 2 is gone, so 3 comes second; the new popup joins at the end.
  EXPECT_EQ(ids.front(), 1u);
  EXPECT_EQ(ids[1], 3u);
  EXPECT_EQ(ids.back(), 51u);

  // With every popup shown, the first in the queue goes.
  for (auto id : ids) ASSERT_TRUE(report("notifications", id, "shown"));
  // No unshown popup is left to choose, so id 1 at the head is evicted and 3 moves to the front.
  EXPECT_EQ(show(b, "face", "second"), Json({{"state", "accepted"}, {"instanceId", 52}}));
  EXPECT_EQ(listed_ids().front(), 3u);
}

// A popup belongs to the session that showed it: the same plugin, tile and popup names from a
// restarted plugin do not reach the earlier entry.
TEST_F(DesktopServicesTest, DismissAndIdentityAcrossARestart) {
  auto first = Plugin::make("weather", 1, {"main"});
  EXPECT_EQ(show(first, "main", "rain"), Json({{"state", "accepted"}, {"instanceId", 1}}));
  auto announced = announced_.load();

  // The plugin restarted: a new session, a new generation, the same names.
  auto second = Plugin::make("weather", 2, {"main"});
  first.ctx.handle.stop.cancel();
  EXPECT_EQ(listed_ids(), std::vector<std::uint64_t>{});  // hidden from the page at once
  // The entry still held is the first session's, so this dismissal matches nothing. Dismissing an
  // absent popup is still answered as a success.
  EXPECT_EQ(call(second, "ui.popup.dismiss", {{"tileId", "main"}, {"popupId", "rain"}}),
            Json({{"state", "dismissed"}}));
  EXPECT_EQ(announced_.load(), announced);  // nothing was held: nothing to announce
  // A new id instead of 1: the entry of the ended session is not updated in place.
  EXPECT_EQ(show(second, "main", "rain"), Json({{"state", "accepted"}, {"instanceId", 2}}));

  // The sweep removes the ended session's entry, and that removal is what gets announced.
  tick();
  ASSERT_TRUE(
      announcements_.wait_for([&] { return announced_.load() > announced_before_tick_; }, 10s));
  EXPECT_EQ(listed_ids(), std::vector<std::uint64_t>{2});

  EXPECT_EQ(call(second, "ui.popup.dismiss", {{"tileId", "main"}, {"popupId", "rain"}}),
            Json({{"state", "dismissed"}}));
  // This is the first line in the second session's output, so the earlier dismissal that matched
  // nothing sent no event.
  EXPECT_EQ(second.next(rt_), popup_event("main", "rain", 2, "dismissed", "plugin"));
  EXPECT_TRUE(listed_ids().empty());
}

TEST_F(DesktopServicesTest, SwitchedOffPopupsAreSuppressedAndSweptWithinATick) {
  auto a = Plugin::make("weather", 1, {"main"});
  auto b = Plugin::make("clock", 1, {"face"});
  show(a, "main", "one");
  show(b, "face", "two");
  show(a, "main", "three");
  // Compared at the end to show that a suppressed popup does not ask for the window.
  const int windows = windows_made_.load();

  enabled_ = false;
  tick();
  // Each plugin gets its own events in queue order. Nothing is checked about the order between a
  // and b, since each has its own forwarder.
  EXPECT_EQ(a.next(rt_), popup_event("main", "one", 1, "suppressed", "disabled"));
  EXPECT_EQ(a.next(rt_), popup_event("main", "three", 3, "suppressed", "disabled"));
  EXPECT_EQ(b.next(rt_), popup_event("face", "two", 2, "suppressed", "disabled"));
  // One announcement is expected for the whole batch of three. It may come after the events, hence
  // the wait.
  ASSERT_TRUE(announcements_.wait_for(
      [&] { return announced_.load() == announced_before_tick_ + 1; }, 10s));
  EXPECT_TRUE(listed_ids().empty());

  // While off: the plugin hears "suppressed" before its call is answered.
  EXPECT_EQ(show(a, "main", "four"), Json({{"state", "suppressed"}}));
  // try_recv does not wait, so this passes only if the event was already in the output when the
  // answer came.
  auto line = a.out->try_recv();
  ASSERT_TRUE(line);
  // No instanceId and no reason here, unlike the swept popups: this one never entered the queue.
  EXPECT_EQ(Json::parse(*line),
            Json({{"jsonrpc", "2.0"},
                  {"method", "ui.popup.event"},
                  {"params", {{"tileId", "main"}, {"popupId", "four"}, {"state", "suppressed"}}}}));
  EXPECT_EQ(windows_made_.load(), windows);
  EXPECT_TRUE(listed_ids().empty());
  // Arguments are still checked while popups are off, so a bad call gets an error and not
  // "suppressed".
  auto invalid = call(a, "ui.popup.show", {{"tileId", "main"}, {"popupId", ""}, {"html", ""}});
  EXPECT_FALSE(invalid);
}

TEST_F(DesktopServicesTest, WindowAndAnnouncementFailures) {
  auto p = Plugin::make("weather", 1, {"main"});
  window_error_ = "the notifications window could not be made";
  auto r = call(p, "ui.popup.show", {{"tileId", "main"}, {"popupId", "a"}, {"html", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *window_error_);
  // The window is needed before the popup is queued, so its failure leaves nothing behind.
  EXPECT_TRUE(listed_ids().empty());

  window_error_.reset();
  announce_fails_ = true;
  r = call(p, "ui.popup.show", {{"tileId", "main"}, {"popupId", "a"}, {"html", ""}});
  ASSERT_FALSE(r);
  // The plugin gets the services' own sentence, not the "no pages" that the fixture's announce
  // returned.
  EXPECT_EQ(r.error(), "could not announce updated popups");
  EXPECT_EQ(listed_ids(), std::vector<std::uint64_t>{1});  // the popup stays queued

  // Capturing has to start before the tick, since the sweep logs from the runtime.
  testing::CaptureLogs logs;
  // Switching popups off gives the sweep something to remove and so to announce. No call is
  // waiting for that failure, so it goes to the log.
  enabled_ = false;
  tick();
  ASSERT_TRUE(logs.wait_for_message("could not clean up plugin notifications", 10s));
  auto events = logs.with_message("could not clean up plugin notifications");
  EXPECT_EQ(events[0].level, log::Level::kError);
  EXPECT_EQ(events[0].target, "korvel::desktop");
  EXPECT_EQ(events[0].field("error"), "could not announce updated popups");
}

TEST_F(DesktopServicesTest, PageReportsByStateAndOrigin) {
  auto p = Plugin::make("weather", 1, {"main"});
  // Gets id 1 and carries a sound; show() has no parameter for one.
  auto shown = call(p, "ui.popup.show",
                    {{"tileId", "main"},
                     {"popupId", "bell"},
                     {"html", ""},
                     {"sound", {{"root", "plugin"}, {"path", "bell.wav"}}}});
  ASSERT_TRUE(shown);
  show(p, "main", "plain");

  struct Case {
    std::string window;
    std::uint64_t id;
    std::string state;
    std::optional<std::string> error;
  };
  // The first row is wrong in both window and state, and the window error wins. States are
  // case-sensitive. An unknown id is accepted quietly, so a report for a popup that is already
  // gone does no harm.
  const std::vector<Case> refused = {
      {"bar", 1, "Shown", "popup events must originate from the notifications surface"},
      {"settings", 1, "shown", "popup events must originate from the notifications surface"},
      {"notifications", 1, "Shown", "unsupported popup state"},
      {"notifications", 1, "closed", "unsupported popup state"},
      {"notifications", 99, "expired", std::nullopt},
  };
  for (const auto& c : refused) {
    auto r = report(c.window, c.id, c.state);
    EXPECT_EQ(r.has_value(), !c.error) << c.window << " " << c.state;
    if (c.error && !r) {
      EXPECT_EQ(r.error(), *c.error);
    }
  }

  // The first "shown" tells the plugin and plays the sound once.
  testing::CaptureLogs logs;
  auto audio_rx = audio_rx_;
  // Plays the audio worker from a second thread: it takes one request and hands it back to be
  // checked and answered below.
  auto worker = std::async(std::launch::async, [this, audio_rx] {
    std::optional<audio::AudioRequest> request;
    testing::receive_until(
        rt_, *audio_rx, [&](audio::AudioRequest r) { request = std::move(r); },
        [&] { return request.has_value(); });
    return request;
  });
  // The report is expected to wait for the sound's answer, so it needs its own thread while this
  // one gives that answer.
  auto reported =
      std::async(std::launch::async, [&] { return report("notifications", 1, "shown"); });
  auto request = worker.get();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "audio.play");
  EXPECT_EQ(request->caller.plugin_id, "weather");
  EXPECT_EQ(request->notification_sound, audio::NotificationSound::kYes);
  // The playback id is built from the instance id: popup 1 plays as "popup-1".
  EXPECT_EQ(Json::parse(request->params.text),
            Json({{"playbackId", "popup-1"},
                  {"source", {{"root", "plugin"}, {"path", "bell.wav"}}},
                  {"volume", 100},
                  {"loop", false}}));
  request->reply.send(std::unexpected(std::string("sound file not found")));
  // A sound that fails does not fail the report.
  EXPECT_TRUE(reported.get());
  auto warned = logs.with_message("popup sound failed; notification remains visible");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::kWarn);
  EXPECT_EQ(warned[0].target, "korvel::desktop");
  EXPECT_EQ(warned[0].field("plugin"), "weather");
  EXPECT_EQ(warned[0].field("error"), "sound file not found");
  // "shown" comes before the audio error, so the plugin knows the popup is up before it hears
  // about the sound.
  EXPECT_EQ(p.next(rt_), popup_event("main", "bell", 1, "shown", "surface"));
  EXPECT_EQ(p.next(rt_),
            Json({{"jsonrpc", "2.0"},
                  {"method", "audio.event"},
                  {"params",
                   {{"state", "error"}, {"popupId", "bell"}, {"error", "sound file not found"}}}}));
  EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{1, 2}));  // still on screen

  ASSERT_TRUE(report("notifications", 1, "shown"));  // a second time: nothing
  EXPECT_FALSE(audio_rx_->try_recv());

  const int announced = announced_.load();
  ASSERT_TRUE(report("notifications", 2, "expired"));
  EXPECT_EQ(p.next(rt_), popup_event("main", "plain", 2, "expired", "surface"));
  EXPECT_EQ(announced_.load(), announced + 1);
  // The popup has already left the queue, so a repeated report succeeds but announces nothing.
  ASSERT_TRUE(report("notifications", 2, "expired"));
  EXPECT_EQ(announced_.load(), announced + 1);
  EXPECT_EQ(listed_ids(), std::vector<std::uint64_t>{1});

  // A popup whose session ended is silent: no event, no sound.
  ASSERT_TRUE(call(p, "ui.popup.show",
                   {{"tileId", "main"},
                    {"popupId", "late"},
                    {"html", ""},
                    {"sound", {{"root", "data"}, {"path", "late.wav"}}}}));
  p.ctx.handle.stop.cancel();
  // "late" has id 3: the number of the expired popup 2 is not used again.
  ASSERT_TRUE(report("notifications", 3, "shown"));
  EXPECT_FALSE(audio_rx_->try_recv());
}

// The method name is invented on purpose: the desktop task must pass it on without judging it.
TEST_F(DesktopServicesTest, AudioCallsReachTheWorkerUnchanged) {
  auto p = Plugin::make("weather", 1, {"main"});
  auto audio_rx = audio_rx_;
  auto worker = std::async(std::launch::async, [this, audio_rx] {
    std::optional<audio::AudioRequest> request;
    // Has to run beside the call, which blocks the test thread until this reply is sent.
    EXPECT_TRUE(testing::receive_until(
        rt_, *audio_rx, [&](audio::AudioRequest r) { request = std::move(r); },
        [&] { return request.has_value(); }));
    if (!request) return;
    EXPECT_EQ(request->method, "audio.anything.at.all");
    EXPECT_EQ(Json::parse(request->params.text), Json({{"x", {1, 2}}}));
    request->reply.send(Json({{"answer", 42}}));
  });
  EXPECT_EQ(call(p, "audio.anything.at.all", {{"x", {1, 2}}}), Json({{"answer", 42}}));
  worker.get();
}

TEST_F(DesktopServicesTest, APluginThatStopsReadingHoldsUpNobodyElse) {
  auto stuck = Plugin::make("stuck", 1, {"main"});
  auto other = Plugin::make("clock", 1, {"face"});
  // Accepted popups send no event, so stuck's output is still empty when the loop below fills it.
  for (int i = 0; i < 50; ++i) show(stuck, "main", "p" + std::to_string(i));
  // Its connection is full: nothing more can be queued to it until it reads.
  while (stuck.ctx.handle.client.outbound.try_send("{}")) {
  }
  // The evicted popup's "dropped" event waits for the stuck plugin; the caller does not.
  EXPECT_EQ(show(other, "face", "a"), Json({{"state", "accepted"}, {"instanceId", 51}}));
  // Evicts p1 as the call before evicted p0, so two events now wait for the stuck plugin.
  EXPECT_EQ(show(other, "face", "b"), Json({{"state", "accepted"}, {"instanceId", 52}}));
  EXPECT_EQ(call(other, "ui.popup.dismiss", {{"tileId", "face"}, {"popupId", "a"}}),
            Json({{"state", "dismissed"}}));
  EXPECT_EQ(other.next(rt_), popup_event("face", "a", 51, "dismissed", "plugin"));
  // Once it reads again it gets its events, in order.
  for (std::size_t i = 0; i < plugins::kOutboundCapacity; ++i) ASSERT_TRUE(stuck.out->try_recv());
  // The loop above took out the filler lines, so the held-back events come next, oldest first.
  EXPECT_EQ(stuck.next(rt_), popup_event("main", "p0", 1, "dropped", "queueFull"));
  EXPECT_EQ(stuck.next(rt_), popup_event("main", "p1", 2, "dropped", "queueFull"));
}

TEST_F(DesktopServicesTest, CallsOfEndedSessionsAreNotExecuted) {
  auto p = Plugin::make("weather", 1, {"main"});
  p.ctx.handle.stop.cancel();
  // The answer never comes because the session's stop token was cancelled before the request was
  // taken up.
  auto r = call(p, "ui.popup.show", {{"tileId", "main"}, {"popupId", "a"}, {"html", ""}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no answer"));
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_EQ(windows_made_.load(), 0);
}

}  // namespace
}  // namespace korvel::app
