// The record and enumeration tables of the settings: keys in declared order, defaults (from
// the default-constructed records) and the documentation every schema carries. Included by
// the settings' own .cpp files only.
#pragma once

#include <array>
#include <tuple>

#include "core/config/model.hpp"
#include "core/json/record.hpp"

namespace korvel::json {

using namespace std::string_view_literals;

// Writes one EnumTraits specialization for an enumeration of the config namespace. The alias E
// lives inside it, so the entries at each use can say `E::kTop` for whichever type is being
// described. The entries are variadic because the preprocessor splits `{E::kTop, "top"}` at its
// comma, and __VA_ARGS__ puts the parts back together. to_array takes the count from the list but
// needs its element type spelled out, as nested braces give nothing to deduce it from. The body
// ends without a semicolon; the use supplies it.
#define KORVEL_ENUM_TABLE(Type, Name, Doc, ...)                                           \
  template <>                                                                             \
  struct EnumTraits<config::Type> {                                                       \
    using E = config::Type;                                                               \
    static constexpr std::string_view name = Name;                                        \
    static constexpr std::string_view doc = Doc;                                          \
    static constexpr auto values = std::to_array<EnumValue<config::Type>>({__VA_ARGS__}); \
  }

// The entries have no third part, so the schema lists the plain strings under `enum`. They are
// matched exactly: `top` is accepted and `Top` is not.
KORVEL_ENUM_TABLE(BarPosition, "BarPosition", "Screen edge the bar occupies.", {E::kTop, "top"},
                  {E::kBottom, "bottom"});
// With a text for each value, the schema gives a `oneOf` of `const` branches in the order of the
// entries, so `rows` is the second branch and carries its own description.
KORVEL_ENUM_TABLE(BarVariant, "BarVariant", "How the shortcut and tile zones share the bar.",
                  {E::kSplit, "split",
                   "One row, both zones side by side with a draggable divider."},
                  {E::kRows, "rows", "Two stacked rows, one zone each."},
                  {E::kSolo, "solo",
                   "Only the primary zone is visible; the other slides out on demand."});
KORVEL_ENUM_TABLE(ZoneKind, "ZoneKind",
                  "Which zone is the primary one (relevant for `rows` and `solo`).",
                  {E::kShortcuts, "shortcuts"}, {E::kPlugins, "plugins"});
KORVEL_ENUM_TABLE(BarWidth, "BarWidth", "Horizontal extent of the bar.",
                  {E::kFull, "full", "Spans the whole screen edge (classic taskbar)."},
                  {E::kAuto, "auto",
                   "Shrinks to its content and floats centered — the dock look."});
// `float` and `autohide` both leave the screen space unreserved and differ in stacking: the first
// follows ZOrder, the second comes up above ordinary windows.
KORVEL_ENUM_TABLE(LayoutBehavior, "LayoutBehavior",
                  "How the bar interacts with other windows and the docked screen edge.",
                  {E::kReserve, "reserve",
                   "Reserve screen space so normal windows do not overlap the bar."},
                  {E::kFloat, "float", "Do not reserve screen space; stacking follows `zOrder`."},
                  {E::kAutohide, "autohide",
                   "Do not reserve screen space and reveal the bar above ordinary windows."});
// The values carry no text of their own, so what `flat` does is explained in the type's
// description and the schema keeps a plain `enum`.
KORVEL_ENUM_TABLE(BarChrome, "BarChrome",
                  "Chrome of the bar surface itself. `Flat` drops the outline AND the drop\n"
                  "shadow — the inset highlights inside the shadow would otherwise stay\n"
                  "behind as a visible hairline, so a \"no border\" that keeps them is not a\n"
                  "flat design. The background and its opacity are unaffected.",
                  {E::kCard, "card"}, {E::kFlat, "flat"});
// The agents' schemas (plugin manifests, the bar's state) announce the chrome without the
// settings' description.
template <>
struct EnumTraits<config::TileChrome> {
  using E = config::TileChrome;
  // Written out because the macro has no parameter for agents_doc. Code that works on any
  // EnumTraits reads the same members, so `name`, `doc` and `values` have to keep the names and
  // types the macro gives them.
  static constexpr std::string_view name = "TileChrome";
  static constexpr std::string_view doc = "Background chrome used for tile tiles.";
  static constexpr std::string_view agents_doc = {};
  static constexpr auto values =
      std::to_array<EnumValue<config::TileChrome>>({{E::kCard, "card"}, {E::kFlat, "flat"}});
};
KORVEL_ENUM_TABLE(ZoneAlign, "ZoneAlign", "Horizontal alignment of the tiles inside a bar zone.",
                  {E::kLeft, "left"}, {E::kCenter, "center"}, {E::kRight, "right"});
KORVEL_ENUM_TABLE(PluginAccent, "PluginAccent",
                  "Whose accent a plugin's tile, flyout and popup use. `Theme` keeps every\n"
                  "plugin on the active theme's `--kv-accent`; `Plugin` lets a tile's\n"
                  "manifest `accent`/`accent2`/`accentFg` override it.",
                  {E::kTheme, "theme"}, {E::kPlugin, "plugin"});
KORVEL_ENUM_TABLE(LabelMode, "LabelMode",
                  "Where a shortcut's text label is rendered relative to its icon.",
                  {E::kRight, "right"}, {E::kBelow, "below"}, {E::kHidden, "hidden"});
KORVEL_ENUM_TABLE(SpecialShortcut, "SpecialShortcut",
                  "A platform-neutral special item exposed by the shortcut zone.",
                  {E::kComputer, "computer"}, {E::kTrash, "trash"});
KORVEL_ENUM_TABLE(PopupPosition, "PopupPosition",
                  "Screen corner/edge where proactive plugin popups stack up.",
                  {E::kTopLeft, "top-left"}, {E::kTopCenter, "top-center"},
                  {E::kTopRight, "top-right"}, {E::kBottomLeft, "bottom-left"},
                  {E::kBottomCenter, "bottom-center"}, {E::kBottomRight, "bottom-right"});
// A line break inside a value's text is kept in its description, as the schema test expects for
// `auto`, so rewrapping these literals changes the schema.
KORVEL_ENUM_TABLE(
    RenderingMode, "RenderingMode",
    "How the Linux webview is rendered. The choice is read before GTK starts,\n"
    "so changes take effect after an app restart. Other platforms ignore it.",
    {E::kAuto, "auto",
     "Use native graphics when a DRM render node exists, otherwise Mesa\nsoftware rendering."},
    {E::kNative, "native", "Leave WebKit's renderer selection untouched."},
    {E::kSoftware, "software", "Force Mesa CPU rendering even when a GPU exists."});
// The order counts: the schema test looks for `bottom` in the second branch, at index 1.
KORVEL_ENUM_TABLE(ZOrder, "ZOrder",
                  "Stacking behaviour of the bar window relative to other windows.",
                  {E::kTop, "top", "Bar stays above all windows (default)."},
                  {E::kBottom, "bottom", "Bar lies behind all windows, below ordinary windows."});

#undef KORVEL_ENUM_TABLE

// The one record built with required_field. A monitor may be left out or null as a whole, but once
// given it needs both parts: `{"id": "a"}` is rejected and `{"id": "a", "label": "b"}` is
// accepted.
template <>
struct RecordTraits<config::MonitorPreference> {
  using R = config::MonitorPreference;
  // The name becomes the key under `$defs` and the end of each reference, here
  // `#/$defs/MonitorPreference`. Records and enumerations share that one space, so no two types
  // may have the same name.
  static constexpr std::string_view name = "MonitorPreference";
  static constexpr std::string_view doc =
      "One user-selected physical display. `id` is platform-owned and opaque;\n"
      "`label` is retained so a disconnected display remains recognizable.";
  static constexpr auto fields =
      std::make_tuple(required_field("id", &R::id), required_field("label", &R::label));
};

// The texts name validated ranges, but the table holds no bounds. `margin` has a `minimum` of 0
// and no `maximum` in the schema, so 500 passes there although the text says 0–64. A changed range
// therefore has to be updated in the text as well as where the values are validated.
template <>
struct RecordTraits<config::LayoutConfig> {
  using R = config::LayoutConfig;
  static constexpr std::string_view name = "LayoutConfig";
  static constexpr std::string_view doc = "Bar layout: position, zone variant, and zone sizing.";
  // The JSON keys are spelled here, apart from the members: `dividerRatio` stands for
  // divider_ratio. The entries name no defaults, as those are read from a default-constructed
  // LayoutConfig: 0.5 for dividerRatio, 10 for margin and null for the empty monitor.
  static constexpr auto fields = std::make_tuple(
      field("monitor", &R::monitor,
            "Preferred physical display; `None` follows the OS primary display."),
      field("position", &R::position, "Screen edge the bar docks to."),
      field("variant", &R::variant, "Zone arrangement: split, rows, or solo."),
      field("dividerRatio", &R::divider_ratio,
            "Fraction of the bar width given to the first zone in `split`.\n"
            "Validated to 0.15–0.85; consumers still clamp defensively."),
      field("primaryZone", &R::primary_zone,
            "Main row in `rows`; the always-visible zone in `solo`."),
      field("width", &R::width, "Full-width strip or content-sized centered dock."),
      field("maxWidth", &R::max_width,
            "Maximum width in pixels when `width` is `full`; zero means unlimited.\n"
            "Validated to zero or 400–2400; consumers cap it to the active display."),
      field("margin", &R::margin,
            "Gap between the bar and the screen edges, validated to 0–64 pixels."),
      field("behavior", &R::behavior, "Space reservation and auto-hide mode."),
      field("yieldToFullscreen", &R::yield_to_fullscreen,
            "Let focused fullscreen applications cover the bar. Transient korvel\n"
            "surfaces still elevate while they are open."));
};

template <>
struct RecordTraits<config::AppearanceConfig> {
  using R = config::AppearanceConfig;
  static constexpr std::string_view name = "AppearanceConfig";
  static constexpr std::string_view doc = "Global appearance settings.";
  // `tokens` maps names to strings, and the schema asks for a string as each value:
  // `{"--kv-accent": "#fff"}` passes, while a bare number does not, even where CSS would take one.
  static constexpr auto fields = std::make_tuple(
      field("barChrome", &R::bar_chrome, "Outline + shadow of the bar surface."),
      field("tileChrome", &R::tile_chrome),
      field("shortcutAlign", &R::shortcut_align,
            "Alignment of the pinned shortcuts inside their zone."),
      field("pluginAlign", &R::plugin_align, "Alignment of the tile tiles inside their zone."),
      field("pluginAccent", &R::plugin_accent,
            "Whether a tile's manifest accent may override the theme accent."),
      field("tokens", &R::tokens,
            "Per-token theme overrides (`--kv-*` custom properties), applied by\n"
            "the shell AFTER the active theme — the appearance sliders write\n"
            "these. Values are plain CSS values; the shell sets them via CSSOM."));
};

// The rule of one source for each launchable entry stands in the text alone. The fields below are
// independent of each other, so nothing in this table rules out an entry with both `path` and
// `url`.
template <>
struct RecordTraits<config::ShortcutEntry> {
  using R = config::ShortcutEntry;
  static constexpr std::string_view name = "ShortcutEntry";
  static constexpr std::string_view doc =
      "One pinned shortcut or visual separator. Launchable entries carry exactly\n"
      "one of `desktop_id`, `path`, `url` or `special`; separators carry none.";
  // Only `id` goes without Omit::kWhenUnset, and only `id` has a `default` in the schema. A field
  // for a further launch source needs the mark too, or the schema would announce a default for it
  // and the schema test would fail.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, "Generated pin id (`sc-<hash>` for launchable entries)."),
      field("desktopId", &R::desktop_id, "XDG desktop-file id, e.g. `firefox.desktop`.",
            Omit::kWhenUnset),
      field("path", &R::path,
            "Absolute path to an existing file or folder opened through the native\n"
            "desktop association. Linux `.desktop` files keep their parsed app launch.",
            Omit::kWhenUnset),
      field("url", &R::url, "http(s) website opened in the system browser.", Omit::kWhenUnset),
      field("special", &R::special,
            "Curated system item opened through the native platform adapter.", Omit::kWhenUnset),
      field("label", &R::label,
            "Display label override; defaults to the app/path/system-item name or website host.",
            Omit::kWhenUnset),
      field("separator", &R::separator,
            "Visual divider in the shortcut zone; it has no launch source.", Omit::kWhenUnset));
};

