/*
 * Serves capture and UI requests from a queue by asking web pages and waiting for their answers.
 * The port loop hands each request to the UI or screenshot path and sends the outcome back. A
 * question to a page is first stored in CaptureState::pending under a fresh id and then emitted;
 * the page's reply is matched by that id and completes the one-shot channel the asker waits on. An
 * entry must leave the map on each path, by delivery or by being forgotten.
 */
#include "app/desktop/capture.hpp"

#include <nlohmann/json.hpp>

#include "app/services/application.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/json/record_tree.hpp"

namespace korvel::app {

using capture::CaptureError;
using capture::CaptureResult;
using nlohmann::json;

namespace {

constexpr std::string_view kCaptureTarget = "korvel::capture";

// The record forms of a reply, for the strict reader: other keys are ignored. The page
// gives the rectangle in whole CSS pixels (origin floored, size rounded up), so a fraction
// is a fault of the page and refused.
struct RectRecord {
  std::int32_t x = 0, y = 0;
  std::uint32_t w = 0, h = 0;
};
// Only id must be present. A reply without rect leaves it empty, which handle_capture_request
// reports as an error of its own.
struct BarReplyRecord {
  std::uint64_t id = 0;
  std::optional<RectRecord> rect;
  bool expanded = false;
  std::optional<std::string> error;
  bool clipped = false;
  std::vector<std::string> targets;
};

}  // namespace
}  // namespace korvel::app

namespace korvel::json {
template <>
struct RecordTraits<app::RectRecord> {
  static constexpr std::string_view name = "Rect";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("x", &app::RectRecord::x), required_field("y", &app::RectRecord::y),
      required_field("w", &app::RectRecord::w), required_field("h", &app::RectRecord::h));
};
template <>
struct RecordTraits<app::BarReplyRecord> {
  using R = app::BarReplyRecord;
  static constexpr std::string_view name = "BarReply";
  static constexpr std::string_view doc = {};
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), field("rect", &R::rect), field("expanded", &R::expanded),
      field("error", &R::error), field("clipped", &R::clipped), field("targets", &R::targets));
};
}  // namespace korvel::json

