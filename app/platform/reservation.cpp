#include "app/platform/reservation.hpp"

#include <cmath>

namespace korvel::platform {

namespace {

// min and max where a NaN operand loses to the other one.
double min_of(double a, double b) { return std::fmin(a, b); }
double max_of(double a, double b) { return std::fmax(a, b); }

}  // namespace

std::string_view reservation_status_name(ReservationStatus status) {
  return status == ReservationStatus::kReady ? "ready" : "permissionRequired";
}

std::expected<Strut, gtk::PlatformError> compute_strut(const Frame& screen, const Frame& visible,
                                                       BarEdge edge, double band_top,
                                                       double band_height) {
  const double visible_top = visible.y;
  const double visible_bottom = visible.y + visible.h;
  Frame usable{visible.x, 0, visible.w, 0};
  if (edge == BarEdge::kBottom) {
    // Everything from the band's top down to the visible bottom is reserved; the band's
    // own height does not matter.
    usable.y = visible_top;
    usable.h = min_of(visible_bottom, band_top) - visible_top;
  } else {
    usable.y = max_of(band_top + band_height, visible_top);
    usable.h = visible_bottom - usable.y;
  }
  const bool ok = std::isfinite(screen.x) && std::isfinite(screen.y) && std::isfinite(screen.w) &&
                  std::isfinite(screen.h) && std::isfinite(visible.x) && screen.w > 0 &&
                  screen.h > 0 && usable.h > 0 && std::isfinite(visible.w) && visible.w > 0 &&
                  std::isfinite(usable.y) && std::isfinite(usable.h);
  if (!ok) return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNoUsableArea));
  return Strut{screen, usable};
}

}  // namespace korvel::platform
