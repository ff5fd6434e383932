/*
 * Carries window questions from a coroutine to the main thread and brings the answers back. Each
 * public function packs its question into a closure and hands it to ask(), which runs it inline or
 * posts it with a deadline. A missing answer and an error from the closure reach the caller
 * through the same expected type.
 */
#include "app/surfaces/main_thread_calls.hpp"

#include <gtk/gtk.h>

#include <chrono>

#include "app/webshell/shell.hpp"
#include "core/base/main_thread.hpp"

namespace korvel::surfaces {
namespace {

constexpr auto kDeadline = std::chrono::seconds(5);

template <class T, class F>
boost::asio::awaitable<std::expected<T, SurfaceError>> ask(webshell::Shell& shell, F fn) {
  // On the main thread, waiting for a posted call would block the answer itself, so `fn` runs
  // directly and the deadline does not apply.
  if (shell.main_thread().is_main_thread()) co_return fn();
  auto answer = co_await base::call_on_main(shell.main_thread(), std::move(fn), kDeadline);
  // Two results are nested here: an empty outer one means no answer came, while the inner one may
  // still carry the closure's own error.
  if (!answer) co_return std::unexpected(SurfaceError{SurfaceError::Kind::kMainThreadSilent, {}});
  co_return std::move(*answer);
}

}  // namespace

boost::asio::awaitable<std::expected<Presence, SurfaceError>> window_exists(
    webshell::Shell& shell, std::string_view label) {
  // The label is copied because the closure must not depend on the caller's text behind the
  // string_view.
  auto fn = [&shell, label = std::string(label)]() -> std::expected<Presence, SurfaceError> {
    return shell.window(label) ? Presence::kPresent : Presence::kAbsent;
  };
  auto answer = co_await ask<Presence>(shell, std::move(fn));
  co_return answer;
}

boost::asio::awaitable<std::expected<Visibility, SurfaceError>> window_visible(
    webshell::Shell& shell, std::string_view label) {
  auto fn = [&shell, label = std::string(label)]() -> std::expected<Visibility, SurfaceError> {
    webshell::Window* w = shell.window(label);
    return w && w->visible() ? Visibility::kVisible : Visibility::kHidden;
  };
  auto answer = co_await ask<Visibility>(shell, std::move(fn));
  co_return answer;
}

boost::asio::awaitable<std::expected<double, SurfaceError>> window_scale(webshell::Shell& shell,
                                                                         std::string_view label) {
  auto fn = [&shell, label = std::string(label)]() -> std::expected<double, SurfaceError> {
    webshell::Window* w = shell.window(label);
    if (!w) return std::unexpected(SurfaceError{SurfaceError::Kind::kWindowGone, label});
    // The result is at least 1: a reported 0 becomes 1.0, and 2 becomes 2.0.
    return static_cast<double>(
        std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk_window()))));
  };
  auto answer = co_await ask<double>(shell, std::move(fn));
  co_return answer;
}

boost::asio::awaitable<std::expected<void, SurfaceError>> run_on_main(
    webshell::Shell& shell, std::function<std::expected<void, SurfaceError>()> fn) {
  auto answer = co_await ask<void>(shell, std::move(fn));
  co_return answer;
}

}  // namespace korvel::surfaces
