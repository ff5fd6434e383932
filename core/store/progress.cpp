/*
 * Maps an install phase to its fixed lower-case word.
 */
#include "core/store/progress.hpp"

namespace korvel::store {

std::string_view install_phase_name(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::kDownloading: return "downloading";
    case InstallPhase::kVerifying: return "verifying";
    case InstallPhase::kInstalling: return "installing";
    case InstallPhase::kStarting: return "starting";
    case InstallPhase::kDone: return "done";
  }
  // Reached only by a value that matches no enumerator, since the switch covers all five.
  return "done";
}

}  // namespace korvel::store
