// Guarded<T>: a value behind a mutex that remembers when a holder failed.
//
// A holder "fails" when an exception leaves the scope of its lock. The value may then be
// half-changed, so later lock() calls report the area's "… lock poisoned" error instead of
// handing it out silently; lock_ignoring_poison() is for the few places that must go on
// (shutdown, clean-up). Never hold a lock across a co_await.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace korvel::base {

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked& operator=(Locked&&) = delete;
    ~Locked() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Locked(Guarded* owner)
        : owner_(owner), lock_(owner->m_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // The locked value, or `poisoned_error` when an earlier holder failed.
  template <class E>
  [[nodiscard]] std::expected<Locked, E> lock_or(E poisoned_error) {
    Locked l(this);
    if (poisoned_) return std::unexpected(std::move(poisoned_error));
    return l;
  }

  // The locked value even after a holder failed.
  [[nodiscard]] Locked lock_ignoring_poison() { return Locked(this); }

  bool is_poisoned() const {
    std::lock_guard lock(m_);
    return poisoned_;
  }

 private:
  mutable std::mutex m_;
  bool poisoned_ = false;  // written with m_ held
  T value_;
};

}  // namespace korvel::base
