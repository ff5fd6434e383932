// The record tables of the theme list's records. The pages' JSON form is written by hand in
// list.cpp and described by these tables' JSON Schemas (record.hpp); the agents' `theme_list`
// and `theme_get` results are written from the same tables, and announced with the agents'
// wording where a table gives one (`agents_doc`).
#pragma once

#include "core/config/tables.hpp"
#include "core/json/record.hpp"
#include "core/themes/list.hpp"

namespace korvel::json {

// Gives the JSON shape of a theme listing as compile-time tables that pair member names with
// member pointers, texts and presence rules. The tables nest through the member types: ThemeInfo
// is the outermost and holds the colors, fonts, preview, meta and problem records, and the fonts
// record holds two ThemeFont slots. Required members belong to the object at all times, while the
// optional ones are left out when unset. The hand-written page form has to keep the same names and
// presence rules, because a real listing is validated against the schema.
template <>
struct RecordTraits<themes::ThemeMeta> {
  using R = themes::ThemeMeta;
  // Schema references use this name, as in `#/$defs/ThemeMeta`, so a rename changes the golden
  // schema document as well.
  static constexpr std::string_view name = "ThemeMeta";
  static constexpr std::string_view doc =
      "Optional self-describing metadata of a theme file. `name` is a display\nname — the "
      "theme's identity stays the file stem.";
  static constexpr bool schema_defaults = false;
  // An unset member is left out rather than written as null, so a file that gives just an author
  // lists as `{"author": "me"}`.
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name, {}, Omit::kWhenUnset),
                      field("author", &R::author, {}, Omit::kWhenUnset),
                      field("version", &R::version, {}, Omit::kWhenUnset),
                      field("description", &R::description, {}, Omit::kWhenUnset));
};

// The colors come from the resolved token map, not from the file alone. A drop-in that sets just
// the accent still reports the surface and text it inherits, which is why all four can be
// required.
template <>
struct RecordTraits<themes::ThemeColors> {
  using R = themes::ThemeColors;
  static constexpr std::string_view name = "ThemeColors";
  static constexpr std::string_view doc = "Preview colors extracted from a resolved token map.";
  static constexpr bool schema_defaults = false;
  static constexpr auto fields =
      std::make_tuple(required_field("accent", &R::accent), required_field("accent2", &R::accent2),
                      required_field("surface", &R::surface, "Main bar surface background."),
                      required_field("text", &R::text));
};

template <>
struct RecordTraits<themes::ThemeFont> {
  using R = themes::ThemeFont;
  static constexpr std::string_view name = "ThemeFont";
  static constexpr std::string_view doc =
      "The resolved CSS family stack and its provisioning source for one slot.";
  static constexpr bool schema_defaults = false;
  static constexpr auto fields =
      std::make_tuple(required_field("family", &R::family), required_field("source", &R::source));
};

template <>
struct RecordTraits<themes::ThemeFonts> {
  using R = themes::ThemeFonts;
  static constexpr std::string_view name = "ThemeFonts";
  static constexpr std::string_view doc =
      "Primary and monospace fonts resolved for a theme preview.";
  static constexpr bool schema_defaults = false;
  static constexpr auto fields =
      std::make_tuple(required_field("sans", &R::sans), required_field("mono", &R::mono));
};

template <>
struct RecordTraits<themes::ThemePreview> {
  using R = themes::ThemePreview;
  static constexpr std::string_view name = "ThemePreview";
  static constexpr std::string_view doc =
      "Read-only result of activating a theme over the current configuration.";
  static constexpr bool schema_defaults = false;
  static constexpr auto fields = std::make_tuple(
      required_field("layout", &R::layout),
      required_field("appearance", &R::appearance,
                     "Resolved theme tokens, without the current look's per-token overrides."));
};

// `unreadable` splits two cases: a file holding `[1]` gives true, while one refused color beside a
// good accent gives false.
template <>
struct RecordTraits<themes::ThemeProblem> {
  using R = themes::ThemeProblem;
  static constexpr std::string_view name = "ThemeProblem";
  static constexpr std::string_view doc =
      "What keeps a drop-in file from drawing as written, as importing it would say.";
  static constexpr bool schema_defaults = false;
  static constexpr auto fields = std::make_tuple(
      required_field("message", &R::message,
                     "The import's text, with line and column for a JSON error."),
      required_field("unreadable", &R::unreadable,
                     "Nothing of the file is used: the theme draws the compiled-in look."));
};

template <>
struct RecordTraits<themes::ThemeInfo> {
  using R = themes::ThemeInfo;
  static constexpr std::string_view name = "ThemeInfo";
  static constexpr std::string_view doc =
      "One known theme, with the preview colors its resolved token map produces.\nShared by "
      "the agents' `theme_list` tool and the pages' `list_themes` command.";
  // Of the tables here, this is the sole one with a second wording, so a change of meaning has to
  // be made in `doc` too.
  static constexpr std::string_view agents_doc =
      "One known theme with the colors its resolved token map produces. Shared\n"
      "by the MCP `theme_list` tool and the settings window's `list_themes` command.";
  static constexpr bool schema_defaults = false;
  // Six members are required and two are not. An entry that has lost its `colors` fails the
  // schema, while a drop-in that would import as it is has no `problem` member at all, so readers
  // must test for its presence.
  static constexpr auto fields = std::make_tuple(
      required_field("name", &R::name),
      required_field("source", &R::source,
                     "`bundled` (compiled in) or `dropin` (`~/.korvel/themes/<name>.json`)."),
      required_field("active", &R::active, "True when this is the currently configured theme."),
      required_field("colors", &R::colors), required_field("fonts", &R::fonts),
      required_field("preview", &R::preview),
      field("meta", &R::meta, "Self-describing metadata of a drop-in file, when it carries any.",
            Omit::kWhenUnset),
      field("problem", &R::problem,
            "Present when the drop-in file would not import as it is: a JSON error or refused "
            "tokens or settings.",
            Omit::kWhenUnset));
};

}  // namespace korvel::json