template <>
struct RecordTraits<config::ShortcutsConfig> {
  using R = config::ShortcutsConfig;
  static constexpr std::string_view name = "ShortcutsConfig";
  static constexpr std::string_view doc = "The pinned-shortcut zone configuration.";
  // `pinned` is an array whose order is the display order, so moving an icon means moving its
  // entry; there is no position key. The defaults of 24 and 12 lie inside the ranges given in the
  // texts.
  static constexpr auto fields = std::make_tuple(
      field("pinned", &R::pinned, "Pinned shortcut entries in display order."),
      field("labels", &R::labels, "Label placement next to the shortcut icons."),
      field("iconSize", &R::icon_size, "Icon edge length in pixels, validated to 16–64."),
      field("labelSize", &R::label_size, "Label font size in pixels, validated to 9–16."));
};

template <>
struct RecordTraits<config::HoverMagnify> {
  using R = config::HoverMagnify;
  static constexpr std::string_view name = "HoverMagnify";
  static constexpr std::string_view doc = "Hover-magnify effect on shortcut icons (dock-style).";
  // `neighbors` counts one side only: the default of 2 lets the falloff reach 2 + 1 + 2 = 5 icons,
  // and the upper limit of 3 reaches 7. A scale of 1.0 leaves the hovered icon at its normal size.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled),
      field("scale", &R::scale, "Scale factor of the hovered icon, validated to 1.0–1.6."),
      field("neighbors", &R::neighbors,
            "How many neighbor icons the fisheye falloff spans on each side,\n"
            "validated to 0–3 (0 = only the hovered icon)."));
};

