#include "app/commands/notice.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::commands {
namespace {

constexpr std::uint64_t kDefaultMs = 3000, kShortestMs = 250, kLongestMs = 60000;

bool key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Hides the notifications window on the main thread and waits for it.
std::expected<void, std::string> conceal(webshell::Shell& shell) {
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
    return std::unexpected(std::string("failed to hide the notifications surface in time"));
  return {};
}

}  // namespace

std::expected<void, std::string> show_notice(surfaces::SurfaceManager& manager,
                                             webshell::Shell& shell, const nlohmann::json& args) {
  auto key = args.is_object() ? args.find("key") : args.end();
  if (key == args.end())
    return std::unexpected("invalid arguments for show_notice: missing field `key`");
  if (!key->is_string())
    return std::unexpected(
        std::string("invalid arguments for show_notice: `key` must be a string"));
  const std::string& text = key->get_ref<const std::string&>();
  if (text.empty() || text.size() > 128 || !std::all_of(text.begin(), text.end(), key_character))
    return std::unexpected(std::string("notice key must be 1-128 ASCII key characters"));
  std::uint64_t ttl = kDefaultMs;
  if (auto t = args.find("ttlMs"); t != args.end() && !t->is_null()) {
    bool whole = t->is_number_unsigned() || (t->is_number_integer() && t->get<std::int64_t>() >= 0);
    if (!whole || t->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(std::string(
          "invalid arguments for show_notice: `ttlMs` must be an unsigned 32-bit integer"));
    }
    ttl = std::clamp(t->get<std::uint64_t>(), kShortestMs, kLongestMs);
  }
  std::string notice = nlohmann::json{{"key", text}, {"ttlMs", ttl}}.dump();

  auto ready = surfaces::page_readiness(manager, surfaces::SurfaceKind::kNotifications);
  if (!ready) return std::unexpected(ready.error().message());
  auto window = surfaces::ensure_surface(manager, shell, surfaces::SurfaceKind::kNotifications);
  if (!window) return std::unexpected(window.error().message());
  if (*ready == surfaces::PageReadiness::kReady) {
    if (auto hidden = conceal(shell); !hidden) return std::unexpected(hidden.error());
    shell.emit_to("notifications", "surface-notice", std::move(notice));
    return {};
  }
  auto state = manager.lock();
  if (!state) return std::unexpected(state.error().message());
  (*state)->buffered_notice = std::move(notice);
  return {};
}

}  // namespace korvel::commands
