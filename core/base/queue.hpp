// A bounded multi-producer, single-consumer queue for tasks and threads.
//
// Senders are copyable; the queue closes when the last sender is destroyed (or the
// receiver closes it), and the receiver's loop then ends after the buffered messages.
// Awaits resume on the awaiting coroutine's executor; cancelling the awaiting task throws
// operation_aborted out of the await (see cancel.hpp) and leaves the queue unchanged.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/base/cancel.hpp"
#include "core/base/channel_error.hpp"
#include "core/base/clock.hpp"
#include "core/base/waiter.hpp"

namespace korvel::base {

namespace detail {

template <class T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}

  std::mutex m;
  std::deque<T> buffer;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool closed = false;  // receiver closed or gone, or no senders left
  std::deque<std::shared_ptr<Waiter>> receivers_waiting;
  std::deque<std::shared_ptr<Waiter>> senders_waiting;

  // Both run with m held.
  static void wake_one(std::deque<std::shared_ptr<Waiter>>& list) {
    while (!list.empty()) {
      auto w = std::move(list.front());
      list.pop_front();
      if (w->notify()) return;
    }
  }
  static void wake_all(std::deque<std::shared_ptr<Waiter>>& list) {
    for (auto& w : list) w->notify();
    list.clear();
  }
  static void forget(std::deque<std::shared_ptr<Waiter>>& list, const std::shared_ptr<Waiter>& w) {
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
  }
};

}  // namespace detail

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity);

