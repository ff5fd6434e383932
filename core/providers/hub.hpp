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

#include "core/base/runtime.hpp"
#include "core/plugins/rpc.hpp"
#include "core/providers/kind.hpp"

namespace korvel::providers {

struct ProviderEvent;  // core/providers/data.hpp
struct SystemRoots;    // core/providers/sampler.hpp

class ProviderHub {
 public:
  static constexpr std::size_t kStreamCapacity = 64;

  // A hub reading the live system; samplers and forwarding tasks run on `rt`, which must
  // outlive every task of the hub.
  explicit ProviderHub(base::Runtime& rt);
  // The same with the readers looking under other roots (tests feed fixture trees).
  ProviderHub(base::Runtime& rt, const SystemRoots& roots);

  // Registers a subscription to an available `kind` at `interval_ms` (0: the kind's
  // default) and starts its forwarding task, which sends the plugin `provider.data`
  // notifications {kind, data, tsMs} on `outbound`: first the sampler's remembered last
  // event, if any, then each new one. The first subscriber of a key starts its sampler.
  // Aborting or finishing the task unsubscribes it; the last one leaving stops the sampler.
  // Never fails.
  base::TaskHandle subscribe(ProviderKind kind, std::uint64_t interval_ms,
                             plugins::OutboundQueue outbound) const;

  // Copies of the last event of every sampler that ever emitted, in no particular order.
  std::vector<ProviderEvent> latest_events() const;

  // Keys of the samplers running now with their subscriber counts, in key order.
  std::vector<std::pair<std::string, std::uint64_t>> running_samplers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvel::providers
