/*
 * Moves and shortens other applications' windows to fit the active strut, and gives them their
 * frames back when it changes or ends. Commands arrive through a mutex-guarded queue; the loop at
 * the end takes one per turn, lets the worker handle it, then runs a cycle that checks support,
 * scans applications, fits windows and waits. The cycle is driven by `pending_`, which asks for a
 * pass, and by `adjusted_`, which remembers for each changed window the frame to restore and the
 * frame it was last seen in. Restoring has to come before the strut or the records are replaced,
 * since the records are the sole source of the old frames.
 */
#include "app/platform/reservation_worker.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/log.hpp"

namespace korvel::platform {

namespace {

constexpr std::string_view kReservationWorkerTarget = "korvel::platform::x11::reservation";
// Target for the per-window failures that report() logs; the other messages here use the one
// above.
constexpr std::string_view kWindowsTarget = "korvel::platform::x11::accessibility";

std::string frame_text(const Frame& f) {
  auto n = [](double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  return "{x: " + n(f.x) + ", y: " + n(f.y) + ", w: " + n(f.w) + ", h: " + n(f.h) + "}";
}

bool finite(const Frame& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.w) && std::isfinite(f.h);
}

// A default Strut is all zeros and fails here, so applying one makes the worker active without
// touching a window.
bool usable_strut(const Strut& s) {
  return finite(s.screen) && finite(s.usable) && s.screen.w > 0 && s.screen.h > 0 &&
         s.usable.w > 0 && s.usable.h > 0;
}

// The numbers follow the order of ReservationWorker::Operation, which is private and so arrives as
// an int. Reordering that enum without this switch would mislabel the log.
std::string_view operation_name(int operation) {
  switch (operation) {
    case 0: return "observe window changes";
    case 1: return "list windows";
    case 2: return "read window geometry";
    case 3: return "resize window around the bar";
    default: return "read adjusted window geometry";
  }
}

}  // namespace

// The limit is strict: 560 matches 560.4 but not 560.5. A NaN on either side matches nothing.
bool frames_match(const Frame& a, const Frame& b) {
  return std::abs(a.x - b.x) < 0.5 && std::abs(a.y - b.y) < 0.5 && std::abs(a.w - b.w) < 0.5 &&
         std::abs(a.h - b.h) < 0.5;
}

// --- channel -------------------------------------------------------------------------------

std::pair<ReservationChannel::Sender, ReservationChannel::Receiver> ReservationChannel::make() {
  auto state = std::make_shared<State>();
  return {Sender(state), Receiver(state)};
}

// Counts itself in; a copy delegates here and so counts too.
ReservationChannel::Sender::Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->m);
  ++state_->senders;
}

ReservationChannel::Sender::Sender(const Sender& other) : Sender(other.state_) {}

// The count stays as it is: the source is left with a null state, which its destructor skips.
ReservationChannel::Sender::Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}

// The parameter takes the old state with it and gives up that sender's count when it is destroyed.
ReservationChannel::Sender& ReservationChannel::Sender::operator=(Sender other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

ReservationChannel::Sender::~Sender() {
  if (!state_) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->m);
    if (--state_->senders != 0) return;
    state_->cv.notify_all();
    // Copied under the lock and called after it, so a wake-up that uses the channel itself can't
    // deadlock on this mutex.
    wake = state_->wake;
  }
  if (wake) wake();
}

bool ReservationChannel::Sender::send(ReservationCommand command) {
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->m);
    // Checked under the lock that ~Receiver takes, so a command is either queued before the
    // receiver goes or refused. True means queued, not carried out.
    if (state_->receiver_gone) return false;
    state_->queue.push_back(command);
    state_->cv.notify_all();
    wake = state_->wake;
  }
  if (wake) wake();
  return true;
}

void ReservationChannel::Receiver::set_wake(std::function<void()> wake) {
  std::size_t queued = 0;
  {
    std::lock_guard lock(state_->m);
    state_->wake = wake;
    // Storing the wake-up and counting the queue under one lock gives each command exactly one
    // call: earlier ones from the loop below, later ones from send().
    queued = state_->queue.size();
  }
  // Commands sent before there was a wake-up count as well: one each.
  for (std::size_t i = 0; i < queued; ++i) wake();
}

ReservationChannel::Receiver::~Receiver() {
  // Null after a move; only the receiver that still holds the state closes the channel.
  if (!state_) return;
  std::lock_guard lock(state_->m);
  state_->receiver_gone = true;
  state_->queue.clear();
}

