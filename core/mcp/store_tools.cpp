/*
 * Runs one store operation per call and shapes its outcome into the tool's result. Each body first
 * takes its own reference to the store client and stops when there is none. Overview, refresh and
 * detail pass the store's JSON text through view_value, while the installs fill their records from
 * the outcome and from its JSON form. Errors returned by a store operation become invalid-params
 * errors, and a missing client or a view that cannot be written becomes an internal one.
 */
#include "core/mcp/store_tools.hpp"

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/mcp/server.hpp"
#include "core/store/client.hpp"
#include "core/store/view.hpp"
#include "core/store_install/install.hpp"
#include "core/store_install/theme.hpp"
#include "core/store_views/store_views.hpp"

namespace korvel::mcp::store_tools {

namespace {

using Json = nlohmann::json;

// An internal error, because a missing client is a state of the server and not a mistake in the
// call.
McpError no_client() { return internal_error(std::string(store::kClientUnavailable)); }
// Keeps the store's own message, so an agent reads the reason for a refusal, such as terms not yet
// accepted, in the store's words.
McpError store_failure(const store::StoreError& error) { return invalid_params(error.message()); }

// The store's own JSON text of a view, as the pages receive it.
std::expected<json::Value, McpError> view_value(std::expected<std::string, std::string> text) {
  if (!text)
    return std::unexpected(
        internal_error("Failed to serialize structured content: " + text.error()));
  // Parsed again so that the answer holds a structured value and not a string containing JSON.
  return json::Value(Json::parse(*text));
}

// Keeps null apart from an empty string: null becomes an absent value and "" stays a string. A
// value of another type makes get() throw.
std::optional<std::string> text_or_null(const nlohmann::ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

Answer<StoreOverviewResult> store_overview(CallContext ctx) {
  // An own reference, so the client stays alive across the suspension below.
  auto client = ctx.server->store;
  if (!client) co_return std::unexpected(no_client());
  // The digests of the installed folders and the JSON of a long list run on the blocking
  // pool, so the runtime's workers keep answering other sessions.
  auto build = [client, supervisor = ctx.server->supervisor] {
    // Runs while the coroutine is suspended, so the lambda holds its own client and supervisor and
    // uses nothing of `ctx`.
    return view_value(
        store::view::serialize_store_overview(store::build_store_overview(*client, supervisor)));
  };
  auto value = co_await base::run_blocking(*ctx.runtime, std::move(build));
  if (!value) co_return std::unexpected(value.error());
  co_return StoreOverviewResult{std::move(*value)};
}

Answer<StoreOverviewResult> store_refresh(CallContext ctx) {
  auto client = ctx.server->store;
  if (!client) co_return std::unexpected(no_client());
  auto supervisor = ctx.server->supervisor;
  // There is no refusal to check here: when the store cannot be reached, an overview still comes
  // back and names the fault in its `lastError`.
  auto overview = co_await store::refresh_catalog(client, supervisor);
  auto value = view_value(store::view::serialize_store_overview(overview));
  if (!value) co_return std::unexpected(value.error());
  co_return StoreOverviewResult{std::move(*value)};
}

Answer<StoreDetailResult> store_detail(CallContext ctx, StoreDetailParams params) {
  auto client = ctx.server->store;
  if (!client) co_return std::unexpected(no_client());
  auto supervisor = ctx.server->supervisor;
  auto detail = co_await store::fetch_detail(client, supervisor, params.kind, params.id);
  // A detail that cannot be fetched fails the call, unlike a refresh, which has an overview to
  // return.
  if (!detail) co_return std::unexpected(store_failure(detail.error()));
  auto value = view_value(store::view::serialize_store_detail(*detail));
  if (!value) co_return std::unexpected(value.error());
  co_return StoreDetailResult{std::move(*value)};
}

Answer<InstallOutcomeOut> store_install_plugin(CallContext ctx, StoreInstallPluginParams params) {
  auto client = ctx.server->store;
  if (!client) co_return std::unexpected(no_client());
  auto supervisor = ctx.server->supervisor;
  // The pages show progress; an agent gets only the outcome.
  store::InstallProgressCallback ignore_progress = [](store::InstallProgress) {};
  // The client is passed by reference, so the local pointer must stay in scope until the install
  // has finished.
  auto outcome = co_await store_install::install_plugin(*client, supervisor, params.id,
                                                        params.expected_version,
                                                        params.confirm_modified, ignore_progress);
  if (!outcome) co_return std::unexpected(store_failure(outcome.error()));
  // The store's own JSON writes the backup path as lossy text, so a folder whose name is
  // not UTF-8 never turns a finished install into a failure.
  const auto written = store_install::install_outcome_json(*outcome);
  InstallOutcomeOut out;
  out.id = outcome->id;
  out.version = outcome->version;
  out.replaced_version = outcome->replaced_version;
  // The outcome's JSON keeps its keys in order and is a different type from Json, so the status is
  // converted by way of its text.
  out.status.value = json::Value(Json::parse(written.at("status").dump()));
  // An outcome can carry an error of its own; it is passed on inside a successful answer, not as a
  // failed call.
  out.error = outcome->error;
  out.settled = outcome->settled;
  // A null backup in the store's JSON leaves the field absent.
  out.backup = text_or_null(written.at("backup"));
  co_return out;
}

Answer<ThemeInstallOutcomeOut> store_install_theme(CallContext ctx,
                                                   StoreInstallThemeParams params) {
  auto client = ctx.server->store;
  if (!client) co_return std::unexpected(no_client());
  auto outcome = co_await store_install::themes::install_store_theme(*client, params.name,
                                                                     params.expected_version);
  if (!outcome) co_return std::unexpected(store_failure(outcome.error()));
  const auto written = store_install::themes::theme_install_outcome_json(*outcome);
  // Filled by position, so the order here must follow the order of the record's fields. The path
  // comes from the outcome's JSON, as the backup does for plugins.
  co_return ThemeInstallOutcomeOut{outcome->name, outcome->version,
                                   written.at("path").get<std::string>(), outcome->active};
}

}  // namespace korvel::mcp::store_tools
