// The bar's resizes, paced: at most four a second after a burst of three. A tile whose width
// changes on every render would otherwise move the bar window and its screen reservation on
// every frame, while the few reports of one change of layout (the page settling into its new
// size) still go through at once. A report that finds no credit waits for the next one, and
// only the latest of those waiting is applied then.
//
// One pace per bar, kept by the surface manager. The command that takes the page's reports
// asks `admit` for each; when a report is held it starts one waiter task, which sleeps on the
// pace's clock and applies what `take_waiting` hands it until nothing waits. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "app/surfaces/bar_geometry.hpp"
#include "core/base/clock.hpp"

namespace korvel::surfaces {

class ResizePace {
 public:
  static constexpr auto kInterval = std::chrono::milliseconds(250);  // one credit each
  static constexpr double kBurst = 3;                                // credits at most

  explicit ResizePace(std::shared_ptr<const base::Clock> clock = base::real_clock());

  // What becomes of a report: applied now (`now` holds it), or held, when `start_waiter`
  // says whether the caller must start the waiter (none runs yet).
  struct Admission {
    std::optional<BarGeometryReport> now;
    bool start_waiter = false;
  };
  Admission admit(BarGeometryReport report);

  // The waiter's sleep before the next credit; zero when one is there.
  base::Clock::duration until_credit();
  // The latest report held, spending a credit; none when nothing is held, and the waiter
  // ends then (the next held report starts another).
  std::optional<BarGeometryReport> take_waiting();
  // The waiter ended before `take_waiting` said so (its task was cancelled): the next held
  // report starts another, and what it held waits for that one.
  void waiter_gone();

  const base::Clock& clock() const { return *clock_; }

 private:
  double refill();  // under m_: the credit now

  std::shared_ptr<const base::Clock> clock_;
  std::mutex m_;
  std::optional<BarGeometryReport> latest_;  // waiting for credit
  double credit_ = kBurst;
  base::Clock::time_point stamp_;
  bool waiting_ = false;  // a waiter runs
};

}  // namespace korvel::surfaces
