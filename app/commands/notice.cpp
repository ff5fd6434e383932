#include "app/commands/notice.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"

namespace korvel::commands {
namespace {

constexpr std::uint64_t kDefaultMs = 3000, kShortestMs = 250, kLongestMs = 60000;

std::unexpected<CommandError> bad_arguments(std::string_view key, std::string reason) {
  return std::unexpected(reason.empty()
                             ? CommandError::missing_key("show_notice", key)
                             : CommandError::invalid_argument("show_notice", key, reason));
}

std::unexpected<CommandError> surface_failure(const surfaces::SurfaceError& error) {
  return std::unexpected(CommandError::failed(error.message()));
}

bool key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Hides the notifications window on the main thread and waits for it.
std::expected<void, CommandError> conceal(webshell::Shell& shell) {
  auto hide = [&shell] {
    if (webshell::Window* w = shell.window("notifications")) w->hide();
  };
  if (shell.main_thread().is_main_thread()) {
    hide();
    return {};
  }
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
  auto key = args.is_object() ? args.find("key") : args.end();
  if (key == args.end()) return bad_arguments("key", "");
  if (!key->is_string()) return bad_arguments("key", "expected a string");
  const std::string& text = key->get_ref<const std::string&>();
  if (text.empty() || text.size() > 128 || !std::all_of(text.begin(), text.end(), key_character))
    return std::unexpected(CommandError{CommandError::Code::kBadNoticeKey, {}, {}});
  std::uint64_t ttl = kDefaultMs;
  if (auto t = args.find("ttlMs"); t != args.end() && !t->is_null()) {
    bool whole = t->is_number_unsigned() || (t->is_number_integer() && t->get<std::int64_t>() >= 0);
    if (!whole || t->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return bad_arguments("ttlMs", "expected u32");
    }
    ttl = std::clamp(t->get<std::uint64_t>(), kShortestMs, kLongestMs);
  }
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
