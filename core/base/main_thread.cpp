#include "core/base/main_thread.hpp"
#include "core/base/clock.hpp"

namespace korvel::base {

void ManualMainThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(m_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

bool ManualMainThread::is_main_thread() const {
  std::lock_guard lock(m_);
  return owner_ == std::this_thread::get_id();
}

void ManualMainThread::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(m_);
    owner_ = std::this_thread::get_id();
    batch.swap(queue_);
  }
  for (auto& fn : batch) fn();
}

bool ManualMainThread::run_until(const std::function<bool()>& done,
                                 std::chrono::steady_clock::duration timeout) {
  const Clock& clock = *real_clock();
  auto until = clock.now() + timeout;
  for (;;) {
    run_pending();
    if (done()) return true;
    if (clock.now() >= until) return done();
    // Wake for posts at once, and every few milliseconds to look at done() again, since it
    // may turn true through work on other threads.
    std::unique_lock lock(m_);
    auto slice = std::min<std::chrono::steady_clock::time_point>(
        until, clock.now() + std::chrono::milliseconds(5));
    cv_.wait_until(lock, slice, [&] { return !queue_.empty(); });
  }
}

}  // namespace korvel::base
