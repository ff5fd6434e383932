// The reservation worker: keeps other applications' standard windows inside the usable area
// of the active strut, and puts every window it changed back when the reservation ends.
// It runs on its own thread, `korvel-reservation`, takes its commands from a channel and
// reaches the windows only through ForeignWindows (on X11 its own connection to the server;
// in tests a fake). It holds no lock of korvel's and never touches the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "app/platform/reservation.hpp"

namespace korvel::platform {

using ForeignWindow = std::uint32_t;
using AppId = std::int32_t;  // a process id

// An error code of a window request: the X error code, or kWindowFailure when the request
// could not be made or its answer was unusable.
inline constexpr int kWindowFailure = -1;

enum class Adjustable : std::uint8_t { kNo, kYes };

// The windows of other applications, as the worker sees them. Lives on the worker thread.
class ForeignWindows {
 public:
  virtual ~ForeignWindows() = default;
  // Whether the window manager honours struts (the reservation status). Cheap to ask often.
  virtual bool trusted() = 0;
  // The process ids that own top-level client windows now, korvel's own left out.
  virtual std::vector<AppId> applications() = 0;
  // Starts or stops watching an application's windows appear.
  [[nodiscard]] virtual std::expected<void, int> observe_application(AppId app) = 0;
  virtual void forget_application(AppId app) = 0;
  // The application's top-level windows in stacking-list order.
  [[nodiscard]] virtual std::expected<std::vector<ForeignWindow>, int> windows_of(AppId app) = 0;
  // Starts watching a window's moves, resizes and end.
  [[nodiscard]] virtual std::expected<void, int> observe_window(ForeignWindow window) = 0;
  // A standard window (type normal), neither hidden nor full screen.
  [[nodiscard]] virtual std::expected<Adjustable, int> is_adjustable(ForeignWindow window) = 0;
  // The window's outer frame, decorations included.
  [[nodiscard]] virtual std::expected<Frame, int> read_frame(ForeignWindow window) = 0;
  // Asks for the outer frame `target`; answers once the window took it or clearly will not.
  [[nodiscard]] virtual std::expected<void, int> set_frame(ForeignWindow window,
                                                           const Frame& current,
                                                           const Frame& target) = 0;
  // Whether a pointer button is held down now.
  virtual bool buttons_pressed() = 0;
  // Waits up to `timeout` (kNoTimeLimit: as long as it takes) for window changes; every
  // change sets `pending`. May return early.
  virtual void wait(std::chrono::milliseconds timeout, std::atomic<bool>& pending) = 0;
  // A function any thread may call, also after this object is gone, to end a running wait
  // early. Windows that offer one report every change, a new application's windows
  // included, so the worker can wait for them without a time limit; none by default.
  virtual std::function<void()> waker() { return {}; }
};

inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

// The command channel: unbounded, in send order, many senders, one receiver. The receiver
// learns when every sender is gone; a sender when the receiver is.
class ReservationChannel {
 public:
  class Sender;
  class Receiver;
  static std::pair<Sender, Receiver> make();

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<ReservationCommand> queue;
    int senders = 0;
    bool receiver_gone = false;
    std::function<void()> wake;  // called after every send and when the last sender goes
  };
};

class ReservationChannel::Sender {
 public:
  Sender(const Sender& other);
  Sender(Sender&& other) noexcept;
  Sender& operator=(Sender other) noexcept;
  ~Sender();
  // False, dropping the command, when the receiver is gone.
  [[nodiscard]] bool send(ReservationCommand command);

 private:
  friend class ReservationChannel;
  explicit Sender(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class ReservationChannel::Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  ~Receiver();
  // The next command; none once every sender is gone and the queue is empty.
  std::optional<ReservationCommand> recv();
  struct Empty {};
  struct Closed {};
  std::variant<ReservationCommand, Empty, Closed> try_recv();
  // Called (on the sender's thread) after every command sent and when the last sender goes,
  // so a receiver that waits on something else hears of it; called here once for each
  // command already queued.
  void set_wake(std::function<void()> wake);

 private:
  friend class ReservationChannel;
  explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

struct WorkerTimings {
  std::chrono::milliseconds slice{50};            // one cycle's wait for window changes
  std::chrono::milliseconds untrusted_wait{500};  // between checks while struts are unsupported
  std::chrono::milliseconds rescan{1000};         // at most one scan of applications per this
  // The windows report every change and commands end a wait: the worker scans applications
  // when something changed and waits without a time limit unless a button is held.
  bool event_driven = false;
};

class ReservationWorker {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  explicit ReservationWorker(ForeignWindows& windows, WorkerTimings timings = {},
                             Now now = &std::chrono::steady_clock::now);

  enum class Flow : std::uint8_t { kContinue, kEnd };
  // One command: Release restores and goes idle, Apply of a new strut restores and makes it
  // active, Apply of the same strut changes nothing, Shutdown answers kEnd.
  Flow handle(const ReservationCommand& command);
  // One cycle while active: the support check, a due scan of applications, an adjustment
  // pass when something changed and no button is held, then the wait for changes.
  void cycle();
  // The end: restores every adjusted window and forgets every application; logs DEBUG "X11
  // screen reservation released".
  void end();
  bool active() const { return strut_.has_value(); }

 private:
  struct AppObserver {
    std::vector<ForeignWindow> known_windows;
    std::set<std::pair<int, int>> reported;  // (operation, code) already logged
  };
  struct AdjustedWindow {
    ForeignWindow window;
    Frame initial, actual, requested;
    bool limited = false;
  };
  enum class Operation : int { kObserve, kList, kRead, kResize, kReadAdjusted };

  void check_trust();
  void scan_applications();
  void adjust();
  void adjust_window(AppId app, AppObserver& observer, ForeignWindow window,
                     std::set<ForeignWindow>& seen);
  void restore_adjusted_windows();
  void drop_observers();
  void report(AppId app, AppObserver& observer, Operation operation, int code);

  ForeignWindows& windows_;
  WorkerTimings timings_;
  Now now_;
  std::optional<Strut> strut_;
  std::optional<bool> trusted_;
  std::optional<std::chrono::steady_clock::time_point> last_scan_;
  std::atomic<bool> pending_{true};
  bool held_back_ = false;  // a pass waits for held buttons (logged once per hold)
  std::map<AppId, AppObserver> observers_;
  std::set<AppId> unobservable_;
  std::vector<AdjustedWindow> adjusted_;
};

// The worker thread's body: blocks on the channel while idle, takes at most one command per
// cycle while active, and ends (restoring windows) on Shutdown or when every sender is gone.
void run_reservation_worker(ReservationChannel::Receiver receiver, ForeignWindows& windows,
                            WorkerTimings timings = {});

// Two frames match when each value differs by less than half a pixel.
bool frames_match(const Frame& a, const Frame& b);

}  // namespace korvel::platform
