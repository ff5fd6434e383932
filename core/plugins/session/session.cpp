/*
 * Runs one plugin session from the initialize request to its end and gives other code a way to
 * call the plugin's commands meanwhile. drive_session performs the handshake, registers the
 * session and hands over to Session::serve, which takes turns between pings, plugin messages and
 * control messages. The registry keeps the newest session of each plugin with its client and stop
 * token; call_command looks it up there. Cancelling that token, on replacement or at the end,
 * releases callers still waiting for an answer.
 */
#include "core/plugins/session/session.hpp"

#include <signal.h>

#include <algorithm>

#include "core/base/log.hpp"
#include "core/base/random.hpp"
#include "core/i18n/locale.hpp"
#include "core/json/value.hpp"
#include "core/plugins/session/diagnostics.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;
constexpr std::string_view kSessionTarget = "korvel_core::plugins::runner";
// The longest a desktop request may hold up the session loop, which handles nothing else
// meanwhile.
constexpr auto kDesktopDeadline = std::chrono::seconds(8);

// What the session's loop learned from one plugin message.
enum class Route : unsigned char { kContinue, kClosed };

// Moves the text out of line, which the caller must not use afterwards.
asio::awaitable<void> send_line(const RpcClient& client, std::string& line) {
  auto sent = co_await client.outbound.send(std::move(line));
  (void)sent;  // a closed connection drops the answer
}

// Holds references to the SessionIo and the handlers, so it must not outlive the drive_session
// call that owns or borrows them.
struct Session {
  SessionIo& io;
  PluginCommandRegistry::Registration registration;
  HostHandlers& host;

  // Passes one request to the desktop side, waits for its reply and sends the plugin a single
  // answer, be it a result or an error. params and params_text are moved into the request and are
  // spent afterwards; id stays behind for the answer.
  asio::awaitable<void> desktop_call(const std::string& method, const Json& id, Json& params,
                                     std::string& params_text) {
    auto& ctx = io.context;
    PluginSessionContext session{ctx.plugin_id(),
                                 ctx.plugin_dir,
                                 ctx.data_root / "data" / ctx.plugin_id(),
                                 tile_ids(ctx.plugin.manifest),
                                 PluginSessionHandle{registration.stop, io.client},
                                 registration.generation};
    using Code = HandlerError::Code;
    auto slot = base::make_oneshot<std::expected<Json, HandlerError>>();
    // Already holds the answer for the case where try_send below does not accept the request; the
    // other paths overwrite it.
    std::expected<Json, HandlerError> outcome =
        std::unexpected(HandlerError{Code::kDesktopBusy, {}});
    auto offered = ctx.options.desktop->try_send(
        DesktopRequest{std::move(session), method, std::move(params), std::move(slot.first),
                       std::move(params_text)});
    if (offered) {
      const auto deadline = Clock::now() + kDesktopDeadline;
      auto& reply = slot.second;
      StopToken stop = registration.stop;
      for (;;) {
        auto woke = co_await wait_any(*base::real_clock(), deadline, reply, stop);
        std::optional<std::expected<Json, HandlerError>> got;
        // Only noted here and acted on after both sources were checked, so a reply that arrives
        // together with the deadline still wins.
        bool timed_out = woke == WaitResult::kTimedOut;
        // Check the ready sources in a random order.
        unsigned first = base::random_below(2);
        // With first 0 the reply is checked before the stop, with first 1 the other way round. The
        // loop ends at the first that has something, so when both are ready either may decide the
        // outcome.
        for (unsigned k = 0; k < 2 && !got; ++k) {
          if ((first + k) % 2 == 0) {
            if (auto r = reply.try_take()) {
              // A slot that is ready without a value means that the desktop side let go of it
              // unanswered.
              if (*r)
                got = std::move(**r);
              else
                got = std::unexpected(HandlerError{Code::kDesktopStopped, {}});
            }
          } else if (stop.cancelled()) {
            got = std::unexpected(HandlerError{Code::kSessionEnded, {}});
          }
        }
        if (got) {
          outcome = std::move(*got);
          break;
        }
        // A wake-up that brought neither a reply nor a stop waits again, against the same
        // deadline, so it does not lengthen the total time.
        if (timed_out || Clock::now() >= deadline) {
          outcome = std::unexpected(HandlerError{Code::kDesktopTimedOut, {}});
          break;
        }
      }
    }
    std::string line;
    if (outcome) {
      line = result_line(id, *outcome);
    } else {
      const HandlerError& failure = outcome.error();
      std::string text = failure.message();
      if (ctx.diagnostics) ctx.diagnostics->limit(ctx.plugin_id(), text);
      line = error_line(id, static_cast<int>(rpc_error_code(failure.code)), text);
    }
    co_await send_line(io.client, line);
  }

