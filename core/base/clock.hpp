// Clock: steady time handed to the code that waits, so a quiet period, a back-off or a
// deadline of seconds runs on fake time in tests, and the wall clock for the times that
// travel in events and replies. Production code passes real_clock(); a test passes a
// ManualClock and moves it forward itself.
//
// Lives on any thread: now() and set_alarm() may be called from any thread or task.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace korvel::base {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  using system_time_point = std::chrono::system_clock::time_point;

  // A pending call of set_alarm. Destroying it (on the alarm's executor) cancels it: the
  // callback then never runs, or has already run.
  class Alarm {
   public:
    virtual ~Alarm() = default;
  };

  virtual ~Clock() = default;

  virtual time_point now() const = 0;
  // The wall clock. Only for stamping times; it may jump, so nothing waits on it.
  virtual system_time_point system_now() const = 0;

  // Runs `fire` once on `ex` when now() reaches `at` (soon, when it has already), unless the
  // returned alarm is destroyed first. The building block of every timed wait of the kit.
  [[nodiscard]] virtual std::unique_ptr<Alarm> set_alarm(boost::asio::any_io_executor ex,
                                                         time_point at,
                                                         std::function<void()> fire) const = 0;

  // Pauses the awaiting task until now() reaches `at`; finishes without waiting when it has.
  // Cancellation ends the pause at once with operation_aborted. Resumes on the awaiting
  // coroutine's executor.
  boost::asio::awaitable<void> sleep_until(time_point at) const;
  // The same for `d` from now().
  boost::asio::awaitable<void> sleep_for(duration d) const;
};

// The process's steady and system clocks; its alarms are Asio timers on the given executor.
const std::shared_ptr<const Clock>& real_clock();

// Unix time in milliseconds by `clock`'s wall clock: 0 before the epoch.
std::uint64_t wall_clock_ms(const Clock& clock = *real_clock());

// A clock for tests that stands still until advance() moves it; its wall clock moves with
// it. Alarms that fall due are posted to their executors in time order; a task woken by one
// runs on its own executor after advance() returned.
class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary fixed point, far from zero so that time points computed before
  // it stay representable; the wall clock starts at `system_start`.
  explicit ManualClock(system_time_point system_start = system_time_point(
                           std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)));
  ~ManualClock() override;

  time_point now() const override;
  system_time_point system_now() const override;
  [[nodiscard]] std::unique_ptr<Alarm> set_alarm(boost::asio::any_io_executor ex, time_point at,
                                                 std::function<void()> fire) const override;

  // Moves the time forward by `d` and fires every alarm due by then.
  void advance(duration d);
  // The alarms set and neither fired nor cancelled: how many waits are parked on this clock.
  std::size_t pending_alarms() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvel::base
