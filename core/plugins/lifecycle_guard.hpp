// The lifecycle guard: the right to change which instance of one plugin runs. It is one read
// permit of the supervisor's lifecycle lock (shutdown takes the write side) plus the locked
// mutex of the plugin id. Both locks are asynchronous and grant in arrival order: once a
// writer waits, readers that come after it wait behind it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/base/waiter.hpp"

namespace korvel::plugins {

// A reader-writer lock for tasks: waiting suspends the task, never the thread. A waiter
// that is cancelled leaves the queue (or gives back what it was granted meanwhile).
class AsyncRwLock {
 public:
  boost::asio::awaitable<void> lock_shared();
  void unlock_shared();
  boost::asio::awaitable<void> lock();
  void unlock();
  // How many tasks wait for this lock right now.
  std::size_t waiting_for_testing();

 private:
  struct Waiting {
    bool writer = false;
    bool granted = false;
    std::shared_ptr<base::detail::Waiter> waiter = std::make_shared<base::detail::Waiter>();
  };
  boost::asio::awaitable<void> acquire(bool writer);
  bool can_take_locked(bool writer) const;
  void take_locked(bool writer);
  void release_locked(bool writer);
  void grant_locked();

  std::mutex m_;
  unsigned readers_ = 0;
  bool writer_ = false;
  std::deque<std::shared_ptr<Waiting>> queue_;
};

// plugin id -> its lock while somebody holds or waits for it. Pruned on every look-up.
class IdLockTable {
 public:
  std::shared_ptr<AsyncRwLock> get(std::string_view id);
  std::size_t size_for_testing();

 private:
  std::mutex m_;
  std::map<std::string, std::weak_ptr<AsyncRwLock>, std::less<>> locks_;
};

// Held for the length of one lifecycle operation; releases the id lock, then the permit.
class LifecycleGuard {
 public:
  LifecycleGuard(std::shared_ptr<AsyncRwLock> lifecycle, std::shared_ptr<AsyncRwLock> id_lock)
      : lifecycle_(std::move(lifecycle)), id_lock_(std::move(id_lock)) {}
  LifecycleGuard(LifecycleGuard&& other) noexcept = default;
  LifecycleGuard& operator=(LifecycleGuard&&) = delete;
  LifecycleGuard(const LifecycleGuard&) = delete;
  ~LifecycleGuard();

 private:
  std::shared_ptr<AsyncRwLock> lifecycle_;
  std::shared_ptr<AsyncRwLock> id_lock_;
};

}  // namespace korvel::plugins