std::optional<ReservationCommand> ReservationChannel::Receiver::recv() {
  std::unique_lock lock(state_->m);
  // The queue is looked at before the sender count, so commands left by departed senders are still
  // delivered before the answer is none.
  state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  ReservationCommand c = state_->queue.front();
  state_->queue.pop_front();
  return c;
}

std::variant<ReservationCommand, ReservationChannel::Receiver::Empty,
             ReservationChannel::Receiver::Closed>
ReservationChannel::Receiver::try_recv() {
  std::lock_guard lock(state_->m);
  if (!state_->queue.empty()) {
    ReservationCommand c = state_->queue.front();
    state_->queue.pop_front();
    return c;
  }
  // Reached only with an empty queue, so a last Shutdown is not lost when its sender goes right
  // after sending it.
  if (state_->senders == 0) return Closed{};
  return Empty{};
}

// --- worker --------------------------------------------------------------------------------

ReservationWorker::ReservationWorker(ForeignWindows& windows, WorkerTimings timings, Now now)
    : windows_(windows), timings_(timings), now_(std::move(now)) {}

ReservationWorker::Flow ReservationWorker::handle(const ReservationCommand& command) {
  switch (command.kind) {
    case ReservationCommand::Kind::kShutdown: return Flow::kEnd;
    case ReservationCommand::Kind::kRelease:
      // No strut means nothing is adjusted or watched, so a second Release is harmless.
      if (!strut_) return Flow::kContinue;
      restore_adjusted_windows();
      pending_ = true;
      drop_observers();
      last_scan_.reset();
      unobservable_.clear();
      // Makes active() false: the cycle that follows returns at once and the thread's loop goes
      // back to blocking on the channel.
      strut_.reset();
      return Flow::kContinue;
    case ReservationCommand::Kind::kApply:
      if (strut_ && *strut_ == command.strut) return Flow::kContinue;
      // Windows go back to their own frames first, so a bar moved from one edge to the
      // other gives them their full height back before they are fitted again.
      restore_adjusted_windows();
      pending_ = true;
      // Makes a scan due in the next cycle, whatever the rescan interval. Observers are kept, so
      // applications already watched are not observed again.
      last_scan_.reset();
      strut_ = command.strut;
      return Flow::kContinue;
  }
  return Flow::kContinue;
}

void ReservationWorker::check_trust() {
  bool trusted = windows_.trusted();
  // `trusted_` is empty until the first call, so that call always logs and sets it; cycle() relies
  // on this when it dereferences it.
  if (trusted_ && *trusted_ == trusted) return;
  trusted_ = trusted;
  log::info(kReservationWorkerTarget, "X11 screen reservation window manager support changed",
            {{"granted", trusted}});
  // Applications that could not be observed get another try after support changes.
  unobservable_.clear();
  pending_ = true;
  last_scan_.reset();
}

// Also discards the known windows and the failures already reported, so after a new scan windows
// are observed afresh and an old failure may be logged again.
void ReservationWorker::drop_observers() {
  for (const auto& [app, observer] : observers_) windows_.forget_application(app);
  observers_.clear();
}

void ReservationWorker::cycle() {
  if (!strut_) return;
  check_trust();
  if (!*trusted_) {
    // Adjusted windows keep their records here, so a Release can still restore them while support
    // is missing.
    drop_observers();
    windows_.wait(timings_.untrusted_wait, pending_);
    return;
  }
  // `last_scan_` is empty after a new strut, a release or a support change, which makes the scan
  // due at once.
  const bool scan_due = !last_scan_ || now_() - *last_scan_ >= timings_.rescan;
  if (scan_due || (timings_.event_driven && pending_)) scan_applications();
  // While a button is held the user may be dragging a window: the pass waits for the release.
  // Asked only when there is work: the answer is a round trip to the server.
  const bool held = pending_ && windows_.buttons_pressed();
  if (held && pending_ && !held_back_) {
    held_back_ = true;
    log::debug(kReservationWorkerTarget,
               "X11 window reservation waits for the pointer buttons' release");
  }
  if (!held) held_back_ = false;
  // The flag is cleared before the pass, not after it: a change that sets it meanwhile survives
  // and brings another pass.
  if (!held && pending_.exchange(false)) adjust();
  // A held button is polled for its release; everything else ends the wait by itself.
  windows_.wait(timings_.event_driven && !held ? kNoTimeLimit : timings_.slice, pending_);
}

