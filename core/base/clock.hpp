// Clock: steady time handed to the code that waits, so a quiet period, a back-off or a
// deadline of seconds runs on fake time in tests. Production code passes real_clock(); a
// test passes a ManualClock and moves it forward itself.
//
// Lives on any thread: now() and set_alarm() may be called from any thread or task.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace korvel::base {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  // A pending call of set_alarm. Destroying it (on the alarm's executor) cancels it: the
  // callback then never runs, or has already run.
  class Alarm {
   public:
    virtual ~Alarm() = default;
  };

  virtual ~Clock() = default;

  virtual time_point now() const = 0;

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

// The process's steady clock; its alarms are Asio timers on the given executor.
const std::shared_ptr<const Clock>& real_clock();

// A clock for tests that stands still until advance() moves it. Alarms that fall due are
// posted to their executors in time order; a task woken by one runs on its own executor
// after advance() returned.
class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary fixed point, far from zero so that time points computed before
  // it stay representable.
  ManualClock();
  ~ManualClock() override;

  time_point now() const override;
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
