/*
 * Restarts a plugin for a tool call and reports how the new start went. plugin_reload sets up its
 * status watch, its check request and the start mark before the restart; reload_and_wait then
 * waits in turn for a final status, for the declared tiles to render and for the bar to confirm
 * them. The mark, in wall clock milliseconds, separates the new start's log entries and renders
 * from older ones. From what was gathered come the warnings, the list of review calls and the
 * sentence for the caller.
 */
#include "core/mcp/plugin_reload.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/base/channel_error.hpp"
#include "core/base/clock.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/mcp/checks.hpp"
#include "core/mcp/plugin_log.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/deletion.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/session/logfile.hpp"
#include "core/plugins/session/process.hpp"
#include "core/plugins/supervisor_state.hpp"

namespace korvel::mcp::plugin_reload {

namespace {

using plugins::PluginStatus;
using Json = nlohmann::json;

// Applied by the reader before the start mark is compared, so a start that logs more than 400
// entries loses its oldest ones, along with the warnings in them.
constexpr std::size_t kLogReadLimit = 400;
// Cuts only the entries handed back; warnings are collected from the start's entries before this
// cut.
constexpr std::size_t kLogsKept = 20;
// Limits the messages listed, not the count: 14 distinct warnings give a count of 14 and ten
// messages.
constexpr std::size_t kWarningsKept = 10;
constexpr std::size_t kWarningChars = 300;
// Used for the text alone. The wait itself is `status_wait` in ReloadTimings, so a change to one
// leaves the other as it is.
constexpr int kStatusWaitSeconds = 5;  // as the starting sentence names it
// The warning of a manifest change the folder watcher refused (plugins/watcher_task.cpp).
constexpr std::string_view kRefusedPrefix = "core: korvel.json reload was ignored because ";

// Guards g_timings, which is read and replaced as a whole.
std::mutex g_timings_lock;
ReloadTimings g_timings;

// The first `count` Unicode scalar values of valid UTF-8 `text`, or all of it.
std::string cut_chars(const std::string& text, std::size_t count) {
  std::string_view rest = text;
  std::size_t bytes = 0;
  // Steps over whole sequences, so the cut never splits a character. A decoded length of 0 still
  // advances one byte, which keeps the loop moving.
  for (std::size_t n = 0; n < count && bytes < text.size(); ++n) {
    std::uint32_t c = 0;
    std::size_t len = base::decode_utf8(rest.substr(bytes), c);
    bytes += len ? len : 1;
  }
  // The ellipsis comes on top of `count`: with 3, "naïve" is cut after 4 bytes to "naï…", while a
  // text of exactly 3 characters returns unchanged.
  if (bytes >= text.size()) return text;
  return text.substr(0, bytes) + "…";
}

// Compares with six ASCII characters directly, so no byte of a multibyte character is taken for a
// space, whatever the locale.
std::string trim(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string joined(const std::vector<std::string>& items, std::string_view with) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(with);
    out.append(items[i]);
  }
  return out;
}

// A status whose JSON form is not a string is treated as `starting`, which leads describe_outcome
// into its first branch.
std::string status_word(const ReloadOutcomeOut& outcome) {
  const auto& tree = outcome.status.value.tree();
  return tree.is_string() ? tree.get<std::string>() : std::string("starting");
}

// Keeps the order of `declared`, so messages name the tiles in the order of the manifest.
std::vector<std::string> missing_tiles(const std::vector<std::string>& declared,
                                       const std::vector<std::string>& rendered) {
  std::vector<std::string> missing;
  for (const auto& id : declared)
    if (std::ranges::find(rendered, id) == rendered.end()) missing.push_back(id);
  return missing;
}

// An empty result means the supervisor lists no plugin with this id; reload_and_wait then falls
// back to kStarting or to an empty tile list.
std::optional<plugins::PluginSnapshot> snapshot_of(const plugins::PluginSupervisor& supervisor,
                                                   std::string_view id) {
  for (auto& snapshot : plugins::snapshot_plugins(supervisor))
    if (snapshot.id == id) return std::move(snapshot);
  return std::nullopt;
}

Json call(std::string_view tool, Json arguments) {
  return Json{{"tool", tool}, {"arguments", std::move(arguments)}};
}

}  // namespace

