// The record of the one install in flight: the store keeps the latest in `StoreState::pending`
// (the overview shows it) and hands an equal copy to the caller's progress callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/catalog.hpp"

namespace korvel::store {

// In the order an install passes them.
enum class InstallPhase : std::uint8_t { kDownloading, kVerifying, kInstalling, kStarting, kDone };
// "downloading", "verifying", "installing", "starting", "done".
std::string_view install_phase_name(InstallPhase phase);

struct InstallProgress {
  ItemKind kind = ItemKind::kPlugin;  // always a plugin for the installs that report
  std::string id;
  InstallPhase phase = InstallPhase::kDownloading;
  std::uint64_t received = 0;          // archive bytes so far; 0 outside the download
  std::optional<std::uint64_t> total;  // the declared length, during the download only

  bool operator==(const InstallProgress&) const = default;
};

// Called with each report by value, always after the state lock is released; cannot fail.
using InstallProgressCallback = std::function<void(InstallProgress)>;

}  // namespace korvel::store