namespace korvel::app {

std::expected<BarReply, std::string> read_bar_reply(const json& reply) {
  auto record = KORVEL_TRY(::korvel::json::from_tree<BarReplyRecord>(reply));
  BarReply out;
  out.id = record.id;
  if (record.rect) {
    // Whole numbers up to 16,777,216 fit a float exactly, so the conversion loses nothing for
    // rectangles of ordinary size.
    out.rect =
        capture::Rect{static_cast<float>(record.rect->x), static_cast<float>(record.rect->y),
                      static_cast<float>(record.rect->w), static_cast<float>(record.rect->h)};
  }
  out.expanded = record.expanded;
  out.error = std::move(record.error);
  out.clipped = record.clipped;
  out.targets = std::move(record.targets);
  return out;
}

// Takes the entry out under the lock and completes it after the lock is released, so whatever the
// send wakes can use the map at once. A reply with an unknown id, such as one after the time-out
// or a second one for the same request, is dropped.
void deliver_bar_reply(CaptureState& state, std::string_view window_label, BarReply reply) {
  std::optional<base::OneshotSender<BarReply>> slot;
  {
    auto pending = state.pending.lock_ignoring_poison();
    auto it = pending->find(reply.id);
    if (it == pending->end()) return;
    // The entry stays in place here, so the window that was asked can still answer.
    if (it->second.window != window_label) {
      log::debug(kCaptureTarget, "bar reply from a window that was not asked was ignored",
                 {{"window", window_label}, {"id", reply.id}});
      return;
    }
    slot = std::move(it->second.slot);
    pending->erase(it);
  }
  slot->send(std::move(reply));
}

std::string_view capture_window_label(std::string_view target) {
  if (target == "flyout") return "overlay";
  if (target == "settings") return "settings";
  if (target == "popup") return "notifications";
  return "bar";
}

// Only the exact text unknown-target gives the error kind that run_screenshot retries and that
// carries the list of targets; any other text becomes the message of a bar failure.
CaptureError bar_reply_error(const std::string& error, std::string target,
                             std::vector<std::string> targets) {
  if (error == "unknown-target")
    return CaptureError::unknown_target(std::move(target), std::move(targets));
  return CaptureError::bar_failed(error);
}

// The window is checked before anything is stored, so an absent one leaves no entry. The slot must
// be in the map before the caller emits the event, or a quick answer would find nothing and be
// ignored. fetch_add returns the old value, so the first id is 0 and the next 1.
boost::asio::awaitable<std::expected<RegisteredRequest, CaptureError>> register_bar_request(
    CapturePage& page, CaptureState& state, std::string window) {
  if (!co_await page.window_exists(window)) co_return std::unexpected(CaptureError::not_running());
  auto [tx, rx] = base::make_oneshot<BarReply>();
  std::uint64_t id = state.next_id.fetch_add(1);
  state.pending.lock_ignoring_poison()->emplace(
      id, PendingBarRequest{std::move(window), std::move(tx)});
  co_return RegisteredRequest{id, std::move(rx)};
}

// Erasing an id that is already gone does nothing, so callers may use this after an answer or a
// time-out.
void forget_bar_request(CaptureState& state, std::uint64_t id) {
  state.pending.lock_ignoring_poison()->erase(id);
}

boost::asio::awaitable<std::expected<BarReply, CaptureError>> await_bar_reply(
    CaptureState& state, RegisteredRequest& request, const CaptureTimings& timings) {
  auto until = timings.clock->now() + timings.reply_limit;
  auto got = co_await capture::wait_reply_until(request.reply, *timings.clock, until);
  if (got) co_return std::move(*got);
  // An answer has already been taken out of the map by deliver_bar_reply, so only the failed wait
  // cleans up here.
  forget_bar_request(state, request.id);
  if (got.error() == base::ChannelError::kTimedOut)
    co_return std::unexpected(CaptureError::timeout(timings.reply_limit));
  co_return std::unexpected(CaptureError::not_running());
}

// The bar's own targets, asked for with a target no window has (its unknown-target answer
// lists them all); none when the bar does not answer.
boost::asio::awaitable<std::vector<std::string>> bar_targets(CapturePage& page, CaptureState& state,
                                                             const CaptureTimings& timings) {
  auto registered = co_await register_bar_request(page, state, "bar");
  if (!registered) co_return std::vector<std::string>{};
  std::vector<std::string> targets;
  if (page.emit_to("bar", "bar-capture", json{{"id", registered->id}, {"target", ""}}.dump())) {
    auto reply = co_await await_bar_reply(state, *registered, timings);
    if (reply) targets = std::move(reply->targets);
  }
  forget_bar_request(state, registered->id);
  co_return targets;
}

// Runs prepare, measure, capture and release as one sequence. Past the registration, failures are
// kept in outcome instead of returning early, so that the release event, and the restore for
// settings, follow in each case.
boost::asio::awaitable<CaptureResult> handle_capture_request(CapturePage& page, CaptureState& state,
                                                             const std::string& target,
                                                             std::uint8_t scale,
                                                             const CaptureTimings& timings) {
  std::string window(capture_window_label(target));
  auto registered_answer = co_await register_bar_request(page, state, window);
  auto registered = KORVEL_CO_TRY(std::move(registered_answer));
  const std::uint64_t id = registered.id;

  CaptureResult outcome = std::unexpected(CaptureError::not_running());
  auto emitted = page.emit_to(window, "bar-capture", json{{"id", id}, {"target", target}}.dump());
  if (!emitted) {
    outcome = std::unexpected(CaptureError::bar_failed(emitted.error().message()));
  } else {
    auto reply = co_await await_bar_reply(state, registered, timings);
    if (!reply) {
      outcome = std::unexpected(reply.error());
    } else if (reply->error) {
      outcome = std::unexpected(bar_reply_error(*reply->error, target, reply->targets));
    } else if (!reply->rect) {
      outcome = std::unexpected(CaptureError::bar_failed("the shell measured no rectangle"));
    } else {
      double factor = co_await page.scale_factor(window);
      auto image = co_await page.capture_window(window, *reply->rect, factor, scale);
      if (!image) {
        outcome = std::unexpected(image.error());
      } else {
        outcome =
            capture::Shot{std::move(image->png),     image->width,    image->height, *reply->rect,
                          std::move(reply->targets), reply->expanded, reply->clipped};
      }
    }
  }
  // The release goes out after a failure too, since the page may have prepared itself and then
  // answered late. Its own result is ignored because the outcome is already settled.
  forget_bar_request(state, id);
  (void)page.emit_to(window, "bar-capture-release", std::to_string(id));
  // A shot of another window lists what the bar can still be asked for, too.
  if (window != "bar" && outcome) {
    if (auto* shot = std::get_if<capture::Shot>(&*outcome)) {
      // A bar that does not answer costs up to one more reply limit but leaves the shot intact.
      // Names already listed are skipped: popup, joined with clock and popup from the bar, gives
      // popup, clock.
      auto more = co_await bar_targets(page, state, timings);
      for (auto& name : more)
        if (std::ranges::find(shot->targets, name) == shot->targets.end())
          shot->targets.push_back(std::move(name));
    }
  }
  // Runs whether or not the shot succeeded; a failed restore is only logged and the caller still
  // gets the outcome.
  if (target == "settings") {
    if (auto restored = page.restore_settings_visibility(); !restored) {
      log::error(kCaptureTarget, "failed to restore settings visibility after capture",
                 {{"error", restored.error().message()}});
    }
  }
  co_return outcome;
}

namespace {

boost::asio::awaitable<CaptureResult> run_ui_command(CapturePage& page, CaptureState& state,
                                                     const capture::UiCommand& command,
                                                     const CaptureTimings& timings) {
  auto registered_answer = co_await register_bar_request(page, state, "bar");
  auto registered = KORVEL_CO_TRY(std::move(registered_answer));
  // Absent options are sent as null, so the page finds the same four keys in each command.
  json payload = {{"id", registered.id},
                  {"action", capture::ui_action_name(command.action)},
                  {"tileId", command.tile_id ? json(*command.tile_id) : json(nullptr)},
                  {"group", command.group ? json(*command.group) : json(nullptr)}};
  if (auto emitted = page.emit_to("bar", "bar-ui-command", payload.dump()); !emitted) {
    forget_bar_request(state, registered.id);
    co_return std::unexpected(CaptureError::bar_failed(emitted.error().message()));
  }
  auto reply_answer = co_await await_bar_reply(state, registered, timings);
  auto reply = KORVEL_CO_TRY(std::move(reply_answer));
  if (reply.error)
    co_return std::unexpected(
        bar_reply_error(*reply.error, command.tile_id.value_or(""), std::move(reply.targets)));
  co_return capture::Targets{std::move(reply.targets)};
}

// Tries again in two cases: the page is not ready yet, or it is ready but does not know the target
// yet. A missing window or any other error ends the request at once.
boost::asio::awaitable<CaptureResult> run_screenshot(CapturePage& page, CaptureState& state,
                                                     const capture::Capture& shot,
                                                     const CaptureTimings& timings) {
  std::string window(capture_window_label(shot.target));
  for (int attempt = 0; attempt < timings.attempts; ++attempt) {
    bool last = attempt + 1 == timings.attempts;
    if (!co_await page.window_exists(window))
      co_return std::unexpected(CaptureError::not_running());
    auto ready = page.surface_ready(window);
    if (!ready) co_return std::unexpected(CaptureError::bar_failed(ready.error().message()));
    if (*ready == PageReady::kReady) {
      auto outcome = co_await handle_capture_request(page, state, shot.target, shot.scale, timings);
      bool retry = !outcome && outcome.error().kind == CaptureError::Kind::kUnknownTarget && !last;
      if (!retry) co_return outcome;
    }
    if (!last) co_await timings.clock->sleep_for(timings.attempt_pause);
  }
  // Reached when the page was not ready on the last attempt. With the default timings the error
  // names 50 ms * 30 = 1500 ms.
  co_return std::unexpected(CaptureError::timeout(timings.attempt_pause * timings.attempts));
}

}  // namespace

// Requests are served one after another: the next is received only after the reply to the current
// one was sent, so two captures from this queue do not overlap.
boost::asio::awaitable<void> run_capture_port(CapturePage& page, CaptureState& state,
                                              CaptureReceiver requests, CaptureTimings timings) {
  for (;;) {
    auto next = co_await requests.recv();
    if (!next) break;
    CaptureResult outcome = std::unexpected(CaptureError::not_running());
    if (auto* command = std::get_if<capture::UiCommand>(&next->kind)) {
      outcome = co_await run_ui_command(page, state, *command, timings);
    } else {
      // Whatever is not a UI command must be a capture here; std::get throws otherwise.
      outcome =
          co_await run_screenshot(page, state, std::get<capture::Capture>(next->kind), timings);
    }
    next->reply.send(std::move(outcome));
  }
  log::info(kCaptureTarget, "bar capture port closed");
}

boost::asio::awaitable<void> run_capture_port(Application& app, CaptureReceiver requests) {
  // The page and state pointers live in this coroutine's frame, which keeps the objects behind the
  // two references alive until the port closes.
  auto page = make_capture_page(app);
  auto state = app.services().capture;
  // An existing state is reused. A new one is stored in the services, so that code reaching it
  // there works on the same pending map this task fills.
  if (!state) {
    state = std::make_shared<CaptureState>();
    app.services().capture = state;
  }
  // Named, not a temporary of the co_await: g++ 12 destroys such an argument twice, and this
  // one holds a share of the process-wide clock.
  CaptureTimings timings;
  co_await run_capture_port(*page, *state, std::move(requests), std::move(timings));
}

}  // namespace korvel::app
