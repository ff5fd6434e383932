#include "app/surfaces/resize_pace.hpp"

#include <algorithm>
#include <utility>

namespace korvel::surfaces {

ResizePace::ResizePace(std::shared_ptr<const base::Clock> clock)
    : clock_(std::move(clock)), stamp_(clock_->now()) {}

double ResizePace::refill() {
  const auto now = clock_->now();
  credit_ = std::min(kBurst, credit_ + std::chrono::duration<double>(now - stamp_) /
                                           std::chrono::duration<double>(kInterval));
  stamp_ = now;
  return credit_;
}

ResizePace::Admission ResizePace::admit(BarGeometryReport report) {
  std::lock_guard lock(m_);
  // While a waiter runs, a report takes its place in the queue of one even with credit, so
  // that reports are applied in the order they came.
  if (!waiting_ && refill() >= 1) {
    credit_ -= 1;
    return {.now = std::move(report)};
  }
  latest_ = std::move(report);
  return {.start_waiter = !std::exchange(waiting_, true)};
}

base::Clock::duration ResizePace::until_credit() {
  std::lock_guard lock(m_);
  const double missing = 1.0 - refill();
  if (missing <= 0) return base::Clock::duration::zero();
  return std::chrono::ceil<base::Clock::duration>(missing * kInterval);
}

std::optional<BarGeometryReport> ResizePace::take_waiting() {
  std::lock_guard lock(m_);
  auto report = std::exchange(latest_, std::nullopt);
  if (!report) {
    waiting_ = false;
    return std::nullopt;
  }
  refill();
  credit_ -= 1;
  return report;
}

void ResizePace::waiter_gone() {
  std::lock_guard lock(m_);
  waiting_ = false;
}

}  // namespace korvel::surfaces