template <>
struct RecordTraits<config::HoverPeek> {
  using R = config::HoverPeek;
  static constexpr std::string_view name = "HoverPeek";
  static constexpr std::string_view doc =
      "Read-only flyout preview shown after hovering a tile tile.";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled),
      field("delayMs", &R::delay_ms, "Delay before opening, validated to 100–2000 milliseconds."));
};

template <>
struct RecordTraits<config::EffectsConfig> {
  using R = config::EffectsConfig;
  static constexpr std::string_view name = "EffectsConfig";
  static constexpr std::string_view doc = "Visual effects settings.";
  // Neither field has a text, and the schema test expects no `description` beside hoverMagnify.
  // The explanation is found by following the reference to the nested record's definition.
  static constexpr auto fields =
      std::make_tuple(field("hoverMagnify", &R::hover_magnify), field("hoverPeek", &R::hover_peek));
};

template <>
struct RecordTraits<config::PopupsConfig> {
  using R = config::PopupsConfig;
  static constexpr std::string_view name = "PopupsConfig";
  static constexpr std::string_view doc = "Plugin popup settings.";
  static constexpr auto fields =
      std::make_tuple(field("enabled", &R::enabled),
                      field("position", &R::position, "Where the popup stack docks on screen."));
};

// The value type of the `plugins` map in AudioConfig. As a record of its own it gets a definition
// that the map's `additionalProperties` can refer to.
template <>
struct RecordTraits<config::AudioLevel> {
  using R = config::AudioLevel;
  static constexpr std::string_view name = "AudioLevel";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(field("volume", &R::volume), field("muted", &R::muted));
};

