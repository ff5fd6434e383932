// Bar capture against the real bar page: the capture task asks the page to measure a tile,
// takes the web view's snapshot of that rectangle and hands back a PNG of the tile.
#include <cairo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "app/desktop/capture.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/services/application.hpp"
#include "app/webshell/page_eval.hpp"
#include "app/webshell/shell.hpp"
#include "core/plugins/supervisor.hpp"
#include "tests/support/test_bar_page.hpp"

namespace korvel::surfaces {
namespace {

using namespace std::chrono_literals;
constexpr auto kCapturePageDeadline = std::chrono::seconds(60);

// A decoded PNG, reduced to its size and how many pixels have one colour.
struct Picture {
  int width = 0, height = 0;
  int magenta = 0;  // opaque pixels close to #ff00ff
};

std::optional<Picture> decode_png(const std::vector<std::uint8_t>& png) {
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
  } reader{&png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->bytes->data() + r->at, length, data);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  Picture out{cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < out.width; ++x) {
      std::uint32_t p = row[x];
      int a = p >> 24, r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (a == 0xff && r > 0xe0 && g < 0x20 && b > 0xe0) ++out.magenta;
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

class CapturePageTest : public testing::BarPageTest {
 protected:
  // Runs one capture request through the core channel while the main loop turns.
  capture::CaptureResult request(const capture::CaptureSender& tx, capture::CaptureKind kind) {
    auto result = std::make_shared<std::optional<capture::CaptureResult>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto task = base::spawn(rt_, "capture request",
                            [tx, kind, result, done]() -> boost::asio::awaitable<void> {
                              *result = co_await capture::request(tx, kind);
                              done->store(true);
                            });
    EXPECT_TRUE(gtk::spin_until([&] { return done->load(); }, kCapturePageDeadline));
    if (!*result) return std::unexpected(capture::CaptureError::not_running());
    return std::move(**result);
  }
};

TEST_F(CapturePageTest, ATileCaptureIsAPngOfItsMeasuredSizeThatShowsIt) {
  services_.capture = std::make_shared<app::CaptureState>();
  ASSERT_TRUE(start_bar_page());
  auto& bus = bus_;
  app::Application app(shell_.get(), rt_, main_, services_, [](app::ExitRequest) {});
  // Shares of the process-wide clock, to see that the capture task gives back what it took.
  const long clock_shares = base::real_clock().use_count();
  auto [tx, rx] = base::make_queue<capture::CaptureRequest>(capture::kCaptureQueueCapacity);
  auto port = base::spawn(rt_, "bar capture",
                          [&app, rx = std::make_shared<capture::CaptureReceiver>(
                                     std::move(rx))]() -> boost::asio::awaitable<void> {
                            co_await app::run_capture_port(app, std::move(*rx));
                          });

  plugins::PluginDescriptor swatch{.plugin_id = "swatch", .name = "Swatch"};
  swatch.tiles.push_back({.id = "main", .name = "Swatch"});
  bus.emit(plugins::PluginAdded{swatch});
  bus.emit(plugins::PluginRender{
      "swatch", "main", plugins::RenderTarget::kTile,
      R"(<svg width="48" height="24"><rect width="48" height="24" fill="#ff00ff"/></svg>)",
      std::nullopt});
  WebKitWebView* bar = shell_->window("bar")->web_view();
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        auto mounted = webshell::eval_in_page(
            bar,
            "return "
            "document.querySelector('.plugin-markup-host[data-tile-id=\"plugin:swatch:main\"]')"
            "?.shadowRoot?.querySelector('rect') != null;");
        return mounted && *mounted == true;
      },
      kCapturePageDeadline));

  auto shot = request(tx, capture::Capture{.target = "plugin:swatch:main", .scale = 2});
  ASSERT_TRUE(shot) << shot.error().text();
  ASSERT_TRUE(std::holds_alternative<capture::Shot>(*shot));
  const auto& s = std::get<capture::Shot>(*shot);
  EXPECT_GT(s.rect.w, 0);
  EXPECT_GT(s.rect.h, 0);
  // The picture is the measured rectangle at the asked scale, and the swatch is in it.
  auto picture = decode_png(s.png);
  ASSERT_TRUE(picture) << "the capture is not a PNG";
  EXPECT_EQ(picture->width, static_cast<int>(s.width));
  EXPECT_EQ(picture->height, static_cast<int>(s.height));
  EXPECT_NEAR(picture->width, s.rect.w * 2, 1.0);
  EXPECT_NEAR(picture->height, s.rect.h * 2, 1.0);
  // 48 × 24 CSS pixels at scale 2, less a little for the edges' blending.
  EXPECT_GE(picture->magenta, 90 * 40)
      << picture->width << "x" << picture->height << " "
      << webshell::eval_in_page(
             bar,
             "const t = document.querySelector('[data-tile-id=\"plugin:swatch:main\"]');"
             "return t.outerHTML + ' | ' + "
             "(t.querySelector('.plugin-markup-host')?.shadowRoot?.innerHTML ?? 'none');")
             .value_or("no answer")
             .dump();
  EXPECT_NE(std::find(s.targets.begin(), s.targets.end(), "bar"), s.targets.end());

  // A target the page never offers is named with what the page has.
  auto missing = request(tx, capture::Capture{.target = "plugin:ghost:main", .scale = 1});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, capture::CaptureError::Kind::kUnknownTarget);
  EXPECT_NE(missing.error().text().find("plugin:swatch:main"), std::string::npos)
      << missing.error().text();

  { auto closed = std::move(tx); }
  EXPECT_TRUE(
      gtk::spin_until([&] { return port.wait_blocking(0s).has_value(); }, kCapturePageDeadline));
  EXPECT_EQ(base::real_clock().use_count(), clock_shares);
}

}  // namespace
}  // namespace korvel::surfaces
