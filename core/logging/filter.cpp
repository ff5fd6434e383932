/*
 * Turns the text of KORVEL_LOG into a list of directives and answers for an event whether it
 * passes. Parsing appends the directives in written order and then sorts them by target length,
 * longest first. enabled() relies on that order: it stops at the first directive that matches, so
 * a broad one cannot override a more specific one.
 */
#include "core/logging/filter.hpp"

#include <algorithm>

#include "core/base/json_string.hpp"

namespace korvel::logging {

namespace {

// The cast to unsigned char is required: std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// nullopt: not a level word. Some(nullopt): "off".
std::optional<std::optional<log::Level>> parse_level(std::string_view word) {
  auto w = lower(word);
  if (w == "trace") return std::optional<log::Level>(log::Level::kTrace);
  if (w == "debug") return std::optional<log::Level>(log::Level::kDebug);
  if (w == "info") return std::optional<log::Level>(log::Level::kInfo);
  if (w == "warn") return std::optional<log::Level>(log::Level::kWarn);
  if (w == "error") return std::optional<log::Level>(log::Level::kError);
  if (w == "off") return std::optional<log::Level>(std::nullopt);
  return std::nullopt;
}

// The empty text is refused, so "=info" is an invalid directive and not one for every target.
bool is_module_path(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
  });
}

// A bare word (no "=") is a target only when it cannot be a misspelt level: it holds "::"
// or names one of the modules whose events reach the log (ours, and the GLib domains the
// desktop forwards). So "warning" is refused, and with it the whole variable.
bool is_bare_target(std::string_view s) {
  static constexpr std::string_view kKnownModules[] = {"korvel", "korvel_core", "glib",
                                                       "GLib",   "GLib-GIO",    "GLib-GObject",
                                                       "Gtk",    "Gdk",         "GdkPixbuf"};
  if (!is_module_path(s)) return false;
  if (s.find("::") != std::string_view::npos) return true;
  return std::find(std::begin(kKnownModules), std::end(kKnownModules), s) !=
         std::end(kKnownModules);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A directive for `prefix` matches the target itself and targets below it
// ("korvel_core" matches "korvel_core::x", not "korvel_corex").
bool matches(std::string_view prefix, std::string_view target) {
  // The empty prefix comes from a bare level word and covers every target.
  if (prefix.empty()) return true;
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// The sort is stable, so directives of equal length keep their written order and the earlier one
// decides: "info,debug" behaves as "info".
void sort_specific_first(std::vector<Directive>& d) {
  std::stable_sort(d.begin(), d.end(), [](const Directive& a, const Directive& b) {
    return a.target.size() > b.target.size();
  });
}

}  // namespace

Filter Filter::default_filter() {
  Filter f;
  // Already in the order enabled() needs, longest target first, so no sort follows.
  f.directives_ = {{std::string(kMcpProtocolTarget), log::Level::kWarn}, {"", log::Level::kInfo}};
  return f;
}

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter f;
  while (true) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    if (!item.empty()) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        // Level words are tried before targets, so "debug" sets the level for every target.
        if (auto level = parse_level(item)) {
          f.directives_.push_back({"", *level});
        } else if (is_bare_target(item)) {
          f.directives_.push_back({std::string(item), log::Level::kTrace});
        } else {
          return std::unexpected("invalid directive " + std::string(item));
        }
      } else {
        // Splits at the first "=", so "korvel=info=x" leaves "info=x" as the level and is refused.
        auto target = trim(item.substr(0, eq));
        auto level = parse_level(trim(item.substr(eq + 1)));
        if (!level || !is_module_path(target))
          return std::unexpected("invalid directive " + std::string(item));
        f.directives_.push_back({std::string(target), *level});
      }
    }
    // Must come before the removal below: with no comma left, npos + 1 wraps to 0, nothing would
    // be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  sort_specific_first(f.directives_);
  return f;
}

Filter Filter::from_env(const char* korvel_log) {
  if (korvel_log == nullptr) return default_filter();
  std::string_view text(korvel_log);
  if (!base::is_valid_utf8(text)) return default_filter();
  auto parsed = parse(text);
  // The parse error's text is dropped here; the caller just gets the default filter.
  return parsed ? std::move(*parsed) : default_filter();
}

bool Filter::enabled(log::Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // An "off" directive ends the search with false instead of falling through to a broader one.
    // With "info,korvel=off", an event from "korvel::x" is refused although "info" would pass it.
    if (matches(d.target, target)) return d.min_level && level >= *d.min_level;
  }
  return false;
}

}  // namespace korvel::logging
