/*
 * Supplies what a plugin's runner and its sessions share: a locked table of abortable tasks,
 * status publishing that does nothing without an event bus, fallback answers to the plugin's
 * messages, and a delay that watches the control queue. The delay passes each message it receives
 * to drop_control_message, the one place that decides what counts as a stop.
 */
#include "core/plugins/session/context.hpp"

#include "core/base/log.hpp"
#include "core/plugins/session/diagnostics.hpp"
#include "core/plugins/session/logfile.hpp"

namespace korvel::plugins {

void SessionTasks::insert(std::uint64_t key, base::TaskHandle task) {
  std::lock_guard lock(m_);
  tasks_.insert_or_assign(key, std::move(task));
}

std::map<std::uint64_t, base::TaskHandle> SessionTasks::entries() const {
  std::lock_guard lock(m_);
  return tasks_;
}

void SessionTasks::abort_all() {
  std::map<std::uint64_t, base::TaskHandle> tasks;
  {
    std::lock_guard lock(m_);
    // The table is emptied under the lock but the tasks are aborted outside it, so an abort that
    // leads back into this object cannot deadlock on the mutex. A second call finds nothing left
    // to abort.
    tasks.swap(tasks_);
  }
  for (auto& [key, task] : tasks) task.abort();
}

void PluginRunContext::publish_status(PluginStatus status, std::optional<std::string> error) const {
  if (events) events->status(plugin_id(), status, std::move(error));
}

boost::asio::awaitable<void> BasicHostHandlers::handle_request(PluginRunContext&, SessionTasks&,
                                                               const RpcClient& client,
                                                               const std::string& method,
                                                               const nlohmann::json& id,
                                                               const nlohmann::json&) {
  const HandlerError unknown{HandlerError::Code::kUnknownMethod, method};
  auto line = error_line(id, static_cast<int>(rpc_error_code(unknown.code)), unknown.message());
  auto sent = co_await client.outbound.send(std::move(line));
  (void)sent;  // a closed connection drops the answer
}

void BasicHostHandlers::handle_notification(PluginRunContext& context, PluginLog& log,
                                            const std::string& method,
                                            const nlohmann::json& params) {
  if (method == "log") {
    // These defaults stand in for members that are missing or not strings: a level of 3 with the
    // message "hi" is logged as "hi" at info.
    std::string level = "info", message;
    const nlohmann::json* fields = nullptr;
    if (params.is_object()) {
      if (auto l = params.find("level"); l != params.end() && l->is_string()) level = *l;
      if (auto m = params.find("message"); m != params.end() && m->is_string()) message = *m;
      // Taken whatever its JSON type; the pointer refers into params and must not be kept beyond
      // this call.
      if (auto f = params.find("fields"); f != params.end()) fields = &*f;
    }
    append_plugin_log(log, level, "log", message, fields);
    return;
  }
  // A supported name, so it must not reach the ignored-notification report below.
  if (method == "ui.render") return;
  if (context.diagnostics)
    context.diagnostics->limit(context.plugin_id(),
                               "notification " + method +
                                   " was ignored; supported plugin notifications are ui.render "
                                   "and log");
}

bool drop_control_message(PluginControl& message) {
  // A tile action's reply slot goes unanswered when the message is destroyed.
  return std::holds_alternative<StopPlugin>(message);
}

boost::asio::awaitable<WaitOutcome> wait_or_stop(const base::Clock& clock, Clock::duration duration,
                                                 ControlReceiver& control) {
  // Fixed once, so dropped messages do not lengthen the wait: in an 8 s back-off, a settings
  // change after 5 s leaves 3 s.
  const auto deadline = clock.now() + duration;
  for (;;) {
    auto got = co_await control.recv_until(clock, deadline);
    if (!got) {
      if (got.error() == base::ChannelError::kTimedOut) co_return WaitOutcome::kElapsed;
      // With the queue closed no stop message could arrive any more, so closure itself has to
      // count as one.
      co_return WaitOutcome::kStopped;  // closed
    }
    if (drop_control_message(*got)) co_return WaitOutcome::kStopped;
  }
}

}  // namespace korvel::plugins
