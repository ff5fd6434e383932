/*
 * Hands ownership straight to the front of one queue shared by tasks and blocked threads. unlock()
 * clears held_ and grant_locked() sets it again for the next waiter under the same hold of m_, so
 * no newcomer slips in between.
 */
#include "core/base/async_mutex.hpp"

#include <algorithm>

#include "core/base/cancel.hpp"
#include "core/base/waiter.hpp"

namespace korvel::base {

namespace asio = boost::asio;

struct AsyncMutex::Waiting {
  bool granted = false;
  // Null for a blocked thread, which waits on the mutex's condition variable instead.
  std::shared_ptr<detail::Waiter> waiter;
};

// The caller must hold m_.
void AsyncMutex::grant_locked() {
  if (held_ || queue_.empty()) return;
  auto next = queue_.front();
  queue_.pop_front();
  held_ = true;
  next->granted = true;
  if (next->waiter) {
    next->waiter->notify();  // a cancelled waiter hands the grant back itself
  } else {
    // Blocked threads share one condition variable, so waking just one could pick a thread not yet
    // granted.
    blocked_.notify_all();
  }
}

void AsyncMutex::unlock() {
  std::lock_guard lock(m_);
  held_ = false;
  grant_locked();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto waiting = std::make_shared<Waiting>();
  waiting->waiter = std::make_shared<detail::Waiter>();
  {
    std::lock_guard lock(m_);
    if (!held_ && queue_.empty()) {
      held_ = true;
      co_return Guard(this);
    }
    queue_.push_back(waiting);
  }
  auto status = co_await waiting->waiter->wait();
  {
    std::lock_guard lock(m_);
    if (waiting->granted && status == detail::WaitStatus::kReady) co_return Guard(this);
    // Cancelled after the grant: if A is cancelled with B queued, held_ drops and grant_locked()
    // below passes the lock to B; otherwise it would stay held with no Guard.
    if (waiting->granted) {
      held_ = false;
    } else {
      std::erase(queue_, waiting);
    }
    grant_locked();
  }
  throw_cancelled();
}

AsyncMutex::Guard AsyncMutex::lock_blocking() {
  std::unique_lock lock(m_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return Guard(this);
  }
  auto waiting = std::make_shared<Waiting>();
  queue_.push_back(waiting);
  // held_ is already true on waking, set by grant_locked() for this thread.
  blocked_.wait(lock, [&] { return waiting->granted; });
  return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(m_);
  if (held_ || !queue_.empty()) return std::nullopt;
  held_ = true;
  return Guard(this);
}

}  // namespace korvel::base