template <>
struct RecordTraits<config::AudioConfig> {
  using R = config::AudioConfig;
  static constexpr std::string_view name = "AudioConfig";
  // An empty text leaves `description` out of the definition altogether, which the schema test
  // checks for this type.
  static constexpr std::string_view doc = "";
  // `plugins` maps its keys to AudioLevel records, unlike the free-form `plugins` of KorvelConfig:
  // `{"plugins": {"p": {"volume": 80}}}` fits here. The schema caps `volume` at 255, so 300 is
  // rejected.
  static constexpr auto fields = std::make_tuple(
      field("volume", &R::volume), field("muted", &R::muted),
      field("notificationSounds", &R::notification_sounds), field("plugins", &R::plugins));
};

template <>
struct RecordTraits<config::McpConfig> {
  using R = config::McpConfig;
  static constexpr std::string_view name = "McpConfig";
  static constexpr std::string_view doc =
      "Settings of the embedded MCP server. Changing them requires an app\n"
      "restart; the server binds once at startup.";
  // The default port in the text is a second copy: the schema's `default` comes from the record,
  // so the two have to change together. The advice to stay above 1023 is text as well, while the
  // upper bound of 65535 is part of the schema.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled,
            "Serve the MCP endpoint (`http://127.0.0.1:<port>/mcp`) at startup."),
      field("port", &R::port,
            "TCP port on 127.0.0.1. The default 7627 is chosen to stay clear of common\n"
            "development servers; pick another free port above 1023 if it is taken."));
};

