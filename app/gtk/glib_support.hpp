// GTK start-up pieces every desktop process of korvel needs: the X11 backend, GLib and
// GTK log messages in korvel's log, and the main thread as the runtime sees it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <glib-object.h>

#include "app/gtk/platform_error.hpp"
#include "core/base/main_thread.hpp"

namespace korvel::gtk {

// Owners for GLib handles, so that no feature code frees one by hand. Who owns what is spelled
// at the call: `adopt_gref` takes over a reference the caller already holds (what a `_new`
// function returns), `share_gref` takes a new one (sinking a floating reference, as GTK widgets
// start with).
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

template <class T>
[[nodiscard]] GRef<T> adopt_gref(T* p) {
  return GRef<T>(p);
}
template <class T>
[[nodiscard]] GRef<T> share_gref(T* p) {
  return GRef<T>(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr);
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
// An owned GError. Pass `GErrorOut(error)` where GLib asks for a `GError**`.
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
// An owned string GLib allocated (a `gchar*` the caller must g_free).
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// Lends a `GError**` to a GLib call and adopts whatever error it sets when the statement ends:
// `g_file_get_contents(path, &text, &len, GErrorOut(error))`.
class GErrorOut {
 public:
  explicit GErrorOut(GErrorPtr& owner) : owner_(owner) {}
  ~GErrorOut() {
    if (raw_) owner_.reset(raw_);
  }
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  operator GError**() { return &raw_; }

 private:
  GErrorPtr& owner_;
  GError* raw_ = nullptr;
};

// The message of an optional error, or `fallback` when there is none.
inline std::string error_text(const GErrorPtr& error, std::string_view fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

// Forces the X11 backend and initialises GTK on the calling thread, which becomes the main
// thread. On a machine without a GPU it also has web pages painted on the CPU without
// composited layers (unless the environment already says how), as painting and compositing
// through a software GL driver cost more time and memory. Call it before other threads start:
// it may set environment variables. Fails with kDisplayNotOpened when there is no display.
[[nodiscard]] std::expected<void, PlatformError> init_gtk();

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
  // The same, ahead of every event of default priority the loop has waiting: for a step that
  // must run before anything else queued before the loop started.
  void post_first(std::function<void()> fn);
  bool is_main_thread() const override;

 private:
  std::thread::id owner_;
};

// Runs the default GLib main context until `done` holds or `timeout` passes, for tests and
// bounded waits on the main thread. Returns done()'s last answer.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace korvel::gtk
