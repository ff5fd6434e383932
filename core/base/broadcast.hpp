// A broadcast of fixed capacity: every receiver sees every message sent after it
// subscribed, in order, unless it falls more than `capacity` messages behind; its next
// receive then reports exactly how many it missed and continues with the oldest message
// still held. Senders never wait.
//
// Awaits resume on the awaiting coroutine's executor; cancelling the awaiting task throws
// operation_aborted out of the await (see cancel.hpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base/cancel.hpp"
#include "core/base/channel_error.hpp"
#include "core/base/queue.hpp"
#include "core/base/waiter.hpp"

namespace korvel::base {

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : ring(cap), capacity(cap) {}

  std::mutex m;
  std::vector<std::optional<T>> ring;
  const std::size_t capacity;
  std::uint64_t next = 0;  // sequence number of the next message sent
  std::size_t senders = 1;
  std::size_t receivers = 0;
  std::vector<std::shared_ptr<Waiter>> waiting;

  std::uint64_t oldest() const { return next > capacity ? next - capacity : 0; }
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  // A broadcast holding the last `capacity` messages (at least 1).
  explicit BroadcastSender(std::size_t capacity)
      : state_(std::make_shared<State>(std::max<std::size_t>(capacity, 1))) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) { add_ref(); }
  BroadcastSender& operator=(const BroadcastSender& other) {
    if (this != &other) {
      drop();
      state_ = other.state_;
      add_ref();
    }
    return *this;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BroadcastSender() { drop(); }

  // Sends to every current receiver and returns how many there are. With no receiver the
  // message is discarded and kClosed returned.
  [[nodiscard]] std::expected<std::size_t, ChannelError> send(T message) {
    std::lock_guard lock(state_->m);
    if (state_->receivers == 0) return std::unexpected(ChannelError::kClosed);
    state_->ring[state_->next % state_->capacity] = std::move(message);
    ++state_->next;
    for (auto& w : state_->waiting) w->notify();
    state_->waiting.clear();
    return state_->receivers;
  }

  // A new receiver that sees messages sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->m);
    return state_->receivers;
  }

 private:
  using State = detail::BroadcastState<T>;
  void add_ref() {
    std::lock_guard lock(state_->m);
    ++state_->senders;
  }
  // The state is let go only after its lock is released: the last owner destroys the mutex.
  void drop() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->m);
    if (--state->senders == 0) {
      for (auto& w : state->waiting) w->notify();
      state->waiting.clear();
    }
  }

  std::shared_ptr<State> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(const BroadcastReceiver& other) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
      cursor_ = other.cursor_;
    }
    return *this;
  }
  ~BroadcastReceiver() { drop(); }

  // The next message; {kLagged, missed} once after falling behind; kClosed when every
  // sender is gone and the held messages are read.
  [[nodiscard]] boost::asio::awaitable<std::expected<T, RecvError>> recv() {
    return recv_within(*real_clock(), std::nullopt);
  }
  [[nodiscard]] boost::asio::awaitable<std::expected<T, RecvError>> recv_for(
      std::chrono::steady_clock::duration timeout) {
    const auto& clock = *real_clock();
    return recv_within(clock, clock.now() + timeout);
  }
  // As recv(), but kTimedOut when nothing new has come once `clock` reaches `until` (at once
  // when nothing is held and it has). The clock must outlive the await.
  [[nodiscard]] boost::asio::awaitable<std::expected<T, RecvError>> recv_until(
      const Clock& clock, Clock::time_point until) {
    return recv_within(clock, until);
  }
  // Never waits: nullopt when nothing new is held (and the broadcast is open).
  std::optional<std::expected<T, RecvError>> try_recv() {
    std::lock_guard lock(state_->m);
    return take_locked();
  }

  // For a task that waits on several sources: registers `w` for the next message (or the
  // end of the broadcast) unless something is to be taken already (then returns true).
  bool watch(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard lock(state_->m);
    if (state_->next != cursor_ || state_->senders == 0) return true;
    state_->waiting.push_back(w);
    return false;
  }
  void unwatch(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard lock(state_->m);
    std::erase(state_->waiting, w);
  }

 private:
  using State = detail::BroadcastState<T>;
  friend class BroadcastSender<T>;

  explicit BroadcastReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->m);
    ++state_->receivers;
    cursor_ = state_->next;
  }

  void drop() {
    if (!state_) return;
    auto state = std::move(state_);  // destroyed after the lock below is released
    std::lock_guard lock(state->m);
    --state->receivers;
  }

  // m held. nullopt: nothing to take yet.
  std::optional<std::expected<T, RecvError>> take_locked() {
    auto oldest = state_->oldest();
    if (cursor_ < oldest) {
      auto missed = oldest - cursor_;
      cursor_ = oldest;
      return std::unexpected(RecvError{ChannelError::kLagged, missed});
    }
    if (cursor_ < state_->next) {
      T v = *state_->ring[cursor_ % state_->capacity];
      ++cursor_;
      return v;
    }
    if (state_->senders == 0) return std::unexpected(RecvError{ChannelError::kClosed});
    return std::nullopt;
  }

  boost::asio::awaitable<std::expected<T, RecvError>> recv_within(
      const Clock& clock, std::optional<Clock::time_point> until) {
    for (;;) {
      std::shared_ptr<detail::Waiter> w;
      {
        std::lock_guard lock(state_->m);
        if (auto got = take_locked()) co_return std::move(*got);
        w = std::make_shared<detail::Waiter>();
        state_->waiting.push_back(w);
      }
      auto status = co_await w->wait_until(clock, until);
      if (status != detail::WaitStatus::kReady) {
        std::lock_guard lock(state_->m);
        std::erase(state_->waiting, w);
      }
      if (status == detail::WaitStatus::kCancelled) throw_cancelled();
      if (status == detail::WaitStatus::kTimedOut)
        co_return std::unexpected(RecvError{ChannelError::kTimedOut});
    }
  }

  std::shared_ptr<State> state_;
  std::uint64_t cursor_ = 0;
};

}  // namespace korvel::base
