/*
 * Checks a notice request and hands it to the notifications window. The JSON overload fills in a
 * duration, decodes and calls the typed one, which validates the key, clamps the duration and
 * serialises the notice. The page's readiness then picks one of two paths: hide the window and
 * emit the notice, or leave it with the surface manager. Failures come back as CommandError
 * values.
 */
#include "app/commands/notice.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/commands/decode.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"

namespace korvel::commands {
namespace {

constexpr std::uint64_t kDefaultMs = 3000, kShortestMs = 250, kLongestMs = 60000;

std::unexpected<CommandError> surface_failure(const surfaces::SurfaceError& error) {
  return std::unexpected(CommandError::failed(error.message()));
}

// Plain ASCII comparisons keep the result independent of the locale and refuse every byte of a
// multi-byte UTF-8 character, so the length check in show_notice counts characters as well as
// bytes.
bool key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Hides the notifications window on the main thread and waits for it.
std::expected<void, CommandError> conceal(webshell::Shell& shell) {
  auto hide = [&shell] {
    if (webshell::Window* w = shell.window("notifications")) w->hide();
  };
  // Waiting here for a posted task would block the very thread that has to run it, so on the main
  // thread the hide runs directly.
  if (shell.main_thread().is_main_thread()) {
    hide();
    return {};
  }
  // Shared ownership lets the posted task set the promise even when the wait below has already
  // given up and returned.
  auto done = std::make_shared<std::promise<void>>();
  auto hidden = done->get_future();
  shell.main_thread().post([done, hide] {
    hide();
    done->set_value();
  });
  if (hidden.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::unexpected(CommandError{CommandError::Code::kHideTimedOut, {}, {}});
  return {};
}

}  // namespace

std::expected<void, CommandError> show_notice(surfaces::SurfaceManager& manager,
                                              webshell::Shell& shell, const nlohmann::json& args) {
  // The page always sends a duration; here it may be left out.
  nlohmann::json with_duration = args;
  if (with_duration.is_object() && with_duration.value("ttlMs", nlohmann::json()).is_null())
    with_duration["ttlMs"] = kDefaultMs;
  auto notice = KORVEL_TRY(decode_arguments<args::Notice>("show_notice", with_duration));
  return show_notice(manager, shell, notice);
}

std::expected<void, CommandError> show_notice(surfaces::SurfaceManager& manager,
                                              webshell::Shell& shell, const args::Notice& args) {
  const std::string& text = args.key;
  if (text.empty() || text.size() > 128 || !std::all_of(text.begin(), text.end(), key_character))
    return std::unexpected(CommandError{CommandError::Code::kBadNoticeKey, {}, {}});
  // A duration out of range is corrected, not refused: 100 becomes 250 and 90000 becomes 60000.
  const std::uint64_t ttl = std::clamp<std::uint64_t>(args.ttl_ms, kShortestMs, kLongestMs);
  std::string notice = nlohmann::json{{"key", text}, {"ttlMs", ttl}}.dump();

  auto ready = surfaces::page_readiness(manager, surfaces::SurfaceKind::kNotifications);
  if (!ready) return surface_failure(ready.error());
  auto window = surfaces::ensure_surface(manager, shell, surfaces::SurfaceKind::kNotifications);
  if (!window) return surface_failure(window.error());
  if (*ready == surfaces::PageReadiness::kReady) {
    KORVEL_TRY(conceal(shell));
    shell.emit_to("notifications", "surface-notice", std::move(notice));
    return {};
  }
  if (auto held = manager.hold_notice(std::move(notice)); !held)
    return surface_failure(held.error());
  return {};
}

}  // namespace korvel::commands
