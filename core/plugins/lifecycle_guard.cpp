/*
 * Implements a first-come reader-writer lock for coroutines, a table of such locks by plugin id,
 * and the guard that releases a pair of them. A task that can't enter queues a Waiting record and
 * suspends; a release hands the lock to the front of the queue before waking it. The methods
 * ending in _locked expect m_ to be held.
 */
#include "core/plugins/lifecycle_guard.hpp"

#include <algorithm>

#include "core/base/cancel.hpp"

namespace korvel::plugins {

namespace asio = boost::asio;

bool AsyncRwLock::can_take_locked(bool writer) const {
  if (!queue_.empty()) return false;  // first come, first served
  return writer ? (!writer_ && readers_ == 0) : !writer_;
}

void AsyncRwLock::take_locked(bool writer) {
  if (writer)
    writer_ = true;
  else
    ++readers_;
}

void AsyncRwLock::release_locked(bool writer) {
  if (writer)
    writer_ = false;
  else
    --readers_;
  grant_locked();
}

// Admits waiters from the front until one doesn't fit. With the lock free and reader, reader,
// writer, reader queued, the first two enter and the writer stops the loop, so the last reader
// stays behind it.
void AsyncRwLock::grant_locked() {
  while (!queue_.empty()) {
    auto& next = queue_.front();
    if (next->writer ? (writer_ || readers_ > 0) : writer_) return;
    take_locked(next->writer);
    next->granted = true;
    next->waiter->notify();  // a cancelled waiter hands the grant back itself
    // Popping comes last because next refers to the queue's own element.
    queue_.pop_front();
  }
}

asio::awaitable<void> AsyncRwLock::acquire(bool writer) {
  auto waiting = std::make_shared<Waiting>();
  waiting->writer = writer;
  {
    std::lock_guard lock(m_);
    if (can_take_locked(writer)) {
      take_locked(writer);
      co_return;
    }
    queue_.push_back(waiting);
  }
  auto status = co_await waiting->waiter->wait();
  std::lock_guard lock(m_);
  // A grant can coincide with a cancellation. The lock is then already counted as taken, so it
  // must be released before throwing.
  if (waiting->granted) {
    if (status == base::detail::WaitStatus::kReady) co_return;
    release_locked(writer);
  } else {
    std::erase(queue_, waiting);
    grant_locked();  // a writer leaving the front may let readers through
  }
  base::throw_cancelled();
}

asio::awaitable<void> AsyncRwLock::lock_shared() { return acquire(false); }
asio::awaitable<void> AsyncRwLock::lock() { return acquire(true); }

void AsyncRwLock::unlock_shared() {
  std::lock_guard lock(m_);
  release_locked(false);
}

void AsyncRwLock::unlock() {
  std::lock_guard lock(m_);
  release_locked(true);
}

std::size_t AsyncRwLock::waiting_for_testing() {
  std::lock_guard lock(m_);
  return queue_.size();
}

std::shared_ptr<AsyncRwLock> IdLockTable::get(std::string_view id) {
  std::lock_guard lock(m_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = locks_.find(id); it != locks_.end()) {
    // The last owner can let go without the table's mutex, so an entry may expire even after the
    // pruning above.
    if (auto held = it->second.lock()) return held;
  }
  auto fresh = std::make_shared<AsyncRwLock>();
  locks_.insert_or_assign(std::string(id), fresh);
  return fresh;
}

std::size_t IdLockTable::size_for_testing() {
  std::lock_guard lock(m_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  return locks_.size();
}

// A moved-from guard holds null pointers and releases nothing.
LifecycleGuard::~LifecycleGuard() {
  if (id_lock_) id_lock_->unlock();
  if (lifecycle_) lifecycle_->unlock_shared();
}

}  // namespace korvel::plugins