void ReservationWorker::scan_applications() {
  std::vector<AppId> apps = windows_.applications();
  std::set<AppId> listed(apps.begin(), apps.end());
  for (auto it = observers_.begin(); it != observers_.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    windows_.forget_application(it->first);
    it = observers_.erase(it);
  }
  // An application that has gone is forgotten here, so it is tried again once reopened, as the
  // warning below advises.
  std::erase_if(unobservable_, [&](AppId app) { return !listed.contains(app); });
  for (AppId app : apps) {
    if (observers_.contains(app) || unobservable_.contains(app)) continue;
    if (auto observed = windows_.observe_application(app); !observed) {
      log::warn(kReservationWorkerTarget,
                "cannot observe X11 application windows; reopen that app to retry screen "
                "reservation",
                {{"pid", app}, {"error", observed.error()}});
      // Keeps the failure from being retried and logged at every scan. Such an application has no
      // observer, so adjust() passes over its windows.
      unobservable_.insert(app);
      continue;
    }
    observers_.emplace(app, AppObserver{});
    pending_ = true;
  }
  last_scan_ = now_();
  // Every scan is followed by a pass, which also catches window changes that nothing reported.
  pending_ = true;
}

void ReservationWorker::report(AppId app, AppObserver& observer, Operation operation, int code) {
  // The set refuses a pair it already holds: a resize failing with code 8 on each pass is logged
  // once for the application, while another code or operation is logged anew.
  if (!observer.reported.emplace(static_cast<int>(operation), code).second) return;
  log::warn(
      kWindowsTarget,
      "X11 window reservation could not complete a window operation; check that a window "
      "manager is running",
      {{"pid", app}, {"operation", operation_name(static_cast<int>(operation))}, {"error", code}});
}

void ReservationWorker::adjust() {
  std::set<ForeignWindow> seen;
  for (auto& [app, observer] : observers_) {
    auto listed = windows_.windows_of(app);
    if (!listed) {
      report(app, observer, Operation::kList, listed.error());
      // A failed listing doesn't mean the windows closed. Counting the known ones as seen keeps
      // their records, and with them the frames to restore.
      seen.insert(observer.known_windows.begin(), observer.known_windows.end());
      continue;
    }
    for (ForeignWindow w : *listed) {
      if (std::find(observer.known_windows.begin(), observer.known_windows.end(), w) !=
          observer.known_windows.end())
        continue;
      if (auto watched = windows_.observe_window(w); !watched)
        report(app, observer, Operation::kObserve, watched.error());
    }
    // Replaced only after the loop above has compared against the old list, which is how new
    // windows are told from known ones.
    observer.known_windows = *listed;
    for (ForeignWindow w : *listed) adjust_window(app, observer, w, seen);
  }
  // Windows not seen were closed, or their application went: their records go unrestored.
  std::erase_if(adjusted_, [&](const AdjustedWindow& a) { return !seen.contains(a.window); });
}

