/*
 * Changes a plugin's active state or a tile's visibility, or deletes a plugin, and answers with a
 * sentence telling what was done. The two settings changes run as jobs on the blocking pool and
 * come back as nested results: the outer one fails when the job throws, the inner one when the
 * change itself is refused. A request that changes nothing still succeeds and says so. Removal
 * awaits the deletion first and notifies the store only once it has succeeded.
 */
#include "core/mcp/lifecycle_tools.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "core/base/fs_tree.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/mcp/checks.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/deletion.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"

namespace korvel::mcp::lifecycle_tools {

namespace {

McpError not_persisted(const config::ConfigError& error) {
  return internal_error("cannot persist config: " + error.message());
}

// Runs `work` on the blocking pool (the settings lock and the file write block); a throw
// there becomes -32603 "cannot persist config: " with its text.
template <class T, class F>
Answer<T> off_the_loop(CallContext& ctx, F work) {
  // Success leaves from inside the try, so the return at the end is reached only after a handler
  // has filled this text. `ctx` is a reference, so callers must await the result while their own
  // context is alive.
  std::string fault;
  try {
    co_return co_await base::run_blocking(*ctx.runtime, std::move(work));
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown failure";
  }
  co_return std::unexpected(internal_error("cannot persist config: " + fault));
}

using ListChange = config::ConfigWatcher::ListChange;

}  // namespace

Answer<AckResult> plugin_set_active(CallContext ctx, PluginSetActiveParams params) {
  const std::string& id = params.id;
  // A malformed id is refused here, before a job is queued for it.
  if (auto valid = plugin_tools::validate_plugin_id(id); !valid)
    co_return std::unexpected(valid.error());
  const bool active = params.active;
  using Outcome = std::expected<ListChange, McpError>;
  auto change = [server = ctx.server, id, active]() -> Outcome {
    // The lookup runs in the same job as the write and comes first, so an id that is not installed
    // leaves the settings untouched.
    if (!plugins::plugin_dir_for_id(server->supervisor, id))
      return std::unexpected(invalid_params(
          "no plugin \"" + id + "\" is installed; plugin_list shows the ids that exist"));
    auto changed = server->config->set_plugin_active(id, active);
    if (!changed) return std::unexpected(not_persisted(changed.error()));
    return *changed;
  };
  auto outcome = co_await off_the_loop<Outcome>(ctx, std::move(change));
  // The outer result must be tested before the inner one, as each is dereferenced next. For an id
  // that is not installed, the outer result holds a value and the inner one holds the error.
  if (!outcome) co_return std::unexpected(std::move(outcome).error());
  if (!*outcome) co_return std::unexpected(std::move(*outcome).error());

  const std::string state = active ? "active" : "deactivated";
  if (**outcome == ListChange::kUnchanged)
    co_return AckResult{"plugin \"" + id + "\" was already " + state + "; nothing changed"};
  co_return AckResult{"plugin \"" + id + "\" is now " + state +
                      (active ? "; its process is starting"
                              : "; its process was stopped and its tiles left the bar")};
}

Answer<AckResult> plugin_set_visible(CallContext ctx, PluginSetVisibleParams params) {
  const std::string& key = params.tile_id;
  const bool visible = params.visible;
  using Outcome = std::expected<bool, config::ConfigError>;
  auto change = [server = ctx.server, key, visible]() -> Outcome {
    // The returned bool tells whether the hidden list changed, and it picks the wording of the
    // answer below.
    return server->config->update([&](config::KorvelConfig& next) {
      auto& hidden = next.plugins_hidden;
      // Erasing removes every copy of the key: with "a" listed twice, showing it removes both and
      // gives true, and a second call removes none and gives false. Hiding looks for the key
      // first, so it never adds a second copy.
      if (visible) return std::erase(hidden, key) > 0;
      if (std::ranges::find(hidden, key) != hidden.end()) return false;
      hidden.push_back(key);
      return true;
    });
  };
  auto outcome = co_await off_the_loop<Outcome>(ctx, std::move(change));
  if (!outcome) co_return std::unexpected(std::move(outcome).error());
  // Unlike the outer error, this one is still a config error and has to be converted for the
  // caller.
  if (!*outcome) co_return std::unexpected(not_persisted(outcome->error()));

  const std::string quoted = "tile \"" + key + "\"";
  if (!**outcome)
    co_return AckResult{quoted + " was already " + (visible ? "visible" : "hidden") +
                        "; nothing changed"};
  if (visible) co_return AckResult{quoted + " is shown again"};
  co_return AckResult{quoted +
                      " is hidden; its plugin keeps running — use plugin_set_active to stop the "
                      "process"};
}

Answer<AckResult> plugin_remove(CallContext ctx, PluginIdParams params) {
  const McpServer& server = *ctx.server;
  // The supervisor copy and the id live in the coroutine's frame, so both stay valid while the
  // deletion is awaited.
  plugins::PluginSupervisor supervisor = server.supervisor;
  std::string id = params.id;
  auto deleted = co_await plugins::delete_plugin(supervisor, id);
  if (!deleted) {
    const auto& error = deleted.error();
    // An I/O failure is the host's, so it is reported as internal; the other kinds are put down to
    // the request.
    if (error.kind == plugins::DeletePluginError::Kind::kIo)
      co_return std::unexpected(internal_error(error.message()));
    co_return std::unexpected(invalid_params(error.message()));
  }
  // The store's views show what is installed; they refresh as after the page's removal.
  if (server.store) server.store->notify_store_changed(store::StoreChangeReason::kRemove);

  const plugins::DeletedPlugin& report = *deleted;
  std::string message =
      "permanently deleted plugin \"" + id + "\" from " + base::lossy_utf8(report.folder.native());
  // Only the plugin's own id among the leftovers selects the first wording.
  message += std::ranges::find(report.leftovers, id) != report.leftovers.end()
                 ? "; its data directory and log file went with it"
                 : "; it had no data directory or log file";
  if (report.deactivation_dropped) message += " (it was deactivated; that entry was dropped too)";
  if (!report.tile_ids.empty()) {
    // Two dropped ids "a" and "b" read as "; 2 tile id(s) dropped from pluginOrder/pluginsHidden:
    // a, b", with the comma placed before each id but the first.
    message += "; " + std::to_string(report.tile_ids.size()) +
               " tile id(s) dropped from pluginOrder/pluginsHidden: ";
    for (std::size_t i = 0; i < report.tile_ids.size(); ++i)
      message += (i == 0 ? "" : ", ") + report.tile_ids[i];
  }
  co_return AckResult{std::move(message)};
}

}  // namespace korvel::mcp::lifecycle_tools