  // Handles one message to completion, including any wait for the desktop. kClosed is returned for
  // whatever is none of the kinds tested here, and it tells serve to end the session.
  asio::awaitable<Route> route(IncomingMessage& message) {
    auto& ctx = io.context;
    if (auto* req = std::get_if<IncomingRequest>(&message)) {
      // Without a desktop channel these methods go to the host handlers like all others, so the
      // plugin still gets its answer from there.
      bool desktop = (req->method.starts_with("ui.popup.") || req->method.starts_with("audio.")) &&
                     ctx.options.desktop.has_value();
      if (desktop) {
        co_await desktop_call(req->method, req->id, req->params, req->params_text);
      } else {
        co_await host.handle_request(ctx, io.tasks, io.client, req->method, req->id, req->params);
      }
    } else if (auto* note = std::get_if<IncomingNotification>(&message)) {
      host.handle_notification(ctx, io.log, note->method, note->params);
    } else if (auto* un = std::get_if<IncomingUnparsed>(&message)) {
      // A stdout line that is no protocol message is kept as plugin output, so a stray print does
      // not end the session.
      append_plugin_log(io.log, "info", "stdout", un->line);
    } else if (auto* err = std::get_if<IncomingStderr>(&message)) {
      append_plugin_log(io.log, "warn", "stderr", err->line);
    } else if (auto* big = std::get_if<IncomingOversized>(&message)) {
      if (ctx.diagnostics) report_oversized_line(*ctx.diagnostics, ctx.plugin_id(), big->stream);
    } else {
      co_return Route::kClosed;
    }
    co_return Route::kContinue;
  }

  // Asks first, then signals: a shutdown request, a wait for the exit, SIGTERM to the group, and a
  // last wait. A failed request is only logged, since the plugin may be exiting already.
  asio::awaitable<void> shutdown() {
    auto& t = io.context.timings;
    const Json empty = Json::object();
    auto r = co_await send_request(io.client, "shutdown", empty, t.shutdown_timeout);
    if (!r) {
      auto text = r.error().message();
      log::debug(kSessionTarget, "graceful shutdown request failed",
                 {{"plugin", io.context.plugin_id()}, {"error", text}});
    }
    bool exited = co_await io.child.wait_exit_unreaped(t.exit_wait);
    if (exited) {
      // Sent although the plugin itself is gone, to reach processes it left in its group. The
      // exited child is not reaped yet, so the group id still belongs to it.
      io.child.signal_group(SIGTERM);
      co_return;
    }
    log::warn(kSessionTarget, "plugin ignored the shutdown request; terminating its process group",
              {{"plugin", io.context.plugin_id()}});
    io.child.signal_group(SIGTERM);
    // The result makes no difference: the session ends as stopped either way.
    bool later = co_await io.child.wait_exit_unreaped(t.term_wait);
    (void)later;
  }