template <>
struct RecordTraits<config::SettingsWindowConfig> {
  using R = config::SettingsWindowConfig;
  static constexpr std::string_view name = "SettingsWindowConfig";
  static constexpr std::string_view doc =
      "Last user-selected geometry of the settings window, in logical (CSS)\n"
      "pixels. The window is placed at `x`/`y` only while that spot is still\n"
      "reachable on the active monitor; otherwise, and whenever they are `None`,\n"
      "it opens centered.";
  // `x` and `y` may each be null, which asks for a centered window, and they are signed: -40 is
  // valid, since a monitor to the left of the main one can have negative coordinates.
  static constexpr auto fields = std::make_tuple(
      field("width", &R::width, "Window width in CSS pixels."),
      field("height", &R::height, "Window height in CSS pixels."),
      field("x", &R::x, "Screen x of the window's top-left corner, in CSS pixels."),
      field("y", &R::y, "Screen y of the window's top-left corner, in CSS pixels."));
};

// The root of the tables: the types reached from these fields are the ones that end up under
// `$defs`, while this record forms the top of the document. Its name is written a second time as
// the title in config_schema_document, so a rename touches both.
template <>
struct RecordTraits<config::KorvelConfig> {
  using R = config::KorvelConfig;
  static constexpr std::string_view name = "KorvelConfig";
  static constexpr std::string_view doc =
      "Persistent user configuration, stored at `~/.korvel/config.json`.";
  // A key not listed here is rejected by the schema, as the root has `additionalProperties` false:
  // `layout` passes and `layouts` fails. Inside `plugins` that is lifted, and a value may be any
  // JSON. A field that brings in a new record or enumeration also needs that type's name in the
  // expected set of the schema test.
  static constexpr auto fields = std::make_tuple(
      field("layout", &R::layout,
            "Bar layout: position (top|bottom), zone variant, and zone sizing."),
      field("zOrder", &R::z_order,
            "Stacking: bar above everything (\"top\") or behind all windows (\"bottom\")."),
      field("language", &R::language, "UI language code, e.g. `\"en\"` or `\"de\"`."),
      field("theme", &R::theme,
            "Active theme name: `\"default\"` (bundled) or the stem of a drop-in\n"
            "file in `~/.korvel/themes/`."),
      field("themeExportDir", &R::theme_export_dir,
            "Where `export_theme` writes theme files. Empty (the default) means\n"
            "`~/.korvel/themes/export`; otherwise an absolute path (`~/` expands)."),
      field("appearance", &R::appearance, "Global plugin-tile appearance."),
      field("pluginOrder", &R::plugin_order,
            "Explicit tile order (tile ids, listed first); tiles not listed\n"
            "follow in registration order. Empty = natural registration order."),
      field("pluginsHidden", &R::plugins_hidden,
            "Tile ids hidden from the bar (they stay registered and orderable).\n"
            "This is HIDING: the plugin behind the tile keeps running and may\n"
            "still push popups."),
      field("pluginsDeactivated", &R::plugins_deactivated,
            "Plugin ids that must not run. The supervisor stops them and never\n"
            "starts them again — not at boot and not when the folder watcher sees\n"
            "a write. Folder, data and settings are kept, so this is reversible."),
      field("shortcuts", &R::shortcuts, "Pinned application shortcuts (dock zone)."),
      field("effects", &R::effects, "Visual effects (hover magnify and flyout peek)."),
      field("popups", &R::popups, "Plugin popup notifications."), field("audio", &R::audio),
      field("mcp", &R::mcp, "Embedded MCP server settings."),
      field("autostartInitialized", &R::autostart_initialized,
            "The one-time default autostart attempt has been claimed. The OS owns\n"
            "the actual enabled state; this is not a settable user preference."),
      field("rendering", &R::rendering, "How the Linux webview renders (restart required)."),
      field("settingsWindow", &R::settings_window, "Persisted settings-panel dimensions."),
      field("plugins", &R::plugins,
            "Per-plugin settings, keyed by stable plugin id. The values belong to\n"
            "the plugins (free-form JSON); the core only persists them."));
};

}  // namespace korvel::json
