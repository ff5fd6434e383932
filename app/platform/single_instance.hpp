// Keeps korvel to one running instance per user. The first launch listens on a Unix socket
// in the user's runtime folder; a later launch connects, hands over its arguments and
// working folder, and ends. Peers of another user are refused on both sides.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/platform_error.hpp"

namespace korvel::platform {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  // Called on the guard's own thread for every accepted hand-over; post to the main
  // thread from there.
  using OnSecondLaunch = std::function<void(SecondLaunch)>;

  virtual ~SingleInstance() = default;

  // The primary instance holds the socket while the returned guard lives.
  enum class Outcome { kPrimary, kHandedOver };
  struct Acquired {
    Outcome outcome;
    std::unique_ptr<SingleInstance> guard;  // set for kPrimary
  };

  // Becomes the primary instance, or hands `launch` to the running one. A stale socket
  // (no one answers) is replaced. Fails when the runtime folder is unusable.
  [[nodiscard]] static std::expected<Acquired, gtk::PlatformError> acquire(
      const std::filesystem::path& runtime_dir, const SecondLaunch& launch,
      OnSecondLaunch on_second_launch);
};

// The user's runtime folder: XDG_RUNTIME_DIR when set and absolute.
[[nodiscard]] std::expected<std::filesystem::path, gtk::PlatformError> runtime_dir();

}  // namespace korvel::platform