  // The loop of a registered session.
  asio::awaitable<RunResult> serve() {
    auto& t = io.context.timings;
    auto next_ping = Clock::now() + t.ping_period;
    const Json empty = Json::object();
    for (;;) {
      auto woke =
          co_await wait_any(*base::real_clock(), next_ping, io.incoming, io.control, io.exited);
      (void)woke;
      // Checked before the other sources, so a ping or control message is not sent to a process
      // that has gone.
      if (io.exited.cancelled()) {
        // What the plugin wrote before it exited is still handled; a descendant that holds
        // its output is not waited for.
        while (auto msg = io.incoming.try_recv()) {
          auto routed = co_await route(*msg);
          if (routed == Route::kClosed) break;
        }
        co_return RunResult::fail("plugin closed stdout (process exited or crashed)");
      }
      // Handles one source per wake-up, starting at a random one so that a busy source cannot
      // starve the rest. With first 2 the order is control, ping, plugin messages. A source with
      // nothing to do continues to the next, and one that did its work breaks out to a new wait.
      unsigned first = base::random_below(3);
      for (unsigned k = 0; k < 3; ++k) {
        unsigned source = (first + k) % 3;
        if (source == 0) {
          if (Clock::now() < next_ping) continue;
          // Counts from the planned time, not from now, so delays do not add up: with a period of
          // 10 s, a ping due at 10 and sent at 12 is followed by one due at 20.
          next_ping += t.ping_period;
          auto r = co_await send_request(io.client, "ping", empty, t.ping_timeout);
          if (!r) co_return RunResult::fail("ping failed: " + r.error().message());
          break;
        }
        if (source == 1) {
          auto msg = io.incoming.try_recv();
          // An empty queue that is still open just passes the turn on; one that is closed and
          // empty means that the plugin's output has ended.
          if (!msg) {
            if (io.incoming.drained())
              co_return RunResult::fail("plugin closed stdout (process exited or crashed)");
            continue;
          }
          auto routed = co_await route(*msg);
          if (routed == Route::kClosed)
            co_return RunResult::fail("plugin closed stdout (process exited or crashed)");
          break;
        }
        auto msg = io.control.try_recv();
        if (!msg) {
          // With the control queue closed and empty nobody could stop the plugin later, so this is
          // treated like a stop.
          if (io.control.drained()) {
            co_await shutdown();
            co_return RunResult::stop();
          }
          continue;
        }
        if (auto* tile = std::get_if<TileAction>(&*msg)) {
          Json params = {{"tileId", tile->tile_id}, {"action", tile->action}};
          if (tile->value) params["value"] = *tile->value;
          bool queued = co_await send_notification(io.client, "event", params);
          // The acknowledgement confirms that the event was queued, not that the plugin has acted
          // on it.
          if (queued) tile->reply.send(TileAck{});
          // Not queued: the reply slot goes unanswered with the message.
        } else if (auto* changed = std::get_if<SettingsChanged>(&*msg)) {
          const Json params{{"settings", changed->settings}};
          bool queued = co_await send_notification(io.client, "settings.changed", params);
          (void)queued;
        } else {
          // Whatever is neither a tile action nor a settings change ends the session, so a new
          // kind of control message needs a branch of its own above.
          co_await shutdown();
          co_return RunResult::stop();
        }
        break;
      }
    }
  }
};

// Without a settings source the plugin runs on a default snapshot.
SettingsSnapshot current_settings(const PluginRunContext& context) {
  return context.settings ? context.settings->current() : SettingsSnapshot{};
}

}  // namespace

// Replaces an earlier session of the same plugin and cancels its stop token. The generation rises
// with each registration and tells the sessions of one plugin apart.
PluginCommandRegistry::Registration PluginCommandRegistry::register_session(
    const std::string& plugin_id, std::vector<PluginCommandInfo> commands, RpcClient client) {
  StopToken token;
  std::optional<StopToken> replaced;
  std::uint64_t generation;
  {
    std::lock_guard lock(m_);
    generation = ++generation_;
    auto it = entries_.find(plugin_id);
    if (it != entries_.end()) replaced = it->second.stop;
    entries_.insert_or_assign(plugin_id,
                              Entry{std::move(commands), std::move(client), token, generation});
  }
  // Cancelled after the lock is released, so that code woken by it can use the registry at once.
  if (replaced) replaced->cancel();
  return Registration{plugin_id, token, generation};
}

// Erases the entry only if it is still this session's. When generation 1 was replaced by 2, the
// late unregister of 1 finds 2 and leaves it alone; its own token is cancelled in either case.
void PluginCommandRegistry::unregister(const Registration& registration) {
  registration.stop.cancel();
  std::lock_guard lock(m_);
  auto it = entries_.find(registration.plugin_id);
  if (it != entries_.end() && it->second.generation == registration.generation) entries_.erase(it);
}

