// The answer of the plugin_guide tool, built from the guide document and what only the
// running host knows. Pure: the caller passes the document and the live inputs, so the same
// function serves the tool, its tests and an injected broken document.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::guide {

// What the host contributes at run time.
struct GuideHost {
  // Whether the plugin supervisor holds the desktop-services request queue; the same rule
  // decides the capabilities plugins receive at initialize.
  bool desktop_services = false;
  // The provider kinds plugins can subscribe to here, in kind order.
  std::vector<std::string> available_providers;
  // Generates the plugin manifest's JSON Schema; called only for "manifest" and "all".
  std::function<nlohmann::json()> manifest_schema;
};

// A refusal of the tool's body; the tool answers it as invalid params (-32602).
struct GuideRefusal {
  std::string message;
};

// The accepted values of `section`, in the order the refusal lists them.
inline constexpr std::string_view kGuideSections[] = {
    "start",     "capabilities", "manifest",   "sdk",      "storage",
    "lifecycle", "debugging",    "publishing", "template", "all"};

// The live runtime block of the capabilities index.
nlohmann::json guide_runtime(const GuideHost& host);
// The template member: the fixed note and the five stored files in write order.
nlohmann::json guide_template();

// The reply to one call. `section` absent means "start"; a value outside kGuideSections
// (compared byte for byte) is refused with "unknown section \"<value>\"; expected one of
// start, …, all". Members the document lacks are left out; `version` is the document's
// non-negative integer `version`, else 1. A non-object document answers with `version` 1
// and only what the host adds.
[[nodiscard]] std::expected<nlohmann::json, GuideRefusal> plugin_guide_answer(
    const nlohmann::json& guide, const std::optional<std::string>& section, const GuideHost& host);

}  // namespace korvel::guide