// Returns a copy, so a reload under way keeps the durations it began with when a test sets others.
ReloadTimings tool_timings() {
  std::lock_guard lock(g_timings_lock);
  return g_timings;
}
void set_tool_timings_for_testing(ReloadTimings timings) {
  std::lock_guard lock(g_timings_lock);
  g_timings = timings;
}

// A wall clock and not a steady one, because the mark is compared with the `ts` of log entries and
// with the recorded times of refused reloads.
std::uint64_t start_mark_now() { return base::wall_clock_ms(); }

std::vector<std::string> rendered_tiles_since(const plugins::PluginSupervisor& supervisor,
                                              std::string_view plugin_id,
                                              std::uint64_t start_mark) {
  auto ids = supervisor.events().tiles_rendered_since(plugin_id, start_mark);
  // Sorted so that reports list the ids in a fixed order, whatever order they were rendered in.
  std::ranges::sort(ids);
  return ids;
}

// Takes entries already limited to the new start, since no time is checked here. Loud entries from
// core and shell come first, in log order and without repeats, then at most one exception from
// stderr: two equal core warnings and a traceback give a count of 2.
ReloadWarnings collect_warnings(const std::vector<PluginLogEntry>& entries,
                                const std::optional<std::string>& unreadable) {
  std::vector<std::string> found;
  // An unreadable log counts as a warning, so a start whose log could not be checked is not
  // reported as clean.
  if (unreadable) found.push_back("core: plugin log unreadable: " + *unreadable);
  const PluginLogEntry* exception = nullptr;
  for (const auto& entry : entries) {
    bool ours = entry.source == "core" || entry.source == "shell";
    bool loud = entry.level == "warn" || entry.level == "error";
    if (ours && loud) {
      // The source is part of the text compared, so the same message from core and from shell
      // counts twice. The cut to 300 characters comes later, so warnings that differ beyond it
      // stay apart.
      std::string text = entry.source + ": " + entry.message;
      if (std::ranges::find(found, text) == found.end()) found.push_back(std::move(text));
    }
    // A later match replaces an earlier one, so the last exception line is reported. It is
    // appended after the loop and therefore comes last: behind ten other warnings it is counted
    // but not listed.
    if (entry.source == "stderr" && plugins::is_exception_line(entry.message)) exception = &entry;
  }
  if (exception) found.push_back("stderr: " + trim(exception->message));
  ReloadWarnings warnings;
  warnings.count = Usize{found.size()};
  for (std::size_t i = 0; i < found.size() && i < kWarningsKept; ++i)
    warnings.messages.push_back(cut_chars(found[i], kWarningChars));
  return warnings;
}

std::optional<Json> render_reload_report(std::string_view plugin_id,
                                         const std::vector<plugins::PluginTileDef>& tiles,
                                         const ReloadWarnings& warnings,
                                         const std::vector<std::string>& rendered) {
  // Without tiles there is nothing to photograph. The empty result leaves `design_review` unset,
  // and describe_outcome then ends at the clean start.
  if (tiles.empty()) return std::nullopt;
  std::vector<std::string> declared;
  for (const auto& tile : tiles) declared.push_back(tile.id);
  const auto missing = missing_tiles(declared, rendered);
  const std::uint64_t count = warnings.count.value;

  Json done = Json::array();
  done.push_back({{"criterion", "clean start: zero shell, core or stderr warnings in this start"},
                  {"met", count == 0},
                  {"detail", count > 0 ? std::to_string(count) + " warning(s) — see reload.warnings"
                                       : std::string("0 warnings")}});
  // With a and b declared and only a rendered, the detail reads "rendered: [a]; missing: [b]"
  // followed by the hint.
  done.push_back(
      {{"criterion", "every declared tile rendered its tile in this start"},
       {"met", missing.empty()},
       {"detail", missing.empty() ? "rendered: " + joined(rendered, ", ")
                                  : "rendered: [" + joined(rendered, ", ") + "]; missing: [" +
                                        joined(missing, ", ") + "] — render from @app.on_ready"}});

  Json per_tile = Json::array();
  for (const auto& tile : tiles) {
    const std::string key = plugins::tile_key(plugin_id, tile.id);
    Json calls = Json::array();
    calls.push_back(call("bar_screenshot", {{"target", key}, {"scale", 3}}));
    // The order of the calls matters: the flyout has to be open before its screenshot is taken.
    if (tile.has_flyout) {
      calls.push_back(call("bar_ui_state", {{"action", "open_flyout"}, {"tileId", key}}));
      calls.push_back(call("bar_screenshot", {{"target", "flyout"}, {"scale", 2}}));
    }
    per_tile.push_back({{"tileId", key}, {"calls", std::move(calls)}});
  }
  return Json{
      {"status", "pending"},
      {"instruction",
       "Photograph every surface with the calls below, after your last write; inspect each PNG "
       "against ui_kit bestPractices (hierarchy, clipping, contrast, raw locale keys, "
       "placeholder text, control size) and exercise the empty, populated, editor and error "
       "states. Report the surfaces photographed and any you could not. `done` lists what the "
       "host could check itself."},
      {"done", std::move(done)},
      {"read", call("ui_kit", {{"sections", {"bestPractices", "snippets"}}})},
      {"tiles", std::move(per_tile)},
      {"logs", call("plugin_logs", {{"id", plugin_id}})}};
}

