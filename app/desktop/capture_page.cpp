// The capture task's view of the application: windows by label through the web-view shell,
// readiness from the surface manager, and window pixels from the web view's own snapshot.
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "app/desktop/capture.hpp"
#include "app/services/application.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/main_thread.hpp"

namespace korvel::app {

using capture::CaptureError;

namespace {

// Bounds each wait for work on the main thread. When it runs out, window_exists answers false,
// scale_factor answers 1 and capture_window reports that the bar is not running.
constexpr auto kMainThreadLimit = std::chrono::seconds(5);

// Draws the CSS-pixel rectangle `rect` of `snapshot` at `scale` output pixels per CSS pixel.
// The snapshot carries the window's scale factor as its device scale, so its user space is
// in CSS pixels already.
std::expected<CapturedImage, DesktopError> crop_to_png(cairo_surface_t* snapshot,
                                                       capture::Rect rect, double factor,
                                                       std::uint8_t scale) {
  double device_x = 1, device_y = 1;
  cairo_surface_get_device_scale(snapshot, &device_x, &device_y);
  // A scale of 0 is read as 1, since cairo cannot draw through a matrix scaled by zero.
  double s = scale == 0 ? 1.0 : static_cast<double>(scale);
  // Rounding up keeps a partly covered last column or row, and the floor of 1 keeps the image from
  // being empty. A rectangle of 120.5 by 28 gives 241 by 56 at scale 2, and 121 by 28 at scale 1.
  int width = std::max(1, static_cast<int>(std::ceil(rect.w * s)));
  int height = std::max(1, static_cast<int>(std::ceil(rect.h * s)));
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, s, s);
  // A snapshot without a device scale of its own is in device pixels.
  if (device_x == 1 && device_y == 1 && factor != 1) cairo_scale(cr, 1 / factor, 1 / factor);
  // After the extra 1 / factor scale, user space counts snapshot pixels, so the rectangle's origin
  // must be given in them too. With factor 2, scale 2 and x 10 the source shifts by 20 pixels; the
  // two scales cancel out, and one snapshot pixel lands on one output pixel.
  double unit = device_x == 1 && device_y == 1 ? factor : 1;
  // Cairo ties the source to the user space in force at this call, so both scales have to be set
  // before it. The negative offset puts the rectangle's top left corner at the output's origin.
  cairo_set_source_surface(cr, snapshot, -rect.x * unit, -rect.y * unit);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  std::vector<std::uint8_t> png;
  auto status = cairo_surface_write_to_png_stream(
      out,
      [](void* closure, const unsigned char* data, unsigned int length) {
        // Cairo may deliver the encoded file in many pieces, so each one is appended.
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(out);
  if (status != CAIRO_STATUS_SUCCESS)
    return std::unexpected(DesktopError::failed(cairo_status_to_string(status)));
  return CapturedImage{std::move(png), static_cast<std::uint32_t>(width),
                       static_cast<std::uint32_t>(height)};
}

// Window lookups and snapshots belong on GTK's main thread, so the coroutines send a lambda there
// and wait for it with a limit, while emit_to and surface_ready work on the caller's thread. The
// page holds the Application by reference, so the Application must outlive it.
class AppCapturePage final : public CapturePage {
 public:
  explicit AppCapturePage(Application& app) : app_(app) {}

  boost::asio::awaitable<bool> window_exists(std::string label) override {
    if (!app_.has_shell()) co_return false;
    webshell::Shell* shell = &app_.shell();
    // Named, not a temporary of the co_await: g++ 12 destroys such a capture twice.
    auto lookup = [shell, label] { return shell->window(label) != nullptr; };
    auto found =
        co_await base::call_on_main(app_.main_thread(), std::move(lookup), kMainThreadLimit);
    co_return found&&* found;
  }

  std::expected<void, DesktopError> emit_to(const std::string& label, const std::string& event,
                                            const std::string& payload_json) override {
    if (!app_.has_shell()) return std::unexpected(DesktopError::of(DesktopError::Code::kNoShell));
    app_.shell().emit_to(label, event, payload_json);
    return {};
  }

  std::expected<PageReady, DesktopError> surface_ready(const std::string& label) override {
    auto surfaces = app_.services().surfaces;
    auto kind = surfaces::parse_surface_label(label);
    // With no surface manager, or a label that names no surface, the answer is kNotYet rather than
    // an error, so a caller that polls can go on trying.
    if (!surfaces || !kind) return PageReady::kNotYet;
    auto ready = surfaces::page_readiness(*surfaces, *kind);
    if (!ready) return std::unexpected(DesktopError::failed(ready.error().message()));
    return *ready == surfaces::PageReadiness::kReady ? PageReady::kReady : PageReady::kNotYet;
  }

  boost::asio::awaitable<double> scale_factor(std::string label) override {
    if (!app_.has_shell()) co_return 1.0;
    webshell::Shell* shell = &app_.shell();
    auto read = [shell, label]() -> double {
      auto* window = shell->window(label);
      // A window that is gone counts as factor 1, as do a missing shell and a main thread that
      // gives no answer.
      if (!window) return 1.0;
      return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window->gtk_window())));
    };
    auto factor =
        co_await base::call_on_main(app_.main_thread(), std::move(read), kMainThreadLimit);
    co_return factor ? *factor : 1.0;
  }

