// The outcome of one plugin (re)start, as `plugin_reload` and `plugin_write_file` answer it:
// reload_and_wait follows the start to its terminal status, waits for every declared tile's
// first render, reads this start's log lines and condenses them into warnings; the design
// review lists the screenshots that remain for the agent; describe_outcome puts it all into
// the one sentence an agent reads first.
//
// Every caller keeps one order: watch the plugin's statuses, take the start mark, trigger
// the start, then reload_and_wait. A status published before the watch exists is never seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/clock.hpp"
#include "core/mcp/plugin_types.hpp"
#include "core/mcp/router.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/supervisor.hpp"

namespace korvel::base {
class Runtime;
}

namespace korvel::mcp::plugin_reload {

using namespace std::chrono_literals;

// The waits of one outcome; the defaults are the tools' own.
struct ReloadTimings {
  std::chrono::steady_clock::duration status_wait = 5s;    // for a terminal status
  std::chrono::steady_clock::duration render_wait = 2s;    // for every declared tile's render
  std::chrono::steady_clock::duration render_poll = 50ms;  // between two looks at the renders
  // After the renders, for the bar's confirmed checks of the rendered tiles. It runs out
  // only when the bar never checks (no bar page, a tile held under a pressed pointer), and
  // is long enough for a bar on a loaded machine.
  std::chrono::steady_clock::duration check_wait = 5s;
  // What the render wait and the pauses run on (the status wait keeps the steady clock).
  std::shared_ptr<const base::Clock> clock = base::real_clock();
};
// The timings the tool bodies use (tests shorten them; not for production code).
ReloadTimings tool_timings();
void set_tool_timings_for_testing(ReloadTimings timings);

// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t start_mark_now();

// Follows the start that the caller triggered after creating `watch` and taking
// `start_mark`; the log is read on `rt`'s blocking pool. Never fails: a wait that runs out
// gives `settled` false with the status of the snapshot taken first. `known`, when given,
// stands in for that snapshot's status: a caller whose own restart was refused because the
// plugin is switched off passes `deactivated`, and the outcome is there at once. With
// `by_watcher` (the folder watcher, not the caller, starts the plugin) the wait ends as soon
// as the watcher refuses the change and keeps the running plugin. Resumes on the caller's
// executor; cancellation drops the watch and the partial outcome, and the start itself goes
// on in the supervisor.
boost::asio::awaitable<ReloadOutcomeOut> reload_and_wait(
    plugins::StatusWatch watch, const McpServer& server, base::Runtime& rt, std::string plugin_id,
    std::uint64_t start_mark, ReloadTimings timings,
    std::optional<plugins::PluginStatus> known = std::nullopt, bool by_watcher = false);

// The ids of the plugin's tiles whose `tile` target rendered at or after `start_mark`, in
// byte order.
std::vector<std::string> rendered_tiles_since(const plugins::PluginSupervisor& supervisor,
                                              std::string_view plugin_id, std::uint64_t start_mark);

// The warnings of this start's entries, in file order: every distinct core or shell warning
// or error, then the last exception line of the plugin's standard error. `unreadable`, the
// cause of a log that could not be read, comes first as "core: plugin log unreadable: ...".
// The first 10 are kept, each cut to 300 characters and "…".
ReloadWarnings collect_warnings(const std::vector<PluginLogEntry>& entries,
                                const std::optional<std::string>& unreadable);

// The design review of a settled, running start; none when no tile is declared.
std::optional<nlohmann::json> render_reload_report(std::string_view plugin_id,
                                                   const std::vector<plugins::PluginTileDef>& tiles,
                                                   const ReloadWarnings& warnings,
                                                   const std::vector<std::string>& rendered);

// The one sentence of the outcome. A wait that did not settle never reads as a clean
// start: a `running` status it only saw in the first snapshot gets the sentence of a start
// still in progress.
std::string describe_outcome(std::string_view plugin_id, const ReloadOutcomeOut& outcome);

}  // namespace korvel::mcp::plugin_reload

namespace korvel::mcp::plugin_tools {

// Restarts the plugin and answers the outcome. A deactivated id, or one the supervisor
// refuses, is -32602 with the refusal's sentence; nothing is restarted then.
boost::asio::awaitable<std::expected<PluginReloadResult, McpError>> plugin_reload(
    CallContext ctx, PluginIdParams params);

}  // namespace korvel::mcp::plugin_tools
