// AsyncMutex: a mutual-exclusion lock that a task waits for without blocking its thread,
// and that blocking work on the blocking pool can take too. Grants in arrival order. A task
// that is cancelled while it waits leaves the queue (or hands back a grant it got meanwhile)
// and unwinds with the kit's cancellation.
//
// Lives on any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace korvel::base {

class AsyncMutex {
 public:
  // Holds the lock until destroyed or released; movable.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }
    bool holds() const { return owner_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits as long as it takes; resumes on the awaiting task's executor.
  boost::asio::awaitable<Guard> lock();
  // Blocks the calling thread: for blocking work only, never on the runtime's threads.
  Guard lock_blocking();
  // The lock when nobody holds it or waits for it, else nullopt at once.
  std::optional<Guard> try_lock();

 private:
  struct Waiting;
  void unlock();
  void grant_locked();

  std::mutex m_;
  std::condition_variable blocked_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiting>> queue_;
};

}  // namespace korvel::base
