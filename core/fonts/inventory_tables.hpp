// The record tables of the inventory's JSON forms and schemas (record.hpp).
#pragma once

#include "core/fonts/inventory.hpp"
#include "core/json/record.hpp"

namespace korvel::json {

// Specializes the trait that the generic JSON code reads for this enum, so it has to be visible
// before anything first instantiates it for FontSource.
template <>
struct EnumTraits<fonts::FontSource> {
  // Becomes the key under `$defs` and the tail of each reference to it, as in
  // "#/$defs/FontSource", so a rename changes the published schema.
  static constexpr std::string_view name = "FontSource";
  static constexpr std::string_view doc =
      "Source shown by the font picker and accepted by the settings window's font list "
      "command.";
  // The array size is written by hand. A new enumerator needs both a row here and a larger count,
  // since a third row under a count of 2 does not compile.
  static constexpr std::array<EnumValue<fonts::FontSource>, 2> values{{
      {fonts::FontSource::kSystem, "system", {}},
      {fonts::FontSource::kGoogle, "google", {}},
  }};
};

template <>
struct EnumTraits<fonts::FontCategory> {
  static constexpr std::string_view name = "FontCategory";
  static constexpr std::string_view doc =
      "Broad Google Fonts categories; system faces can only reliably identify\nmonospace, so "
      "other installed faces use the closest generic category.";
  // Row order shows in the output: the schema's "enum" array lists these words in this sequence,
  // and the schema test compares it element by element.
  static constexpr std::array<EnumValue<fonts::FontCategory>, 5> values{{
      {fonts::FontCategory::kSansSerif, "sans-serif", {}},
      {fonts::FontCategory::kSerif, "serif", {}},
      {fonts::FontCategory::kMonospace, "monospace", {}},
      {fonts::FontCategory::kDisplay, "display", {}},
      {fonts::FontCategory::kHandwriting, "handwriting", {}},
  }};
};

template <>
struct RecordTraits<fonts::FontOption> {
  static constexpr std::string_view name = "FontOption";
  static constexpr std::string_view doc = "One entry returned to the settings picker.";
  // Tuple order is the key order of each JSON object, id first and cached last. Each row ties a
  // key to a member, and the two may differ, as with cssStack and css_stack. The description
  // strings are emitted into the schema, so editing one changes output, not just documentation.
  // With seven required_field rows, the schema's "required" list has seven names.
  static constexpr auto fields = std::make_tuple(
      required_field("id", &fonts::FontOption::id,
                     "Stable Google catalog id, or `system:<family>` for a system entry.\nSystem "
                     "ids identify search results; their theme source token is still\nthe "
                     "literal `system`."),
      required_field("family", &fonts::FontOption::family,
                     "Human-readable canonical family name; use `cssStack` for a theme token."),
      required_field("cssStack", &fonts::FontOption::css_stack,
                     "Ready-to-write, safely quoted CSS family list with a portable generic\n"
                     "fallback."),
      required_field("source", &fonts::FontOption::source, "Where korvel resolves this family."),
      required_field("category", &fonts::FontOption::category,
                     "Broad category used to choose a portable CSS generic fallback."),
      required_field("monospaced", &fonts::FontOption::monospaced,
                     "Whether the family is suitable for the theme's mono slot."),
      required_field("cached", &fonts::FontOption::cached,
                     "Google cache marker exists locally; system entries are always true."));
};

}  // namespace korvel::json