void ReservationWorker::adjust_window(AppId app, AppObserver& observer, ForeignWindow window,
                                      std::set<ForeignWindow>& seen) {
  // Comes before any early return, so a window that is hidden or can't be read just now keeps its
  // record.
  seen.insert(window);
  auto adjustable = windows_.is_adjustable(window);
  if (!adjustable) {
    report(app, observer, Operation::kRead, adjustable.error());
    return;
  }
  if (*adjustable == Adjustable::kNo) return;
  auto current = windows_.read_frame(window);
  if (!current) {
    report(app, observer, Operation::kRead, current.error());
    return;
  }
  const Frame c = *current;
  auto record = std::find_if(adjusted_.begin(), adjusted_.end(),
                             [&](const AdjustedWindow& a) { return a.window == window; });
  // The window may reach the requested frame only after it was read back. Recording that here
  // keeps it from being taken for a move by someone else further down.
  if (record != adjusted_.end() && frames_match(c, record->requested)) {
    record->actual = c;
    record->limited = false;
  }
  if (!usable_strut(*strut_)) return;
  if (!finite(c) || c.w <= 0 || c.h <= 0) return;
  const Frame& screen = strut_->screen;
  const double cx = c.x + c.w / 2, cy = c.y + c.h / 2;
  // Windows centred on another monitor are left alone.
  if (!(screen.x <= cx && cx < screen.x + screen.w && screen.y <= cy && cy < screen.y + screen.h))
    return;
  const Frame& usable = strut_->usable;
  // With usable 0 to 760, a window at y 650 and 200 high may start at 560 at most and moves there;
  // one 900 high is cut to 760 and can only start at 0. Cutting the height first keeps clamp's
  // upper bound from falling below its lower one.
  const double h = std::min(c.h, usable.h);
  const double y = std::clamp(c.y, usable.y, usable.y + usable.h - h);
  const Frame target{c.x, y, c.w, h};
  if (frames_match(c, target)) return;
  // The window did not take the last request and has not moved since: not asked again.
  if (record != adjusted_.end() && record->limited && frames_match(c, record->actual)) return;
  if (auto set = windows_.set_frame(window, c, target); !set) {
    report(app, observer, Operation::kResize, set.error());
    return;
  }
  auto after = windows_.read_frame(window);
  if (!after) {
    report(app, observer, Operation::kReadAdjusted, after.error());
    return;
  }
  // Read back rather than assumed, since set_frame can succeed while the window takes another
  // size.
  const bool limited = !frames_match(*after, target);
  if (record != adjusted_.end()) {
    // Someone else moved or resized the window since korvel did: that is its own frame now.
    if (!frames_match(record->actual, c)) record->initial = c;
    record->actual = *after;
    record->requested = target;
    record->limited = limited;
  } else {
    adjusted_.push_back({window, c, *after, target, limited});
  }
  std::string before_text = frame_text(c), after_text = frame_text(target),
              actual_text = frame_text(*after);
  log::debug(kReservationWorkerTarget, "applied X11 window reservation",
             {{"before", before_text},
              {"after", after_text},
              {"actual", actual_text},
              {"limited", limited}});
}

void ReservationWorker::restore_adjusted_windows() {
  // Emptying the list first means the next fit starts new records, with the restored frames as the
  // initial ones.
  std::vector<AdjustedWindow> records = std::exchange(adjusted_, {});
  constexpr std::string_view kGone =
      "X11 reservation no longer owns the closed or inaccessible window";
  for (const AdjustedWindow& a : records) {
    auto adjustable = windows_.is_adjustable(a.window);
    if (!adjustable) {
      log::debug(kReservationWorkerTarget, kGone, {{"error", adjustable.error()}});
      continue;
    }
    if (*adjustable == Adjustable::kNo) continue;
    auto current = windows_.read_frame(a.window);
    if (!current) {
      log::debug(kReservationWorkerTarget, kGone, {{"error", current.error()}});
      continue;
    }
    // A window the user moved or resized since stays where the user put it.
    if (!frames_match(*current, a.actual) && !frames_match(*current, a.requested)) continue;
    if (auto set = windows_.set_frame(a.window, *current, a.initial); !set) {
      log::warn(kReservationWorkerTarget,
                "cannot restore an X11 window after releasing screen reservation; resize it "
                "manually",
                {{"error", set.error()}});
    }
  }
}

void ReservationWorker::end() {
  restore_adjusted_windows();
  drop_observers();
  strut_.reset();
  log::debug(kReservationWorkerTarget, "X11 screen reservation released");
}

void run_reservation_worker(ReservationChannel::Receiver receiver, ForeignWindows& windows,
                            WorkerTimings timings) {
  // Installed before the first command is taken: the event-driven wait has no time limit, so only
  // this wake-up lets a new command end it. Without a waker the worker keeps to timed waits.
  if (auto wake = windows.waker()) {
    receiver.set_wake(std::move(wake));
    timings.event_driven = true;
  }
  ReservationWorker worker(windows, timings);
  for (;;) {
    std::optional<ReservationCommand> command;
    if (!worker.active()) {
      // Blocks without using the processor while no strut is active; none means that every sender
      // is gone.
      command = receiver.recv();
      if (!command) break;
    } else {
      // Must not block, because an active worker does its waiting in cycle(), where window changes
      // can end it too.
      auto next = receiver.try_recv();
      if (std::holds_alternative<ReservationChannel::Receiver::Closed>(next)) break;
      if (auto* c = std::get_if<ReservationCommand>(&next)) command = *c;
    }
    if (command && worker.handle(*command) == ReservationWorker::Flow::kEnd) break;
    // One cycle follows each command, so two Applies in a row are both carried out, the first
    // being undone when the second is handled.
    worker.cycle();
  }
  // Reached on Shutdown and on a closed channel alike, so windows are restored either way. The
  // receiver goes as the function returns, and later sends answer false.
  worker.end();
}

}  // namespace korvel::platform
