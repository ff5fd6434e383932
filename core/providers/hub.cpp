/*
 * Shares periodic samplers among subscribers and passes their events to sinks. A subscription
 * starts a sampler for its kind and interval unless one is running, plus a forwarding task of its
 * own. Samplers store their newest event in latest and publish it on one broadcast stream used for
 * all keys; a forwarder sends the stored event first, then those on the stream that bear its key.
 * When a forwarder ends, its guard lowers the subscriber count, and at zero the sampler stops. The
 * two mutexes guard latest and samplers separately and are not held together.
 */
#include "core/providers/hub.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/base/broadcast.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/log.hpp"
#include "core/providers/data.hpp"
#include "core/providers/sampler.hpp"

namespace korvel::providers {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {
constexpr std::string_view kTarget = "korvel_core::providers::hub";
}

struct ProviderHub::State {
  struct Sampler {
    base::TaskHandle task;
    // The stop signal: set under the table's lock when the last subscriber leaves, so a
    // reading that finishes after that is discarded even before the abort reaches the task.
    std::shared_ptr<std::atomic<bool>> stopped;
    // Raised in subscribe and lowered by the guard of the forwarding task; the entry is erased
    // when this reaches 0.
    std::uint64_t subscribers = 0;
  };

  State(base::Runtime& runtime, const SystemRoots& roots, std::shared_ptr<const base::Clock> c)
      : rt(runtime), clock(std::move(c)), readers(std::make_shared<SystemReaders>(roots)) {}

  // Held by reference, so the runtime must outlive this state and the tasks that share it.
  base::Runtime& rt;
  std::shared_ptr<const base::Clock> clock;
  std::shared_ptr<SystemReaders> readers;
  base::BroadcastSender<std::shared_ptr<const ProviderEvent>> stream{kStreamCapacity};

  std::mutex latest_m;
  // Entries outlive their samplers: a key subscribed again later starts with the last event of its
  // earlier sampler.
  std::map<std::string, ProviderEvent> latest;

  std::mutex samplers_m;
  std::map<std::string, Sampler> samplers;

  // With two subscribers on cpu:2000, the first to leave takes the count to 1 and returns; the
  // second takes it to 0 and stops the sampler. A later subscriber gets a new sampler with its own
  // flag, so an old reading still in progress stays marked as stopped.
  void unsubscribe(const std::string& key) {
    std::lock_guard lock(samplers_m);
    auto it = samplers.find(key);
    if (it == samplers.end()) return;
    if (--it->second.subscribers > 0) return;
    it->second.stopped->store(true);
    it->second.task.abort();
    samplers.erase(it);
    log::debug(kTarget, "last subscriber dropped; sampler stopped", {{"provider", key}});
  }
};

namespace {

using State = ProviderHub::State;

// Calls unsubscribe once when the forwarding task's function object goes, which is after
// the task ended, was aborted, or never ran.
class Unsubscriber {
 public:
  Unsubscriber(std::shared_ptr<State> state, std::string key)
      : state_(std::move(state)), key_(std::move(key)) {}
  // A copy would lower the count twice for one subscription.
  Unsubscriber(const Unsubscriber&) = delete;
  Unsubscriber& operator=(const Unsubscriber&) = delete;
  ~Unsubscriber() { state_->unsubscribe(key_); }

