// The bar sections of the settings: layout, pinned shortcuts, hover effects and popups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config/monitor.hpp"

namespace korvel::config {

// Also the parameter of the MCP bar-position tool, with the same strings.
enum class BarPosition : std::uint8_t { kTop, kBottom };
enum class BarVariant : std::uint8_t { kSplit, kRows, kSolo };
enum class ZoneKind : std::uint8_t { kShortcuts, kPlugins };
enum class BarWidth : std::uint8_t { kFull, kAuto };
enum class LayoutBehavior : std::uint8_t { kReserve, kFloat, kAutohide };
enum class LabelMode : std::uint8_t { kRight, kBelow, kHidden };
enum class SpecialShortcut : std::uint8_t { kComputer, kTrash };
enum class PopupPosition : std::uint8_t {
  kTopLeft,
  kTopCenter,
  kTopRight,
  kBottomLeft,
  kBottomCenter,
  kBottomRight
};

struct LayoutConfig {
  std::optional<MonitorPreference> monitor;  // absent: the system's primary display
  BarPosition position = BarPosition::kBottom;
  BarVariant variant = BarVariant::kSplit;
  double divider_ratio = 0.5;
  ZoneKind primary_zone = ZoneKind::kPlugins;
  BarWidth width = BarWidth::kAuto;
  std::uint32_t max_width = 0;  // pixels when `width` is full; 0 = unlimited
  std::uint32_t margin = 10;
  LayoutBehavior behavior = LayoutBehavior::kReserve;
  bool yield_to_fullscreen = true;
};

// One pinned entry. A launchable entry carries exactly one source (desktop id, path, url or
// special item) and a separator none; the shortcut service keeps that rule, reading does
// not enforce it.
struct ShortcutEntry {
  std::string id;
  std::optional<std::string> desktop_id;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> url;
  std::optional<SpecialShortcut> special;
  std::optional<std::string> label;
  bool separator = false;
};

struct ShortcutsConfig {
  std::vector<ShortcutEntry> pinned;
  LabelMode labels = LabelMode::kHidden;
  std::uint32_t icon_size = 24;
  std::uint32_t label_size = 12;
};

struct HoverMagnify {
  bool enabled = true;
  double scale = 1.2;
  std::uint32_t neighbors = 2;
};

struct HoverPeek {
  bool enabled = true;
  std::uint32_t delay_ms = 400;
};

struct EffectsConfig {
  HoverMagnify hover_magnify;
  HoverPeek hover_peek;
};

struct PopupsConfig {
  bool enabled = true;
  PopupPosition position = PopupPosition::kBottomRight;
};

}  // namespace korvel::config