// Picks the sentence by status word. A word that no branch names falls through to the last
// sentence, the one for a deactivated plugin, so a new status needs a branch of its own. In the
// refusal branch, substr(6) drops the "core: " that collect_warnings put in front.
std::string describe_outcome(std::string_view plugin_id, const ReloadOutcomeOut& outcome) {
  const std::string who = "plugin \"" + std::string(plugin_id) + "\"";
  const std::string status = status_word(outcome);
  const std::uint64_t count = outcome.warnings.count.value;
  // A `running` that only the first snapshot showed says nothing about the new code.
  if (status == "starting" || (status == "running" && !outcome.settled)) {
    // The folder watcher kept the running plugin: no start is coming.
    for (const auto& w : outcome.warnings.messages)
      if (w.starts_with(kRefusedPrefix)) return who + " was not restarted: " + w.substr(6);
    // collect_warnings adds at most one message with this prefix, so the first match is the only
    // one. The suffix stays empty if the exception fell behind the ten messages kept.
    std::string suffix;
    for (const auto& w : outcome.warnings.messages) {
      if (w.starts_with("stderr: ")) {
        suffix = "; " + w + " so far";
        break;
      }
    }
    return who + " is still starting after " + std::to_string(kStatusWaitSeconds) + "s — " +
           (outcome.through_uv
                ? "a python plugin's FIRST run provisions its toolchain via uv and can take a "
                  "minute; "
                : "") +
           "poll plugin_list or plugin_logs for the result" + suffix;
  }
  if (status == "running") {
    // Warnings take precedence over the tile summary, so missing tiles and the visual review are
    // brought up only after a clean start.
    if (count > 0)
      return who + " is running with " + std::to_string(count) +
             " warning(s) — fix them before the visual review: " +
             joined(outcome.warnings.messages, " | ");
    if (!outcome.design_review) return who + " is running — clean start.";
    const auto missing = missing_tiles(outcome.tiles, outcome.rendered);
    const std::string summary =
        missing.empty() ? "all " + std::to_string(outcome.tiles.size()) + " tile(s) rendered"
                        : "tile(s) " + joined(missing, ", ") +
                              " never rendered a tile in this start — render from @app.on_ready";
    return who + " is running — clean start (" + summary +
           "); visual review is still pending: photograph every surface with the calls in "
           "reload.designReview before reporting completion.";
  }
  if (status == "failed")
    return who + " failed to start: " + outcome.error.value_or("no reason reported");
  if (status == "stopped") return who + " is stopped";
  return who +
         " is DEACTIVATED and was not started; the files are written and kept — call "
         "plugin_set_active(id=\"" +
         std::string(plugin_id) + "\", active=true) to run it again";
}

