/*
 * Builds the `design_plugin` prompt text from the shared guide document and wraps it in a route.
 * The route's handler fetches the document and assembles the text on each get, so no finished
 * message is kept here. Parsing is a separate step that gives null on failure, and the text
 * builder accepts that null by stopping after its fixed opening.
 */
#include "core/mcp/guide.hpp"

#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/guide/documents.hpp"
#include "core/json/value.hpp"

namespace korvel::mcp {

nlohmann::json parse_guide(std::string_view text) {
  auto parsed = json::parse_tree(text);
  if (parsed) return std::move(*parsed);
  log::error("korvel_core::mcp::guide_tools", "bundled plugin-guide/guide.json is invalid",
             {{"error", parsed.error()}});
  return nullptr;
}

// One parse of the built-in guide for the whole process, shared with the guide's own tool.
const nlohmann::json& plugin_guide_document() { return guide::builtin_guide(); }

std::string design_prompt_text(const nlohmann::json& guide) {
  std::string text =
      "Design or revise the current korvel plugin. Follow the golden path completely — it is "
      "plugin_guide's goldenPath, so the two cannot drift:\n";
  if (!guide.is_object()) return text;
  auto steps = guide.find("goldenPath");
  if (steps == guide.end() || !steps->is_array()) return text;
  // A step that is no object, a missing key and a value that is no string all give an empty
  // string; without the type test, get<std::string> would throw on a number.
  auto string_of = [](const nlohmann::json& step, const char* key) -> std::string {
    if (!step.is_object()) return {};
    auto it = step.find(key);
    return it != step.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  bool first = true;
  for (const auto& step : *steps) {
    if (!first) text += "\n";
    first = false;
    // A step without a "step" member keeps JSON null here and still gets its line, so the lines
    // stay in step with the array.
    nlohmann::json number = nullptr;
    if (step.is_object() && step.contains("step")) number = step["step"];
    text += json::dump_tree(number) + ". " + string_of(step, "do") +
            " Done when: " + string_of(step, "done");
  }
  return text;
}

PromptRoute design_plugin_prompt() {
  return PromptRoute{
      "design_plugin",
      "Design or revise a plugin tile and flyout using korvel's covers, UI kit, best "
      "practices, logs and visual screenshot loop.",
      [](const McpServer&) {
        nlohmann::json message = {
            {"role", "user"},
            {"content", {{"type", "text"}, {"text", design_prompt_text(plugin_guide_document())}}}};
        // The explicit array keeps "messages" a one-element list, since bare braces around a
        // single json value may be taken as a copy of it.
        return json::Value(nlohmann::json{{"messages", nlohmann::json::array({message})}});
      }};
}

}  // namespace korvel::mcp
