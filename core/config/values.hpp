// What each settings value accepts, by its dotted path ("effects.hoverMagnify.scale"): its
// type from the record tables, its choices from the enumeration tables, and the range and
// step a numeric value takes. The pages read the same table as a JSON file
// (shell/src/state/setting-values.json) that a test keeps equal to this one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::config {

// The range of a numeric value and the step a control moves it by. A value may also take one
// number outside its range that turns what it limits off (a maximum width of 0: no limit).
struct ValueRange {
  double minimum;
  double maximum;
  double step;
  std::optional<double> off = std::nullopt;

  bool holds(double v) const;
};

struct SettingValue {
  std::string path;
  // "boolean", "integer", "number", "string", "choice", "list", "map" or "record".
  std::string type;
  bool nullable = false;
  std::vector<std::string> choices;  // "choice" only, in declared order
  std::optional<ValueRange> range;   // numbers with a checked range only
  // The default of a boolean, number, text or choice (a choice's name); null for the others
  // and for an unset optional.
  nlohmann::json default_value;
};

// Every leaf of the settings in declared order; records nest, lists and maps do not.
std::vector<SettingValue> setting_values();

// The range of the value at `path`, when it has one.
std::optional<ValueRange> setting_range(std::string_view path);

// {"<path>": {"type": …, "nullable"?: true, "choices"?: […], "minimum"?, "maximum"?,
// "step"?, "off"?, "default"?}, …}, the form the pages read.
nlohmann::json setting_values_document();

}  // namespace korvel::config
