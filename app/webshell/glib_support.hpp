// GTK start-up pieces every desktop process of korvel needs: the X11 backend, GLib and
// GTK log messages in korvel's log, and the main thread as the runtime sees it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/base/main_thread.hpp"

namespace korvel::webshell {

// Forces the X11 backend and initialises GTK on the calling thread, which becomes the main
// thread. On a machine without a GPU it also has web pages painted on the CPU without
// composited layers (unless the environment already says how), as painting and compositing
// through a software GL driver cost more time and memory. Call it before other threads start:
// it may set environment variables. Fails with "could not open the X11 display" when there is none.
[[nodiscard]] std::expected<void, std::string> init_gtk();

// Whether `dev_dri` (normally /dev/dri) holds a render node ("renderD128", …), the sign of a
// GPU that web pages can be painted with.
bool has_render_node(const std::filesystem::path& dev_dri);

// Sends every GLib, GTK and WebKit log message to korvel's log, with the GLib log domain
// as the target. Errors and criticals are logged as errors, warnings as warnings.
void forward_glib_logs();

// The GLib main loop as korvel's main thread. Construct it on the thread that runs the
// loop; post() may be called from any thread and never runs the closure inline.
class GlibMainThread : public base::MainThread {
 public:
  GlibMainThread();
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;

 private:
  std::thread::id owner_;
};

// Runs the default GLib main context until `done` holds or `timeout` passes, for tests and
// bounded waits on the main thread. Returns done()'s last answer.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace korvel::webshell
