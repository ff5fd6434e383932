// The answer of the ui_kit tool: the index, one to four named sections of the UI-kit
// contract (some bringing companion parts), or a lookup of exact class names. Pure: the
// caller passes the contract, the class list (asked for only when the reply needs it) and
// the active theme's tokens (asked for only when wanted), so tests can inject any document.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::guide {

// The tool's parameters; at most one may be given, neither asks for the index.
struct UiKitRequest {
  std::optional<std::vector<std::string>> sections;
  std::optional<std::vector<std::string>> classes;
};

// What the answer draws on besides the contract.
struct UiKitSources {
  // The contract's core classes followed by the census's (see builtin_class_list).
  std::function<const nlohmann::json&()> class_list;
  // The resolved --kv-* tokens of the theme named in the settings, read anew on each call.
  std::function<nlohmann::json()> active_tokens;
};

// A refusal of the tool's body; the tool answers it as invalid params (-32602).
struct UiKitRefusal {
  std::string message;
};

// The section names and the class categories, each in the order refusals list them.
inline constexpr std::string_view kUiKitSectionNames[] = {
    "all",       "bestPractices", "coverLayouts", "snippets", "behaviour",     "conventions",
    "sanitizer", "media",         "formContract", "branding", "renderTargets", "tileChrome",
    "charts",    "icons",         "tokens",       "classes"};
inline constexpr std::string_view kUiKitCategories[] = {
    "actions", "content", "data", "disclosure", "feedback", "forms", "layout", "overlays"};
inline constexpr std::size_t kUiKitMaxSections = 4;

inline constexpr std::string_view kTokenContract =
    "theme_get() \u2014 compact authoring overview; use its contractPath parameter for token "
    "definitions, schemas and reference themes";

// Checks the request, then builds the reply. Refusals, first failing one wins: both
// parameters, a section count outside 1 to 4, "all" with another section, unknown section
// names (all of them, in request order), an empty class list, unknown class names.
[[nodiscard]] std::expected<nlohmann::json, UiKitRefusal> ui_kit_answer(
    const nlohmann::json& contract, const UiKitRequest& request, const UiKitSources& sources);

}  // namespace korvel::guide
