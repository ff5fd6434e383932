// The audio section: master level and per-plugin levels.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace korvel::config {

struct AudioLevel {
  std::uint8_t volume = 100;  // 0 to 100 (checked by validation)
  bool muted = false;
};

struct AudioConfig {
  std::uint8_t volume = 100;
  bool muted = false;
  bool notification_sounds = true;
  std::map<std::string, AudioLevel> plugins;  // by plugin id
};

}  // namespace korvel::config
