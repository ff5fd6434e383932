// The preferred display of the bar: the only settings record without defaults.
#pragma once

#include <string>

namespace korvel::config {

struct MonitorPreference {
  std::string id;     // opaque, owned by the platform layer
  std::string label;  // kept so that a disconnected display stays recognisable
};

}  // namespace korvel::config
