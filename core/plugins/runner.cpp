/*
 * Keeps one plugin running: it starts a session, waits for it to end and, after a failure, tries
 * again with a doubling delay until too many failures follow one another. A stop request ends the
 * loop from any of its three waits: the Python runtime, the session or the backoff.
 */
#include "core/plugins/runner.hpp"

#include "core/base/log.hpp"
#include "core/plugins/session/logfile.hpp"
#include "core/plugins/session/process.hpp"
#include "core/plugins/session/python.hpp"

namespace korvel::plugins {
namespace {

constexpr std::string_view kRunnerTarget = "korvel_core::plugins::runner";

}  // namespace

// Needs at least one failure, as zero would make the shift count invalid. Failures 1, 2, 3 and 4
// give 1, 2, 4 and 8 seconds.
std::string restart_status_text(const std::string& reason, std::uint32_t failures) {
  const std::uint64_t delay = 1ull << (failures - 1);
  return reason + " \u2014 restarting in " + std::to_string(delay) + "s (" +
         std::to_string(failures) + " of 5 consecutive failures)";
}

std::string give_up_status_text(const std::string& reason, std::uint32_t failures) {
  return reason + " \u2014 " + std::to_string(failures) +
         " consecutive failures, giving up until the plugin folder changes";
}

boost::asio::awaitable<void> supervise_plugin(PluginRunContext context, ControlReceiver control) {
  const std::shared_ptr<const base::Clock> clock = context.timings.clock;
  const std::string id = context.plugin_id();
  if (context.events) context.events->added(context.plugin);
  PluginLog log = open_plugin_log(context.logs_dir, id);
  std::uint32_t failures = 0;
  for (;;) {
    context.publish_status(PluginStatus::kStarting);
    if (context.plugin.manifest.runtime == PluginRuntime::kPython && context.python) {
      bool ready = co_await provision_python(context, control);
      if (!ready) {
        context.publish_status(PluginStatus::kStopped);
        log::info(kRunnerTarget, "plugin stopped while waiting for the python runtime",
                  {{"plugin", id}});
        co_return;
      }
    }
    // Taken after the Python runtime is ready, so time spent on provisioning does not count as
    // running time.
    const auto started = clock->now();
    auto run = co_await run_session(context, control, log);
    if (run.stopped()) {
      context.publish_status(PluginStatus::kStopped);
      log::info(kRunnerTarget, "plugin stopped", {{"plugin", id}});
      co_return;
    }
    const std::string& reason = *run.failure;
    // A run that lasted long enough starts a new series. The count becomes 1, not 0, because this
    // failure is the first of it.
    if (clock->now() - started >= context.timings.reset_after)
      failures = 1;
    else
      ++failures;
    log::warn(kRunnerTarget, "plugin run failed",
              {{"plugin", id}, {"failures", failures}, {"reason", reason}});
    if (failures >= kMaxConsecutiveFailures) {
      context.publish_status(PluginStatus::kFailed, give_up_status_text(reason, failures));
      co_return;
    }
    context.publish_status(PluginStatus::kFailed, restart_status_text(reason, failures));
    // Must stay the same formula as in restart_status_text, or the published delay would differ
    // from the real one.
    const std::uint64_t delay_secs = 1ull << (failures - 1);
    log::info(kRunnerTarget, "restarting plugin after backoff",
              {{"plugin", id}, {"delay_secs", delay_secs}});
    auto waited = co_await wait_or_stop(*clock, context.timings.backoff_unit * delay_secs, control);
    if (waited == WaitOutcome::kStopped) {
      context.publish_status(PluginStatus::kStopped);
      co_return;
    }
  }
}

}  // namespace korvel::plugins