  boost::asio::awaitable<std::expected<CapturedImage, CaptureError>> capture_window(
      std::string label, capture::Rect rect, double factor, std::uint8_t scale) override {
    if (!app_.has_shell()) co_return std::unexpected(CaptureError::not_running());
    using Result = std::expected<CapturedImage, DesktopError>;
    // The optional is empty when the window or its web view is gone; the result inside it tells
    // how the snapshot went. They are kept apart because they end in different errors.
    auto [tx, rx] = base::make_oneshot<std::optional<Result>>();
    struct Pending {
      base::OneshotSender<std::optional<Result>> done;
      capture::Rect rect;
      double factor;
      std::uint8_t scale;
    };
    // The snapshot callback takes its data as a bare pointer, so ownership moves by hand: the
    // posted task deletes it when there is no web view, otherwise the callback takes it into a
    // unique_ptr. It holds its own copies, so a snapshot that finishes after the wait is over
    // touches nothing in the coroutine's frame.
    auto* pending = new Pending{std::move(tx), rect, factor, scale};
    webshell::Shell* shell = &app_.shell();
    app_.main_thread().post([shell, label, pending] {
      auto* window = shell->window(label);
      if (!window || !window->web_view()) {
        pending->done.send(std::nullopt);
        delete pending;
        return;
      }
      // This call only starts the snapshot; the callback runs later from the main loop.
      webkit_web_view_get_snapshot(
          window->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
          WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
          [](GObject* view, GAsyncResult* res, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* error = nullptr;
            cairo_surface_t* snapshot =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &error);
            if (!snapshot) {
              std::string text = error ? error->message : "the web view gave no snapshot";
              if (error) g_error_free(error);
              p->done.send(Result(std::unexpected(DesktopError::failed(std::move(text)))));
              return;
            }
            p->done.send(crop_to_png(snapshot, p->rect, p->factor, p->scale));
            // The finish call handed over a reference, so it is released here, once the crop has
            // copied the pixels.
            cairo_surface_destroy(snapshot);
          },
          pending);
    });
    // One limit covers the wait for the main thread, the snapshot and the PNG encoding together.
    auto got = co_await rx.wait_for(kMainThreadLimit);
    if (!got || !*got) co_return std::unexpected(CaptureError::not_running());
    if (!**got) co_return std::unexpected(CaptureError::bar_failed((**got).error().message()));
    // The three stars peel off the wait, the missing window and the snapshot's failure, each
    // checked above.
    co_return std::move(***got);
  }

  std::expected<void, DesktopError> restore_settings_visibility() override {
    auto surfaces = app_.services().surfaces;
    if (!surfaces) return {};
    auto locked = surfaces->lock();
    if (!locked) return std::unexpected(DesktopError::failed(locked.error().message()));
    return {};
  }

 private:
  Application& app_;
};

}  // namespace

std::shared_ptr<CapturePage> make_capture_page(Application& app) {
  return std::make_shared<AppCapturePage>(app);
}

}  // namespace korvel::app
