/*
 * Flattens the settings records into a list of leaf values, each with its type, default, choices
 * and range. setting_values starts add_record at the root; it calls add_leaf for each field, and
 * add_leaf calls add_record again for a nested record, so the dotted path grows with each level.
 * setting_values_document then turns the list into JSON.
 */
#include "core/config/values.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/config/tables.hpp"

namespace korvel::config {
namespace {

// The path must equal the dotted path that add_record builds, letter for letter, or the value is
// listed without a range.
struct PathRange {
  std::string_view path;
  ValueRange range;
};

// The checked ranges the pages' controls offer, with the step a slider moves by. The checks
// of validate.cpp read their bounds from here.
constexpr std::array kRanges = {
    PathRange{"layout.dividerRatio", {0.15, 0.85, 0.01}},
    PathRange{"layout.maxWidth", {400, 2400, 100, 0}},
    PathRange{"layout.margin", {0, 64, 2}},
    PathRange{"shortcuts.iconSize", {16, 64, 2}},
    PathRange{"shortcuts.labelSize", {9, 16, 1}},
    PathRange{"effects.hoverMagnify.scale", {1.0, 1.6, 0.05}},
    PathRange{"effects.hoverMagnify.neighbors", {0, 3, 1}},
    PathRange{"effects.hoverPeek.delayMs", {100, 2000, 50}},
    PathRange{"audio.volume", {0, 100, 1}},
    PathRange{"mcp.port", {1024, 65535, 1}},
};

// Matches only a plain std::optional, which is why add_record strips const and references from the
// field type first.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
concept Record = requires {
  json::RecordTraits<T>::fields;
};
template <class T>
concept Enumeration = requires {
  json::EnumTraits<T>::values;
};

// Declared ahead because add_record and add_leaf call each other; the default argument may appear
// only once, so the definition leaves it out.
template <class T>
void add_leaf(std::string path, const T& def, std::vector<SettingValue>& out,
              bool nullable = false);

template <Record R>
void add_record(const std::string& prefix, const R& defaults, std::vector<SettingValue>& out) {
  // The comma fold visits the fields from left to right, which keeps the list in declared order.
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using T = std::remove_cvref_t<decltype(std::declval<R>().*(f.member))>;
              // At the root the prefix is empty, giving "layout"; one level down, "layout" and
              // "margin" give "layout.margin".
              std::string path =
                  prefix.empty() ? std::string(f.key) : prefix + "." + std::string(f.key);
              add_leaf<T>(std::move(path), defaults.*(f.member), out);
            }(),
            ...);
      },
      json::RecordTraits<R>::fields);
}

template <class T>
void add_leaf(std::string path, const T& def, std::vector<SettingValue>& out, bool nullable) {
  if constexpr (is_optional<T>::value) {
    using V = typename T::value_type;
    const V unset{};
    // The inner call appends exactly one entry at this index, even for a record, because it passes
    // nullable as true. An index stays valid if the vector reallocates.
    const std::size_t at = out.size();
    add_leaf<V>(std::move(path), def ? *def : unset, out, true);
    // The inner call may have stored the default of the blank value, such as "" for a string, so
    // an unset optional puts null back.
    if (!def) out[at].default_value = nullptr;
    return;
  } else if constexpr (Record<T>) {
    if (!nullable) {
      add_record<T>(path, def, out);
      return;
    }
  }
  SettingValue v{.path = std::move(path), .nullable = nullable};
  // bool is also an integral type, so it must be tested first or it would be listed as "integer".
  if constexpr (std::is_same_v<T, bool>) {
    v.type = "boolean";
    v.default_value = def;
  } else if constexpr (std::is_integral_v<T>) {
    v.type = "integer";
    v.default_value = def;
  } else if constexpr (std::is_floating_point_v<T>) {
    v.type = "number";
    v.default_value = def;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
    // Strings and paths have a value_type too, so they must be caught before the list test.
    v.type = "string";
    v.default_value = std::string(def);
  } else if constexpr (Enumeration<T>) {
    v.type = "choice";
    for (const auto& e : json::EnumTraits<T>::values) {
      v.choices.emplace_back(e.name);
      if (e.value == def) v.default_value = std::string(e.name);
    }
  } else if constexpr (requires { typename T::mapped_type; }) {
    // Maps have a value_type as well, so this test must also precede the list test.
    v.type = "map";
  } else if constexpr (requires { typename T::value_type; }) {
    v.type = "list";
  } else if constexpr (Record<T>) {
    v.type = "record";
  } else {
    v.type = "value";  // a plugin's free-form block
  }
  // Looks up v.path because `path` has been moved from by now.
  v.range = setting_range(v.path);
  out.push_back(std::move(v));
}

}  // namespace

bool ValueRange::holds(double v) const {
  // The off value lies outside the range, so it is tested first: with 400 to 2400 and off 0, 0
  // holds and 399 does not.
  if (off && v == *off) return true;
  return std::isfinite(v) && v >= minimum && v <= maximum;
}

std::optional<ValueRange> setting_range(std::string_view path) {
  for (const auto& r : kRanges)
    if (r.path == path) return r.range;
  return std::nullopt;
}

std::vector<SettingValue> setting_values() {
  std::vector<SettingValue> out;
  const KorvelConfig defaults = default_config();
  add_record<KorvelConfig>("", defaults, out);
  return out;
}

nlohmann::json setting_values_document() {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& v : setting_values()) {
    nlohmann::json entry = {{"type", v.type}};
    if (v.nullable) entry["nullable"] = true;
    if (!v.choices.empty()) entry["choices"] = v.choices;
    if (v.range) {
      entry["minimum"] = v.range->minimum;
      entry["maximum"] = v.range->maximum;
      entry["step"] = v.range->step;
      if (v.range->off) entry["off"] = *v.range->off;
    }
    // A null default is left out, so lists, maps, records and unset optionals have no "default"
    // key.
    if (!v.default_value.is_null()) entry["default"] = v.default_value;
    doc[v.path] = std::move(entry);
  }
  return doc;
}

}  // namespace korvel::config
