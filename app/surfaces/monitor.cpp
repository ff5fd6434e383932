/*
 * Builds a sorted list of monitor descriptors from raw display reports and picks one of them by
 * index. describe_monitors() gives each display an id hashed from its name and geometry, and
 * choose_monitor() matches a preferred id against those. The index it returns is valid only for
 * the list it was given.
 */
#include "app/surfaces/monitor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/sha256.hpp"

namespace korvel::surfaces {

std::string rect_text(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

namespace {

// Scale and work area are not compared. Two displays without a name count as equal here when size
// and origin agree.
bool same_display(const RawDisplay& a, const RawDisplay& b) {
  return a.name == b.name && a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y;
}

}  // namespace

std::vector<MonitorDescriptor> describe_monitors(const std::optional<RawDisplay>& main,
                                                 const std::vector<RawDisplay>& displays) {
  // The pointers refer into `displays`, so sorting moves no display data.
  std::vector<const RawDisplay*> sorted;
  for (const auto& d : displays) sorted.push_back(&d);
  // Origins (1920,0), (0,1080) and (0,0) come out as (0,0), (1920,0), (0,1080). A missing name
  // sorts as an empty one.
  std::stable_sort(sorted.begin(), sorted.end(), [](const RawDisplay* a, const RawDisplay* b) {
    if (a->y != b->y) return a->y < b->y;
    if (a->x != b->x) return a->x < b->x;
    return a->name.value_or("") < b->name.value_or("");
  });
  std::vector<MonitorDescriptor> out;
  out.reserve(sorted.size());
  for (const RawDisplay* d : sorted) {
    const std::string name = d->name.value_or("");
    // fmt's "{}" writes the shortest text that reads back as the same double: 2 and 1.5.
    const std::string fingerprint =
        fmt::format("{}|{}x{}|{}|{},{}", name, d->width, d->height, d->scale_factor, d->x, d->y);
    MonitorDescriptor m;
    // The hashed text for eDP-1 at the origin is "eDP-1|2560x1440|2|0,0". Moving or rescaling a
    // display therefore gives it a new id, and changing the format would stop stored ids from
    // matching.
    m.id = "other:" + base::sha256_hex(fingerprint);
    m.label = d->name ? *d->name : fmt::format("{}\u00d7{}", d->width, d->height);
    m.x = d->x;
    m.y = d->y;
    m.width = d->width;
    m.height = d->height;
    m.work_area = d->work_area;
    m.scale_factor = d->scale_factor;
    m.primary = main && same_display(*d, *main);
    out.push_back(std::move(m));
  }
  return out;
}

std::expected<MonitorChoice, SurfaceError> choose_monitor(
    const std::vector<MonitorDescriptor>& monitors,
    const std::optional<std::string>& preferred_id) {
  if (monitors.empty()) return std::unexpected(SurfaceError{SurfaceError::Kind::kNoMonitor, {}});
  if (preferred_id) {
    for (std::size_t i = 0; i < monitors.size(); ++i)
      if (monitors[i].id == *preferred_id) return MonitorChoice{i, "none"};
  }
  // The primary counts as a fallback only when a preference was given and not found; without a
  // preference it is the normal choice.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary)
      return MonitorChoice{i, preferred_id ? "preferred-disconnected-primary" : "none"};
  }
  // Index 0 exists because the empty list returned earlier.
  return MonitorChoice{0,
                       preferred_id ? "preferred-disconnected-first" : "primary-unavailable-first"};
}

}  // namespace korvel::surfaces