 private:
  std::shared_ptr<State> state_;
  std::string key_;
};

Json data_params(const ProviderEvent& event) {
  return Json{
      {"kind", std::string(kind_name(event.kind))}, {"data", event.data}, {"tsMs", event.ts_ms}};
}

// Arguments come by value so that they live in the coroutine frame; the shared state keeps the
// clock and the readers alive while the task is suspended.
asio::awaitable<void> sampler_task(std::shared_ptr<State> state, ProviderKind kind,
                                   std::uint64_t interval_ms, std::string key,
                                   std::shared_ptr<std::atomic<bool>> stopped) {
  const base::Clock& clock = *state->clock;
  const auto period = std::chrono::milliseconds(interval_ms);
  const auto start = clock.now();
  auto next = start;  // the first tick fires at once
  std::optional<Json> last_payload;
  std::optional<SamplerError> last_failure;
  // One object serves all ticks, so what sample leaves in it is there at the next reading.
  NetworkState network;
  for (;;) {
    co_await clock.sleep_until(next);
    if (stopped->load()) base::throw_cancelled();
    auto result = co_await sample(state->rt, kind, state->readers, network);
    if (stopped->load()) co_return;
    // Ticks that fell due during a long reading are skipped, not made up.
    auto elapsed = clock.now() - start;
    // Ticks stay on a grid counted from start: with a period of 2000 ms, a reading that ends 4500
    // ms after start gives 4500 / 2000 = 2 and a next tick at 6000 ms. The period is not zero
    // here, because subscribe replaces 0.
    next = start + (elapsed / period + 1) * period;
    if (!result) {
      // The same error in a row is logged once; a success clears it, so a relapse is logged again.
      if (last_failure != result.error()) {
        log::warn(kTarget, "sampling failed; tick skipped",
                  {{"provider", key}, {"error", result.error().message()}});
        last_failure = result.error();
      }
      continue;
    }
    last_failure.reset();
    // An unchanged payload is not sent, so tsMs dates the reading that brought the change.
    // Failures in between do not clear last_payload.
    if (last_payload == *result) continue;
    last_payload = *result;
    auto event = std::make_shared<const ProviderEvent>(
        ProviderEvent{key, kind, std::move(*result), base::wall_clock_ms(clock)});
    {
      std::lock_guard lock(state->latest_m);
      // Stored before the send, so a subscriber that joins the stream just after the send finds
      // the event here. It must also come before event is moved from.
      state->latest.insert_or_assign(key, *event);
    }
    (void)state->stream.send(std::move(event));  // nobody listening: dropped
  }
}

asio::awaitable<void> forward_task(
    std::shared_ptr<base::BroadcastReceiver<std::shared_ptr<const ProviderEvent>>> rx,
    std::shared_ptr<const ProviderEvent> initial, std::string key,
    std::shared_ptr<ProviderSink> sink) {
  if (initial) {
    Json params = data_params(*initial);
    auto sent = co_await sink->send(params);
    if (!sent) co_return;
  }
  for (;;) {
    auto got = co_await rx->recv();
    if (!got) {
      // A slow sink loses events but keeps its subscription.
      if (got.error().kind == base::ChannelError::kLagged) {
        log::debug(kTarget, "subscriber lagged; skipping to newest events",
                   {{"provider", key}, {"skipped", got.error().missed}});
        continue;
      }
      co_return;  // the stream is closed
    }
    const auto& event = *got;
    if (event->key != key) continue;
    Json params = data_params(*event);
    auto sent = co_await sink->send(params);
    // A failed send ends the task, and with it the subscription once its function object is
    // destroyed.
    if (!sent) co_return;
  }
}

}  // namespace

ProviderHub::ProviderHub(base::Runtime& rt) : ProviderHub(rt, SystemRoots{}) {}

ProviderHub::ProviderHub(base::Runtime& rt, const SystemRoots& roots,
                         std::shared_ptr<const base::Clock> clock)
    : state_(std::make_shared<State>(rt, roots, std::move(clock))) {}

base::TaskHandle ProviderHub::subscribe(ProviderKind kind, std::uint64_t interval_ms,
                                        std::shared_ptr<ProviderSink> sink) const {
  // Resolved before the key is built, so cpu with 0 and cpu with 2000 share one sampler.
  std::uint64_t interval = interval_ms == 0 ? default_interval_ms(kind) : interval_ms;
  std::string key = sampler_key(kind, interval);
  // Subscribe first, so no event emitted from now on is missed.
  auto rx = std::make_shared<base::BroadcastReceiver<std::shared_ptr<const ProviderEvent>>>(
      state_->stream.subscribe());
  // An event emitted around this lookup may reach the sink twice, from here and from the stream,
  // rather than fall between the two.
  std::shared_ptr<const ProviderEvent> initial;
  {
    std::lock_guard lock(state_->latest_m);
    if (auto it = state_->latest.find(key); it != state_->latest.end()) {
      initial = std::make_shared<const ProviderEvent>(it->second);
    }
  }
  {
    // Held while the sampler starts, so two subscribers of a new key get one sampler.
    std::lock_guard lock(state_->samplers_m);
    auto it = state_->samplers.find(key);
    if (it != state_->samplers.end()) {
      ++it->second.subscribers;
    } else {
      log::debug(kTarget, "starting sampler", {{"provider", key}});
      auto stopped = std::make_shared<std::atomic<bool>>(false);
      auto task = base::spawn(
          state_->rt, "provider sampler " + key,
          [state = state_, kind, interval, key, stopped]() -> asio::awaitable<void> {
            return sampler_task(state, kind, interval, key, stopped);
          },
          std::string(kTarget));
      // The count starts at 1 for this subscriber; the guard made below gives it back.
      state_->samplers.emplace(key, State::Sampler{std::move(task), std::move(stopped), 1});
    }
  }
  auto guard = std::make_shared<Unsubscriber>(state_, key);
  // The lambda captures the guard without using it, because the guard's lifetime is the
  // subscription. It is shared since Unsubscriber cannot be copied: copies of the lambda hold the
  // same guard, and the count drops when the last one goes.
  return base::spawn(
      state_->rt, "provider forward " + key,
      [guard, rx, initial, key, sink]() -> asio::awaitable<void> {
        return forward_task(rx, initial, key, sink);
      },
      std::string(kTarget));
}

// Returns copies in key order, including the last events of samplers that have stopped.
std::vector<ProviderEvent> ProviderHub::latest_events() const {
  std::lock_guard lock(state_->latest_m);
  std::vector<ProviderEvent> out;
  for (const auto& [key, event] : state_->latest) out.push_back(event);
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> ProviderHub::running_samplers() const {
  std::lock_guard lock(state_->samplers_m);
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& [key, sampler] : state_->samplers) out.emplace_back(key, sampler.subscribers);
  return out;
}

}  // namespace korvel::providers
