// The built-in plugin guide and the `design_plugin` prompt built from its golden path, so
// the prompt and `plugin_guide` always show the same steps.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/mcp/router.hpp"

namespace korvel::mcp {

// The built-in guide, parsed on first use (concurrent first users wait for the one parse)
// and shared read-only for the life of the process. A text that does not parse logs ERROR
// `korvel_core::mcp::guide_tools` "bundled plugin-guide/guide.json is invalid" {error}
// once and the guide is JSON null from then on.
const nlohmann::json& plugin_guide_document();
// The same parse and log for a given text (the accessor runs it once on the built-in one).
nlohmann::json parse_guide(std::string_view text);

// The fixed first line, then one line per `goldenPath` step: "<step>. <do> Done when:
// <done>", joined by "\n". A guide without a `goldenPath` array gives the first line alone.
std::string design_prompt_text(const nlohmann::json& guide);
// The prompt route: no arguments; `prompts/get` answers one user text message.
PromptRoute design_plugin_prompt();

}  // namespace korvel::mcp
