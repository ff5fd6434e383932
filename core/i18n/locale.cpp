/*
 * Builds the interface text table for one language in layers: English first, the built-in German
 * over it for "de", then a drop-in file from the data root. A later layer overwrites the keys it
 * has and leaves the rest, so a partial translation still has text for what it lacks. A drop-in
 * that cannot be used is logged and dropped whole, and the table built so far is the answer. The
 * built-in tables are parsed once and shared; resolve_locale changes its own copy.
 */
#include "core/i18n/locale.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/bounded_read.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"

namespace korvel::i18n {

namespace detail {
extern const std::string_view kBuiltin_en;
extern const std::string_view kBuiltin_de;
}  // namespace detail

namespace {

using Json = nlohmann::json;
constexpr std::string_view kTarget = "korvel_core::i18n";

bool is_flat_string_map(const Json& v) {
  if (!v.is_object()) return false;
  for (const auto& item : v.items())
    if (!item.value().is_string()) return false;
  return true;
}

// Bundled text goes through the same shape check as a drop-in. The throw lands in the catch below,
// so a syntax error and a wrong shape both end as one log entry and an empty object.
Json parse_builtin(std::string_view text, std::string_view failure) {
  try {
    auto v = Json::parse(text);
    if (!is_flat_string_map(v)) throw std::runtime_error("not a flat JSON object of strings");
    return v;
  } catch (const std::exception& e) {
    log::error(kTarget, failure, {{"error", e.what()}});
    return Json::object();
  }
}

// The code becomes part of a file name, so dots and slashes must not pass: "../x" would otherwise
// name a file outside the locales folder.
bool valid_code(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void merge_over(Json& table, const Json& over) {
  for (const auto& item : over.items()) table[item.key()] = item.value();
}

}  // namespace

const Json& builtin_english() {
  static const Json table = parse_builtin(
      detail::kBuiltin_en, "bundled locales/en.json is invalid; UI strings will be missing");
  return table;
}

const Json& builtin_german() {
  static const Json table = parse_builtin(
      detail::kBuiltin_de,
      "bundled locales/de.json is invalid; German UI strings will fall back to English");
  return table;
}

Json resolve_locale(const std::filesystem::path& data_root, std::string_view code) {
  Json table = builtin_english();
  // English ends here: a locales/en.json under the data root is not read.
  if (code == "en") return table;
  if (!valid_code(code)) {
    log::warn(kTarget, "invalid language code; falling back to English", {{"language", code}});
    return table;
  }
  if (code == "de") merge_over(table, builtin_german());

  auto path = data_root / "locales" / (std::string(code) + ".json");
  auto text = base::read_bounded(path, base::kLanguageFileCap);
  // A missing file is normal for German, which is built in, and gets no warning; for other codes
  // it leaves nothing but English to return.
  if (!text && base::is_missing(text.error())) {
    if (code == "de") return table;
    log::warn(kTarget,
              "configured locale file is missing; add a flat JSON locale file at this path or "
              "set \"language\" to \"en\" or \"de\"; using English fallback",
              {{"language", code}, {"path", path}});
    return builtin_english();
  }
  std::string error;
  if (!text)
    error = text.error().message();
  else if (!base::is_valid_utf8(*text))
    error = "stream did not contain valid UTF-8";
  if (!error.empty()) {
    log::warn(kTarget, "locale drop-in not readable; using bundled locale fallback",
              {{"error", error}, {"path", path}});
    return table;
  }
  Json dropin;
  std::string problem;
  try {
    dropin = Json::parse(*text);
    if (!is_flat_string_map(dropin))
      problem = "expected a flat JSON object whose values are strings";
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) {
    log::warn(kTarget,
              "locale drop-in is not a flat JSON string map; using bundled locale fallback",
              {{"error", problem}, {"path", path}});
    return table;
  }
  merge_over(table, dropin);
  return table;
}

}  // namespace korvel::i18n