// Returns a copy, which stays usable after the lock is released even if the session is replaced.
std::optional<PluginCommandRegistry::Entry> PluginCommandRegistry::find(
    std::string_view plugin_id) const {
  std::lock_guard lock(m_);
  auto it = entries_.find(plugin_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Separates two failures: nullopt when the plugin has no session, and a Target with declared false
// when it has one that did not announce the command.
std::optional<PluginCommandRegistry::Target> PluginCommandRegistry::find_target(
    std::string_view plugin_id, std::string_view command) const {
  std::lock_guard lock(m_);
  auto it = entries_.find(plugin_id);
  if (it == entries_.end()) return std::nullopt;
  const Entry& entry = it->second;
  bool declared = std::ranges::any_of(
      entry.commands, [&](const PluginCommandInfo& c) { return c.name == command; });
  return Target{entry.client, entry.stop, declared};
}

std::string CommandCallError::message() const {
  switch (kind) {
    case Kind::kNotRunning: return "plugin \"" + plugin + "\" is not running";
    case Kind::kUnknownCommand:
      return "unknown command; use plugin_commands to discover supported commands";
    case Kind::kBadArguments: return "command arguments must be an object of at most 512 KiB";
    case Kind::kRequest: return request.message();
    case Kind::kStopped:
      return "plugin stopped during command; outcome unknown, query state before retrying";
  }
  return {};
}

// The texts and arguments are taken by value, so they live in the coroutine during the wait. The
// registry is used only before the first suspension. The checks go from no session, through an
// undeclared command, to bad arguments, and the first that fails decides the error.
asio::awaitable<std::expected<Json, CommandCallError>> call_command(
    const PluginCommandRegistry& registry, std::string plugin_id, std::string command,
    Json arguments, std::chrono::seconds deadline) {
  using Kind = CommandCallError::Kind;
  auto fail = [&](Kind kind) { return std::unexpected(CommandCallError{kind, plugin_id, {}}); };
  // Only the client and the stop token: the declarations stay in the registry.
  auto entry = registry.find_target(plugin_id, command);
  if (!entry) co_return fail(Kind::kNotRunning);
  if (!entry->declared) co_return fail(Kind::kUnknownCommand);
  // Measured on the compact form, so white space the caller sent does not count.
  if (!arguments.is_object() || korvel::json::dump_tree(arguments).size() > kMaxCommandArguments)
    co_return fail(Kind::kBadArguments);
  const Json params{{"command", std::move(command)}, {"arguments", std::move(arguments)}};
  const std::string_view method = kCommandCallMethod;
  auto answer =
      co_await send_request_until_stopped(entry->client, method, params, deadline, entry->stop);
  // Two layers: no answer at all means that the stop token was cancelled first, so whether the
  // command ran is unknown, while an error inside the answer is a failure of the request itself.
  if (!answer) co_return fail(Kind::kStopped);
  if (!*answer)
    co_return std::unexpected(CommandCallError{Kind::kRequest, plugin_id, answer->error()});
  co_return std::move(**answer);
}

// Yields an empty object when the settings are not an object or have no entry for this plugin. An
// entry that exists is returned as it is, whatever its type.
Json plugin_settings(const SettingsSnapshot& settings, std::string_view plugin_id) {
  if (settings.plugins.is_object()) {
    auto it = settings.plugins.find(std::string(plugin_id));
    if (it != settings.plugins.end()) return *it;
  }
  return Json::object();
}

// Puts the last exception in front of reasons that say little by themselves, as in "ValueError: x
// — plugin closed stdout (process exited or crashed)". Others, such as "ping failed: ...", stay
// unchanged. The match is on the start of the text, so rewording those reasons where they are made
// also means changing them here.
std::string decorate_failure_reason(const PluginLog& log, std::string reason) {
  if (!log.last_exception) return reason;
  if (reason.starts_with("plugin closed stdout") || reason.starts_with("initialize failed") ||
      reason.starts_with("uv exited with"))
    return *log.last_exception + " \u2014 " + reason;
  return reason;
}

Json initialize_params(const PluginRunContext& context, const SettingsSnapshot& settings) {
  Json capabilities = Json::array({"commands"});
  // Popups and audio are offered only with a desktop channel, the same condition under which route
  // forwards their requests.
  if (context.options.desktop) capabilities = Json::array({"commands", "popups", "audio"});
  auto path_text = [](const std::filesystem::path& p) { return to_valid_utf8(p.native()); };
  Json params = Json::object();
  params["capabilities"] = std::move(capabilities);
  params["dataDir"] = path_text(context.data_root / "data" / context.plugin_id());
  params["language"] = settings.language;
  params["locale"] = i18n::resolve_locale(context.data_root, settings.language);
  params["pluginDir"] = path_text(context.plugin_dir);
  params["pluginId"] = context.plugin_id();
  params["protocolVersion"] = 1;
  params["providers"] = context.provider_kinds;
  params["settings"] = plugin_settings(settings, context.plugin_id());
  return params;
}

// Takes the SessionIo by value, so it lives as long as this coroutine and the references inside
// Session stay valid. The returns before registration have nothing to undo.
asio::awaitable<RunResult> drive_session(SessionIo io) {
  auto& ctx = io.context;
  auto settings = current_settings(ctx);
  // Kept for the comparison after the handshake, to notice settings changed while the plugin was
  // starting.
  Json snapshot = plugin_settings(settings, ctx.plugin_id());
  const Json params = initialize_params(ctx, settings);
  // The wait for the answer ends with the plugin's exit too: a descendant that holds the
  // plugin's output keeps the connection from closing, and nothing else would answer.
  auto answer = co_await send_request_read_until_stopped(io.client, "initialize", params,
                                                         ctx.timings.initialize_timeout, io.exited);
  // No answer means that the plugin exited first; it is turned into a closed-connection error so
  // that one check below covers both.
  if (!answer) answer.emplace(std::unexpected(RpcError{RpcError::Kind::kClosed}));
  auto& init = *answer;
  if (!init) co_return RunResult::fail("initialize failed: " + init.error().message());
  auto commands = read_initialize_result(*init);
  if (!commands) co_return RunResult::fail(commands.error().message());

  // Serves sessions whose context has no registry. It is static and so shared between them, and
  // registration and its stop token work the same way.
  static PluginCommandRegistry fallback_registry;
  auto& registry = ctx.commands ? *ctx.commands : fallback_registry;
  auto registration = registry.register_session(ctx.plugin_id(), std::move(*commands), io.client);
  // Published after the registration, so whoever reacts to the running status can already find the
  // session's commands.
  ctx.publish_status(PluginStatus::kRunning);
  log::info(kSessionTarget, "plugin running", {{"plugin", ctx.plugin_id()}});

  // Declared before the Session, which may refer to it, and so destroyed after it.
  BasicHostHandlers basic;
  HostHandlers& host = ctx.host ? *ctx.host : static_cast<HostHandlers&>(basic);
  Session session{io, registration, host};
  RunResult result;
  try {
    // Reads the settings again and sends them only if they differ from those in the initialize
    // request, which the plugin would otherwise go on using.
    Json now = plugin_settings(current_settings(ctx), ctx.plugin_id());
    if (now != snapshot) {
      log::debug(kSessionTarget, "settings changed during initialize; pushing settings.changed",
                 {{"plugin", ctx.plugin_id()}});
      const Json params{{"settings", std::move(now)}};
      bool queued = co_await send_notification(io.client, "settings.changed", params);
      (void)queued;
    }
    auto served = co_await session.serve();
    result = std::move(served);
  } catch (...) {
    // Cancellation arrives here as an exception. Without this step the entry would stay in the
    // registry and callers would wait on a session that is gone.
    registry.unregister(registration);
    throw;
  }
  // Comes before the return, so the plugin no longer counts as running once the caller has the
  // result.
  registry.unregister(registration);
  co_return result;
}

}  // namespace korvel::plugins
