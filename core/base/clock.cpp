#include "core/base/clock.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/base/cancel.hpp"
#include "core/base/waiter.hpp"

namespace korvel::base {

namespace asio = boost::asio;

namespace {

class TimerAlarm final : public Clock::Alarm {
 public:
  TimerAlarm(asio::any_io_executor ex, Clock::time_point at, std::function<void()> fire)
      : timer_(std::move(ex), at) {
    timer_.async_wait([fire = std::move(fire)](const boost::system::error_code& ec) {
      if (!ec) fire();
    });
  }

 private:
  // Destroying the timer cancels the wait, whose handler then sees operation_aborted.
  asio::steady_timer timer_;
};

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  system_time_point system_now() const override { return std::chrono::system_clock::now(); }
  std::unique_ptr<Alarm> set_alarm(asio::any_io_executor ex, time_point at,
                                   std::function<void()> fire) const override {
    return std::make_unique<TimerAlarm>(std::move(ex), at, std::move(fire));
  }
};

}  // namespace

asio::awaitable<void> Clock::sleep_until(time_point at) const {
  auto w = std::make_shared<detail::Waiter>();
  auto status = co_await w->wait_until(*this, at);
  if (status == detail::WaitStatus::kCancelled) throw_cancelled();
}

asio::awaitable<void> Clock::sleep_for(duration d) const { return sleep_until(now() + d); }

const std::shared_ptr<const Clock>& real_clock() {
  // Never destroyed: objects that go at exit (the log writer of a static subscriber) still
  // read the clock while they shut down, after function statics made later would be gone.
  static const auto* clock = new std::shared_ptr<const Clock>(std::make_shared<SteadyClock>());
  return *clock;
}

std::uint64_t wall_clock_ms(const Clock& clock) {
  auto since = clock.system_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) return 0;
  return static_cast<std::uint64_t>(ms);
}

struct ManualClock::State {
  struct Entry {
    asio::any_io_executor ex;
    std::function<void()> fire;
  };
  // Ordered by time, then by the order they were set in.
  using Key = std::pair<time_point, std::uint64_t>;

  mutable std::mutex m;
  time_point now;
  system_time_point system_now;
  std::uint64_t next_id = 0;
  std::map<Key, Entry> alarms;
};

namespace {

// Removes its entry unless it has fired. Holds the clock's state, so it may outlive the clock.
template <class State>
class ManualAlarm final : public Clock::Alarm {
 public:
  ManualAlarm(std::shared_ptr<State> state, typename State::Key key)
      : state_(std::move(state)), key_(key) {}
  ~ManualAlarm() override {
    std::lock_guard lock(state_->m);
    state_->alarms.erase(key_);
  }

 private:
  std::shared_ptr<State> state_;
  typename State::Key key_;
};

}  // namespace

ManualClock::ManualClock(system_time_point system_start) : state_(std::make_shared<State>()) {
  state_->now = time_point(std::chrono::hours(24 * 365));
  state_->system_now = system_start;
}

ManualClock::~ManualClock() = default;

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(state_->m);
  return state_->now;
}

Clock::system_time_point ManualClock::system_now() const {
  std::lock_guard lock(state_->m);
  return state_->system_now;
}

std::unique_ptr<Clock::Alarm> ManualClock::set_alarm(asio::any_io_executor ex, time_point at,
                                                     std::function<void()> fire) const {
  std::lock_guard lock(state_->m);
  if (at <= state_->now) {
    asio::post(ex, std::move(fire));
    return std::make_unique<Alarm>();
  }
  State::Key key{at, state_->next_id++};
  state_->alarms.emplace(key, State::Entry{std::move(ex), std::move(fire)});
  return std::make_unique<ManualAlarm<State>>(state_, key);
}

void ManualClock::advance(duration d) {
  std::vector<State::Entry> due;
  {
    std::lock_guard lock(state_->m);
    const auto step = std::max(d, duration::zero());
    state_->now += step;
    state_->system_now += std::chrono::duration_cast<system_time_point::duration>(step);
    auto end = state_->alarms.upper_bound(State::Key{state_->now, UINT64_MAX});
    for (auto it = state_->alarms.begin(); it != end; ++it) due.push_back(std::move(it->second));
    state_->alarms.erase(state_->alarms.begin(), end);
  }
  // Posted outside the lock: a handler may set the next alarm at once.
  for (auto& e : due) asio::post(e.ex, std::move(e.fire));
}

std::size_t ManualClock::pending_alarms() const {
  std::lock_guard lock(state_->m);
  return state_->alarms.size();
}

}  // namespace korvel::base
