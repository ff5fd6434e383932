/*
 * Implements a shared stop flag with a waiter list, both guarded by one mutex, so a waiter either
 * sees the flag set or is on the list that cancel() wakes.
 */
#include "core/plugins/session/wait.hpp"

#include <algorithm>

namespace korvel::plugins {

void StopToken::cancel() const {
  std::vector<std::shared_ptr<base::detail::Waiter>> wake;
  {
    std::lock_guard lock(state_->m);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Taking the list under the lock and notifying after its release keeps waiters from running
    // into a held mutex.
    wake.swap(state_->waiting);
  }
  for (auto& w : wake) w->notify();
}

bool StopToken::cancelled() const {
  std::lock_guard lock(state_->m);
  return state_->cancelled;
}

bool StopToken::watch(const std::shared_ptr<base::detail::Waiter>& w) const {
  std::lock_guard lock(state_->m);
  if (state_->cancelled) return true;
  state_->waiting.push_back(w);
  return false;
}

void StopToken::unwatch(const std::shared_ptr<base::detail::Waiter>& w) const {
  std::lock_guard lock(state_->m);
  std::erase(state_->waiting, w);
}

}  // namespace korvel::plugins
