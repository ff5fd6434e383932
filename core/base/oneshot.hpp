// A one-shot reply: one value, sent at most once, from any thread to one waiter.
//
// The sender is move-only. Destroying it unsent completes the waiter with kDropped, so a
// waiter never hangs because the other side died. The waiter can await with a deadline
// (kTimedOut: the other side may still act, so the outcome is open) or, on a thread outside
// the runtime, block with a deadline.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/base/cancel.hpp"
#include "core/base/channel_error.hpp"
#include "core/base/waiter.hpp"

namespace korvel::base {

namespace detail {

template <class T>
struct OneshotState {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  bool taken = false;
  std::shared_ptr<Waiter> waiter;

  bool ready_locked() const { return value.has_value() || sender_gone; }
  void wake_locked() {
    if (waiter) waiter->notify();
    cv.notify_all();
  }
};

}  // namespace detail

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot();

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { abandon(); }

  // Delivers the value. Returns false (dropping it) when the receiver is already gone.
  // Sending twice is a programming error.
  bool send(T value) {
    assert(state_ && "one-shot reply sent twice");
    if (!state_) return false;
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->m);
    if (state->receiver_gone) return false;
    state->value.emplace(std::move(value));
    state->wake_locked();
    return true;
  }

  // True while the receiver still waits (or may still wait) for the value.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->m);
    return !state_->receiver_gone;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  void abandon() {
    if (!state_) return;
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->m);
    state->sender_gone = true;
    state->wake_locked();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->m);
    state_->receiver_gone = true;
  }

  // The value, or kDropped when the sender went away without sending.
  [[nodiscard]] boost::asio::awaitable<std::expected<T, ChannelError>> wait() {
    return wait_impl(std::nullopt);
  }
  // As wait(), but kTimedOut after `timeout`: the sender may still act later.
  [[nodiscard]] boost::asio::awaitable<std::expected<T, ChannelError>> wait_for(
      std::chrono::steady_clock::duration timeout) {
    return wait_impl(timeout);
  }

  // For a task that waits on several sources: registers `w` to be notified when the value
  // arrives or the sender goes, unless that happened already (then returns true).
  bool watch(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard lock(state_->m);
    if (state_->ready_locked()) return true;
    state_->waiter = w;
    return false;
  }
  void unwatch(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard lock(state_->m);
    if (state_->waiter == w) state_->waiter.reset();
  }
  // The value or kDropped once the other side acted; nullopt while it has not.
  std::optional<std::expected<T, ChannelError>> try_take() {
    std::lock_guard lock(state_->m);
    if (!state_->ready_locked()) return std::nullopt;
    return take_locked();
  }

  // Blocks the calling thread (never a runtime thread) for at most `timeout`.
  [[nodiscard]] std::expected<T, ChannelError> wait_blocking(
      std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(state_->m);
    if (!state_->cv.wait_for(lock, timeout, [&] { return state_->ready_locked(); }))
      return std::unexpected(ChannelError::kTimedOut);
    return take_locked();
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  std::expected<T, ChannelError> take_locked() {
    if (state_->value && !state_->taken) {
      state_->taken = true;
      return std::move(*state_->value);
    }
    return std::unexpected(ChannelError::kDropped);
  }

  boost::asio::awaitable<std::expected<T, ChannelError>> wait_impl(
      std::optional<std::chrono::steady_clock::duration> timeout) {
    std::shared_ptr<detail::Waiter> w;
    {
      std::lock_guard lock(state_->m);
      if (state_->ready_locked()) co_return take_locked();
      w = std::make_shared<detail::Waiter>();
      state_->waiter = w;
    }
    auto status = co_await w->wait(timeout);
    std::lock_guard lock(state_->m);
    state_->waiter.reset();
    if (status == detail::WaitStatus::kCancelled) throw_cancelled();
    if (status == detail::WaitStatus::kTimedOut && !state_->ready_locked())
      co_return std::unexpected(ChannelError::kTimedOut);
    co_return take_locked();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace korvel::base
