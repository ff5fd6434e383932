// The window-message form of a window request: performed at once on the main thread,
// posted there from any other thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "app/gtk/platform_error.hpp"
#include "app/platform/window_ops.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/main_thread.hpp"

namespace korvel::platform::x11 {

// Runs `change` on the window now when called on the main thread, else queues it there (a
// window or shell gone by then is skipped). Fails only on the main thread, for a window that is
// gone, with `failure` followed by the cause.
template <class F>
std::expected<void, gtk::PlatformError> window_message(const SurfaceWindow& window,
                                                       std::string_view failure, F change) {
  auto failed = [&](gtk::PlatformError cause) {
    if (!failure.empty()) cause = std::move(cause).during(std::string(failure));
    return std::unexpected(std::move(cause));
  };
  if (!window.shell) return failed(gtk::PlatformError::of(gtk::PlatformError::Code::kNoShell));
  webshell::Shell* shell = window.shell;
  base::MainThread& main = shell->main_thread();
  if (main.is_main_thread()) {
    webshell::Window* w = shell->window(window.label);
    if (!w)
      return failed(gtk::PlatformError::of(gtk::PlatformError::Code::kWindowGone, window.label));
    change(*w);
    return {};
  }
  // The shell may be gone by the time the main thread gets to it.
  main.post([shell, alive = shell->lifetime(), label = window.label,
             change = std::move(change)]() mutable {
    if (!alive.lock()) return;
    if (webshell::Window* w = shell->window(label)) change(*w);
  });
  return {};
}

}  // namespace korvel::platform::x11