template <class T>
class QueueSender {
 public:
  QueueSender(const QueueSender& other) : state_(other.state_) { add_ref(); }
  QueueSender& operator=(const QueueSender& other) {
    if (this != &other) {
      drop();
      state_ = other.state_;
      add_ref();
    }
    return *this;
  }
  QueueSender(QueueSender&& other) noexcept = default;
  QueueSender& operator=(QueueSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueSender() { drop(); }

  // Puts the message in without waiting: kFull when the queue holds its capacity, kClosed
  // when the receiver is gone or closed the queue. The message is dropped on failure.
  [[nodiscard]] std::expected<void, ChannelError> try_send(T message) {
    std::lock_guard lock(state_->m);
    if (state_->closed) return std::unexpected(ChannelError::kClosed);
    if (state_->buffer.size() >= state_->capacity) return std::unexpected(ChannelError::kFull);
    state_->buffer.push_back(std::move(message));
    State::wake_one(state_->receivers_waiting);
    return {};
  }

  // Waits for room, then puts the message in; kClosed when the receiver goes first.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, ChannelError>> send(T message) {
    return send_within(std::move(message), std::nullopt);
  }
  // As send(), but kTimedOut (dropping the message) when no room came within `timeout`.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, ChannelError>> send_for(
      T message, std::chrono::steady_clock::duration timeout) {
    return send_within(std::move(message), timeout);
  }

  // True once the receiver is gone or has closed the queue.
  bool is_closed() const {
    std::lock_guard lock(state_->m);
    return state_->closed;
  }

 private:
  using State = detail::QueueState<T>;
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_queue<T>(std::size_t);

  explicit QueueSender(std::shared_ptr<State> s) : state_(std::move(s)) {}

  // The deadline starts when the send is first awaited; without a timeout it waits for room
  // without limit.
  boost::asio::awaitable<std::expected<void, ChannelError>> send_within(
      T message, std::optional<detail::Clock::duration> timeout) {
    std::optional<detail::Clock::time_point> until;
    if (timeout) until = detail::Clock::now() + *timeout;
    for (;;) {
      std::shared_ptr<detail::Waiter> w;
      {
        std::lock_guard lock(state_->m);
        if (state_->closed) co_return std::unexpected(ChannelError::kClosed);
        if (state_->buffer.size() < state_->capacity) {
          state_->buffer.push_back(std::move(message));
          State::wake_one(state_->receivers_waiting);
          co_return std::expected<void, ChannelError>{};
        }
        w = std::make_shared<detail::Waiter>();
        state_->senders_waiting.push_back(w);
      }
      auto status = co_await w->wait(detail::remaining(until));
      if (status != detail::WaitStatus::kReady) {
        std::lock_guard lock(state_->m);
        State::forget(state_->senders_waiting, w);
        // Pass a wake-up this waiter may have swallowed to the next sender.
        if (state_->buffer.size() < state_->capacity) State::wake_one(state_->senders_waiting);
      }
      if (status == detail::WaitStatus::kCancelled) throw_cancelled();
      if (status == detail::WaitStatus::kTimedOut)
        co_return std::unexpected(ChannelError::kTimedOut);
    }
  }
  void add_ref() {
    std::lock_guard lock(state_->m);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    // The state may go with our reference, so it is let go only once its lock is released.
    std::shared_ptr<State> state = std::move(state_);
    std::lock_guard lock(state->m);
    if (--state->senders == 0) {
      state->closed = true;
      State::wake_all(state->receivers_waiting);
    }
  }

  std::shared_ptr<State> state_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { close(); }

  // The next message; kClosed once the queue is closed and drained. One receive at a time.
  [[nodiscard]] boost::asio::awaitable<std::expected<T, ChannelError>> recv() {
    return recv_within(*real_clock(), std::nullopt);
  }
  // As recv(), but kTimedOut when nothing arrives within `timeout`.
  [[nodiscard]] boost::asio::awaitable<std::expected<T, ChannelError>> recv_for(
      std::chrono::steady_clock::duration timeout) {
    const auto& clock = *real_clock();
    return recv_within(clock, clock.now() + timeout);
  }
  // As recv(), but kTimedOut when nothing has arrived once `clock` reaches `until` (at once
  // when nothing is buffered and it has). The clock must outlive the await.
  [[nodiscard]] boost::asio::awaitable<std::expected<T, ChannelError>> recv_until(
      const Clock& clock, Clock::time_point until) {
    return recv_within(clock, until);
  }

  // A buffered message, if there is one; never waits.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->m);
    if (state_->buffer.empty()) return std::nullopt;
    T v = std::move(state_->buffer.front());
    state_->buffer.pop_front();
    State::wake_one(state_->senders_waiting);
    return v;
  }

  // Refuses further messages; those already buffered can still be received.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->m);
    state_->closed = true;
    State::wake_all(state_->senders_waiting);
  }

  std::size_t size() const {
    std::lock_guard lock(state_->m);
    return state_->buffer.size();
  }

  // For a task that waits on several sources at once: registers `w` to be notified when a
  // message arrives or the queue closes, unless one is buffered or it is closed already
  // (then returns true and registers nothing). unwatch() forgets the registration.
  bool watch(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard lock(state_->m);
    if (!state_->buffer.empty() || state_->closed) return true;
    state_->receivers_waiting.push_back(w);
    return false;
  }
  void unwatch(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard lock(state_->m);
    State::forget(state_->receivers_waiting, w);
  }
  // True once the queue is closed and every buffered message was received.
  bool drained() const {
    std::lock_guard lock(state_->m);
    return state_->closed && state_->buffer.empty();
  }

 private:
  using State = detail::QueueState<T>;
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_queue<T>(std::size_t);

  explicit QueueReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {}

  boost::asio::awaitable<std::expected<T, ChannelError>> recv_within(
      const Clock& clock, std::optional<Clock::time_point> until) {
    for (;;) {
      std::shared_ptr<detail::Waiter> w;
      {
        std::lock_guard lock(state_->m);
        if (!state_->buffer.empty()) {
          T v = std::move(state_->buffer.front());
          state_->buffer.pop_front();
          State::wake_one(state_->senders_waiting);
          co_return v;
        }
        if (state_->closed) co_return std::unexpected(ChannelError::kClosed);
        w = std::make_shared<detail::Waiter>();
        state_->receivers_waiting.push_back(w);
      }
      auto status = co_await w->wait_until(clock, until);
      if (status != detail::WaitStatus::kReady) {
        std::lock_guard lock(state_->m);
        State::forget(state_->receivers_waiting, w);
      }
      if (status == detail::WaitStatus::kCancelled) throw_cancelled();
      if (status == detail::WaitStatus::kTimedOut)
        co_return std::unexpected(ChannelError::kTimedOut);
    }
  }

  std::shared_ptr<State> state_;
};

// A queue holding at most `capacity` messages (at least 1).
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(std::max<std::size_t>(capacity, 1));
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace korvel::base