// `plugin_id` is taken by value so that the coroutine frame owns it across the suspensions, where
// the lambdas below refer to it; `server` and `rt` are references and must outlive the wait. A
// status in `known` takes the place of the one in the first snapshot. `by_watcher` adds a
// predicate that tells whether the folder watcher refused the reload.
boost::asio::awaitable<ReloadOutcomeOut> reload_and_wait(
    plugins::StatusWatch watch, const McpServer& server, base::Runtime& rt, std::string plugin_id,
    std::uint64_t start_mark, ReloadTimings timings, std::optional<PluginStatus> known,
    bool by_watcher) {
  const auto& supervisor = server.supervisor;
  // Wakes the render wait as soon as something is rendered, rather than at its next look.
  auto renders = supervisor.events().subscribe();
  auto first = snapshot_of(supervisor, plugin_id);
  PluginStatus initial = known ? *known : first ? first->status : PluginStatus::kStarting;
  // Releases the snapshot now; the coroutine frame would otherwise keep it through the waits
  // below.
  first.reset();
  // Only a status after the new start's `starting` counts: the instance that ran before the
  // write can still report `running` meanwhile.
  std::function<bool()> refused;
  if (by_watcher) {
    refused = [&supervisor, &plugin_id, start_mark] {
      auto refusals = supervisor.state().refused_reloads.lock_ignoring_poison();
      auto it = refusals->find(plugin_id);
      // A refusal older than the mark belongs to an earlier change and does not count for this
      // one.
      return it != refusals->end() && it->second >= start_mark;
    };
  }
  auto outcome = co_await plugins::await_terminal_status(
      std::move(watch), timings.status_wait, initial, plugins::StatusFrom::kNewStart, refused);

  std::vector<plugins::PluginTileDef> tiles;
  bool python = false;
  // Taken anew after the wait, because the start may have brought a changed manifest. Without one
  // `tiles` stays empty, so there is no render to wait for and no review.
  if (auto second = snapshot_of(supervisor, plugin_id); second && second->manifest) {
    tiles = second->manifest->manifest.tiles;
    python = second->manifest->manifest.runtime == plugins::PluginRuntime::kPython;
  }

  std::vector<std::string> rendered;
  if (outcome.status == PluginStatus::kRunning && outcome.settled) {
    const base::Clock& clock = *timings.clock;
    const auto deadline = clock.now() + timings.render_wait;
    rendered = rendered_tiles_since(supervisor, plugin_id, start_mark);
    // Reads `rendered` by reference and so sees each refresh in the loop. It is true at once for a
    // plugin without tiles.
    auto all_rendered = [&] {
      return std::ranges::all_of(tiles, [&](const auto& t) {
        return std::ranges::find(rendered, t.id) != rendered.end();
      });
    };
    while (!all_rendered()) {
      const auto now = clock.now();
      if (now >= deadline) break;
      // At most one poll interval between two looks; a render on the bus ends it early.
      auto pause =
          std::min<std::chrono::steady_clock::duration>(timings.render_poll, deadline - now);
      // Near the end the pause shrinks to what is left: with a poll interval of 200 ms and 50 ms
      // to go, the next look is in 50 ms, on the deadline.
      const auto look = now + pause;
      auto woken = co_await renders.recv_until(clock, look);
      // A closed channel has nothing to wait for and would answer at once each time, so without
      // this sleep the loop would spin until the deadline.
      if (!woken && woken.error().kind == base::ChannelError::kClosed)
        co_await clock.sleep_until(look);
      // The event received is not examined. Asking for the rendered tiles again means that an
      // event about another plugin costs one more look and nothing else.
      rendered = rendered_tiles_since(supervisor, plugin_id, start_mark);
    }
    // The bar's report on the markup it mounted lands a moment later: once the bar has
    // confirmed every rendered tile it shows, that report is in the log.
    if (!rendered.empty()) {
      std::vector<std::string> hidden;
      // Without a config no tile counts as hidden.
      if (server.config) hidden = server.config->current().plugins_hidden;
      auto waiting = [&] {
        // Leaves the unchecked tiles that rendered in this start and are not hidden. If a, b and c
        // are unchecked, a and b rendered and b is hidden, only a is waited for. A hidden tile
        // would otherwise use up the whole check wait.
        auto ids = supervisor.events().tiles_unchecked(plugin_id);
        std::erase_if(ids, [&](const std::string& id) {
          return std::ranges::find(rendered, id) == rendered.end() ||
                 std::ranges::find(hidden, plugins::tile_key(plugin_id, id)) != hidden.end();
        });
        return ids;
      };
      // This deadline counts from here, so slow renders do not shorten the time for the checks.
      const auto checks_due = clock.now() + timings.check_wait;
      for (auto left = waiting(); !left.empty(); left = waiting()) {
        const auto now = clock.now();
        // Running out of time is no failure: the outcome is built from what the log holds by then.
        if (now >= checks_due) {
          log::debug("korvel_core::mcp::plugin_reload",
                     "the bar confirmed no check of these tiles in time",
                     {{"plugin", plugin_id}, {"tiles", joined(left, ", ")}});
          break;
        }
        const auto look = now + std::min<std::chrono::steady_clock::duration>(timings.render_poll,
                                                                              checks_due - now);
        // No event ends this pause early, so a confirmation is noticed at the next look.
        co_await clock.sleep_until(look);
      }
    }
  }

  std::vector<PluginLogEntry> entries;
  std::optional<std::string> unreadable;
  // Read after the waits, so that lines logged while the tiles rendered and were checked are
  // included.
  auto read = [&] {
    return read_plugin_log(server.data_root, plugin_id, std::nullopt, std::nullopt, kLogReadLimit);
  };
  auto log = co_await base::run_blocking(rt, std::move(read));
  if (log) {
    // The file also holds earlier starts. An entry stamped in the same millisecond as the mark
    // still counts as new.
    for (auto& entry : log->entries)
      if (entry.ts >= start_mark) entries.push_back(std::move(entry));
  } else {
    // The reload does not fail over this; collect_warnings turns the cause into the first warning.
    unreadable = log.error().cause;
  }

  ReloadOutcomeOut out;
  out.status.value = json::Value(plugins::plugin_status_to_json(outcome.status));
  out.error = outcome.reason;
  out.settled = outcome.settled;
  // Has to come before `out.logs` is filled, which moves the entries away.
  out.warnings = collect_warnings(entries, unreadable);
  // With 27 entries `from` is 7 and the newest 20 remain; the comparison keeps the unsigned
  // subtraction from wrapping when there are fewer than 20.
  std::size_t from = entries.size() > kLogsKept ? entries.size() - kLogsKept : 0;
  out.logs.assign(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(from)),
                  std::make_move_iterator(entries.end()));
  if (outcome.status == PluginStatus::kRunning && outcome.settled) {
    if (auto review = render_reload_report(plugin_id, tiles, out.warnings, rendered))
      out.design_review = json::Value(std::move(*review));
  }
  out.hot_reload = plugins::plugin_folder_watcher_running(supervisor);
  // Without uv a Python plugin that needs nothing installed runs on the system's python3.
  out.through_uv = python && plugins::find_uv(supervisor.state().options.uv_override).has_value();
  for (const auto& tile : tiles) out.tiles.push_back(tile.id);
  // Moved last, because the report above still reads it.
  out.rendered = std::move(rendered);
  co_return out;
}

}  // namespace korvel::mcp::plugin_reload

