#include "app/gtk/glib_support.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/base/clock.hpp"
#include "core/base/log.hpp"

namespace korvel::gtk {
namespace {

GLogWriterOutput write_to_korvel_log(GLogLevelFlags level, const GLogField* fields, gsize count,
                                     gpointer) {
  std::string_view domain = "glib", message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    if (fields[i].length >= 0) continue;  // binary fields carry nothing we log
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  log::Level l = log::Level::kDebug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    l = log::Level::kError;
  else if (level & G_LOG_LEVEL_WARNING)
    l = log::Level::kWarn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
    l = log::Level::kInfo;
  if (log::enabled(l, domain)) log::emit(l, domain, message);
  // Fatal levels still abort after the message is recorded (GLib does that itself).
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

bool has_render_node(const std::filesystem::path& dev_dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dev_dri, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().native().starts_with("renderD")) return true;
  }
  return false;
}

std::expected<void, PlatformError> init_gtk() {
  // Without a GPU, WebKit would paint with Skia on a software GL driver and composite its
  // layers through that driver too, in the web processes and in this one: slower to start and
  // heavier than painting on the CPU straight into each window. Settings already in the
  // environment win.
  if (!has_render_node("/dev/dri")) {
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    log::info("korvel::webshell", "no GPU render node; web pages are painted on the CPU");
  }
  // The engine's memory pressure monitor in this process reads /proc/meminfo, /proc/zoneinfo
  // and the cgroup files every 5 s a byte per system call (about 1,200 calls, 3 ms of CPU),
  // the largest part of what this process does while the bar shows nothing new. Without it the
  // web processes still measure their own memory use and release memory above their limits.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  // The JavaScript collector starts seven marking threads afresh for every cycle, in the web
  // processes and in this one; for heaps as small as the pages' that costs more than the
  // marking itself (about 100 ms a minute of the web process with the base plugins). The
  // engine reads its options from the environment, the web processes inherit it.
  ::setenv("JSC_numberOfGCMarkers", "1", 0);
  // The pages' code runs a few milliseconds at a time, every few seconds; the engine's
  // optimising compilers (the tiers above its baseline compiler) kept compiling it while the
  // bar sat idle, and the web process kept about 5 MiB more with their code and data, without a
  // measurable gain in start-up or in the CPU an idle minute takes.
  ::setenv("JSC_useDFGJIT", "0", 0);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(PlatformError::of(PlatformError::Code::kDisplayNotOpened));
  return {};
}

void forward_glib_logs() { g_log_set_writer_func(write_to_korvel_log, nullptr, nullptr); }

GlibMainThread::GlibMainThread() : owner_(std::this_thread::get_id()) {}

namespace {

void post_at(gint priority, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void GlibMainThread::post(std::function<void()> fn) { post_at(G_PRIORITY_DEFAULT, std::move(fn)); }

void GlibMainThread::post_first(std::function<void()> fn) {
  post_at(G_PRIORITY_HIGH, std::move(fn));
}

bool GlibMainThread::is_main_thread() const { return std::this_thread::get_id() == owner_; }

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const base::Clock& clock = *base::real_clock();
  auto deadline = clock.now() + timeout;
  // A timer wakes the loop now and then so that the deadline is seen without events.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && clock.now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

}  // namespace korvel::gtk
