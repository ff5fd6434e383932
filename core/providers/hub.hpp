// The provider hub: plugins subscribe to a kind of system data at an interval, and every
// subscription with the same kind and effective interval shares one sampler, which runs
// only while it has subscribers. Samples fan out through one broadcast stream of 64
// events; the hub also remembers each sampler's last event for new subscribers.
//
// Lives on any thread. Copies of a hub share everything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/clock.hpp"
#include "core/base/runtime.hpp"
#include "core/providers/kind.hpp"

namespace korvel::providers {

struct ProviderEvent;  // core/providers/data.hpp
struct SystemRoots;    // core/providers/sampler.hpp

// Where one subscription's samples go: the receiving end of a plugin connection.
class ProviderSink {
 public:
  virtual ~ProviderSink() = default;
  // Hands over the params {kind, data, tsMs} of one `provider.data` notification, in sample
  // order, and yields false once the receiver is gone, which ends the subscription. May wait
  // while the receiver is busy; resumes on the awaiting coroutine's executor.
  virtual boost::asio::awaitable<bool> send(const nlohmann::json& params) = 0;
};

class ProviderHub {
 public:
  static constexpr std::size_t kStreamCapacity = 64;

  // A hub reading the live system; samplers and forwarding tasks run on `rt`, which must
  // outlive every task of the hub.
  explicit ProviderHub(base::Runtime& rt);
  // The same with the readers looking under other roots (tests feed fixture trees) and the
  // ticks and sample times on `clock`.
  ProviderHub(base::Runtime& rt, const SystemRoots& roots,
              std::shared_ptr<const base::Clock> clock = base::real_clock());

  // Registers a subscription to an available `kind` at `interval_ms` (0: the kind's
  // default) and starts its forwarding task, which hands `sink` the params of each
  // `provider.data` notification {kind, data, tsMs}: first the sampler's remembered last
  // event, if any, then each new one. The first subscriber of a key starts its sampler.
  // Aborting or finishing the task unsubscribes it; the last one leaving stops the sampler.
  // Never fails.
  base::TaskHandle subscribe(ProviderKind kind, std::uint64_t interval_ms,
                             std::shared_ptr<ProviderSink> sink) const;

  // Copies of the last event of every sampler that ever emitted, in no particular order.
  std::vector<ProviderEvent> latest_events() const;

  // Keys of the samplers running now with their subscriber counts, in key order.
  std::vector<std::pair<std::string, std::uint64_t>> running_samplers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvel::providers