namespace korvel::mcp::plugin_tools {

boost::asio::awaitable<std::expected<PluginReloadResult, McpError>> plugin_reload(
    CallContext ctx, PluginIdParams params) {
  auto valid = validate_plugin_id(params.id);
  if (!valid) co_return std::unexpected(std::move(valid).error());
  const McpServer& server = *ctx.server;
  // Created before the restart, so that status changes during it are not lost before
  // reload_and_wait begins.
  auto watch = plugins::watch_status(server.supervisor.events(), params.id);
  // Held until the outcome is in, so that the bar confirms its checks of this start's tiles.
  auto checks = server.supervisor.events().request_checks(params.id);
  // Taken before the restart, so that what the new start logs or renders does not fall before the
  // mark.
  const std::uint64_t mark = plugin_reload::start_mark_now();
  plugins::PluginSupervisor supervisor = server.supervisor;
  std::string id = params.id;
  // The runtime writes each distinct complaint about a plugin once; the agent asks for this
  // start's warnings, so the start reports them again.
  plugins::forget_plugin_diagnostics(supervisor, id);
  auto restarted = co_await plugins::restart_plugin(supervisor, id);
  if (!restarted) {
    const auto& refusal = restarted.error();
    // A deactivated plugin gets its own text because the caller can resolve it with another tool
    // call; other refusals pass on their own message.
    if (refusal.kind == plugins::PluginActionError::Kind::kDeactivated)
      co_return std::unexpected(
          invalid_params("plugin \"" + id + "\" is deactivated; call plugin_set_active with id=\"" +
                         id + "\" and active=true before reloading"));
    co_return std::unexpected(invalid_params(refusal.message()));
  }
  auto timings = plugin_reload::tool_timings();
  auto outcome = co_await plugin_reload::reload_and_wait(std::move(watch), server, *ctx.runtime, id,
                                                         mark, timings);
  // A start that failed is still an answered call: the failure is told in the message and status,
  // not as an McpError. The message is built first because the outcome is then moved.
  PluginReloadResult result;
  result.message = plugin_reload::describe_outcome(id, outcome);
  result.reload = std::move(outcome);
  co_return result;
}

}  // namespace korvel::mcp::plugin_tools
