/*
 * Both bodies take the same path: collect what the host knows, pass it with the request to the
 * answer builder, then read the resulting tree back into a typed record. A refusal by the builder
 * blames the caller's parameters, while a tree that does not fit its record is reported as an
 * internal error. Neither body awaits anything on the way.
 */
#include "core/mcp/guide_tools.hpp"

#include <string>
#include <utility>

#include "core/config/watcher.hpp"
#include "core/guide/documents.hpp"
#include "core/guide/plugin_guide.hpp"
#include "core/guide/ui_kit.hpp"
#include "core/mcp/frame.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/providers/kind.hpp"
#include "core/themes/bundled.hpp"

namespace korvel::mcp::guide_tools {

namespace {

// The answers are built as JSON trees whose members are those of the result record, so
// the record is read back from the tree; a mismatch is a defect of the program.
template <class R>
std::expected<R, McpError> as_record(const nlohmann::json& answer, std::string_view tool) {
  auto record = json::from_tree<R>(answer);
  if (record) return std::move(*record);
  std::string fault(tool);
  fault += " built an answer its record cannot hold: ";
  fault += record.error();
  return std::unexpected(internal_error(std::move(fault)));
}

}  // namespace

Answer<GuideResult> plugin_guide(CallContext ctx, GuideParams params) {
  const McpServer& server = *ctx.server;
  guide::GuideHost host;
  // The option is looked up on every call, so a queue set later shows in the next answer.
  host.desktop_services = server.supervisor.state().options.desktop.has_value();
  host.available_providers = providers::available_provider_kinds();
  host.manifest_schema = [] { return plugins::manifest_schema(); };
  auto answer = guide::plugin_guide_answer(guide::builtin_guide(), params.section, host);
  if (!answer) co_return std::unexpected(invalid_params(std::move(answer.error().message)));
  co_return as_record<GuideResult>(*answer, "plugin_guide");
}

Answer<UiKitResult> ui_kit(CallContext ctx, UiKitParams params) {
  const McpServer& server = *ctx.server;
  guide::UiKitRequest request;
  // An absent list leaves the request's field untouched, while an empty one is passed on, so the
  // builder can tell the two apart.
  if (params.sections) request.sections = std::move(params.sections->items);
  request.classes = std::move(params.classes);
  guide::UiKitSources sources;
  // The written return type keeps this a reference; a deduced one would copy the whole class list.
  sources.class_list = []() -> const nlohmann::json& { return guide::builtin_class_list(); };
  // The theme is read and resolved only when the builder calls this, and the captured server
  // reference is good for the whole body because ctx is held by the coroutine.
  sources.active_tokens = [&server] {
    const std::string theme = server.config->current().theme;
    return nlohmann::json(themes::resolve_active_tokens(server.data_root, theme));
  };
  auto answer = guide::ui_kit_answer(guide::builtin_ui_kit_contract(), request, sources);
  if (!answer) co_return std::unexpected(invalid_params(std::move(answer.error().message)));
  co_return as_record<UiKitResult>(*answer, "ui_kit");
}

}  // namespace korvel::mcp::guide_tools
